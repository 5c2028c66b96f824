/*
 * Supplies what the option pages share: layout in font-based dialog units, a map from control id
 * to widget, number parsing and formatting, and access to the document and the stage switches. A
 * page sets its template size and adds its controls in its constructor; each control passes
 * through Register, which places it and makes it reachable by id. Options travel as whole records
 * through ReadOptions and WriteOptions. The host is the parent widget, and it is asked for the
 * other stages' state before a page accepts a switch.
 */
#include "gui/pages/OptionsPage.h"

#include "gui/pages/NumericEdit.h"
#include "workspace/Prompt.h"
#include "workspace/StageRules.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <string>

namespace
{

// Multiplies in 64 bits and rounds to the nearest integer, halves upwards, for non-negative
// values: 263 * 6 / 4 is 394.5 and gives 395. The denominator must be positive.
int MulDiv(int number, int numerator, int denominator)
{
    const long long product = static_cast<long long>(number) * numerator;
    return static_cast<int>((product + denominator / 2) / denominator);
}

} // namespace

CDialogUnits::CDialogUnits(const QFont& font)
{
    // The average width of the alphabet, rounded, and the full character height.
    const QFontMetrics metrics(font);
    const int alphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The text holds 52 letters; dividing by 26 and then halving with 1 added rounds the average.
    // A width of 338 gives 13, then 14 / 2 = 7 for an average of 6.5.
    m_Base = QSize((alphabet / 26 + 1) / 2, metrics.height());
}

// One horizontal unit is a quarter of the base width and one vertical unit an eighth of the base
// height. With a base of 6 x 13, a width of 4 becomes 6 pixels and a height of 8 becomes 13.
QRect CDialogUnits::Rect(int x, int y, int width, int height) const
{
    return QRect(MulDiv(x, m_Base.width(), 4), MulDiv(y, m_Base.height(), 8),
                 MulDiv(width, m_Base.width(), 4), MulDiv(height, m_Base.height(), 8));
}

QFont OptionsPageFont(const QWidget* reference)
{
    QFont font(QStringLiteral("Tahoma"));
    // Converts 8 points to pixels at 72 points to the inch: 96 dpi gives 10.67, rounded to 11.
    // Without a reference widget 96 dpi is assumed.
    font.setPixelSize(MulDiv(8, reference ? reference->logicalDpiY() : 96, 72));
    return font;
}

namespace
{

// The text from its first non-blank character, as latin-1 bytes.
std::string LeadingText(const QString& text)
{
    std::string bytes = text.toLatin1().toStdString();
    size_t start = 0;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t'))
        ++start;
    return bytes.substr(start);
}

} // namespace

// Reads the longest number at the start and ignores what follows, so "12abc" gives 12. The decimal
// separator is a point in every locale. The sign is taken off by hand because from_chars does not
// accept a plus.
float ParseDecimalReal(const QString& text)
{
    const std::string bytes = LeadingText(text);
    const char* first = bytes.data();
    const char* last = first + bytes.size();
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-'))
        negative = *first++ == '-';
    // Only a decimal number: no "inf", "nan" or hexadecimal form.
    if (first == last || !(std::isdigit(static_cast<unsigned char>(*first)) || *first == '.'))
        return 0.0f;
    float value = 0.0f;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // A value outside the range of float, such as 1e60, also gives 0 and is not clamped as in
    // ParseDecimalInteger.
    if (error != std::errc() || end == first)
        return 0.0f;
    return negative ? -value : value;
}

int32_t ParseDecimalInteger(const QString& text)
{
    const std::string bytes = LeadingText(text);
    const char* first = bytes.data();
    const char* last = first + bytes.size();
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-'))
        negative = *first++ == '-';
    long long value = 0;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    if (end == first)
        return 0;
    // On overflow from_chars leaves value at 0 but moves end past the digits. The largest value
    // stands in, and the sign and the clamp below then turn a huge negative number into the
    // int32_t minimum. Negating this maximum cannot overflow.
    if (error == std::errc::result_out_of_range)
        value = std::numeric_limits<long long>::max();
    if (negative)
        value = -value;
    value = std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(value);
}

