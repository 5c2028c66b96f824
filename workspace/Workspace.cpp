// One table of keys drives the reader, the writer and single-option changes, so the three can
// never disagree about a key's section, spelling or number kind. The reader is deliberately
// forgiving (anything it does not understand is skipped) because workspaces are edited by hand;
// the writer is byte-exact so that files diff cleanly and older readers accept them.
#include "workspace/Workspace.h"

#include "files/AtomicFile.h"
#include "files/MapFile.h"

#include "workspace/PathName.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace
{

// The kind decides which type ApplyValue and FormatValue cast a field's address to. It must match
// the field's declared type, because the void pointer hides a mismatch from the compiler and the
// access would then be undefined.
enum class ValueKind
{
    Flag,  // bool, written 0 or 1
    Int32, // int32_t
    Byte,  // uint8_t, keeps the low 8 bits
    Real,  // float, written with six significant digits
};

// Ties a section number to the two texts the writer puts at the head of its block. The reader uses
// Name alone and skips the comment line.
struct SectionInfo
{
    OptionSection Section;
    const char* Name;    // as written between the "##" marks
    const char* Comment; // the comment line under the marker
};

struct OptionKey
{
    OptionSection Section;
    const char* Key; // as written; matched without regard to case
    ValueKind Kind;
    // Gives the field's address inside the settings object passed in. It takes a mutable object,
    // so code that only formats values needs one as well.
    void* (*Field)(CompileSettings&);
    const char* Values;  // what the value may be, for --help
    const char* Meaning; // what it does, for --help
    // Written only when it differs from its default, so that a file leaving it alone keeps the
    // layout older readers and writers know.
    bool WrittenWhenSet = false;
};

// The writer emits the sections in this order, so moving an entry changes the layout of saved
// files. The reader accepts them in any order.
constexpr std::array<SectionInfo, 6> SECTIONS = {{
    {SECTION_HSR, "OptionsHSR", "Hidden Surface Removal Options"},
    {SECTION_ESR, "OptionsESR", "Exterior Surface Removal Options"},
    {SECTION_BSP, "OptionsBSP", "Kestrin Options"},
    {SECTION_PRT, "OptionsPRT", "Portal Compiler Options"},
    {SECTION_PVS, "OptionsPVS", "PVS Compiler Options"},
    {SECTION_TJR, "OptionsTJR", "T-Junction Repair Options"},
}};

// In file order.
const std::array<OptionKey, 20> KEYS = {{
    {SECTION_HSR, "Enabled", ValueKind::Flag, [](CompileSettings& s) -> void* { return &s.HSR.Enabled; },
     "0 or 1", "run hidden surface removal (cut brush fragments inside other brushes)"},
    {SECTION_ESR, "Enabled", ValueKind::Flag, [](CompileSettings& s) -> void* { return &s.ESR.Enabled; },
     "0 or 1", "run exterior surface removal (a flood fill decides which surfaces stay)"},
    {SECTION_ESR, "DeterminePos", ValueKind::Int32,
     [](CompileSettings& s) -> void* { return &s.ESR.DeterminePos; }, "0 custom, 1 player spawn, 2 automatic",
     "where the flood fill starts"},
    {SECTION_ESR, "RemoveWet", ValueKind::Flag, [](CompileSettings& s) -> void* { return &s.ESR.RemoveWet; },
     "0 or 1", "1 removes the surfaces the flood reaches ('wet'), 0 those it does not"},
    {SECTION_ESR, "CustomX", ValueKind::Real, [](CompileSettings& s) -> void* { return &s.ESR.CustomX; },
     "a real", "custom flood start, x"},
    {SECTION_ESR, "CustomY", ValueKind::Real, [](CompileSettings& s) -> void* { return &s.ESR.CustomY; },
     "a real", "custom flood start, y"},
    {SECTION_ESR, "CustomZ", ValueKind::Real, [](CompileSettings& s) -> void* { return &s.ESR.CustomZ; },
     "a real", "custom flood start, z"},
    {SECTION_ESR, "SpawnPoint", ValueKind::Int32,
     [](CompileSettings& s) -> void* { return &s.ESR.SpawnPoint; }, "an integer, -1 none",
     "chosen spawn point"},
    {SECTION_BSP, "Enabled", ValueKind::Flag, [](CompileSettings& s) -> void* { return &s.BSP.Enabled; },
     "0 or 1", "run BSP compilation (the leaf tree)"},
    {SECTION_BSP, "TreeType", ValueKind::Int32, [](CompileSettings& s) -> void* { return &s.BSP.TreeType; },
     "0 non-split, 1 surface split", "how polygons are kept in the tree"},
    {SECTION_BSP, "SplitHeuristic", ValueKind::Real,
     [](CompileSettings& s) -> void* { return &s.BSP.SplitHeuristic; }, "a real",
     "split versus balance importance of the splitter choice"},
    {SECTION_BSP, "SplitterSample", ValueKind::Int32,
     [](CompileSettings& s) -> void* { return &s.BSP.SplitterSample; }, "an integer",
     "most splitters sampled per node"},
    {SECTION_BSP, "RemoveBackLeaves", ValueKind::Flag,
     [](CompileSettings& s) -> void* { return &s.BSP.RemoveBackLeaves; }, "0 or 1",
     "remove illegal back leaves"},
    {SECTION_BSP, "AddBoundingPolys", ValueKind::Flag,
     [](CompileSettings& s) -> void* { return &s.BSP.AddBoundingPolys; }, "0 or 1",
     "add bounding polygons around the scene before compiling"},
    {SECTION_PRT, "Enabled", ValueKind::Flag, [](CompileSettings& s) -> void* { return &s.PRT.Enabled; },
     "0 or 1", "run portal generation"},
    {SECTION_PVS, "Enabled", ValueKind::Flag, [](CompileSettings& s) -> void* { return &s.PVS.Enabled; },
     "0 or 1", "run PVS compilation"},
    {SECTION_PVS, "FullCompile", ValueKind::Flag,
     [](CompileSettings& s) -> void* { return &s.PVS.FullCompile; }, "0 or 1",
     "1 the exact (full) visibility flow, 0 the fast one"},
    {SECTION_PVS, "ClipTestCount", ValueKind::Byte,
     [](CompileSettings& s) -> void* { return &s.PVS.ClipTestCount; }, "0 to 255 (the pages offer 1 to 4)",
     "portal clip tests of the fast flow"},
    {SECTION_PVS, "StackPruning", ValueKind::Flag,
     [](CompileSettings& s) -> void* { return &s.PVS.StackPruning; }, "0 or 1",
     "1 the full flow also tests each portal against the whole portal stack: rows may be smaller "
     "than the exact ones, never missing a leaf in sight",
     true},
    {SECTION_TJR, "Enabled", ValueKind::Flag, [](CompileSettings& s) -> void* { return &s.TJR.Enabled; },
     "0 or 1", "run T-junction repair"},
}};

// The carriage return is included because getline splits at the line feed only and leaves it at
// the end of a line from a CRLF file.
constexpr const char* BLANKS = " \t\r\n\v\f";
// After trimming it starts with "//", so the reader skips it as a comment.
constexpr const char* SEPARATOR_LINE = "    //-------------------------------------------------------\r\n";

// The result is a view into the caller's text and must not outlive it. Text made only of blanks
// gives an empty view.
std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(BLANKS);
    return text.substr(first, last - first + 1);
}

