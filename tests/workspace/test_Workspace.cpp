/*
 * Checks the workspace file in both directions, together with the options that can be set by name.
 * The writer tests compare FormatWorkspace with literal text and then save through WriteWorkspace
 * into a scratch directory. The reader tests feed whole files or small bodies to ReadWorkspace,
 * with a scripted prompt in place of the user, and look at the result code, the settings, the
 * scene path and the Modified flag. The option tests at the end tie ApplyWorkspaceOption and
 * ListWorkspaceOptions to the same section and key names that the writer produces.
 */
#include "workspace/Workspace.h"

#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{

// Answers the reader's questions from a script and records what it was asked.
class CScriptedPrompt : public CWorkspacePrompt
{
public:
    // Without a script the warning is declined, so a test that meets it by surprise ends in
    // WORKSPACE_SCENE_NOT_FOUND.
    bool ConfirmAnswer = false;
    // An empty optional plays the part of a cancelled file dialog.
    std::optional<std::string> SelectAnswer;
    // The lists grow with each call, so an empty list proves that the reader never asked, and its
    // size tells how often it did.
    std::vector<std::string> Errors;
    std::vector<std::string> Confirmations;
    std::vector<std::string> Selections;

    void ShowError(const std::string& message) override { Errors.push_back(message); }
    bool ConfirmMissingScene(const std::string& message) override
    {
        Confirmations.push_back(message);
        return ConfirmAnswer;
    }
    std::optional<std::string> SelectScene(const std::string& fileName) override
    {
        Selections.push_back(fileName);
        return SelectAnswer;
    }
};

const std::string SEPARATOR = "    //-------------------------------------------------------\r\n";

// The file a default workspace with scene "a.vln" must produce, line by line from the layout.
std::string DefaultWorkspaceText()
{
    // Keys are padded to 18 characters after four blanks, which puts each '=' in the same column:
    // "Enabled" gets 11 blanks and "RemoveBackLeaves" two. The text is spelled out here instead of
    // being built from the option list, so that a change in the layout cannot alter both sides at
    // once.
    return "<Kestrin Workspace v1.0.0>\r\n"
           "\r\n"
           "##General##\r\n" +
           SEPARATOR + "    // General Workspace Details\r\n" + SEPARATOR +
           "    File              = a.vln\r\n"
           "\r\n"
           "##OptionsHSR##\r\n" +
           SEPARATOR + "    // Hidden Surface Removal Options\r\n" + SEPARATOR +
           "    Enabled           = 1\r\n"
           "\r\n"
           "##OptionsESR##\r\n" +
           SEPARATOR + "    // Exterior Surface Removal Options\r\n" + SEPARATOR +
           "    Enabled           = 0\r\n"
           "    DeterminePos      = 2\r\n"
           "    RemoveWet         = 1\r\n"
           "    CustomX           = 0\r\n"
           "    CustomY           = 0\r\n"
           "    CustomZ           = 0\r\n"
           "    SpawnPoint        = -1\r\n"
           "\r\n"
           "##OptionsBSP##\r\n" +
           SEPARATOR + "    // Kestrin Options\r\n" + SEPARATOR +
           "    Enabled           = 1\r\n"
           "    TreeType          = 1\r\n"
           "    SplitHeuristic    = 3\r\n"
           "    SplitterSample    = 60\r\n"
           "    RemoveBackLeaves  = 1\r\n"
           "    AddBoundingPolys  = 0\r\n"
           "\r\n"
           "##OptionsPRT##\r\n" +
           SEPARATOR + "    // Portal Compiler Options\r\n" + SEPARATOR +
           "    Enabled           = 1\r\n"
           "\r\n"
           "##OptionsPVS##\r\n" +
           SEPARATOR + "    // PVS Compiler Options\r\n" + SEPARATOR +
           "    Enabled           = 1\r\n"
           "    FullCompile       = 0\r\n"
           "    ClipTestCount     = 2\r\n"
           "\r\n"
           "##OptionsTJR##\r\n" +
           SEPARATOR + "    // T-Junction Repair Options\r\n" + SEPARATOR + "    Enabled           = 1\r\n";
}

