#pragma once

#include "driver/MemorySink.h"
#include "driver/PaneModel.h"

#include <QPointer>
#include <QTabBar>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QTimer>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QTextCursor;
class QTextDocument;

// The view's log window: the seven log panes of a workspace, one shown at a time in a read-only
// text control. It renders the memory sink it owns, which is the sink a compile writes to.
//
// The text of every pane follows the sink's CPaneModel (bullets, marks, progress figures); this
// class only draws its changes. Each pane has its own QTextDocument, shown by swapping the
// control's document, so a hidden pane keeps its text, colours, styles and mark exactly.
//
// Threads. The GUI thread is the home of the window's listener (driver/MemorySink.h): a call made
// there is drawn before it returns, a worker's changes at the GUI thread's next turn of the event
// loop, in order. A compile therefore never waits for the GUI thread (its drawing costs a
// software-rendered window more than the compile's writes), and no wait for the worker on the GUI
// thread can deadlock. CCompilerDoc still stops and joins a run before a document goes.
class CLogWindow : public QTextEdit, private CPaneModelListener
{
    Q_OBJECT

public:
    explicit CLogWindow(QWidget* parent = nullptr);
    ~CLogWindow() override;

    // The sink whose panes the window shows. It starts without panes: Create(PANE_COUNT) on it
    // makes them, and the window's documents with them.
    CMemorySink& GetSink() { return m_Sink; }
    const CMemorySink& GetSink() const { return m_Sink; }

    // A pane tab was clicked: shows pane (its document replaces the shown one, the control scrolls
    // to its end, and the pane tab bar selects its tab with the notifications a click gives). A
    // pane outside the panes does nothing.
    void ShowPane(int pane);
    // The tab bar whose tabs follow the shown pane (not owned, may be null).
    void SetPaneTabBar(QTabBar* tabs) { m_Tabs = tabs; }
    // Marks the tabs of the panes given (the stages a compile judged failed) in red, with a tool tip,
    // and clears the mark of every other tab; the captions stay.
    void MarkFailedPanes(const std::vector<int32_t>& panes);
    // Whether the pane's tab carries the failure mark.
    bool IsPaneMarkedFailed(int pane) const;

    // The document of a pane (null outside the panes drawn so far).
    QTextDocument* GetPaneDocument(int pane) const;
    // The hanging indent of every paragraph: the width of "* " in twips.
    int GetBulletIndentTwips() const { return m_BulletIndent; }
    // The character format the style flags of Write give.
    QTextCharFormat CharFormatFor(int flags) const;
    // Scrolls to the end now instead of at the next coalesced update.
    void FlushScroll();

private:
    // CPaneModelListener, on the GUI thread: draws each change.
    void OnPanesCreated(uint16_t count) override;
    void OnActivePaneChanged(int previous, int pane) override;
    void OnTextAppended(int pane, int32_t start, std::string_view text, int flags) override;
    void OnTextTruncated(int pane, int32_t length) override;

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

    // GUI thread only, but for the sink.
    std::vector<Pane> m_Panes;
    QObject m_DocumentOwner; // parent of the documents (a document parented to the editor would be deleted on
                             // swap)
    QPointer<QTabBar> m_Tabs;
    std::vector<bool> m_MarkedFailed; // by pane
    QFont m_LogFont;
    int m_BulletIndent = 0; // twips
    QTimer m_ScrollTimer;
    QTimer m_RepaintTimer;
    int m_ShownPane = 0; // the pane whose document the control shows
    bool m_SyncingTabs = false;
    // Last, so it goes first: no change reaches the window while its members go.
    CMemorySink m_Sink{0};
};
