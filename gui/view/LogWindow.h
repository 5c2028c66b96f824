#pragma once

#include "contracts/OutputSink.h"
#include "driver/PaneModel.h"

#include <QPointer>
#include <QTabBar>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QTimer>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QTextCursor;
class QTextDocument;

// The view's log window and its output sink: the seven log panes of a workspace, one shown at a
// time in a read-only text control.
//
// The text of every pane follows the one CPaneModel (bullets, marks, progress figures); this class
// only renders its changes. Each pane has its own QTextDocument, shown by swapping the control's
// document, so a hidden pane keeps its text, colours, styles and mark exactly.
//
// Threads. A sink call changes the model at once, on the calling thread, under the window's lock:
// what a worker reads back (the active pane) is what its calls made it. The documents belong to the
// GUI thread, which draws the model's changes in order: at once for a call made there, else in a
// batch at its next turn of the event loop. A compile therefore never waits for the GUI thread
// (its drawing costs a software-rendered window more than the compile's writes), and no wait for the
// worker on the GUI thread can deadlock. CCompilerDoc still stops and joins a run before a document
// goes.
class CLogWindow : public QTextEdit, public COutputSink, private CPaneModelListener
{
    Q_OBJECT

public:
    explicit CLogWindow(QWidget* parent = nullptr);
    ~CLogWindow() override;

    // COutputSink.
    void Write(int pane, int flags, bool bullet, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void MarkProgress(int pane) override;
    void TruncateToMark(int pane) override;
    void ClearPane(int pane) override;
    int GetActivePane() override;
    void BeginProgress(int total) override;
    void SetProgress(int position) override;
    void StepProgress(int delta) override;
    void ShowSuccess(int pane) override;
    void ShowFailure(int pane) override;
    // Creates paneCount panes (the view uses PANE_COUNT); 0 creates none. Returns 0.
    int Create(uint16_t paneCount) override;

    // Shows pane (a tab click, or a write to a hidden pane): its document replaces the shown one,
    // the control scrolls to its end, and the pane tab bar selects its tab with the notifications a
    // click gives. A pane outside the panes does nothing.
    void ShowPane(int pane);
    // The tab bar whose tabs follow the shown pane (not owned, may be null).
    void SetPaneTabBar(QTabBar* tabs) { m_Tabs = tabs; }

    // What the panes hold; read it on the GUI thread while no compile writes here.
    const CPaneModel& GetModel() const { return m_Model; }
    // GUI thread: draws the changes not drawn yet, so the documents show the model.
    void FlushPending();
    // The document of a pane (null outside the panes).
    QTextDocument* GetPaneDocument(int pane) const;
    // The hanging indent of every paragraph: the width of "* " in twips.
    int GetBulletIndentTwips() const { return m_BulletIndent; }
    // The character format the style flags of Write give.
    QTextCharFormat CharFormatFor(int flags) const;
    // Scrolls to the end now instead of at the next coalesced update.
    void FlushScroll();

private:
    // A change of the model not drawn yet.
    struct Change
    {
        enum Kind : uint8_t
        {
            SHOWN,
            APPENDED,
            TRUNCATED
        } What;
        int Pane;
        int32_t Offset; // where the text was appended, or the length it was cut to
        int Flags;
        std::string Text;
    };

    // Runs change on the GUI thread: directly there, else as a blocking queued call.
    template <class F> void OnGuiThread(F&& change);
    bool IsGuiThread() const { return std::this_thread::get_id() == m_GuiThread; }
    // Applies one model change with the lock held, swallowing an allocation failure, and has it
    // drawn: now on the GUI thread, else at the GUI thread's next turn.
    template <class F> void Apply(F&& change);

    // CPaneModelListener: each change is queued for drawing (called with the lock held).
    void OnActivePaneChanged(int previous, int pane) override;
    void OnTextAppended(int pane, int32_t start, std::string_view text, int flags) override;
    void OnTextTruncated(int pane, int32_t length) override;
    void Draw(const Change& change);
    void DrawShown(int pane);
    void DrawAppended(int pane, int32_t start, std::string_view text, int flags);
    void DrawTruncated(int pane, int32_t length);

    // Appends UTF-8 text to the document at cursor: "\r\n" (also split over two writes, when
    // afterBreak says the text before ended in '\r'), '\r' and '\n' each make one paragraph break.
    static void Render(QTextCursor& cursor, std::string_view text, bool afterCarriageReturn,
                       const QTextBlockFormat& paragraph, const QTextCharFormat& format);
    // The document position of a byte offset of the pane's model text.
    int DocumentPosition(int pane, int32_t offset) const;
    void ScheduleScroll();
    // Writes of a run are shown at most every REPAINT_INTERVAL_MS: a window holding an OpenGL
    // widget composes every repaint through OpenGL, which in software rendering costs more than
    // drawing the write itself.
    void HoldRepaints();
    void SyncTabBar(int pane);

    struct Pane
    {
        QTextDocument* Document = nullptr;
        // Where each write ended, in bytes of the model text and in document positions. The model
        // cuts a pane only at a mark or to nothing, and marks are set at the end of a write, so a
        // cut always finds its place here.
        struct End
        {
            int32_t Byte;
            int Position;
        };
        std::vector<End> Ends{{0, 0}};
        std::string Text; // the model text the document shows
    };

    CPaneModel m_Model;
    std::vector<Pane> m_Panes;
    QObject m_DocumentOwner; // parent of the documents (a document parented to the editor would be deleted on
                             // swap)
    QPointer<QTabBar> m_Tabs;
    QFont m_LogFont;
    int m_BulletIndent = 0; // twips
    QTimer m_ScrollTimer;
    QTimer m_RepaintTimer;
    const std::thread::id m_GuiThread;
    // Guards the model, m_Pending and m_DrainPosted; recursive because a change on the GUI thread
    // may come back here through the tab notifications.
    mutable std::recursive_mutex m_Lock;
    std::vector<Change> m_Pending;
    bool m_DrainPosted = false; // a batch is on its way to the GUI thread
    // GUI thread only.
    int m_ShownPane = 0; // the pane whose document the control shows
    bool m_Flushing = false;
    bool m_SyncingTabs = false;
};
