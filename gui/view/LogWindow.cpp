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
#include <cstdarg>
#include <cstdio>
#include <new>

namespace
{

int MulDiv(int number, int numerator, int denominator)
{
    const long long product = static_cast<long long>(number) * numerator;
    return static_cast<int>((product + denominator / 2) / denominator);
}

// Formats printf-style into a string of any length.
std::string FormatText(const char* format, va_list args)
{
    if (format == nullptr)
        return {};
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0)
        return {};
    if (static_cast<size_t>(length) < sizeof small)
        return std::string(small, static_cast<size_t>(length));
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

// The coalesced scroll to the end waits this long for more text.
constexpr int SCROLL_DELAY_MS = 15;
// How often the writes of a run reach the screen (see HoldRepaints).
constexpr int REPAINT_INTERVAL_MS = 100;

} // namespace

CLogWindow::CLogWindow(QWidget* parent)
    : QTextEdit(parent), m_Model(this), m_GuiThread(std::this_thread::get_id())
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
}

CLogWindow::~CLogWindow()
{
    m_Model.SetListener(nullptr);
    // The pane documents go with m_DocumentOwner; the control must not keep pointing at one.
    QTextEdit::setDocument(new QTextDocument(this));
}

template <class F> void CLogWindow::OnGuiThread(F&& change)
{
    if (IsGuiThread())
        change();
    else
        QMetaObject::invokeMethod(
            this, [&change]() { change(); }, Qt::BlockingQueuedConnection);
}

template <class F> void CLogWindow::Apply(F&& change)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        try
        {
            change();
        }
        catch (const std::bad_alloc&)
        {
            // The sink reports nothing; the change is lost.
        }
        if (!IsGuiThread())
        {
            if (m_Pending.empty() || m_DrainPosted)
                return;
            m_DrainPosted = true;
        }
    }
    if (IsGuiThread())
        FlushPending();
    else
        QMetaObject::invokeMethod(
            this,
            [this]()
            {
                HoldRepaints();
                FlushPending();
            },
            Qt::QueuedConnection);
}

void CLogWindow::Write(int pane, int flags, bool bullet, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text;
    try
    {
        text = FormatText(format, args);
    }
    catch (const std::bad_alloc&)
    {
        va_end(args);
        return;
    }
    va_end(args);
    Apply([&]() { m_Model.Write(pane, flags, bullet, text); });
}

void CLogWindow::MarkProgress(int pane)
{
    Apply([&]() { m_Model.MarkProgress(pane); });
}

void CLogWindow::TruncateToMark(int pane)
{
    Apply([&]() { m_Model.TruncateToMark(pane); });
}

void CLogWindow::ClearPane(int pane)
{
    Apply([&]() { m_Model.ClearPane(pane); });
}

int CLogWindow::GetActivePane()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Model.GetActivePane();
}

void CLogWindow::BeginProgress(int total)
{
    Apply([&]() { m_Model.BeginProgress(total); });
}

void CLogWindow::SetProgress(int position)
{
    Apply([&]() { m_Model.SetProgress(position); });
}

void CLogWindow::StepProgress(int delta)
{
    Apply([&]() { m_Model.StepProgress(delta); });
}

void CLogWindow::ShowSuccess(int pane)
{
    Apply([&]() { m_Model.ShowSuccess(pane); });
}

void CLogWindow::ShowFailure(int pane)
{
    Apply([&]() { m_Model.ShowFailure(pane); });
}

int CLogWindow::Create(uint16_t paneCount)
{
    OnGuiThread(
        [&]()
        {
            std::lock_guard<std::recursive_mutex> lock(m_Lock);
            if (paneCount == 0 || !m_Panes.empty())
                return;
            try
            {
                std::vector<Pane> panes(paneCount);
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
                m_Model.Create(paneCount);
                m_Panes = std::move(panes);
                m_ShownPane = m_Model.GetActivePane();
                QTextEdit::setDocument(m_Panes[static_cast<size_t>(m_ShownPane)].Document);
            }
            catch (const std::bad_alloc&)
            {
                m_Panes.clear();
            }
        });
    return 0;
}

void CLogWindow::ShowPane(int pane)
{
    // The tab bar echoes the pane being drawn; the model is already there or past it.
    if (m_SyncingTabs && IsGuiThread())
        return;
    Apply([&]() { m_Model.ShowPane(pane); });
}

void CLogWindow::FlushPending()
{
    if (m_Flushing)
        return; // the loop below also draws what a change it makes adds
    m_Flushing = true;
    try
    {
        for (;;)
        {
            std::vector<Change> batch;
            {
                std::lock_guard<std::recursive_mutex> lock(m_Lock);
                batch.swap(m_Pending);
                m_DrainPosted = false;
            }
            if (batch.empty())
                break;
            for (const Change& change : batch)
                Draw(change);
        }
    }
    catch (const std::bad_alloc&)
    {
        // What could not be drawn is lost, as a change the model could not take is.
    }
    m_Flushing = false;
}

void CLogWindow::Draw(const Change& change)
{
    switch (change.What)
    {
    case Change::SHOWN:
        DrawShown(change.Pane);
        break;
    case Change::APPENDED:
        DrawAppended(change.Pane, change.Offset, change.Text, change.Flags);
        break;
    case Change::TRUNCATED:
        DrawTruncated(change.Pane, change.Offset);
        break;
    }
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
    m_Pending.push_back({Change::SHOWN, pane, 0, 0, {}});
}

void CLogWindow::OnTextAppended(int pane, int32_t start, std::string_view text, int flags)
{
    m_Pending.push_back({Change::APPENDED, pane, start, flags, std::string(text)});
}

void CLogWindow::OnTextTruncated(int pane, int32_t length)
{
    m_Pending.push_back({Change::TRUNCATED, pane, length, 0, {}});
}

void CLogWindow::DrawShown(int pane)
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

void CLogWindow::DrawAppended(int pane, int32_t start, std::string_view text, int flags)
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

void CLogWindow::DrawTruncated(int pane, int32_t length)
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

void CLogWindow::SyncTabBar(int pane)
{
    if (m_Tabs && pane < m_Tabs->count() && m_Tabs->currentIndex() != pane)
    {
        m_SyncingTabs = true;
        m_Tabs->setCurrentIndex(pane); // the view handles it as a click on the tab
        m_SyncingTabs = false;
    }
}