// Only ASCII letters change, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToLower(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = Lower(c);
    return result;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

// 99 lies above every base used here, so a test against the base rejects digits of a larger base
// and non-digits in one comparison.
int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 99;
}

// C "%i": optional sign, then 0x and hexadecimal digits, a leading 0 and octal digits, or decimal
// digits; text after the number is ignored. Arithmetic wraps, so the low 32 bits survive.
std::optional<uint32_t> ParseInteger(std::string_view text)
{
    // The base follows from the prefix: "0x1F" gives 31, "010" gives 8 and "10" gives 10. "08"
    // gives 0, because 8 is no octal digit and ends the number after its first character.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    // The prefix counts only when a hexadecimal digit follows. "0xg" therefore falls to the octal
    // branch and reads as 0.
    if (i + 2 < text.size() && text[i] == '0' && Lower(text[i + 1]) == 'x' && DigitValue(text[i + 2]) < 16)
    {
        base = 16;
        i += 2;
    }
    else if (i < text.size() && text[i] == '0')
    {
        // The leading zero is not skipped, so that a plain "0" still counts as one digit and is
        // not taken for a missing number.
        base = 8;
    }
    // Unsigned on purpose, since overflow of a signed number would be undefined. "4294967295"
    // keeps all 32 bits set and becomes -1 in an int32_t field, while "4294967296" wraps to 0.
    uint32_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && DigitValue(text[i]) < base; ++i, ++digits)
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(DigitValue(text[i]));
    // Text without a leading number, such as "yes" or a lone sign, is reported as no value rather
    // than as 0.
    if (digits == 0)
        return std::nullopt;
    // Negation wraps as well: "-1" becomes 4294967295, which the cast to int32_t turns back into
    // -1.
    return negative ? 0u - value : value;
}

