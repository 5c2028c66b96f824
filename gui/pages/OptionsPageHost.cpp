/*
 * Shows the compile stages as a list of check-box icons beside the page of the selected stage. A
 * click or the space bar toggles a box through the delegate; the list's itemChanged then brings
 * OnItemChanged, which asks the page through SetStageEnabled and either records the new state in
 * the Row or puts the box back. A change made by code goes through SetStageEnabled with setCheck
 * on, and SetItemCheck moves the box and the Row together. Selection changes swap the page through
 * SelectPage, and UpdateLook picks the icon from IsCut and the selection. One index serves as Row
 * position, list row and page section, so pages must be added in section order.
 */
#include "gui/pages/OptionsPageHost.h"

#include "gui/pages/BSPPage.h"
#include "gui/pages/ESRPage.h"
#include "gui/pages/HSRPage.h"
#include "gui/pages/PRTPage.h"
#include "gui/pages/PVSPage.h"
#include "gui/pages/TJRPage.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>

namespace
{

// The base units the host's pixel positions were laid out for.
constexpr int DESIGN_BASE_X = 6, DESIGN_BASE_Y = 13;

// The image of a stage that is off: faded towards the list's background.
QPixmap CutImage(const QPixmap& image)
{
    QPixmap cut(image.size());
    // A new pixmap starts with undefined contents, so it has to be cleared before anything is
    // blended onto it.
    cut.fill(Qt::transparent);
    QPainter painter(&cut);
    painter.setOpacity(0.35);
    painter.drawPixmap(0, 0, image);
    return cut;
}

// The image of the selected stage that is on: drawn over a lit tile with a frame, so the active
// stage stands out from the selected-but-off look.
QPixmap HighlightedImage(const QPixmap& image, const QColor& highlight)
{
    QPixmap lit(image.size());
    lit.fill(Qt::transparent);
    QPainter painter(&lit);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = highlight;
    fill.setAlpha(70);
    painter.setPen(QPen(highlight, 2));
    painter.setBrush(fill);
    // The 2-pixel pen straddles the rectangle's edge, so the inset of 1 keeps the frame whole: in
    // a 48-pixel image the outline runs from 1 to 47 and the paint covers 0 to 48.
    painter.drawRoundedRect(QRectF(1, 1, image.width() - 2, image.height() - 2), 6, 6);
    painter.drawPixmap(0, 0, image);
    return lit;
}

// Gives the Selected and Disabled modes explicit pixmaps. Left out, QIcon would derive them from
// the normal one through the style, tinting or greying an image that already carries its own look.
QIcon SingleIcon(const QPixmap& normal, const QPixmap& selected)
{
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(selected, QIcon::Selected);
    icon.addPixmap(normal, QIcon::Disabled);
    return icon;
}

// Draws a stage item as the icon view of the stage list shows it: the image centred at the top with
// the check box at its upper left, and the caption wrapped below it, highlighted when selected.
class CStageItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The cell of the list's grid, less a pixel of spacing on each side.
        if (const auto* list = qobject_cast<const QListView*>(option.widget);
            list && list->gridSize().isValid())
            return list->gridSize() - QSize(2, 2);
        // Reached while no grid size is set, which is the case until the first resizeEvent. Room
        // for the check box is counted on both sides so that the image stays centred.
        const int line = option.fontMetrics.height();
        return QSize(COptionsPageHost::IMAGE_SIZE + 2 * CheckSize(option.widget) + 8,
                     COptionsPageHost::IMAGE_SIZE + 2 * line + 12);
    }

    // Places its parts with ImageRect, CheckRect and TextRect; editorEvent tests clicks against
    // the same CheckRect, so the box that reacts is the box that is drawn.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();

        const QRect image = ImageRect(option);
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        icon.paint(painter, image, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);

        QStyleOptionButton check;
        check.rect = CheckRect(option);
        check.state =
            QStyle::State_Enabled |
            (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, option.widget);

        const QRect text = TextRect(option);
        const QString caption = index.data(Qt::DisplayRole).toString();
        // The rectangle the wrapped caption really takes up, so that the highlight and the focus
        // frame hug the words instead of filling the cell.
        const QRect used = option.fontMetrics.boundingRect(
            text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, caption);
        if (selected)
        {
            const QPalette::ColorGroup group =
                option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
            painter->fillRect(used.adjusted(-2, 0, 2, 1), option.palette.brush(group, QPalette::Highlight));
            painter->setPen(option.palette.color(group, QPalette::HighlightedText));
        }
        else
            painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, caption);
        if (option.state & QStyle::State_HasFocus)
        {
            QStyleOptionFocusRect focus;
            focus.initFrom(option.widget);
            focus.rect = used.adjusted(-2, 0, 2, 1);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
        }
        painter->restore();
    }

    // The check box toggles by a click on it or by the space bar, as a list's check boxes do.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (!(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled))
            return false;
        // A press on the box is claimed but changes nothing yet; the toggle waits for the release,
        // so one click toggles once. The second press of a double click is treated alike, and its
        // release toggles the box back.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            return mouse->button() == Qt::LeftButton &&
                   CheckRect(option).contains(mouse->position().toPoint());
        }
        if (event->type() == QEvent::MouseButtonRelease)
        {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !CheckRect(option).contains(mouse->position().toPoint()))
                return false;
        }
        else if (event->type() == QEvent::KeyPress)
        {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select)
                return false;
        }
        else
            return false;
        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // Writing the check state makes the list emit itemChanged, which is how the change reaches
        // OnItemChanged. The new state is already in the item before the page is asked.
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