// Keeps six significant digits without trailing zeros, so 0.1f is shown as 0.1 and 1234567 as
// 1.23457e+06. Reading the text back can therefore give a different float.
QString FormatReal(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::general, 6);
    // to_chars writes no terminating null, so the length is taken from the end pointer.
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

// m_Units measures m_Font, so m_Font has to be declared before it in the class: members are
// initialised in declaration order, not in the order written here.
COptionsPage::COptionsPage(QWidget* parent) : QWidget(parent), m_Font(OptionsPageFont(this)), m_Units(m_Font)
{
    setFont(m_Font);
    // Qt offers an override that a control left unaccepted to its parent next, so the page filters
    // its own events too.
    installEventFilter(this);
}

void COptionsPage::ShowPage(bool show)
{
    setVisible(show);
}

// The default greys out the whole page; pages that must keep their description readable override
// it and switch single controls.
bool COptionsPage::EnableStage(bool enable)
{
    setEnabled(enable);
    return true;
}

void COptionsPage::SetDocument(COptionsDocument* doc)
{
    m_Doc = doc;
}

void COptionsPage::Refresh() {}

// Null when the page has no parent or the parent is not a CStageSwitches, so callers have to
// check.
CStageSwitches* COptionsPage::GetHost() const
{
    return dynamic_cast<CStageSwitches*>(parentWidget());
}

QWidget* COptionsPage::GetControl(int id) const
{
    const auto found = m_Controls.find(id);
    return found == m_Controls.end() ? nullptr : found->second;
}

bool COptionsPage::IsWindowShortcut(const QKeyEvent& key) const
{
    const QKeySequence pressed(key.keyCombination());
    QWidget* main = window();
    // A page that is itself the window has no main window whose commands could take precedence.
    if (!main || main == this)
        return false;
    QList<QAction*> actions = main->findChildren<QAction*>();
    actions += main->actions();
    for (const QAction* action : actions)
    {
        // Skipped are shortcuts that work only in their own widget and actions owned by a widget
        // inside the page, since these are not commands of the surrounding window.
        if (action->shortcutContext() == Qt::WidgetShortcut ||
            isAncestorOf(qobject_cast<QWidget*>(action->parent())))
            continue;
        for (const QKeySequence& shortcut : action->shortcuts())
            if (shortcut == pressed)
                return true;
    }
    return false;
}