// A decimal number with an optional exponent (no "inf", "nan" or hexadecimal floats); text after
// it is ignored. Values out of the float range are rejected.
std::optional<float> ParseReal(std::string_view text)
{
    // The sign is taken off by hand because from_chars does not accept a leading plus.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    // Asking for a digit, or a point followed by one, keeps out "inf" and "nan", which from_chars
    // would accept. It also stops a second sign, as in "--1".
    const bool digitFirst = i < text.size() && text[i] >= '0' && text[i] <= '9';
    const bool pointFirst = i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9';
    if (!digitFirst && !pointFirst)
        return std::nullopt;
    float value = 0.0f;
    // The general format knows no hexadecimal prefix, so "0x10" reads as 0 and the rest is
    // ignored. The point is the decimal mark in every locale.
    const auto [end, error] =
        std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc())
        return std::nullopt;
    return negative ? -value : value;
}

// Returns false with the field untouched when the text holds no usable number, so the earlier
// value or the default stays.
bool ApplyValue(CompileSettings& settings, const OptionKey& key, std::string_view value)
{
    void* field = key.Field(settings);
    // Reals leave here, since the integer parser below would cut "2.5" down to 2.
    if (key.Kind == ValueKind::Real)
    {
        const auto real = ParseReal(value);
        if (!real)
            return false;
        *static_cast<float*>(field) = *real;
        return true;
    }
    const auto integer = ParseInteger(value);
    if (!integer)
        return false;
    switch (key.Kind)
    {
    // Any number other than zero switches the flag on, so "2" is accepted and is later written
    // back as 1.
    case ValueKind::Flag:
        *static_cast<bool*>(field) = *integer != 0;
        break;
    case ValueKind::Int32:
        *static_cast<int32_t*>(field) = static_cast<int32_t>(*integer);
        break;
    // Larger numbers wrap rather than clamp: 300 is stored as 44 and -1 as 255.
    case ValueKind::Byte:
        *static_cast<uint8_t*>(field) = static_cast<uint8_t>(*integer & 0xFFu);
        break;
    // Dealt with above; listed so that the switch names each kind.
    case ValueKind::Real:
        break;
    }
    return true;
}

// Changes nothing in settings, but needs it mutable because the table's accessors do.
std::string FormatValue(CompileSettings& settings, const OptionKey& key)
{
    void* field = key.Field(settings);
    // to_chars writes no terminating zero, so the text's length comes from result.ptr at the end.
    // The longest outputs here, a signed 32-bit integer or a six-digit real with exponent, are far
    // shorter than 64 characters.
    char buffer[64];
    std::to_chars_result result{};
    switch (key.Kind)
    {
    case ValueKind::Flag:
        return *static_cast<bool*>(field) ? "1" : "0";
    case ValueKind::Int32:
        result = std::to_chars(buffer, buffer + sizeof buffer, *static_cast<int32_t*>(field));
        break;
    case ValueKind::Byte:
        result =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<int>(*static_cast<uint8_t*>(field)));
        break;
    // Six digits do not hold every float: 0.1234567 is written as 0.123457, so a value can shift
    // slightly when a file is saved and read again.
    case ValueKind::Real:
        // "%g" in the C locale, whatever locale the process runs in.
        result =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(*static_cast<float*>(field)),
                          std::chars_format::general, 6);
        break;
    }
    return std::string(buffer, result.ptr);
}