// Splits at "\r\n" only, so a lone '\n' stays inside its line and upsets the comparison or the
// count. Two line ends in a row give an empty line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start))
    {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // The last line has to be closed as well. For "a\r\nb" the loop stops with start at 3 while
    // the size is 4, and the expectation fails.
    EXPECT_EQ(start, text.size()) << "text after the last line end";
    return lines;
}

// All fields, so that two settings records can be compared in one expectation.
std::string Describe(const CompileSettings& s)
{
    // The scene name is left empty so that only the settings can differ. Reals are compared as
    // written, with six significant digits, so two values that differ beyond that count as equal.
    return FormatWorkspace("", s);
}

TEST(WorkspaceWriter, DefaultWorkspaceIsByteExact)
{
    const std::string text = FormatWorkspace("a.vln", CompileSettings{});
    EXPECT_EQ(text, DefaultWorkspaceText());
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 56u);
    // Counts the 55 dashes, which are hard to check by eye in a literal.
    EXPECT_EQ(lines[3], "    //" + std::string(55, '-'));
}

TEST(WorkspaceWriter, FormatsValuesAsPrintfWould)
{
    // Reals come out with six significant digits: 0.1234567 is rounded to 0.123457, and 1234567
    // needs seven digits and so turns into 1.23457e+06.
    CompileSettings settings;
    settings.ESR.Enabled = true;
    settings.ESR.CustomX = 0.1234567f;
    settings.ESR.CustomY = -0.5f;
    settings.ESR.CustomZ = 1234567.0f;
    settings.ESR.SpawnPoint = 7;
    settings.BSP.SplitHeuristic = 0.5f;
    // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int
    // before the minus sign is applied.
    settings.BSP.SplitterSample = -2147483647 - 1;
    settings.PVS.ClipTestCount = 255;
    settings.PVS.FullCompile = true;
    const auto lines = Lines(FormatWorkspace("", settings));
    // The fixed indexes below hold only for this layout. A line added to one section moves every
    // later index, and the assertion stops the test before it could read past the end.
    ASSERT_EQ(lines.size(), 56u);
    EXPECT_EQ(lines[6], "    File              = ");
    EXPECT_EQ(lines[18], "    Enabled           = 1");
    EXPECT_EQ(lines[21], "    CustomX           = 0.123457");
    EXPECT_EQ(lines[22], "    CustomY           = -0.5");
    EXPECT_EQ(lines[23], "    CustomZ           = 1.23457e+06");
    EXPECT_EQ(lines[24], "    SpawnPoint        = 7");
    EXPECT_EQ(lines[32], "    SplitHeuristic    = 0.5");
    EXPECT_EQ(lines[33], "    SplitterSample    = -2147483648");
    EXPECT_EQ(lines[48], "    FullCompile       = 1");
    EXPECT_EQ(lines[49], "    ClipTestCount     = 255");
}

// Stack pruning is written only when it is on, so that every other file keeps its 56 lines.
TEST(WorkspaceWriter, WritesStackPruningOnlyWhenItIsOn)
{
    CompileSettings settings;
    // FullCompile is on in both halves, so the extra line can only come from StackPruning.
    settings.PVS.FullCompile = true;
    EXPECT_EQ(Lines(FormatWorkspace("", settings)).size(), 56u);
    settings.PVS.StackPruning = true;
    const auto lines = Lines(FormatWorkspace("", settings));
    ASSERT_EQ(lines.size(), 57u);
    EXPECT_EQ(lines[49], "    ClipTestCount     = 2");
    EXPECT_EQ(lines[50], "    StackPruning      = 1");
    EXPECT_EQ(lines[51], "");
    EXPECT_EQ(lines[52], "##OptionsTJR##");
}