private:
    static int CheckSize(const QWidget* widget)
    {
        const QStyle* style = widget ? widget->style() : QApplication::style();
        return style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
    }
    // The + 1 makes up for center() rounding down. In a cell 96 wide starting at 0, center is 47
    // and the image starts at 47 - 24 + 1 = 24, leaving 24 pixels on each side.
    static QRect ImageRect(const QStyleOptionViewItem& option)
    {
        const int size = COptionsPageHost::IMAGE_SIZE;
        return QRect(option.rect.center().x() - size / 2 + 1, option.rect.top() + 4, size, size);
    }
    // Leaves 2 pixels between box and image: with the image at 24 and a 13-pixel indicator the box
    // covers 9 to 21.
    static QRect CheckRect(const QStyleOptionViewItem& option)
    {
        const int size = CheckSize(option.widget);
        const QRect image = ImageRect(option);
        return QRect(image.left() - size - 2, image.top(), size, size);
    }
    // bottom() is the last row inside the image, so + 4 leaves three empty rows above the caption.
    // A cell sized from the grid is 58 pixels plus two text lines high, which gives the caption
    // two lines and 2 pixels.
    static QRect TextRect(const QStyleOptionViewItem& option)
    {
        const QRect image = ImageRect(option);
        return QRect(option.rect.left() + 2, image.bottom() + 4, option.rect.width() - 4,
                     option.rect.bottom() - image.bottom() - 4);
    }
};

} // namespace

COptionsPageHost::COptionsPageHost(QWidget* parent) : QWidget(parent)
{
    const QFont font = OptionsPageFont(this);
    setFont(font);
    // ScaledX and ScaledY multiply by these units, so they must be known before anything is
    // placed.
    m_Base = CDialogUnits(font).BaseUnits();

    m_List = new QListWidget(this);
    m_List->setFont(font);
    m_List->setViewMode(QListView::IconMode);
    m_List->setMovement(QListView::Static);
    m_List->setResizeMode(QListView::Adjust);
    m_List->setFlow(QListView::LeftToRight);
    m_List->setWrapping(true);
    m_List->setWordWrap(true);
    m_List->setIconSize(QSize(IMAGE_SIZE, IMAGE_SIZE));
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    m_List->setFrameShape(QFrame::StyledPanel);
    m_List->setFrameShadow(QFrame::Sunken);
    m_List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_List->setTextElideMode(Qt::ElideNone);
    // setItemDelegate does not take ownership; the list is made the delegate's parent so that it
    // gets deleted with it.
    m_List->setItemDelegate(new CStageItemDelegate(m_List));
    m_List->setUniformItemSizes(true);

    m_Group = new QGroupBox(this);
    m_Group->setFocusPolicy(Qt::NoFocus);

    connect(m_List, &QListWidget::itemChanged, this, &COptionsPageHost::OnItemChanged);
    connect(m_List, &QListWidget::itemSelectionChanged, this, &COptionsPageHost::OnSelectionChanged);
}

