#pragma once

#include "driver/PaneModel.h"
#include "driver/ProgressEstimate.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Draws the log panes on a console as the compile writes them. The panes are one stream here, so
// lines are printed in the order they are completed, whatever their pane. On a terminal the line
// being written (a task with its progress figure) is drawn in place and redrawn as it changes;
// elsewhere only whole lines are printed. When output moves to another pane, the unfinished line
// of the previous pane is printed as it stands; if it is continued later, the whole line is
// printed again with its continuation. The line drawn in place is cut to the terminal's width.
//
// A task's line also tells how long the task has run and will run yet (driver/ProgressEstimate.h): on a
// terminal beside the live figure once the task has run a while, elsewhere on the tenth lines and on a
// line every few seconds while no tenth is reached. These additions are the console's: the panes' text
// and the finished lines stay as the panes hold them.
//
// The renderer mirrors each pane from the model's change notifications; it applies no pane rule
// of its own. The notifications arrive from any thread, one at a time; notes may come from another
// thread at the same time, so both hold the renderer's own lock.
class CConsoleRenderer : public CPaneModelListener
{
public:
    struct Options
    {
        bool InPlace = false;    // a terminal: redraw the current line in place
        bool Color = false;      // ANSI colours and styles for the Write flags
        bool ErrorsOnly = false; // -q: only lines holding an error (red text other than a figure)
        // Not in place: the line of a task being written is also printed each time its figure
        // reaches another tenth (10 %, 20 %, ...), so a reader of a pipe sees the work advance.
        bool ProgressLines = false;
        int Width = 0; // the terminal's width in columns; 0: ask the terminal
        // Seconds on a clock that does not go back; empty: the steady clock.
        std::function<double()> Clock = {};
    };

    CConsoleRenderer(std::FILE* out, Options options);

    void OnActivePaneChanged(int previous, int pane) override;
    void OnTextAppended(int pane, int32_t start, std::string_view text, int flags) override;
    void OnTextTruncated(int pane, int32_t length) override;

    // Prints the unfinished line of the pane written last, so the console ends on a line end.
    void Finish();
    // Prints a line of the command's own (a stage's time, the closing summary) between the log's
    // lines: the line drawn in place is taken away and drawn again below it. Not shown with ErrorsOnly
    // unless error is set.
    void PrintNote(const std::string& text, bool error = false);
    // Call now and then while a run goes on (the command's wait does, every few milliseconds): redraws
    // the time of the live line, and prints the line of a task that has printed none for a while.
    void Tick();

private:
    struct Segment
    {
        int32_t Start;
        int32_t Length;
        int Flags;
    };
    struct Pane
    {
        std::string Text;
        std::vector<Segment> Segments;
        int32_t Printed = 0;       // start of the first line not yet printed whole
        int32_t Committed = 0;     // end of what was printed of that line when output moved away
        int32_t ProgressLine = -1; // start of the line whose tenths were printed
        int LastTenth = 0;         // the last tenth printed of it
        int32_t TaskLine = -1;     // start of the line whose task is timed
        CProgressEstimate Task;    // its time and figure
        double LastLineAt = 0.0;   // when a line of it was last printed (not in place)
    };

    Pane& At(int pane);
    void Changed(int pane);
    void MoveAwayFrom(int pane);
    // Prints the text from start to end with its styles; with maxColumns >= 0 it stops before the
    // text would take more columns than that (tabs advance to the next multiple of 8, a UTF-8
    // character takes one column and is never cut).
    void PrintRange(const Pane& pane, int32_t start, int32_t end, int maxColumns = -1);
    // Columns the live line may use: one less than the terminal's width, so it never wraps (a wrapped
    // line could not be erased in place); -1 when the width is unknown.
    int LiveColumns() const;
    bool IsErrorRange(const Pane& pane, int32_t start, int32_t end) const;
    void EraseLive();
    void PrintProgressLine(Pane& pane, double now);
    // The figure (0..100) the unfinished line of the pane ends with, or -1.
    int LiveFigure(const Pane& pane) const;
    // Follows the task of the pane's unfinished line: a new line starts a new task.
    void TrackTask(Pane& pane, double now);
    // "  (12 s elapsed, about 40 s left)" for the pane's live task, or "" while it has no figure.
    std::string TimeSuffix(const Pane& pane, double now) const;
    // Draws the pane's unfinished line in place, with its time once the task has run a while.
    void DrawLive(const Pane& pane, double now);
    double Now() const;

    std::FILE* m_Out;
    Options m_Options;
    std::vector<Pane> m_Panes;
    int m_Current = -1;       // the pane whose line was drawn last
    bool m_LiveShown = false; // a partial line is on the terminal, without line end
    std::string m_LiveSuffix; // the time drawn after it
    std::chrono::steady_clock::time_point m_Created = std::chrono::steady_clock::now();
    // The model's notifications and the command's notes come from different threads.
    std::recursive_mutex m_Mutex;
};