TEST(WorkspaceWriter, StoresTheSceneRelativeToTheWorkspace)
{
    CScratchDir dir;
    struct Case
    {
        std::string Scene;
        std::string Stored;
    };
    // The scenes are not created on disk: a save only works out the relative path and does not
    // need the scene to exist.
    const std::vector<Case> cases = {
        {dir.File("ws/Level.vln"), "Level.vln"},
        {dir.File("Scenes/Level.VLN"), "../Scenes/Level.VLN"},
        {dir.File("ws/sub/x.vln"), "sub/x.vln"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Scene);
        Workspace workspace;
        workspace.SceneFile = c.Scene;
        workspace.Modified = true;
        // An empty file is put in place first, so each round has to replace an existing workspace
        // and not just create one.
        const std::string path = dir.Write("ws/a.kwp", "");
        ASSERT_TRUE(WriteWorkspace(path, workspace));
        // A successful save clears the flag; the test of failing saves below expects it to stay
        // set.
        EXPECT_FALSE(workspace.Modified);
        EXPECT_EQ(Lines(CScratchDir::Read(path))[6], "    File              = " + c.Stored);
    }
    // Each save replaced the file whole and left nothing else beside it.
    int files = 0;
    // Three saves went to the same name, so one regular file may remain. A temporary file left
    // behind would raise the count.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() / "ws"))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST(WorkspaceWriter, FailsWhenTheFileCannotBeCreated)
{
    CScratchDir dir;
    Workspace workspace;
    workspace.Modified = true;
    // The writer does not create a missing parent directory, and a path that is itself a directory
    // cannot be replaced by a file.
    EXPECT_FALSE(WriteWorkspace(dir.File("missing/a.kwp"), workspace));
    EXPECT_FALSE(WriteWorkspace(dir.Path().string(), workspace));
    // The flag has to survive a failed save, or the caller would take unsaved changes for saved
    // ones.
    EXPECT_TRUE(workspace.Modified);
}

TEST(WorkspaceReader, RoundTripKeepsSettingsAndSceneInASiblingDirectory)
{
    CScratchDir dir;
    // The scene has to exist here, because the reader would otherwise turn to the prompt.
    const std::string scene = dir.Write("Scenes/Level.VLN", "scene");
    Workspace written;
    written.SceneFile = scene;
    // Each value below differs from its default, so a key that the writer omits or the reader
    // skips shows up as a difference. The reals are sums of powers of two, such as 7.75, and lose
    // nothing on the way through text.
    written.Settings.HSR.Enabled = false;
    written.Settings.ESR.Enabled = true;
    written.Settings.ESR.DeterminePos = 0;
    written.Settings.ESR.RemoveWet = false;
    written.Settings.ESR.CustomX = 12.5f;
    written.Settings.ESR.CustomY = -3.25f;
    written.Settings.ESR.CustomZ = 0.125f;
    written.Settings.ESR.SpawnPoint = 3;
    written.Settings.BSP.TreeType = 0;
    written.Settings.BSP.SplitHeuristic = 7.75f;
    written.Settings.BSP.SplitterSample = 200;
    written.Settings.BSP.RemoveBackLeaves = false;
    written.Settings.BSP.AddBoundingPolys = true;
    written.Settings.PRT.Enabled = false;
    written.Settings.PVS.Enabled = false;
    written.Settings.PVS.FullCompile = true;
    written.Settings.PVS.ClipTestCount = 4;
    written.Settings.PVS.StackPruning = true;
    written.Settings.TJR.Enabled = false;
    const std::string path = dir.File("ws/level.kwp");
    // File() only forms a path, so the directory has to be made before the save.
    std::filesystem::create_directories(dir.Path() / "ws");
    ASSERT_TRUE(WriteWorkspace(path, written));

    CScriptedPrompt prompt;
    Workspace read;
    ASSERT_EQ(ReadWorkspace(path, read, prompt), WORKSPACE_READ_OK);
    // The file holds "../Scenes/Level.VLN"; reading has to resolve it against the directory of the
    // workspace to give the full path again.
    EXPECT_EQ(read.SceneFile, scene);
    EXPECT_EQ(Describe(read.Settings), Describe(written.Settings));
    EXPECT_TRUE(read.Settings.PVS.StackPruning);
    EXPECT_FALSE(read.Modified);
    EXPECT_TRUE(prompt.Errors.empty() && prompt.Confirmations.empty());
}

// A workspace file whose only content is the header and the given lines, read with no scene.
CompileSettings ReadOptions(const std::string& body, const std::string& header = WORKSPACE_HEADER)
{
    CScratchDir dir;
    // The header may itself hold several lines, which lets a caller put other text in front of the
    // real one.
    const std::string path = dir.Write("a.kwp", header + "\r\n" + body);
    CScriptedPrompt prompt;
    Workspace workspace;
    EXPECT_EQ(ReadWorkspace(path, workspace, prompt), WORKSPACE_READ_OK);
    // This also covers the body with "## General ##": blanks inside the marker make it unknown, so
    // its File line must not set a scene.
    EXPECT_TRUE(workspace.SceneFile.empty());
    EXPECT_FALSE(workspace.Modified);
    return workspace.Settings;
}

struct ReadCase
{
    const char* Name;
    std::string Body;
    // The lambdas take auto&, which becomes a reference to const settings here, so a check can
    // look but not change.
    std::function<void(const CompileSettings&)> Check;
};

TEST(WorkspaceReader, ToleratesHandWrittenFiles)
{
    // Since HSR is on by default, "Enabled = 0" tells the cases apart: off means that the line was
    // taken, on means that it was ignored. ClipTestCount is kept in 8 bits, so 258 - 256 gives 2
    // and -1 gives 255. Whole numbers follow the C prefixes: 010 is 8 and 0x10 is 16.
    const std::vector<ReadCase> cases = {
        {"capital key", "##OptionsHSR##\nENABLED = 0\n", [](auto& s) { EXPECT_FALSE(s.HSR.Enabled); }},
        {"no blanks", "##optionshsr##\nEnabled=0\n", [](auto& s) { EXPECT_FALSE(s.HSR.Enabled); }},
        {"tabs", "##OptionsHSR##\n\tEnabled\t=\t0\t\r\n", [](auto& s) { EXPECT_FALSE(s.HSR.Enabled); }},
        {"blanks inside the marker", "## OptionsHSR ##\nEnabled = 0\n",
         [](auto& s) { EXPECT_TRUE(s.HSR.Enabled); }},
        {"blanks inside the general marker", "## General ##\nFile = a.vln\n##OptionsHSR##\nEnabled = 0\n",
         [](auto& s) { EXPECT_FALSE(s.HSR.Enabled); }},
        {"lines after an unknown marker are ignored", "##OptionsHSR##\n##Nonsense##\nEnabled = 0\n",
         [](auto& s) { EXPECT_TRUE(s.HSR.Enabled); }},
        {"key of another section", "##OptionsBSP##\nFullCompile = 1\n",
         [](auto& s) { EXPECT_FALSE(s.PVS.FullCompile); }},
        {"keys before any marker", "Enabled = 0\n", [](auto& s) { EXPECT_TRUE(s.HSR.Enabled); }},
        {"comment", "##OptionsHSR##\n// Enabled = 0\n", [](auto& s) { EXPECT_TRUE(s.HSR.Enabled); }},
        {"empty value", "##OptionsBSP##\nSplitterSample =\n",
         [](auto& s) { EXPECT_EQ(s.BSP.SplitterSample, 60); }},
        {"clip test count keeps the low 8 bits", "##OptionsPVS##\nClipTestCount = 258\n",
         [](auto& s) { EXPECT_EQ(s.PVS.ClipTestCount, 2); }},
        {"negative clip test count", "##OptionsPVS##\nClipTestCount = -1\n",
         [](auto& s) { EXPECT_EQ(s.PVS.ClipTestCount, 255); }},
        {"octal", "##OptionsBSP##\nSplitterSample = 010\n",
         [](auto& s) { EXPECT_EQ(s.BSP.SplitterSample, 8); }},
        {"hexadecimal", "##OptionsBSP##\nSplitterSample = 0x10\n",
         [](auto& s) { EXPECT_EQ(s.BSP.SplitterSample, 16); }},
        {"text after the number", "##OptionsBSP##\nSplitterSample = 12abc\n",
         [](auto& s) { EXPECT_EQ(s.BSP.SplitterSample, 12); }},
        {"not a number", "##OptionsBSP##\nSplitterSample = many\nSplitHeuristic = x\nEnabled = no\n",
         [](auto& s)
         {
             // Text without a number leaves the default of 60 in place; it is not read as 0.
             EXPECT_EQ(s.BSP.SplitterSample, 60);
             EXPECT_EQ(s.BSP.SplitHeuristic, 3.0f);
             EXPECT_TRUE(s.BSP.Enabled);
         }},
        {"exponent", "##OptionsBSP##\nSplitHeuristic = 1e1\n",
         [](auto& s) { EXPECT_EQ(s.BSP.SplitHeuristic, 10.0f); }},
        {"reals", "##OptionsESR##\nCustomX = -2.5\nCustomY = .25\nCustomZ = +4\n",
         [](auto& s)
         {
             // A real may start with a sign or with the decimal point.
             EXPECT_EQ(s.ESR.CustomX, -2.5f);
             EXPECT_EQ(s.ESR.CustomY, 0.25f);
             EXPECT_EQ(s.ESR.CustomZ, 4.0f);
         }},
        {"flags store 1 for any non-zero number", "##OptionsESR##\nEnabled = 5\nRemoveWet = 0\n",
         [](auto& s)
         {
             EXPECT_TRUE(s.ESR.Enabled);
             EXPECT_FALSE(s.ESR.RemoveWet);
         }},
        {"later lines and repeated sections override",
         "##OptionsTJR##\nEnabled = 0\n##OptionsHSR##\nEnabled = 0\n##OptionsTJR##\nEnabled = 1\n",
         [](auto& s)
         {
             // A section may come back later in the file and the last value wins, so TJR goes from
             // 0 to 1.
             EXPECT_TRUE(s.TJR.Enabled);
             EXPECT_FALSE(s.HSR.Enabled);
         }},
        {"portals without BSP load as written", "##OptionsBSP##\nEnabled = 0\n##OptionsPRT##\nEnabled = 1\n",
         [](auto& s)
         {
             // The reader does not apply the stage rules, under which portals could not be
             // switched on without BSP.
             EXPECT_FALSE(s.BSP.Enabled);
             EXPECT_TRUE(s.PRT.Enabled);
         }},
        {"header only", "", [](auto& s) { EXPECT_EQ(Describe(s), Describe(CompileSettings{})); }},
    };
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        c.Check(ReadOptions(c.Body));
    }
}

