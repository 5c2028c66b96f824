#include "gui/view/LogWindow.h"

#include "contracts/TextStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetrics>
#include <QMetaObject>
#include <QScrollBar>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <new>
#include <thread>

namespace
{

int MulDiv(int number, int numerator, int denominator)
{
    const long long product = static_cast<long long>(number) * numerator;
    return static_cast<int>((product + denominator / 2) / denominator);
}

// The coalesced scroll to the end waits this long for more text.
constexpr int SCROLL_DELAY_MS = 15;
// How often the writes of a run reach the screen (see HoldRepaints).
constexpr int REPAINT_INTERVAL_MS = 100;

// The text colour of a failed stage's tab. An icon would widen the tab, and the seven captions only
// just fit along the form.
const QColor FAILED_TAB_TEXT(204, 0, 0);

} // namespace

CLogWindow::CLogWindow(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setUndoRedoEnabled(false);

    // Verdana at 7 points plus one pixel; fontconfig picks the nearest installed family.
    m_LogFont = QFont(QStringLiteral("Verdana"));
    m_LogFont.setPixelSize(MulDiv(7, logicalDpiY(), 72) + 1);
    setFont(m_LogFont);

    // The hanging indent is the width of "* " in the control's default font, in twips.
    const QFontMetrics metrics(QApplication::font());
    m_BulletIndent = metrics.horizontalAdvance(QStringLiteral("* ")) * (1440 / std::max(1, logicalDpiX()));

    m_ScrollTimer.setSingleShot(true);
    m_ScrollTimer.setInterval(SCROLL_DELAY_MS);
    connect(&m_ScrollTimer, &QTimer::timeout, this, &CLogWindow::FlushScroll);

    m_RepaintTimer.setSingleShot(true);
    m_RepaintTimer.setInterval(REPAINT_INTERVAL_MS);
    connect(&m_RepaintTimer, &QTimer::timeout, this, [this]() { setUpdatesEnabled(true); });

    // A worker's changes wait in the sink for the GUI thread's next turn; the queued call goes
    // with the window.
    m_Sink.SetListener(this, std::this_thread::get_id(),
                       [this]()
                       {
                           QMetaObject::invokeMethod(
                               this,
                               [this]()
                               {
                                   HoldRepaints();
                                   m_Sink.DeliverPending();
                               },
                               Qt::QueuedConnection);
                       });
}

CLogWindow::~CLogWindow()
{
    m_Sink.SetListener(nullptr);
    // The pane documents go with m_DocumentOwner; the control must not keep pointing at one.
    QTextEdit::setDocument(new QTextDocument(this));
}

void CLogWindow::OnPanesCreated(uint16_t count)
{
    if (!m_Panes.empty())
        return;
    try
    {
        std::vector<Pane> panes(count);
        QTextBlockFormat paragraph;
        // A start indent of 100 twips, and wrapped lines hang by the width of "* ".
        const double dotsPerTwip = logicalDpiX() / 1440.0;
        paragraph.setLeftMargin((100 + m_BulletIndent) * dotsPerTwip);
        paragraph.setTextIndent(-m_BulletIndent * dotsPerTwip);
        for (Pane& pane : panes)
        {
            pane.Document = new QTextDocument(&m_DocumentOwner);
            pane.Document->setUndoRedoEnabled(false);
            pane.Document->setDefaultFont(m_LogFont);
            QTextCursor(pane.Document).setBlockFormat(paragraph);
        }
        m_Panes = std::move(panes);
        m_ShownPane = 0;
        QTextEdit::setDocument(m_Panes.front().Document);
    }
    catch (const std::bad_alloc&)
    {
        // Without documents the panes show nothing; the sink keeps their text.
        m_Panes.clear();
    }
}

void CLogWindow::ShowPane(int pane)
{
    // The tab bar echoes the pane being drawn; the model is already there or past it.
    if (!m_SyncingTabs)
        m_Sink.ShowPane(pane);
}

QTextDocument* CLogWindow::GetPaneDocument(int pane) const
{
    if (pane < 0 || pane >= static_cast<int>(m_Panes.size()))
        return nullptr;
    return m_Panes[static_cast<size_t>(pane)].Document;
}

