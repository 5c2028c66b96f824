/*
 * Turns pane notifications into console output. An append or truncation first updates the mirrored
 * text and its styled segments; Changed() then leaves the previous pane if output moved, prints
 * the lines that are now complete, times the open line's task and redraws that line or reports its
 * progress. Two offsets per pane steer this: Printed moves on at line ends, Committed also when
 * output leaves the pane. The private helpers take no lock and rely on the notification, Tick(),
 * PrintNote() or Finish() that called them holding it.
 */
#include "cli/ConsoleRenderer.h"

#include "contracts/OutputSink.h"
#include "contracts/TextStyle.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sys/ioctl.h>

namespace
{

// A percentage figure as the progress protocol draws it: digits (maybe signed) and '%'.
bool IsFigure(std::string_view text)
{
    if (text.size() < 2 || text.back() != '%')
        return false;
    std::size_t i = (text[0] == '-') ? 1 : 0;
    // A sign needs a digit after it: "-%" is no figure, "-5%" is.
    if (i + 1 >= text.size())
        return false;
    for (; i + 1 < text.size(); ++i)
    {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// Columns the text takes on a terminal, as PrintRange counts them.
int ColumnsOf(std::string_view text)
{
    int column = 0;
    for (const char c : text)
    {
        if (c == '\r' || (static_cast<unsigned char>(c) & 0xC0) == 0x80)
            continue;
        // A tab moves to the next multiple of 8: from column 5 to 8, from column 8 to 16.
        column = c == '\t' ? (column / 8 + 1) * 8 : column + 1;
    }
    return column;
}

// The terminal's codes for the style of the flags (red and blue are the terminal's own shades).
std::string StyleCode(int flags)
{
    const TextStyle style = GetTextStyle(flags);
    // The leading 0 resets earlier styles, so each code stands alone: bold red gives
    // "\033[0;1;31m".
    std::string code = "\033[0";
    if (style.Bold)
        code += ";1";
    if (style.Italic)
        code += ";3";
    if (style.Underline)
        code += ";4";
    if (style.Ink == TextStyle::COLOUR_RED)
        code += ";31";
    else if (style.Ink == TextStyle::COLOUR_BLUE)
        code += ";34";
    return code + "m";
}

} // namespace

CConsoleRenderer::CConsoleRenderer(std::FILE* out, Options options) : m_Out(out), m_Options(options)
{
    // DrawLive() does not look for errors, so drawing in place would show lines that ErrorsOnly
    // holds back.
    if (m_Options.ErrorsOnly)
        m_Options.InPlace = false;
}

// Growing the vector invalidates references to other panes, and a negative index must be turned
// away by the caller.
CConsoleRenderer::Pane& CConsoleRenderer::At(int pane)
{
    if (pane >= static_cast<int>(m_Panes.size()))
        m_Panes.resize(static_cast<std::size_t>(pane) + 1);
    return m_Panes[static_cast<std::size_t>(pane)];
}

void CConsoleRenderer::OnActivePaneChanged(int previous, int pane)
{
    (void)previous;
    (void)pane;
}

void CConsoleRenderer::OnTextAppended(int pane, int32_t start, std::string_view text, int flags)
{
    // The mutex is recursive because this method calls OnTextTruncated(), which locks it again.
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (pane < 0)
        return;
    Pane& p = At(pane);
    // Text that starts before the mirrored end replaces the tail: with 10 bytes held and start 6,
    // the last 4 go first.
    if (start < static_cast<int32_t>(p.Text.size()))
        OnTextTruncated(pane, start);
    const auto offset = static_cast<int32_t>(p.Text.size());
    p.Text += text;
    // Adjoining text with equal flags extends the last segment, so "3" followed by "7%" is judged
    // as the one figure "37%".
    if (!p.Segments.empty() && p.Segments.back().Flags == flags &&
        p.Segments.back().Start + p.Segments.back().Length == offset)
        p.Segments.back().Length += static_cast<int32_t>(text.size());
    else
        p.Segments.push_back({offset, static_cast<int32_t>(text.size()), flags});
    Changed(pane);
}

void CConsoleRenderer::OnTextTruncated(int pane, int32_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (pane < 0)
        return;
    Pane& p = At(pane);
    length = std::clamp<int32_t>(length, 0, static_cast<int32_t>(p.Text.size()));
    p.Text.resize(static_cast<std::size_t>(length));
    // Segments wholly past the cut are dropped, then the last one left is shortened: start 4,
    // length 6, cut at 7 leaves length 3.
    while (!p.Segments.empty() && p.Segments.back().Start >= length)
        p.Segments.pop_back();
    if (!p.Segments.empty())
        p.Segments.back().Length = std::min(p.Segments.back().Length, length - p.Segments.back().Start);
    if (p.Printed > length)
    {
        // Printed text went away (a cleared pane): go on from the start of the line that now ends it.
        const auto lineEnd = p.Text.rfind("\r\n");
        // The 2 steps over "\r\n": "ab\r\ncd" gives 4. With no line end left, the pane's first
        // line is the open one.
        p.Printed = (lineEnd == std::string::npos) ? 0 : static_cast<int32_t>(lineEnd) + 2;
    }
    // Without this, new text written at the removed offsets would count as already shown.
    p.Committed = std::min(p.Committed, length);
    Changed(pane);
}

bool CConsoleRenderer::IsErrorRange(const Pane& pane, int32_t start, int32_t end) const
{
    for (const Segment& segment : pane.Segments)
    {
        const int32_t a = std::max(start, segment.Start);
        const int32_t b = std::min(end, segment.Start + segment.Length);
        if (a >= b || !(segment.Flags & OUT_RED))
            continue;
        // Only the part inside the range is judged, so red text on a neighbouring line does not
        // mark this one.
        const std::string_view text(pane.Text.data() + a, static_cast<std::size_t>(b - a));
        if (!IsFigure(text))
            return true;
    }
    return false;
}

void CConsoleRenderer::PrintRange(const Pane& pane, int32_t start, int32_t end, int maxColumns)
{
    // The column runs on across segments, so tabs and the cut are measured from the start of the
    // range.
    int column = 0;
    bool full = false;
    for (const Segment& segment : pane.Segments)
    {
        const int32_t a = std::max(start, segment.Start);
        const int32_t b = std::min(end, segment.Start + segment.Length);
        if (a >= b)
            continue;
        if (m_Options.Color)
        {
            // The panes draw progress figures red; on a console red reads as an error, so a figure keeps
            // its other styles in the terminal's own ink.
            const std::string_view text(pane.Text.data() + segment.Start,
                                        static_cast<size_t>(segment.Length));
            const bool figure = (segment.Flags & OUT_RED) && IsFigure(text);
            std::fputs(StyleCode(figure ? segment.Flags & ~OUT_RED : segment.Flags).c_str(), m_Out);
        }
        for (int32_t i = a; i < b && !full; ++i)
        {
            const char c = pane.Text[static_cast<std::size_t>(i)];
            // A carriage return sent to the terminal would move the cursor back and let later text
            // overwrite the line.
            if (c == '\r')
                continue;
            // The bytes after the first of a UTF-8 character belong to its column.
            const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
            const int next = continuation ? column : (c == '\t') ? (column / 8 + 1) * 8 : column + 1;
            // Continuation bytes never trigger the cut, so a character whose first byte was
            // written is completed. With a limit of 10, a tab at column 8 would reach 16 and is
            // refused.
            full = !continuation && maxColumns >= 0 && next > maxColumns;
            if (full)
                break;
            column = next;
            std::fputc(c, m_Out);
        }
        // The reset comes before the check for a full line, so a cut line does not leave its style
        // switched on.
        if (m_Options.Color)
            std::fputs("\033[0m", m_Out);
        if (full)
            break;
    }
}

int CConsoleRenderer::LiveColumns() const
{
    if (m_Options.Width > 0)
        return m_Options.Width - 1;
    winsize size = {};
    // The query fails when the output is no terminal, and some terminals report 0 columns;
    // PrintRange() takes the -1 as no limit.
    if (ioctl(fileno(m_Out), TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return -1;
    return size.ws_col - 1;
}

// Clears just the row the cursor is on, and does nothing when no live line is shown. It must run
// before other text is printed, or that text would land behind the live line.
void CConsoleRenderer::EraseLive()
{
    if (m_LiveShown)
        std::fputs("\r\033[K", m_Out);
    m_LiveShown = false;
}

// Output moves to another pane: what the pane's unfinished line holds now is printed as it stands.
void CConsoleRenderer::MoveAwayFrom(int pane)
{
    if (pane < 0 || pane >= static_cast<int>(m_Panes.size()))
        return;
    Pane& p = m_Panes[static_cast<std::size_t>(pane)];
    const auto end = static_cast<int32_t>(p.Text.size());
    if (m_LiveShown)
    {
        // The live line may be cut to the terminal's width: print it whole before leaving it.
        EraseLive();
        PrintRange(p, p.Printed, end);
        std::fputc('\n', m_Out);
    }
    else if (end > p.Printed && end > p.Committed &&
             (!m_Options.ErrorsOnly || IsErrorRange(p, p.Printed, end)))
    {
        // Reached only when the line has grown since output last left it; leaving again without
        // new text prints nothing.
        PrintRange(p, p.Printed, end);
        std::fputc('\n', m_Out);
    }
    // Printed stays where it is, so a line continued later is still printed from its beginning.
    p.Committed = end;
}

void CConsoleRenderer::Changed(int pane)
{
    if (pane != m_Current)
    {
        MoveAwayFrom(m_Current);
        m_Current = pane;
    }
    Pane& p = At(pane);
    // One append can complete several lines, so the search repeats from each new Printed.
    for (auto lineEnd = p.Text.find("\r\n", static_cast<std::size_t>(p.Printed));
         lineEnd != std::string::npos; lineEnd = p.Text.find("\r\n", static_cast<std::size_t>(p.Printed)))
    {
        const auto end = static_cast<int32_t>(lineEnd);
        // A line left at offset 31 and then ended there is not printed again; had text been added
        // first, end would lie past Committed and the whole line would be printed. The second test
        // keeps blank lines: there Printed, end and Committed are equal, yet nothing was shown.
        const bool alreadyShown = p.Committed >= end && p.Committed > p.Printed;
        const bool wanted = !m_Options.ErrorsOnly || IsErrorRange(p, p.Printed, end);
        if (m_LiveShown)
        {
            // The live line is this line: finish it where it stands, or redraw it whole.
            EraseLive();
            PrintRange(p, p.Printed, end);
            std::fputc('\n', m_Out);
        }
        else if (!alreadyShown && wanted)
        {
            PrintRange(p, p.Printed, end);
            std::fputc('\n', m_Out);
        }
        p.Printed = end + 2;
        p.Committed = std::max(p.Committed, p.Printed);
    }
    const double now = Now();
    // Has to follow the loop, when Printed marks the open line, and come before the progress and
    // live drawing, which read the task's time.
    TrackTask(p, now);
    if (m_Options.ProgressLines && !m_Options.InPlace && !m_Options.ErrorsOnly)
        PrintProgressLine(p, now);
    if (m_Options.InPlace)
    {
        EraseLive();
        if (static_cast<int32_t>(p.Text.size()) > p.Printed)
            DrawLive(p, now);
    }
    // A live line has no line end, so buffered output might otherwise hold it back.
    std::fflush(m_Out);
}

double CConsoleRenderer::Now() const
{
    if (m_Options.Clock)
        return m_Options.Clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Created).count();
}

int CConsoleRenderer::LiveFigure(const Pane& p) const
{
    // The live line ends in a figure: "... \t- 37%".
    const auto end = static_cast<int32_t>(p.Text.size());
    if (end <= p.Printed || p.Text.back() != '%')
        return -1;
    int32_t digits = end - 1;
    while (digits > p.Printed &&
           std::isdigit(static_cast<unsigned char>(p.Text[static_cast<size_t>(digits - 1)])))
        --digits;
    // Rejects a '%' without digits and figures of more than three digits; the walk back stops at
    // Printed, so it cannot run into the previous line.
    if (digits == end - 1 || end - 1 - digits > 3)
        return -1;
    return std::atoi(p.Text.c_str() + digits);
}

void CConsoleRenderer::TrackTask(Pane& p, double now)
{
    if (static_cast<int32_t>(p.Text.size()) <= p.Printed)
        return;
    // A line is identified by its start offset, so changes to its figure keep the same task
    // running.
    if (p.TaskLine != p.Printed)
    {
        p.TaskLine = p.Printed;
        p.Task.Start(now);
        // The wait for a periodic line counts from the start of the task, not from the previous
        // task's last line.
        p.LastLineAt = now;
    }
    if (const int percent = LiveFigure(p); percent >= 0)
        p.Task.Update(percent);
}

std::string CConsoleRenderer::TimeSuffix(const Pane& p, double now) const
{
    if (p.TaskLine != p.Printed || LiveFigure(p) < 0)
        return {};
    return "  (" + FormatProgressTime(p.Task, now) + ")";
}

// Writes from the cursor, so callers erase the old live line first. With 79 columns, a text of 60
// and a suffix of 25 need 85, so the suffix is dropped.
void CConsoleRenderer::DrawLive(const Pane& p, double now)
{
    const auto end = static_cast<int32_t>(p.Text.size());
    const int columns = LiveColumns();
    std::string suffix = p.Task.Elapsed(now) >= ESTIMATE_AFTER_SECONDS ? TimeSuffix(p, now) : std::string();
    // The time is left out rather than cut into the figure on a narrow terminal.
    if (columns >= 0 && !suffix.empty() &&
        ColumnsOf(std::string_view(p.Text).substr(static_cast<size_t>(p.Printed))) +
                static_cast<int>(suffix.size()) >
            columns)
        suffix.clear();
    PrintRange(p, p.Printed, end, columns);
    std::fputs(suffix.c_str(), m_Out);
    // Kept for Tick(), which compares it with a freshly made suffix.
    m_LiveSuffix = suffix;
    m_LiveShown = true;
}

void CConsoleRenderer::Tick()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // No pane is current before the first text or after Finish().
    if (m_Current < 0 || m_Current >= static_cast<int>(m_Panes.size()))
        return;
    Pane& p = m_Panes[static_cast<size_t>(m_Current)];
    const double now = Now();
    if (m_Options.InPlace)
    {
        // Redrawn only when the time shown changes: once a second.
        if (!m_LiveShown || (p.Task.Elapsed(now) >= ESTIMATE_AFTER_SECONDS ? TimeSuffix(p, now)
                                                                           : std::string()) == m_LiveSuffix)
            return;
        EraseLive();
        DrawLive(p, now);
    }
    else if (m_Options.ProgressLines && !m_Options.ErrorsOnly)
        PrintProgressLine(p, now);
    std::fflush(m_Out);
}

// Piped: the line of a task that has run over a second at each new tenth of its figure, and of any task
// that has printed no line for a while, each with its time.
void CConsoleRenderer::PrintProgressLine(Pane& p, double now)
{
    const int percent = LiveFigure(p);
    if (percent < 0 || p.TaskLine != p.Printed)
        return;
    if (p.ProgressLine != p.Printed)
    {
        p.ProgressLine = p.Printed;
        p.LastTenth = 0;
    }
    // From LastTenth 2, a figure of 37 counts and 38 does not; a jump from 19 to 45 counts once.
    const bool tenth = percent < 100 && percent / 10 > p.LastTenth;
    // Recorded even when the task is too young to print, so a tenth passed early is not reported
    // late.
    if (tenth)
        p.LastTenth = percent / 10;
    const bool due = now - p.LastLineAt >= PROGRESS_HEARTBEAT_SECONDS;
    if (!(tenth && p.Task.Elapsed(now) > PROGRESS_LINES_AFTER_SECONDS) && !due)
        return;
    // Printed and Committed are left alone, so the finished line still comes out whole.
    PrintRange(p, p.Printed, static_cast<int32_t>(p.Text.size()));
    std::fputs(TimeSuffix(p, now).c_str(), m_Out);
    std::fputc('\n', m_Out);
    p.LastLineAt = now;
}

void CConsoleRenderer::PrintNote(const std::string& text, bool error)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_Options.ErrorsOnly && !error)
        return;
    // Read before EraseLive() clears the flag, to know whether to draw the line again.
    const bool live = m_LiveShown;
    EraseLive();
    std::fputs(text.c_str(), m_Out);
    std::fputc('\n', m_Out);
    if (live && m_Current >= 0)
        DrawLive(m_Panes[static_cast<size_t>(m_Current)], Now());
    std::fflush(m_Out);
}

void CConsoleRenderer::Finish()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    MoveAwayFrom(m_Current);
    // With no current pane, Tick() and a second Finish() print nothing, and later text selects its
    // pane afresh.
    m_Current = -1;
    std::fflush(m_Out);
}