TEST(WorkspaceReader, FindsTheHeaderAfterOtherLinesInAnyCaseAndAfterAByteOrderMark)
{
    // The three headers stand for text before the header line, for blanks and other letter case
    // around it, and for the UTF-8 byte order mark. HSR is on by default, so reading it as off
    // proves that the section after the header was reached.
    for (const std::string& header :
         {std::string("some text\r\nmore text\r\n") + WORKSPACE_HEADER,
          std::string("   <KESTRIN WORKSPACE V1.0.0>\t "), std::string("\xEF\xBB\xBF") + WORKSPACE_HEADER})
    {
        SCOPED_TRACE(header);
        EXPECT_FALSE(ReadOptions("##OptionsHSR##\nEnabled = 0\n", header).HSR.Enabled);
    }
}

TEST(WorkspaceReader, ResolvesRelativeScenesWithEitherSeparatorAndKeepsCase)
{
    CScratchDir dir;
    // The mixed case matters: on a case-sensitive file system a path changed to lower case would
    // miss the file and lead to the prompt.
    const std::string scene = dir.Write("Levels/Sub/Castle.VLN", "scene");
    // In the third form "." is dropped, ".." leaves ws and "//" counts as one separator, so all
    // three name the same file.
    for (const char* stored :
         {"../Levels/Sub/Castle.VLN", "..\\Levels\\Sub\\Castle.VLN", ".\\..\\Levels//Sub\\Castle.VLN"})
    {
        SCOPED_TRACE(stored);
        const std::string path =
            dir.Write("ws/a.kwp", std::string(WORKSPACE_HEADER) +
                                      "\r\n##General##\r\n    File = " + std::string(stored) + "\r\n");
        CScriptedPrompt prompt;
        Workspace workspace;
        ASSERT_EQ(ReadWorkspace(path, workspace, prompt), WORKSPACE_READ_OK);
        EXPECT_EQ(workspace.SceneFile, scene);
        EXPECT_TRUE(prompt.Confirmations.empty());
    }
}