bool COptionsPage::eventFilter(QObject* watched, QEvent* event)
{
    // A control that wants a key for itself claims it with an accepted ShortcutOverride before the
    // window's shortcuts are looked at. The main window's command keys come first: keep the control
    // from claiming them, so the command runs as it would anywhere else in the window.
    if (event->type() == QEvent::ShortcutOverride && IsWindowShortcut(*static_cast<QKeyEvent*>(event)))
    {
        // Returning true keeps the event from the control, and leaving it ignored tells Qt that
        // nobody claimed the key, so the shortcut lookup goes ahead.
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void COptionsPage::SetTemplateSize(int width, int height)
{
    m_TemplateSize = m_Units.Size(width, height);
    resize(m_TemplateSize);
}

void COptionsPage::Register(int id, QWidget* control, const QRect& rect)
{
    control->setFont(m_Font);
    QRect place = rect;
    // A control whose style needs more height than the template gives (indicators, frames) grows
    // about its centre rather than clipping its text.
    const int needed = control->sizeHint().height();
    // Group boxes, lists and text boxes keep their template height. For others the growth is split
    // around the centre: needing 20 pixels where 17 are given moves the top up by 1 and the bottom
    // down by 2.
    if (needed > place.height() && !qobject_cast<QGroupBox*>(control) &&
        !qobject_cast<QListWidget*>(control) && !qobject_cast<QPlainTextEdit*>(control))
        place.adjust(0, -(needed - place.height()) / 2, 0, (needed - place.height() + 1) / 2);
    // A label or button whose text is a few pixels wider than the template allows (the substitute
    // font is wider than the one the template was drawn with) takes the room to its right.
    if ((qobject_cast<QAbstractButton*>(control) || qobject_cast<QLabel*>(control)) &&
        control->sizeHint().width() > place.width())
        place.setWidth(control->sizeHint().width());
    control->setGeometry(place);
    control->installEventFilter(this);
    // Ids need to be unique only within a page, as every page has its own map. Using one twice
    // would make the earlier control unreachable through GetControl.
    m_Controls[id] = control;
}

QGroupBox* COptionsPage::AddGroup(int id, const char* text, int x, int y, int width, int height)
{
    auto* group = new QGroupBox(QString::fromLatin1(text), this);
    group->setFocusPolicy(Qt::NoFocus);
    Register(id, group, m_Units.Rect(x, y, width, height));
    // The framed controls are siblings of the group box, not its children. Lowering it keeps it
    // from covering them and taking their clicks, and it is also why EnableControls has to be
    // given each control's id and not just the group's.
    group->lower();
    return group;
}

QLabel* COptionsPage::AddText(int id, const char* text, int x, int y, int width, int height,
                              Qt::Alignment alignment)
{
    auto* label = new QLabel(QString::fromLatin1(text), this);
    label->setAlignment(alignment | Qt::AlignVCenter);
    Register(id, label, m_Units.Rect(x, y, width, height));
    return label;
}

QAbstractButton* COptionsPage::AddRadio(int id, const char* text, int x, int y, int width, int height)
{
    auto* radio = new QRadioButton(QString::fromLatin1(text), this);
    // Exclusive groups are QButtonGroups of the page; the radios of different groups are siblings.
    radio->setAutoExclusive(false);
    Register(id, radio, m_Units.Rect(x, y, width, height));
    return radio;
}

QAbstractButton* COptionsPage::AddCheck(int id, const char* text, int x, int y, int width, int height)
{
    auto* check = new QCheckBox(QString::fromLatin1(text), this);
    Register(id, check, m_Units.Rect(x, y, width, height));
    return check;
}

QLineEdit* COptionsPage::AddEdit(int id, int x, int y, int width, int height)
{
    auto* edit = new QLineEdit(this);
    Register(id, edit, m_Units.Rect(x, y, width, height));
    return edit;
}

CNumericEdit* COptionsPage::AddNumericEdit(int id, int x, int y, int width, int height)
{
    auto* edit = new CNumericEdit(this);
    // FormatReal needs at most 12 characters for a finite float, as in -1.23457e-06, so the limit
    // does not cut off values set by Refresh.
    edit->setMaxLength(NUMERIC_EDIT_LIMIT);
    Register(id, edit, m_Units.Rect(x, y, width, height));
    return edit;
}

QListWidget* COptionsPage::AddList(int id, int x, int y, int width, int height)
{
    auto* list = new QListWidget(this);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    Register(id, list, m_Units.Rect(x, y, width, height));
    return list;
}

QComboBox* COptionsPage::AddDropList(int id, int x, int y, int width, int height)
{
    auto* combo = new QComboBox(this);
    combo->setEditable(false);
    Register(id, combo, m_Units.Rect(x, y, width, height));
    return combo;
}

QPlainTextEdit* COptionsPage::AddAbout(int id, const char* text, int x, int y, int width, int height)
{
    auto* about = new QPlainTextEdit(this);
    about->setReadOnly(true);
    about->setPlainText(QString::fromLatin1(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    about->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Register(id, about, m_Units.Rect(x, y, width, height));
    return about;
}

void COptionsPage::AddNoOptionsComment(int textY)
{
    AddGroup(1036, "Comment", 0, 0, 262, 33);
    AddText(1005, "There are currently no options available for this compile procedure.", 7, textY, 246, 10,
            Qt::AlignHCenter);
}

// Shrinks the list so that no row is cut in half: a height of 50 with a 1-pixel frame and 15-pixel
// rows leaves 48, room for 3 rows, and gives 2 + 45 = 47. An empty list, or one lower than a
// single row, keeps its size.
void COptionsPage::FitListHeight(QListWidget& list)
{
    const int row = list.count() > 0 ? list.sizeHintForRow(0) : 0;
    const int frame = 2 * list.frameWidth();
    if (row <= 0 || list.height() - frame < row)
        return;
    list.resize(list.width(), frame + (list.height() - frame) / row * row);
}

void COptionsPage::EnableControls(std::initializer_list<int> ids, bool enable)
{
    // Ids without a registered control are passed over.
    for (int id : ids)
        if (QWidget* control = GetControl(id))
            control->setEnabled(enable);
}

bool COptionsPage::IsControlChecked(int id) const
{
    const auto* button = GetControlAs<QAbstractButton>(id);
    return button && button->isChecked();
}

void COptionsPage::SetControlChecked(int id, bool checked)
{
    if (auto* button = GetControlAs<QAbstractButton>(id))
        button->setChecked(checked);
}

// Has to run before a page changes anything for the switch, because false means that it must not
// take place. Without a host there is nothing to judge by, and the answer is false as well.
bool COptionsPage::ApplyStageRule(bool enable)
{
    CStageSwitches* host = GetHost();
    if (!host)
        return false;
    StageChecks checks{};
    for (int32_t section = 0; section < OPTION_SECTION_COUNT; ++section)
        checks[static_cast<size_t>(section)] = host->IsStageChecked(section);
    // The decision is made from a snapshot of all stage checks together with the requested state
    // of this page's own section.
    const StageSwitch decision = DecideStageSwitch(m_Section, enable, checks);
    if (!decision.Accepted)
    {
        if (decision.RefusedText)
            ShowMessage(decision.RefusedText, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    // Only the next stage of the chain is switched off here; its page does the same for its own.
    if (!decision.AlsoDisabled.empty())
        host->SetStageEnabled(decision.AlsoDisabled.front(), false, true);
    return true;
}

int COptionsPage::ShowMessage(const char* text, int type)
{
    // Without a document there is no prompt to show the text, and the caller gets IDOK as if it
    // had been confirmed.
    return m_Doc ? m_Doc->GetPrompt().MessageBox(text, type) : IDOK;
}

void COptionsPage::SyncStageCheck(bool enabled)
{
    CStageSwitches* host = GetHost();
    // The host is called only on a difference, so a check that already matches causes no
    // switching.
    if (host && host->IsStageChecked(m_Section) != enabled)
        host->SetStageEnabled(m_Section, enabled, true);
}

template <int32_t Section> typename OptionsRecord<Section>::Type COptionsPage::ReadOptions() const
{
    // Without a document the caller gets this value-initialised record, which is why the handlers
    // test for a document before they read, change and write.
    typename OptionsRecord<Section>::Type record{};
    if (m_Doc)
        m_Doc->GetStageOptions(Section, &record);
    return record;
}

template <int32_t Section>
void COptionsPage::WriteOptions(const typename OptionsRecord<Section>::Type& record)
{
    if (!m_Doc)
        return;
    m_Doc->SetStageOptions(Section, &record);
    // Emitted after the store, so a listener that reads the document finds the new record.
    emit OptionsWritten(Section);
}

// The template bodies exist only in this source, so the other pages link against these
// instantiations. A new section needs its own pair here, or its page will not link.
template OptionsHSR COptionsPage::ReadOptions<SECTION_HSR>() const;
template OptionsESR COptionsPage::ReadOptions<SECTION_ESR>() const;
template OptionsBSP COptionsPage::ReadOptions<SECTION_BSP>() const;
template OptionsPRT COptionsPage::ReadOptions<SECTION_PRT>() const;
template OptionsPVS COptionsPage::ReadOptions<SECTION_PVS>() const;
template OptionsTJR COptionsPage::ReadOptions<SECTION_TJR>() const;
template void COptionsPage::WriteOptions<SECTION_HSR>(const OptionsHSR&);
template void COptionsPage::WriteOptions<SECTION_ESR>(const OptionsESR&);
template void COptionsPage::WriteOptions<SECTION_BSP>(const OptionsBSP&);
template void COptionsPage::WriteOptions<SECTION_PRT>(const OptionsPRT&);
template void COptionsPage::WriteOptions<SECTION_PVS>(const OptionsPVS&);
template void COptionsPage::WriteOptions<SECTION_TJR>(const OptionsTJR&);