QTextCharFormat CLogWindow::CharFormatFor(int flags) const
{
    const TextStyle style = GetTextStyle(flags);
    QTextCharFormat format;
    if (style.Ink != TextStyle::COLOUR_AUTOMATIC)
        format.setForeground(QColor(style.Red, style.Green, style.Blue));
    else
        format.clearForeground(); // the control's own text colour
    format.setFontWeight(style.Bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(style.Italic);
    format.setFontUnderline(style.Underline);
    return format;
}

void CLogWindow::OnActivePaneChanged(int, int pane)
{
    QTextDocument* document = GetPaneDocument(pane);
    if (document == nullptr)
        return;
    m_ShownPane = pane;
    QTextEdit::setDocument(document);
    FlushScroll();
    viewport()->repaint();
    SyncTabBar(pane);
}

void CLogWindow::Render(QTextCursor& cursor, std::string_view text, bool afterCarriageReturn,
                        const QTextBlockFormat& paragraph, const QTextCharFormat& format)
{
    size_t begin = 0;
    for (size_t i = 0; i <= text.size(); ++i)
    {
        const bool end = i == text.size();
        if (!end && text[i] != '\r' && text[i] != '\n')
            continue;
        if (i > begin)
            cursor.insertText(QString::fromUtf8(text.data() + begin, static_cast<qsizetype>(i - begin)),
                              format);
        if (end)
            break;
        const bool joined = text[i] == '\n' && (i > 0 ? text[i - 1] == '\r' : afterCarriageReturn);
        if (!joined)
            cursor.insertBlock(paragraph, format);
        begin = i + 1;
    }
}

void CLogWindow::OnTextAppended(int pane, int32_t start, std::string_view text, int flags)
{
    if (pane < 0 || pane >= static_cast<int>(m_Panes.size()))
        return;
    Pane& target = m_Panes[static_cast<size_t>(pane)];
    const bool afterCarriageReturn = start > 0 && target.Text[static_cast<size_t>(start - 1)] == '\r';
    target.Text.append(text);
    QTextCursor cursor(target.Document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    Render(cursor, text, afterCarriageReturn, QTextCursor(target.Document).blockFormat(),
           CharFormatFor(flags));
    cursor.endEditBlock();
    target.Ends.push_back({start + static_cast<int32_t>(text.size()), target.Document->characterCount() - 1});
    if (pane == m_ShownPane)
        ScheduleScroll();
}

void CLogWindow::OnTextTruncated(int pane, int32_t length)
{
    if (pane < 0 || pane >= static_cast<int>(m_Panes.size()))
        return;
    Pane& target = m_Panes[static_cast<size_t>(pane)];
    const int position = DocumentPosition(pane, length);
    auto& ends = target.Ends;
    ends.erase(std::upper_bound(ends.begin(), ends.end(), length,
                                [](int32_t byte, const Pane::End& end) { return byte < end.Byte; }),
               ends.end());
    if (ends.back().Byte != length)
        ends.push_back({length, position});
    QTextCursor cursor(target.Document);
    cursor.setPosition(position);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    target.Text.resize(static_cast<size_t>(length));
    if (pane == m_ShownPane)
        ScheduleScroll();
}

int CLogWindow::DocumentPosition(int pane, int32_t offset) const
{
    const auto& ends = m_Panes[static_cast<size_t>(pane)].Ends;
    // The last write end at or before the offset; ends[0] is the start of the text.
    const auto at = std::upper_bound(ends.begin(), ends.end(), offset,
                                     [](int32_t byte, const Pane::End& end) { return byte < end.Byte; }) -
                    1;
    if (at->Byte == offset)
        return at->Position;
    // Not at the end of a write (the model never cuts there): render the bytes in between to count.
    const std::string& whole = m_Panes[static_cast<size_t>(pane)].Text;
    QTextDocument scratch;
    QTextCursor cursor(&scratch);
    const bool afterCarriageReturn = at->Byte > 0 && whole[static_cast<size_t>(at->Byte - 1)] == '\r';
    const size_t available = std::min(whole.size(), static_cast<size_t>(std::max(offset, at->Byte)));
    Render(cursor,
           std::string_view(whole).substr(static_cast<size_t>(at->Byte),
                                          available - static_cast<size_t>(at->Byte)),
           afterCarriageReturn, QTextBlockFormat(), QTextCharFormat());
    return at->Position + scratch.characterCount() - 1;
}

void CLogWindow::HoldRepaints()
{
    if (m_RepaintTimer.isActive())
        return;
    setUpdatesEnabled(false);
    m_RepaintTimer.start();
}

void CLogWindow::ScheduleScroll()
{
    if (!m_ScrollTimer.isActive())
        m_ScrollTimer.start();
}

void CLogWindow::FlushScroll()
{
    m_ScrollTimer.stop();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    ensureCursorVisible();
}

void CLogWindow::MarkFailedPanes(const std::vector<int32_t>& panes)
{
    if (!m_Tabs)
        return;
    const int count = m_Tabs->count();
    std::vector<bool> marked(static_cast<size_t>(count), false);
    for (const int32_t pane : panes)
        if (pane >= 0 && pane < count)
            marked[static_cast<size_t>(pane)] = true;
    if (marked == m_MarkedFailed)
        return;
    m_MarkedFailed = std::move(marked);
    for (int tab = 0; tab < count; ++tab)
    {
        const bool failed = m_MarkedFailed[static_cast<size_t>(tab)];
        m_Tabs->setTabTextColor(tab, failed ? FAILED_TAB_TEXT : QColor());
        m_Tabs->setTabToolTip(tab,
                              failed ? QStringLiteral("This stage failed: its pane says why.") : QString());
    }
}

bool CLogWindow::IsPaneMarkedFailed(int pane) const
{
    return pane >= 0 && pane < static_cast<int>(m_MarkedFailed.size()) &&
           m_MarkedFailed[static_cast<size_t>(pane)];
}

void CLogWindow::SyncTabBar(int pane)
{
    if (m_Tabs && pane < m_Tabs->count() && m_Tabs->currentIndex() != pane)
    {
        m_SyncingTabs = true;
        m_Tabs->setCurrentIndex(pane); // the view handles it as a click on the tab
        m_SyncingTabs = false;
    }
}