TEST(WorkspaceReader, BadFilesFailWithTheirReason)
{
    CScratchDir dir;
    CScriptedPrompt prompt;
    Workspace workspace;
    // The reader has to clear the old content even when it cannot open the file; otherwise the
    // scene of an earlier workspace would stay behind.
    workspace.SceneFile = "left over";
    EXPECT_EQ(ReadWorkspace(dir.File("none.kwp"), workspace, prompt), WORKSPACE_CANNOT_OPEN);
    EXPECT_TRUE(workspace.SceneFile.empty());
    EXPECT_EQ(ReadWorkspace(dir.Path().string(), workspace, prompt), WORKSPACE_CANNOT_OPEN);
    // A device is never read to its end and a FIFO is never opened (open would block).
    std::filesystem::create_symlink("/dev/zero", dir.Path() / "zero.kwp");
    EXPECT_EQ(ReadWorkspace(dir.File("zero.kwp"), workspace, prompt), WORKSPACE_CANNOT_OPEN);
    ASSERT_EQ(mkfifo(dir.File("fifo.kwp").c_str(), 0600), 0);
    EXPECT_EQ(ReadWorkspace(dir.File("fifo.kwp"), workspace, prompt), WORKSPACE_CANNOT_OPEN);
    // A file that cannot be opened is reported through the result alone. Only unrecognised content
    // is also shown through the prompt, as the loop below expects.
    EXPECT_TRUE(prompt.Errors.empty());

    // The length of 10 is given because the text starts with a zero byte and would otherwise end
    // there as an empty string. The shorter version number and the sections without a header show
    // that nothing but the full header line is accepted.
    for (const std::string& bytes :
         {std::string(), std::string("<Kestrin Workspace v1.0>\r\n"), std::string("\0\xff\x01garbage", 10),
          std::string("##General##\r\nFile = a.vln\r\n")})
    {
        SCOPED_TRACE(bytes);
        // The prompt is shared by all rounds, so the list is emptied to make sure that each file
        // gives exactly one message.
        prompt.Errors.clear();
        EXPECT_EQ(ReadWorkspace(dir.Write("bad.kwp", bytes), workspace, prompt), WORKSPACE_NOT_RECOGNISED);
        EXPECT_EQ(prompt.Errors, std::vector<std::string>{"This is not a valid or recognised file format."});
    }
}