std::string KeyLine(std::string_view key, std::string_view value)
{
    std::string line = "    ";
    line += key;
    // Pads to column 22, so the equals signs line up: "Enabled" has 7 characters and gets 11
    // spaces. The test also keeps the unsigned subtraction from wrapping for a key longer than 18
    // characters.
    if (line.size() < 4 + 18)
        line.append(4 + 18 - line.size(), ' ');
    line += "= ";
    line += value;
    line += "\r\n";
    return line;
}

// Expects the name without its "##" marks and already trimmed.
std::optional<OptionSection> FindSection(std::string_view name)
{
    for (const SectionInfo& info : SECTIONS)
    {
        if (EqualsNoCase(name, info.Name))
            return info.Section;
    }
    return std::nullopt;
}

// Key names repeat between sections ("Enabled" stands in all six), so the section has to match
// too. The pointer leads into the constant table and stays valid while the program runs.
const OptionKey* FindKey(OptionSection section, std::string_view key)
{
    for (const OptionKey& candidate : KEYS)
    {
        if (candidate.Section == section && EqualsNoCase(key, candidate.Key))
            return &candidate;
    }
    return nullptr;
}

// Where the reader stands between section markers.
enum class ReadSection
{
    // Before the first marker and under an unknown one; the lines there are skipped.
    None,
    General,
    // The reader keeps the section number in a variable of its own.
    Options,
};

} // namespace

// The strict way to set one option: an unknown name or a bad value is reported, where the file
// reader passes over it. Settings change only when the result is OPTION_APPLIED. Case and
// surrounding blanks do not matter, so "optionsbsp", "treetype" and " 1 " set the tree type to 1.
WorkspaceOptionResult ApplyWorkspaceOption(CompileSettings& settings, std::string_view section,
                                           std::string_view key, std::string_view value)
{
    const auto found = FindSection(Trim(section));
    if (!found)
        return OPTION_UNKNOWN;
    const OptionKey* option = FindKey(*found, Trim(key));
    if (!option)
        return OPTION_UNKNOWN;
    return ApplyValue(settings, *option, Trim(value)) ? OPTION_APPLIED : OPTION_BAD_VALUE;
}

std::vector<WorkspaceOptionInfo> ListWorkspaceOptions()
{
    // The defaults come from a fresh settings object and pass through the writer's formatting, so
    // the listed text is what a new workspace would hold.
    CompileSettings defaults;
    std::vector<WorkspaceOptionInfo> list;
    for (const OptionKey& key : KEYS)
    {
        std::string name;
        for (const SectionInfo& info : SECTIONS)
            if (info.Section == key.Section)
                name = std::string(info.Name) + "." + key.Key;
        list.push_back({name, FormatValue(defaults, key), key.Values, key.Meaning});
    }
    return list;
}

// Always answers with some option name, however far off the input is, so the caller has to present
// it as a suggestion.
std::string NearestWorkspaceOption(std::string_view name)
{
    // Edit distance with case ignored; the first of equally close names wins.
    auto distance = [](std::string_view a, std::string_view b)
    {
        // One row of the edit-distance table is enough. After round i, row[j] is the cost of
        // turning the first i characters of a into the first j of b; the starting row is the cost
        // of inserting j characters.
        std::vector<size_t> row(b.size() + 1);
        for (size_t j = 0; j <= b.size(); ++j)
            row[j] = j;
        for (size_t i = 1; i <= a.size(); ++i)
        {
            // Holds the previous round's row[j - 1], which the inner loop has overwritten by the
            // time it is needed.
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= b.size(); ++j)
            {
                const size_t up = row[j];
                // The casts matter because tolower is undefined for negative values, which a plain
                // char can hold for bytes outside ASCII.
                const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                                  std::tolower(static_cast<unsigned char>(b[j - 1]));
                // The cheapest of dropping a character, inserting one, or replacing one, which is
                // free when the two are equal. "OptionsBSP.TreType" is thus 1 away from
                // "OptionsBSP.TreeType".
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
                diagonal = up;
            }
        }
        return row[b.size()];
    };
    std::string best;
    size_t bestDistance = SIZE_MAX;
    for (const WorkspaceOptionInfo& option : ListWorkspaceOptions())
        if (const size_t d = distance(name, option.Name); d < bestDistance)
        {
            bestDistance = d;
            best = option.Name;
        }
    return best;
}

