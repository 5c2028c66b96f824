#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Show commands of a stored placement, with the numbers the placement text has always used.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MINIMIZE = 6;
// Placement flag: a minimised window goes back to maximised when restored.
inline constexpr uint32_t WPF_RESTORETOMAXIMIZED = 2;

// The main window's placement as stored under WinPos/Main: ten numbers, "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d"
// (flags, show command, minimised position, maximised position, normal rectangle left, top, right,
// bottom in screen coordinates).
struct WindowPlacement
{
    uint32_t Flags = 0;
    uint32_t ShowCommand = SW_SHOWNORMAL;
    int32_t MinX = -1, MinY = -1;
    int32_t MaxX = -1, MaxY = -1;
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;

    // The placement text of exactly ten numbers, or nothing (missing, empty, nine or eleven numbers,
    // or anything that is not a number): then the default placement is used.
    static std::optional<WindowPlacement> Parse(const std::string& text);
    std::string Format() const;

    // The placement to store when the window goes away: a minimised window is stored as normal, so
    // that the next start never comes up minimised.
    WindowPlacement ForStoring() const;
};

// How the main window first shows. startupShow is the show command the program was started with
// (SW_SHOWNORMAL for a plain start): a stored placement's command wins unless the start asked for
// something other than normal. A stored minimised or hidden command shows normal.
enum class WindowShowState
{
    Normal,
    Maximized,
    Minimized,
};
WindowShowState ChooseShowState(const std::optional<WindowPlacement>& stored, int startupShow);