TEST(WorkspaceReader, AMissingSceneGoesThroughThePrompt)
{
    CScratchDir dir;
    const std::string path =
        dir.Write("a.kwp", std::string(WORKSPACE_HEADER) + "\r\n##General##\r\nFile = gone/Lost.vln\r\n");
    const std::string replacement = dir.Write("found.vln", "scene");
    // A directory with the name of the scene exists, so a mere test for existence would wrongly
    // accept it.
    std::filesystem::create_directories(dir.Path() / "dir.vln");
    const std::string directoryScene =
        dir.Write("b.kwp", std::string(WORKSPACE_HEADER) + "\r\n##General##\r\nFile = dir.vln\r\n");
    // The file stores "gone/Lost.vln", but the user is asked for the bare name "Lost.vln".
    const std::string message =
        "Warning : The VLN file referenced within this workspace could not be found!\n\n"
        "Please specify the correct location for the file named 'Lost.vln'";

    struct Case
    {
        const char* Name;
        std::string Path;
        bool Confirm;
        std::optional<std::string> Select;
        WorkspaceReadResult Expected;
        std::size_t Selections;
    };
    // Declining the warning ends the read before the file dialog, hence 0 selections although an
    // answer was ready. Once the warning is confirmed, the dialog is opened once, whether or not
    // it yields a file.
    const std::vector<Case> cases = {
        {"cancel the warning", path, false, replacement, WORKSPACE_SCENE_NOT_FOUND, 0},
        {"cancel the dialog", path, true, std::nullopt, WORKSPACE_SCENE_NOT_FOUND, 1},
        {"choose a file", path, true, replacement, WORKSPACE_READ_OK, 1},
        {"a directory is not a scene", directoryScene, true, replacement, WORKSPACE_READ_OK, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CScriptedPrompt prompt;
        prompt.ConfirmAnswer = c.Confirm;
        prompt.SelectAnswer = c.Select;
        Workspace workspace;
        ASSERT_EQ(ReadWorkspace(c.Path, workspace, prompt), c.Expected);
        // The warning comes exactly once in each case. The assertion also guards the index [0]
        // below.
        ASSERT_EQ(prompt.Confirmations.size(), 1u);
        // The directory case names dir.vln in its warning, so the expected message fits only the
        // other workspace.
        if (c.Path == path)
        {
            EXPECT_EQ(prompt.Confirmations[0], message);
        }
        ASSERT_EQ(prompt.Selections.size(), c.Selections);
        if (c.Expected == WORKSPACE_READ_OK)
        {
            EXPECT_EQ(workspace.SceneFile, replacement);
            // The chosen scene is not the one stored in the file, so the workspace counts as
            // changed until it is saved.
            EXPECT_TRUE(workspace.Modified);
        }
    }
}

TEST(WorkspaceReader, AWorkspaceWithoutSceneReadsBackWithoutPrompt)
{
    CScratchDir dir;
    Workspace empty;
    const std::string path = dir.File("a.kwp");
    ASSERT_TRUE(WriteWorkspace(path, empty));
    CScriptedPrompt prompt;
    Workspace read;
    // The value set beforehand proves that an empty File entry clears the scene and is not taken
    // as a missing one.
    read.SceneFile = "x";
    ASSERT_EQ(ReadWorkspace(path, read, prompt), WORKSPACE_READ_OK);
    EXPECT_TRUE(read.SceneFile.empty());
    EXPECT_TRUE(prompt.Confirmations.empty());
}

TEST(WorkspaceOption, AppliesOneOptionByItsWorkspaceNames)
{
    struct Case
    {
        std::string Section, Key, Value;
        WorkspaceOptionResult Expected;
    };
    // Section and key match in any letter case, but a key is known only within its own section:
    // StackPruning works under OptionsPVS and not under OptionsBSP. The scene cannot be set this
    // way. Unlike in a file, where a bad number is passed over in silence, the caller learns of it
    // through OPTION_BAD_VALUE.
    const std::vector<Case> cases = {
        {"OptionsPVS", "FullCompile", "1", OPTION_APPLIED},
        {"optionsbsp", "SPLITTERSAMPLE", "0x20", OPTION_APPLIED},
        {"OptionsESR", "CustomZ", "-1.5e2", OPTION_APPLIED},
        {"OptionsPVS", "ClipTestCount", "260", OPTION_APPLIED},
        {"OptionsPVS", "stackpruning", "1", OPTION_APPLIED},
        {"OptionsBSP", "StackPruning", "1", OPTION_UNKNOWN},
        {"OptionsBSP", "FullCompile", "1", OPTION_UNKNOWN},
        {"General", "File", "a.vln", OPTION_UNKNOWN},
        {"OptionsXYZ", "Enabled", "1", OPTION_UNKNOWN},
        {"OptionsHSR", "Enabled", "yes", OPTION_BAD_VALUE},
        {"OptionsBSP", "SplitHeuristic", "", OPTION_BAD_VALUE},
        {"OptionsBSP", "SplitHeuristic", "nan", OPTION_BAD_VALUE},
    };
    // All rows act on one settings object, so the checks after the loop see the sum of them.
    CompileSettings settings;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Section + "." + c.Key + "=" + c.Value);
        EXPECT_EQ(ApplyWorkspaceOption(settings, c.Section, c.Key, c.Value), c.Expected);
    }
    EXPECT_TRUE(settings.PVS.FullCompile);
    EXPECT_EQ(settings.BSP.SplitterSample, 32);
    EXPECT_EQ(settings.ESR.CustomZ, -150.0f);
    // 260 is cut to its low 8 bits, 260 - 256 = 4, as when reading a file.
    EXPECT_EQ(settings.PVS.ClipTestCount, 4);
    EXPECT_TRUE(settings.PVS.StackPruning);
    // The refused rows must have left their targets alone, so the defaults are still there.
    EXPECT_TRUE(settings.HSR.Enabled);
    EXPECT_EQ(settings.BSP.SplitHeuristic, 3.0f);
}

} // namespace