// Adding half the divisor rounds to the nearest pixel for the non-negative positions used here. At
// a base width of 7, 206 becomes (1442 + 3) / 6 = 240; at the design width of 6 it stays 206.
int COptionsPageHost::ScaledX(int pixels) const
{
    return (pixels * m_Base.width() + DESIGN_BASE_X / 2) / DESIGN_BASE_X;
}

// Rounds like ScaledX: at a base height of 16, 4 becomes (64 + 6) / 13 = 5.
int COptionsPageHost::ScaledY(int pixels) const
{
    return (pixels * m_Base.height() + DESIGN_BASE_Y / 2) / DESIGN_BASE_Y;
}

void COptionsPageHost::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int listWidth = std::min(ScaledX(LIST_WIDTH), width());
    m_List->setGeometry(0, 0, listWidth, height());
    // Two columns of items, each tall enough for the image and two caption lines; the columns keep
    // room for a vertical scroll bar, so that they stay two whether or not one shows.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_List);
    // With a list 206 wide, a frame of 1 and a scroll bar of 16, this is (206 - 2 - 16) / 2 - 2 =
    // 92. The last 2 pixels are slack, so that rounding cannot push the second column onto a new
    // line.
    const int columnWidth = (listWidth - 2 * m_List->frameWidth() - scrollBar) / 2 - 2;
    m_List->setGridSize(QSize(columnWidth, IMAGE_SIZE + 2 * m_List->fontMetrics().height() + 12));
    const int groupLeft = ScaledX(GROUP_LEFT);
    // The box starts 8 pixels above the host and is 8 taller, which hides its top edge while its
    // bottom still meets the host's. The max keeps the width from going negative in a host
    // narrower than the list.
    m_Group->setGeometry(groupLeft, -8, std::max(0, width() - groupLeft), height() + 8);
    for (const Row& row : m_Rows)
        row.Page->move(ScaledX(PAGE_LEFT), ScaledY(PAGE_TOP));
}

