#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text of the log panes and the rules that change it: bullets, marks, the active and the
// progress pane, the progress counters and the percentage rule. Every sink renders this one
// model (the in-memory sink, the console, the desktop log window), so none of them repeats
// a rule. A renderer observes the model through CPaneModelListener and draws each change.
//
// Texts are UTF-8 (a file name in a message is UTF-8; the program's own texts are ASCII). Every
// position, length and mark counts bytes of that UTF-8 text. A mark is only ever set at the end of
// the text and a pane is only cut at a mark or emptied, and each Write appends whole text, so a
// position the model reports never falls inside a character as long as each Write's text is
// itself whole UTF-8. A renderer whose own positions count something else (QTextDocument counts
// UTF-16 code units) converts with Utf16Length on the text it was given.
//
// Not thread-safe: the owning sink serialises calls. Which thread calls a listener, and with which
// lock held, is the sink's rule (CMemorySink's is in driver/MemorySink.h).

// Receives every change of a CPaneModel, after it has been applied.
class CPaneModelListener
{
public:
    virtual ~CPaneModelListener() = default;
    // The model's count panes were created, empty, with pane 0 active (once, before any other change).
    virtual void OnPanesCreated(uint16_t count) { (void)count; }
    // The pane became the one shown (a write, a progress step or a tab click brought it up).
    virtual void OnActivePaneChanged(int previous, int pane)
    {
        (void)previous;
        (void)pane;
    }
    // text was appended to the pane at byte offset start, with the Write style flags.
    // Every appended text uses the sink's paragraph layout (hanging indent of "* ").
    virtual void OnTextAppended(int pane, int32_t start, std::string_view text, int flags)
    {
        (void)pane;
        (void)start;
        (void)text;
        (void)flags;
    }
    // The pane's text was cut to length bytes (0 when the pane was cleared).
    virtual void OnTextTruncated(int pane, int32_t length)
    {
        (void)pane;
        (void)length;
    }
};

// The number of UTF-16 code units of UTF-8 text: 1 per character below U+10000, 2 above. A byte
// that starts no valid sequence counts as one unit (a renderer shows it as one replacement
// character).
int32_t Utf16Length(std::string_view text);

class CPaneModel
{
public:
    // A span of a pane's text written with one set of style flags. Adjacent writes with the
    // same flags share one run.
    struct StyleRun
    {
        int32_t Start = 0;
        int32_t Length = 0;
        int Flags = 0;
        bool operator==(const StyleRun&) const = default;
    };

    // listener is not owned and may be null.
    explicit CPaneModel(CPaneModelListener* listener = nullptr);

    // Creates paneCount empty panes with marks at 0 (pane 0 active). Only the first call with
    // a non-zero count has an effect; a count of 0 creates nothing.
    void Create(uint16_t paneCount);
    // Replaces the listener (not owned, may be null).
    void SetListener(CPaneModelListener* listener);

    // Brings the pane to the front; a pane outside the panes is ignored. This is also what a
    // click on a pane tab does.
    void ShowPane(int pane);
    // Shows the pane, then appends text (already formatted). A bulleted text gets "* " in
    // front while the pane holds no line break, "\r\n* " once it does. Dropped when the pane
    // does not exist.
    void Write(int pane, int flags, bool bullet, std::string_view text);
    // The pane becomes the progress pane; its mark := its text length.
    void MarkProgress(int pane);
    // Deletes the text after the pane's mark (nothing when the mark is at or past the end).
    void TruncateToMark(int pane);
    // Empties the pane; the mark is kept.
    void ClearPane(int pane);
    // Progress total := total, last percentage shown := 0.
    void BeginProgress(int32_t total);
    // Progress position := position.
    void SetProgress(int32_t position);
    // Shows the progress pane; position += delta (wrapping at 32 bits); percent :=
    // position * 100 / total, computed in 64 bits so large totals cannot overflow, truncated
    // toward zero and then to 16 bits. Only a percent above the last one shown is drawn
    // (after the active pane's mark, red, "%i%"). A total of 0 draws nothing.
    void StepProgress(int32_t delta);
    // TruncateToMark, then "Success" with OUT_ITALIC.
    void ShowSuccess(int pane);
    // TruncateToMark, then "Failure!" with OUT_BOLD | OUT_RED.
    void ShowFailure(int pane);

    uint16_t GetPaneCount() const { return static_cast<uint16_t>(m_Panes.size()); }
    bool HasPane(int pane) const { return pane >= 0 && pane < static_cast<int>(m_Panes.size()); }
    int GetActivePane() const { return m_ActivePane; }
    int GetProgressPane() const { return m_ProgressPane; }
    int32_t GetProgressTotal() const { return m_ProgressTotal; }
    int32_t GetProgressPosition() const { return m_ProgressPosition; }
    int32_t GetLastPercent() const { return m_LastPercent; }
    // The pane's text; empty for a pane that does not exist.
    const std::string& GetText(int pane) const;
    // The pane's style runs in text order, covering its text exactly; empty for a missing pane.
    const std::vector<StyleRun>& GetRuns(int pane) const;
    // The pane's mark; 0 for a pane that does not exist.
    int32_t GetMark(int pane) const;

private:
    struct Pane
    {
        std::string Text;
        std::vector<StyleRun> Runs;
        int32_t Mark = 0;
    };

    // The position after a step of delta, wrapping like the 32-bit counter it is.
    int32_t PositionAfter(int32_t delta) const;
    // The percentage drawn for a position; only called with a total other than 0.
    int32_t PercentAt(int32_t position) const;
    void Append(int pane, int flags, std::string_view text);
    void Truncate(int pane, int32_t length);

    CPaneModelListener* m_Listener;
    std::vector<Pane> m_Panes;
    int m_ActivePane = 0;
    int m_ProgressPane = 0;
    int32_t m_ProgressTotal = 0;
    int32_t m_ProgressPosition = 0;
    int32_t m_LastPercent = 0;
};
