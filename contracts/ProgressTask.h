#pragma once

#include "contracts/OutputSink.h"

#include <cstdint>

// The progress protocol of a long task, written out once for every stage: the task's text with a
// bullet, the mark, the first figure, the total and position 0; steps; "Success" or "Failure!" in
// place of the figure. Every call does nothing without a sink.

// The first figure after the mark: "0%" for a task that counts, "Please Wait..." (blue italic)
// for one whose first figure may take a while to move.
enum ProgressFigure : int32_t
{
    FIGURE_PERCENT = 0,
    FIGURE_PLEASE_WAIT = 1,
};

// Opens a task in pane `pane` that counts to `total`. text ends in a blank, a tab, a dash and a
// blank ("Building binary space partition tree \t- ").
inline void BeginProgressTask(COutputSink* sink, int32_t pane, const char* text, int32_t total,
                              ProgressFigure figure = FIGURE_PERCENT)
{
    if (!sink)
        return;
    sink->Write(pane, 0, true, "%s", text);
    sink->MarkProgress(pane);
    if (figure == FIGURE_PLEASE_WAIT)
        sink->Write(pane, OUT_BLUE | OUT_ITALIC, false, "Please Wait...");
    else
        sink->Write(pane, 0, false, "0%%");
    sink->BeginProgress(total);
    sink->SetProgress(0);
}

// Opens a task that shows "Please Wait..." until it ends and never counts: the progress total and
// position are left as they are.
inline void BeginWaitTask(COutputSink* sink, int32_t pane, const char* text)
{
    if (!sink)
        return;
    sink->Write(pane, 0, true, "%s", text);
    sink->MarkProgress(pane);
    sink->Write(pane, OUT_BLUE | OUT_ITALIC, false, "Please Wait...");
}

// Advances the task under way by delta units of work (may be negative).
inline void StepProgressTask(COutputSink* sink, int32_t delta)
{
    if (sink)
        sink->StepProgress(delta);
}

// Ends the task in pane `pane`: "Success" or "Failure!" replaces its figure.
inline void EndProgressTask(COutputSink* sink, int32_t pane, bool success)
{
    if (!sink)
        return;
    if (success)
        sink->ShowSuccess(pane);
    else
        sink->ShowFailure(pane);
}