std::string FormatWorkspace(const std::string& storedScenePath, const CompileSettings& settings)
{
    // Copied because the table's accessors need a mutable object while the caller's settings are
    // const.
    CompileSettings copy = settings;
    CompileSettings defaults;
    std::string text = WORKSPACE_HEADER;
    text += "\r\n\r\n##General##\r\n";
    text += SEPARATOR_LINE;
    text += "    // General Workspace Details\r\n";
    text += SEPARATOR_LINE;
    // Written even for an empty path, so the block keeps its shape. The reader ignores a key
    // without a value and ends up with no scene again.
    text += KeyLine("File", storedScenePath);
    for (const SectionInfo& info : SECTIONS)
    {
        text += "\r\n##";
        text += info.Name;
        text += "##\r\n";
        text += SEPARATOR_LINE;
        text += "    // ";
        text += info.Comment;
        text += "\r\n";
        text += SEPARATOR_LINE;
        for (const OptionKey& key : KEYS)
        {
            if (key.Section != info.Section)
                continue;
            const std::string value = FormatValue(copy, key);
            // Compares the written texts, not the raw values, so a real that differs only beyond
            // six digits would count as unchanged.
            if (key.WrittenWhenSet && value == FormatValue(defaults, key))
                continue;
            text += KeyLine(key.Key, value);
        }
    }
    return text;
}

CompileSettings DefaultSettingsForScene(const std::string& scenePath)
{
    CompileSettings settings;
    // Only these three settings depart from the general defaults: the fill runs, picks its start
    // automatically and removes the surfaces it reaches.
    if (IsMapFilePath(scenePath))
    {
        settings.ESR.Enabled = true;
        settings.ESR.DeterminePos = ESR_POS_AUTO;
        settings.ESR.RemoveWet = true;
    }
    return settings;
}

bool WriteWorkspace(const std::string& path, Workspace& workspace)
{
    std::string stored;
    if (!workspace.SceneFile.empty())
    {
        // The workspace path is made absolute first because the relative path is found by
        // comparing two absolute ones. Saving "/w/ws/a.kwp" with the scene "/w/scenes/a.vln"
        // stores "../scenes/a.vln", so the folders can be moved together.
        const CPathName workspacePath(CPathName(path).MakeAbsolute(""));
        stored = CPathName(workspace.SceneFile).MakeRelative(workspacePath.GetDirectory());
    }
    const std::string text = FormatWorkspace(stored, workspace.Settings);

    // Written beside the target and renamed over it, so a failed save never leaves a truncated
    // workspace where a good one was.
    if (!WriteFileAtomically(path, text))
        return false;
    // Cleared only after the write succeeded; a failed save leaves the workspace marked as it was.
    workspace.Modified = false;
    return true;
}

WorkspaceReadResult ReadWorkspace(const std::string& path, Workspace& workspace, CWorkspacePrompt& prompt)
{
    // Reset before the first check, so a failure never leaves the previous workspace's content
    // behind.
    workspace = Workspace{};
    // Only a regular file is opened: a FIFO would block in open and a device would be read without
    // end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return WORKSPACE_CANNOT_OPEN;
    // Binary mode hands over the bytes as stored; the line ends are dealt with when lines are
    // trimmed.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return WORKSPACE_CANNOT_OPEN;
    std::ostringstream content;
    try
    {
        content << file.rdbuf();
    }
    catch (const std::exception&)
    {
        return WORKSPACE_CANNOT_OPEN;
    }
    // An empty file also gets this far and is then reported as not recognised, because it has no
    // header.
    return ReadWorkspaceText(content.str(), path, workspace, prompt);
}