bool COptionsPageHost::AddPage(COptionsPage* page, const QString& caption, const QPixmap& image)
{
    if (!page || caption.isEmpty() || image.isNull())
        return false;
    const int index = GetPageCount();

    // The page keeps the visibility it was made with (HSR's template is visible, the others not).
    if (page->parentWidget() != this)
    {
        // isHidden is also true for a parentless widget that was simply not shown yet, so just an
        // explicit hide counts. setParent hides the widget, hence the setVisible after it.
        const bool hidden = page->testAttribute(Qt::WA_WState_ExplicitShowHide) && page->isHidden();
        page->setParent(this);
        page->setVisible(!hidden);
    }
    page->move(ScaledX(PAGE_LEFT), ScaledY(PAGE_TOP));
    page->SetSection(index);

    Row row;
    row.Page = page;
    // An image that is not square keeps its proportions, for example 96 x 64 becomes 48 x 32, and
    // the delegate centres it in the image square.
    const QPixmap scaled =
        image.size() == QSize(IMAGE_SIZE, IMAGE_SIZE)
            ? image
            : image.scaled(IMAGE_SIZE, IMAGE_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QPixmap cut = CutImage(scaled);
    row.Normal = SingleIcon(scaled, scaled);
    row.Cut = SingleIcon(cut, cut);
    row.Highlighted = SingleIcon(scaled, HighlightedImage(scaled, palette().color(QPalette::Highlight)));
    // The Row goes in before the calls below, because GetPage and GetPageCount go by m_Rows and
    // would not find the new index otherwise.
    m_Rows.push_back(row);

    {
        const QSignalBlocker quiet(m_List);
        auto* item = new QListWidgetItem(caption);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_List->insertItem(index, item);
    }
    // Dimmed, and the page's controls off, before the page meets its document: switching off a
    // stage with a document attached would write its Enabled switch.
    m_Rows[index].IsCut = true;
    UpdateLook(index);
    SetStageEnabled(index, false, false);
    page->SetDocument(m_Doc.Get());
    page->Refresh();

    if (GetPageCount() == 1)
        SelectPage(0, true);
    return true;
}

// Gives null for -1 too, so m_Shown can be looked up before a page has been shown.
COptionsPage* COptionsPageHost::GetPage(int index) const
{
    return index >= 0 && index < GetPageCount() ? m_Rows[static_cast<size_t>(index)].Page : nullptr;
}

void COptionsPageHost::SelectPage(int index, bool selectItem)
{
    COptionsPage* page = GetPage(index);
    if (!page || index == m_Shown)
        return;
    if (COptionsPage* shown = GetPage(m_Shown))
        shown->ShowPage(false);
    page->ShowPage(true);
    // Set before the list row changes: setCurrentRow can emit itemSelectionChanged, whose handler
    // calls SelectPage again, and that inner call returns at once because index is already the one
    // shown.
    m_Shown = index;
    if (selectItem)
        m_List->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

// With setCheck false the box and the Row are left alone, and the caller answers for them:
// OnItemChanged, where the user has already moved the box, and AddPage, where the item starts
// unchecked.
bool COptionsPageHost::SetStageEnabled(int index, bool enable, bool setCheck)
{
    COptionsPage* page = GetPage(index);
    if (!page || !page->EnableStage(enable))
        return false;
    if (setCheck)
        SetItemCheck(index, enable);
    return true;
}

// Reads the box, not Row::Checked. While OnItemChanged is asking a page, this already gives the
// user's new state, although the Row still holds the last accepted one.
bool COptionsPageHost::IsStageChecked(int index) const
{
    const QListWidgetItem* item = index >= 0 && index < GetPageCount() ? m_List->item(index) : nullptr;
    return item && item->checkState() == Qt::Checked;
}

// Does not call Refresh; RefreshPages is the step that has the pages copy the new document's
// settings into their controls.
void COptionsPageHost::SetDocument(COptionsDocument* doc)
{
    if (doc == m_Doc.Get())
        return;
    m_Doc = doc;
    for (const Row& row : m_Rows)
        row.Page->SetDocument(doc);
}

void COptionsPageHost::RefreshPages()
{
    for (int index = 0; index < GetPageCount(); ++index)
        m_Rows[static_cast<size_t>(index)].Page->Refresh();
}

bool COptionsPageHost::IsStageCut(int index) const
{
    return index >= 0 && index < GetPageCount() && m_Rows[static_cast<size_t>(index)].IsCut;
}

// Must follow the same rule as the icon choice in UpdateLook: a selected stage that is off counts
// as cut, not as highlighted.
bool COptionsPageHost::IsStageHighlighted(int index) const
{
    const QListWidgetItem* item = index >= 0 && index < GetPageCount() ? m_List->item(index) : nullptr;
    return item && item->isSelected() && !m_Rows[static_cast<size_t>(index)].IsCut;
}

int COptionsPageHost::IndexOf(const QListWidgetItem* item) const
{
    return item ? m_List->row(item) : -1;
}

void COptionsPageHost::SetItemCheck(int index, bool checked)
{
    QListWidgetItem* item = m_List->item(index);
    if (!item)
        return;
    // setCheckState emits itemChanged before it returns, so the flag has to enclose the call;
    // without it OnItemChanged would put the change to the page a second time.
    m_SettingCheck = true;
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    m_SettingCheck = false;
    // A box the host sets has been accepted by the page already: only the look follows.
    Row& row = m_Rows[static_cast<size_t>(index)];
    row.Checked = checked;
    row.IsCut = !checked;
    UpdateLook(index);
}

void COptionsPageHost::OnItemChanged(QListWidgetItem* item)
{
    const int index = IndexOf(item);
    if (index < 0 || index >= GetPageCount() || m_SettingCheck)
        return;
    Row& row = m_Rows[static_cast<size_t>(index)];
    const bool checked = item->checkState() == Qt::Checked;
    if (checked == row.Checked)
        return; // another part of the item changed
    // setCheck is false because the box already shows the new state. The page may call back into
    // the host here and change other rows.
    if (!SetStageEnabled(index, checked, false))
    {
        // Refused: the box goes back to what it was; the page has said why.
        m_SettingCheck = true;
        // Row::Checked still holds the old state: if the user ticked a box that was off, it is
        // false and the box is cleared. IsCut was not touched either, so the icon needs no update.
        item->setCheckState(row.Checked ? Qt::Checked : Qt::Unchecked);
        m_SettingCheck = false;
        return;
    }
    // The page may have changed this row itself meanwhile (a rule that chains back); the
    // user's change stands.
    Row& accepted = m_Rows[static_cast<size_t>(index)];
    accepted.Checked = checked;
    accepted.IsCut = !checked;
    UpdateLook(index);
}

void COptionsPageHost::OnSelectionChanged()
{
    // Goes over the whole list because the item that lost the selection must drop its highlighted
    // icon as well.
    for (int index = 0; index < GetPageCount(); ++index)
        UpdateLook(index);
    const QList<QListWidgetItem*> selected = m_List->selectedItems();
    // An empty selection leaves the current page showing. selectItem is false since the list has
    // already made the selection.
    if (!selected.isEmpty())
        SelectPage(IndexOf(selected.front()), false);
}

void COptionsPageHost::UpdateLook(int index)
{
    QListWidgetItem* item = m_List->item(index);
    if (!item)
        return;
    const Row& row = m_Rows[static_cast<size_t>(index)];
    // Being off wins over being selected, so a selected stage that is off still shows the dimmed
    // image.
    const QIcon& icon = row.IsCut ? row.Cut : item->isSelected() ? row.Highlighted : row.Normal;
    // Copies of a QIcon share its cache key, so equal keys mean the item already has this icon and
    // the repaint can be spared.
    if (item->icon().cacheKey() == icon.cacheKey())
        return;
    // Setting an icon emits itemChanged just as a check change does. Blocking the list's signals
    // keeps OnItemChanged out, while the model's own signals still make the view repaint.
    const QSignalBlocker quiet(m_List);
    item->setIcon(icon);
}

// The order of the calls fixes the sections: in an empty host the first page gets 0 and the last
// 5. The pages are created as children of the host, so AddPage skips its reparenting step.
void COptionsPageHost::AddStagePages()
{
    AddPage(new CHSRPage(this), QStringLiteral("Hidden Surface Removal"), CHSRPage::StageImage());
    AddPage(new CESRPage(this), QStringLiteral("Exterior Surface Removal"), CESRPage::StageImage());
    AddPage(new CBSPPage(this), QStringLiteral("BSP Compile"), CBSPPage::StageImage());
    AddPage(new CPRTPage(this), QStringLiteral("Portal Compile"), CPRTPage::StageImage());
    AddPage(new CPVSPage(this), QStringLiteral("PVS Compile"), CPVSPage::StageImage());
    AddPage(new CTJRPage(this), QStringLiteral("T-Junction Repair"), CTJRPage::StageImage());
}
