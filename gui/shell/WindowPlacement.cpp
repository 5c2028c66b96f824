/*
 * Converts the main window's placement between its stored text and ten numbers, and picks the
 * state the window first shows in. Parsing is all or nothing: one bad field or a wrong count
 * yields no placement. ForStoring works on a copy and leaves the flags and positions alone;
 * ChooseShowState then needs only the show command of what was parsed.
 */
#include "gui/shell/WindowPlacement.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// The comma-separated numbers of text, each in range; nothing when a field is not a number.
std::optional<std::vector<long long>> SplitNumbers(const std::string& text)
{
    std::vector<long long> numbers;
    size_t start = 0;
    // The <= lets an empty last field count: "" and "1," both end in a field without digits, which
    // rejects the text.
    while (start <= text.size())
    {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string field = text.substr(start, end - start);
        const char* begin = field.c_str();
        char* stop = nullptr;
        // strtoll sets errno on overflow but does not clear it, so an old ERANGE would reject a
        // good number.
        errno = 0;
        const long long value = std::strtoll(begin, &stop, 10);
        while (*stop == ' ')
            ++stop;
        if (stop == begin || *stop != '\0' || errno == ERANGE)
            return std::nullopt;
        numbers.push_back(value);
        start = end + 1;
    }
    return numbers;
}
} // namespace

std::optional<WindowPlacement> WindowPlacement::Parse(const std::string& text)
{
    const auto numbers = SplitNumbers(text);
    if (!numbers || numbers->size() != 10)
        return std::nullopt;
    const std::vector<long long>& n = *numbers;
    for (size_t i = 0; i < 10; ++i)
    {
        // Checked before the casts below, which would otherwise wrap: 4294967297 would become show
        // command 1.
        const long long low = i < 2 ? 0 : INT32_MIN;
        const long long high = i < 2 ? UINT32_MAX : INT32_MAX;
        if (n[i] < low || n[i] > high)
            return std::nullopt;
    }
    WindowPlacement placement;
    placement.Flags = static_cast<uint32_t>(n[0]);
    placement.ShowCommand = static_cast<uint32_t>(n[1]);
    placement.MinX = static_cast<int32_t>(n[2]);
    placement.MinY = static_cast<int32_t>(n[3]);
    placement.MaxX = static_cast<int32_t>(n[4]);
    placement.MaxY = static_cast<int32_t>(n[5]);
    placement.Left = static_cast<int32_t>(n[6]);
    placement.Top = static_cast<int32_t>(n[7]);
    placement.Right = static_cast<int32_t>(n[8]);
    placement.Bottom = static_cast<int32_t>(n[9]);
    return placement;
}

std::string WindowPlacement::Format() const
{
    // The longest text is 117 characters: two numbers of 10, eight of 11 with their signs, nine
    // commas.
    char text[160];
    std::snprintf(text, sizeof text, "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", Flags, ShowCommand, MinX, MinY, MaxX,
                  MaxY, Left, Top, Right, Bottom);
    return text;
}

WindowPlacement WindowPlacement::ForStoring() const
{
    WindowPlacement stored = *this;
    if (stored.ShowCommand == SW_MINIMIZE || stored.ShowCommand == SW_SHOWMINIMIZED)
        stored.ShowCommand = SW_SHOWNORMAL;
    return stored;
}

WindowShowState ChooseShowState(const std::optional<WindowPlacement>& stored, int startupShow)
{
    int show = startupShow;
    // A negative startupShow counts as no request: stored 3 with -1 or 1 gives Maximized, with 2
    // Minimized.
    if (stored && (startupShow == SW_SHOWNORMAL || startupShow < 0))
        show = static_cast<int>(stored->ShowCommand);
    switch (show)
    {
    case SW_SHOWMAXIMIZED:
        return WindowShowState::Maximized;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case 7: // shown minimised without activation
        // Only a start that asked for it comes up minimised; a stored one never does.
        return show == startupShow ? WindowShowState::Minimized : WindowShowState::Normal;
    default:
        return WindowShowState::Normal;
    }
}