WorkspaceReadResult ReadWorkspaceText(const std::string& content, const std::string& path,
                                      Workspace& workspace, CWorkspacePrompt& prompt)
{
    workspace = Workspace{};
    // A byte-order mark that an editor put in front of the header is not part of the text.
    const bool bom = content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::istringstream file(bom ? content.substr(3) : content);
    std::error_code error;
    std::string line;
    bool headerFound = false;
    // Lines ahead of the header are skipped, but the header must fill a line of its own. Nothing
    // before it is read as an option.
    while (!headerFound && std::getline(file, line))
        headerFound = EqualsNoCase(Trim(line), WORKSPACE_HEADER);
    if (!headerFound)
    {
        prompt.ShowError(WORKSPACE_NOT_RECOGNISED_TEXT);
        return WORKSPACE_NOT_RECOGNISED;
    }

    ReadSection current = ReadSection::None;
    OptionSection section = SECTION_HSR;
    while (std::getline(file, line))
    {
        // A view into line, valid only until the next getline, so whatever is kept from it has to
        // be copied.
        const std::string_view text = Trim(line);
        // The lower-case copy serves to recognise markers and comments. Keys and values are cut
        // from the original text, because a scene path must keep its case.
        const std::string lower = ToLower(text);

        // More than four characters are required, so that "####" is not taken for a marker with an
        // empty name.
        if (lower.size() > 4 && lower.compare(0, 2, "##") == 0 &&
            lower.compare(lower.size() - 2, 2, "##") == 0)
        {
            std::string name;
            for (char c : lower)
            {
                if (c != '#')
                    name += c;
            }
            // Leaves the old section before the name is looked up. Otherwise the keys under an
            // unknown marker would be applied to the section before it.
            current = ReadSection::None;
            if (name == "general")
            {
                current = ReadSection::General;
            }
            else if (const auto found = FindSection(name))
            {
                current = ReadSection::Options;
                section = *found;
            }
            continue;
        }
        if (lower.size() > 2 && lower.compare(0, 2, "//") == 0)
            continue;
        if (current == ReadSection::None)
            continue;

        // The first equals sign splits the line, so a scene path may contain more of them.
        const auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = Trim(text.substr(0, equals));
        const std::string_view value = Trim(text.substr(equals + 1));
        if (key.empty() || value.empty())
            continue;

        if (current == ReadSection::General)
        {
            // When the key is repeated, the last line with a value wins.
            if (EqualsNoCase(key, "file"))
                workspace.SceneFile = std::string(value);
        }
        else if (const OptionKey* option = FindKey(section, key))
        {
            // The result is ignored on purpose: an unreadable value leaves the option as it was
            // and reading goes on.
            ApplyValue(workspace.Settings, *option, value);
        }
    }
    workspace.Modified = false;

    // A workspace without a scene is a valid result; callers that need one have to test for it.
    if (workspace.SceneFile.empty())
        return WORKSPACE_READ_OK;

    const CPathName workspacePath(CPathName(path).MakeAbsolute(""));
    // Resolved against the workspace's own folder, not the current directory: "../scenes/a.vln" in
    // "/w/ws/a.kwp" becomes "/w/scenes/a.vln".
    workspace.SceneFile = CPathName(workspace.SceneFile).MakeAbsolute(workspacePath.GetDirectory());
    // A folder counts as missing, and so does a path that cannot be examined, since these
    // overloads report errors without throwing.
    if (!workspace.SceneFile.empty() && std::filesystem::exists(workspace.SceneFile, error) &&
        !std::filesystem::is_directory(workspace.SceneFile, error))
        return WORKSPACE_READ_OK;

    const std::string fileName = CPathName(workspace.SceneFile).GetFileName();
    const std::string_view format(WORKSPACE_MISSING_SCENE_FORMAT);
    // The name is put in by hand, so a percent sign in it is copied like any other character. The
    // format must contain "%s" for the cut to work.
    const auto at = format.find("%s");
    const std::string message =
        std::string(format.substr(0, at)) + fileName + std::string(format.substr(at + 2));
    // On refusal SceneFile keeps the resolved path, which OpenWorkspace needs for its message.
    if (!prompt.ConfirmMissingScene(message))
        return WORKSPACE_SCENE_NOT_FOUND;
    const auto chosen = prompt.SelectScene(fileName);
    if (!chosen)
        return WORKSPACE_SCENE_NOT_FOUND;
    // The chosen path is taken as the prompt returned it. The workspace now differs from its file,
    // hence the modified mark.
    workspace.SceneFile = *chosen;
    workspace.Modified = true;
    return WORKSPACE_READ_OK;
}
