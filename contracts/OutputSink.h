#pragma once

#include <cstdint>

// Log panes. Pane 0 is the general pane; panes 1 to 6 are the stages' panes and carry the
// stage codes (STAGE_HSR ... STAGE_TJR in contracts/Stages.h).
inline constexpr int PANE_GENERAL = 0;
inline constexpr int PANE_COUNT = 7; // the number of panes the front ends create

// Style flags of COutputSink::Write. Unset bits switch the effect off for the new text.
inline constexpr int OUT_BLUE = 1; // RGB(0,0,204), unless OUT_RED is set too
inline constexpr int OUT_RED = 2;  // RGB(255,0,0), takes precedence over OUT_BLUE
inline constexpr int OUT_UNDERLINE = 4;
inline constexpr int OUT_BOLD = 8;
inline constexpr int OUT_ITALIC = 16;

// The one channel through which the compile run and every stage report: banners, bulleted
// messages, an in-place progress figure per task, and the pause/resume/stop notes.
// The rules of what each call does to a pane's text live in CPaneModel (driver/PaneModel.h);
// implementations render that model and do not repeat them.
//
// Thread rule. Calls arrive from the compile worker thread (every stage message and progress
// call) and from the user-interface thread (the start-up lines, a pane tab click, and the notes of
// Pause, Resume and Stop, which call TruncateToMark, Write and, for Stop, StepProgress). An
// implementation serialises them, and a worker's call never waits for the user-interface thread,
// which may be waiting for the worker (a Stop that joins it) or simply busy drawing. CMemorySink
// (driver/MemorySink.h) keeps this rule: it calls its renderer after releasing its lock, and a
// desktop renderer's changes made on the worker wait in the sink until the user-interface thread
// draws them; the desktop log window renders one.
//
// Text is UTF-8 (see driver/PaneModel.h for what positions count). No call reports an error;
// calls naming a pane that does not exist do nothing. The compile side uses the slots up to
// ShowFailure only.
//
// Progress protocol of a long task in pane p: Write(p, 0, true, "Task text \t- ");
// MarkProgress(p); Write(p, 0, false, "0%%") or Write(p, OUT_BLUE | OUT_ITALIC, false,
// "Please Wait..."); BeginProgress(total); SetProgress(0); StepProgress(n) as work is done;
// finally ShowSuccess(p) or ShowFailure(p).
class COutputSink
{
public:
    // Formats printf-style (literal percent signs doubled) and appends to the pane, bringing
    // it to the front. A bulleted message starts with "* ", on a new line once the pane holds
    // a line break.
    virtual void Write(int pane, int flags, bool bullet, const char* format, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    // Makes the pane the progress pane and sets its mark to the current end of its text.
    virtual void MarkProgress(int pane) = 0;
    // Deletes the pane's text after its mark.
    virtual void TruncateToMark(int pane) = 0;
    // Empties the pane; its mark is left as it was.
    virtual void ClearPane(int pane) = 0;
    // The pane shown now.
    virtual int GetActivePane() = 0;
    // Sets the progress total and resets the last percentage shown to 0 (position untouched).
    virtual void BeginProgress(int total) = 0;
    // Sets the progress position; draws nothing.
    virtual void SetProgress(int position) = 0;
    // Advances the position by delta (may be negative) and redraws the percentage after the
    // mark only when it grows. A total of 0 draws nothing.
    virtual void StepProgress(int delta) = 0;
    // Replaces the text after the pane's mark by "Success" (italic).
    virtual void ShowSuccess(int pane) = 0;
    // Replaces the text after the pane's mark by "Failure!" (bold red).
    virtual void ShowFailure(int pane) = 0;
    virtual ~COutputSink() = default;
    // Creates the per-pane storage (and, for a window, the window). A count of 0 creates
    // nothing; writes made before Create are dropped. Returns 0.
    virtual int Create(uint16_t paneCount) = 0;
};