TEST(WorkspaceOptions, TheListNamesEveryKeyTheReaderTakesWithItsDefault)
{
    const std::vector<WorkspaceOptionInfo> options = ListWorkspaceOptions();
    // The number is the sum over the sections: 1 for HSR, 7 for ESR, 6 for BSP, 1 for PRT, 4 for
    // PVS and 1 for TJR. A new option has to be added to the list and counted here.
    ASSERT_EQ(options.size(), 20u);
    const std::string written = FormatWorkspace("", CompileSettings{});
    for (const WorkspaceOptionInfo& option : options)
    {
        SCOPED_TRACE(option.Name);
        // Names have the form Section.Key, and the first dot separates the two halves that
        // ApplyWorkspaceOption takes.
        const size_t dot = option.Name.find('.');
        ASSERT_NE(dot, std::string::npos);
        CompileSettings settings;
        EXPECT_EQ(ApplyWorkspaceOption(settings, option.Name.substr(0, dot), option.Name.substr(dot + 1),
                                       option.Default),
                  OPTION_APPLIED);
        // The default is what a new workspace writes under the section; stack pruning is written
        // only when it is on.
        const size_t section = written.find("##" + option.Name.substr(0, dot) + "##");
        ASSERT_NE(section, std::string::npos);
        // The search starts at the section marker because keys such as Enabled occur in several
        // sections. The blanks on both sides make it match the whole key and not a part of a
        // longer word.
        const size_t line = written.find(" " + option.Name.substr(dot + 1) + " ", section);
        if (option.Name == "OptionsPVS.StackPruning")
        {
            EXPECT_EQ(line, std::string::npos);
            EXPECT_EQ(option.Default, "0");
            continue;
        }
        ASSERT_NE(line, std::string::npos);
        // Two more characters are compared than the default has, so that the line end is included.
        // Without them a default of "6" would pass against a written "60".
        EXPECT_EQ(written.substr(written.find("= ", line) + 2, option.Default.size() + 2),
                  option.Default + "\r\n");
        EXPECT_NE(std::string(option.Meaning), "");
    }
}

TEST(WorkspaceOptions, NearestNameForAMisspelling)
{
    // The answer comes in the listed spelling whatever case was typed. "OptionsTJR.Enable" has to
    // stay in its own section although others have an Enabled key too, and "PVS.ClipTests" shows
    // that a missing prefix and a shortened key can be bridged together.
    const std::pair<const char*, const char*> cases[] = {
        {"OptionsPVS.FullCompil", "OptionsPVS.FullCompile"},
        {"optionsbsp.splitersample", "OptionsBSP.SplitterSample"},
        {"OptionsTJR.Enable", "OptionsTJR.Enabled"},
        {"PVS.ClipTests", "OptionsPVS.ClipTestCount"},
    };
    for (const auto& [typed, nearest] : cases)
        EXPECT_EQ(NearestWorkspaceOption(typed), nearest) << typed;
}
