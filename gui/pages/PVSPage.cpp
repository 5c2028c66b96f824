/*
 * Builds the PVS option page and keeps its controls in step with the stored PVS record. Refresh
 * carries the record into the controls. The three handlers carry a user's change back by reading
 * the whole record, changing one field and writing it again, so the other fields survive. Refresh
 * holds a CUpdating while it sets the controls, and the handlers store nothing while IsUpdating is
 * true, so a refresh does not write back what it has just read.
 */
#include "gui/pages/PVSPage.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>

CPVSPage::CPVSPage(QWidget* parent) : COptionsPage(parent)
{
    SetTemplateSize(263, 160);
    AddGroup(1029, "Compiler Switches", 0, 0, 185, 36);
    QAbstractButton* full = AddCheck(1038, "Perform Full PVS Compile (Release Mode)", 9, 13, 146, 8);
    QAbstractButton* pruning = AddCheck(1039, "Prune Through the Portal Stack", 9, 24, 146, 8);
    AddGroup(1031, "Portal Clip Tests", 190, 0, 72, 36);
    QListWidget* clipTests = AddList(1040, 195, 11, 61, 19);
    AddGroup(1030, "About PVS Compilation", 0, 37, 262, 122);
    AddAbout(1022, AboutText(), 4, 49, 254, 104);

    // The list index plus one is the ClipTestCount.
    clipTests->addItems(
        {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"), QStringLiteral("Four")});
    FitListHeight(*clipTests);

    connect(full, &QAbstractButton::clicked, this, &CPVSPage::OnFullCompile);
    connect(pruning, &QAbstractButton::clicked, this, &CPVSPage::OnStackPruning);
    connect(clipTests, &QListWidget::itemSelectionChanged, this, &CPVSPage::OnClipTestsChanged);
    // Hidden explicitly, so that showing the parent does not show the page along with it.
    hide();
}

const char* CPVSPage::AboutText()
{
    return "PVS compilation determines, for every leaf of the tree, which other leaves may be visible "
           "from anywhere inside it: the potentially visible set that lets an engine skip whatever "
           "cannot be seen.\r\n\r\n"
           "The full compile can take orders of magnitude longer than all the other stages together, so "
           "leave it off while the level is being built and switch it on when the level is ready to "
           "ship. Without it the visibility set is only a rough estimate.\r\n\r\n"
           "Pruning through the portal stack tests each portal against every portal on the way to "
           "it; the sets may then be smaller than the exact ones, but still hold every leaf that "
           "can be seen.";
}

// The pruning check and the clip test controls hang on the full compile: switching the stage on
// enables them only when 1038 is checked, switching it off disables them whatever 1038 holds. When
// the stage rule refuses, the method returns before it enables anything or stores the flag.
bool CPVSPage::EnableStage(bool enable)
{
    if (!ApplyStageRule(enable))
        return false;
    EnableControls({1029, 1038}, enable);
    if (!enable || IsControlChecked(1038))
        EnableControls({1031, 1040, 1039}, enable);
    StoreEnabled<SECTION_PVS>(enable);
    return true;
}

void CPVSPage::Refresh()
{
    if (!GetDocument() || !GetHost())
        return;
    const CUpdating updating(*this);
    const OptionsPVS options = ReadOptions<SECTION_PVS>();

    SetControlChecked(1038, options.FullCompile);
    SetControlChecked(1039, options.StackPruning);
    auto* clipTests = GetControlAs<QListWidget>(1040);
    // Counts 1 to 4 map to rows 0 to 3, so a stored 3 selects row 2, "Three". A stored 0 gives -1
    // and a stored 5 gives 4; both lie outside the list and leave nothing selected.
    const int row = static_cast<int>(options.ClipTestCount) - 1;
    if (row >= 0 && row < clipTests->count())
        clipTests->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    else
    {
        // Qt keeps the current item apart from the selection, so both are cleared.
        clipTests->clearSelection();
        clipTests->setCurrentIndex(QModelIndex());
    }

    SyncStageCheck(options.Enabled);
}

void CPVSPage::OnFullCompile()
{
    if (!GetDocument())
        return;
    OptionsPVS options = ReadOptions<SECTION_PVS>();
    const bool checked = IsControlChecked(1038);
    if (checked == options.FullCompile)
        return;
    // Comes before the updating check, so the dependent controls follow the switch even when
    // nothing is to be stored.
    EnableControls({1031, 1040, 1039}, checked);
    if (IsUpdating())
        return;
    options.FullCompile = checked;
    WriteOptions<SECTION_PVS>(options);
}

void CPVSPage::OnStackPruning()
{
    if (!GetDocument() || IsUpdating())
        return;
    OptionsPVS options = ReadOptions<SECTION_PVS>();
    const bool checked = IsControlChecked(1039);
    if (checked == options.StackPruning)
        return;
    options.StackPruning = checked;
    WriteOptions<SECTION_PVS>(options);
}

void CPVSPage::OnClipTestsChanged()
{
    if (!GetDocument() || IsUpdating())
        return;
    auto* clipTests = GetControlAs<QListWidget>(1040);
    const QList<QListWidgetItem*> selected = clipTests->selectedItems();
    if (selected.isEmpty())
        return; // nothing chosen: the stored count stays
    OptionsPVS options = ReadOptions<SECTION_PVS>();
    // The row is 0 to 3, so the count is 1 to 4 and fits the byte.
    options.ClipTestCount = static_cast<uint8_t>(clipTests->row(selected.front()) + 1);
    WriteOptions<SECTION_PVS>(options);
}

// An eye looking through a gap between two walls at a lit leaf.
QPixmap CPVSPage::StageImage()
{
    QPixmap image(STAGE_IMAGE_SIZE, STAGE_IMAGE_SIZE);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // The view cone.
    QPainterPath cone;
    // The cone widens by 16 on each side over a length of 32. At the walls, 18 from its apex, that
    // makes 9 on each side: y 15 to 33, exactly the gap the two wall lines leave.
    cone.moveTo(12, 24);
    cone.lineTo(44, 8);
    cone.lineTo(44, 40);
    cone.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 220, 90, 150));
    painter.drawPath(cone);
    painter.setPen(QPen(QColor(90, 80, 70), 3));
    painter.drawLine(QPointF(30, 4), QPointF(30, 15));
    painter.drawLine(QPointF(30, 33), QPointF(30, 44));

    // The eye.
    QPainterPath eye;
    eye.moveTo(2, 24);
    eye.quadTo(12, 13, 22, 24);
    eye.quadTo(12, 35, 2, 24);
    painter.setPen(QPen(QColor(40, 40, 60), 1.5));
    painter.setBrush(Qt::white);
    painter.drawPath(eye);
    painter.setBrush(QColor(40, 110, 190));
    painter.drawEllipse(QPointF(12, 24), 4.5, 4.5);
    painter.setBrush(QColor(10, 10, 20));
    painter.drawEllipse(QPointF(12, 24), 2, 2);
    return image;
}
