/*
 * Lets the user edit the BSP section's options and keeps the controls in step with the record the
 * document holds. Refresh copies the record into the controls under a CUpdating guard. In the
 * other direction each handler reads the whole record, replaces its own field and writes the
 * record back, so the remaining fields survive. Handlers do nothing without a document or while
 * IsUpdating() holds, which stops a refresh from being stored as if the user had typed it.
 */
#include "gui/pages/BSPPage.h"

#include "gui/pages/NumericEdit.h"
#include "workspace/Prompt.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpressionValidator>

CBSPPage::CBSPPage(QWidget* parent) : COptionsPage(parent)
{
    SetTemplateSize(263, 160);
    AddGroup(1028, "Tree Type", 0, 0, 94, 43);
    QListWidget* treeTypes = AddList(1017, 4, 10, 85, 28);
    AddGroup(1025, "Compiler Values", 99, 0, 163, 43);
    AddText(1026, "Max Splitter Sample Amount", 105, 12, 93, 10, Qt::AlignLeft);
    QLineEdit* sample = AddEdit(1018, 218, 11, 39, 11);
    AddText(1027, "Split vs Balance Importance", 105, 26, 93, 10, Qt::AlignLeft);
    CNumericEdit* heuristic = AddNumericEdit(1019, 218, 25, 39, 11);
    AddGroup(1029, "Compiler Switches", 0, 44, 262, 25);
    QAbstractButton* backLeaves = AddCheck(1020, "Remove Illegal Back Leaves", 8, 55, 111, 8);
    QAbstractButton* boundingPolys = AddCheck(1021, "Add Scene Bounding Polys", 130, 55, 111, 8);
    AddGroup(1030, "About BSP Compilation", 0, 72, 262, 87);
    AddAbout(1016, AboutText(), 4, 84, 254, 71);

    // The list index is the TreeType; sorting keeps this order.
    treeTypes->addItems({QStringLiteral("Non-Split Resulting"), QStringLiteral("Standard Surface Split")});
    // Has to follow addItems, because the height is cut to whole rows as measured on row 0.
    FitListHeight(*treeTypes);
    // 'N' sorts before 'S', so the rows stay 0 and 1. An item added later is placed by its text,
    // and one sorting ahead of these would shift the meaning of stored TreeType values.
    treeTypes->setSortingEnabled(true);
    // Digits only, by the edit's own rule, and no length limit.
    sample->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), sample));
    sample->setMaxLength(32767);

    connect(treeTypes, &QListWidget::itemSelectionChanged, this, &CBSPPage::OnTreeTypeChanged);
    connect(sample, &QLineEdit::textChanged, this, &CBSPPage::OnSplitterSampleChanged);
    connect(heuristic, &QLineEdit::textChanged, this, &CBSPPage::OnSplitHeuristicChanged);
    // clicked fires for the user's clicks but not for setChecked, while the text and selection
    // signals above also fire when Refresh fills the controls.
    connect(backLeaves, &QAbstractButton::clicked, this, &CBSPPage::OnRemoveBackLeaves);
    connect(boundingPolys, &QAbstractButton::clicked, this, &CBSPPage::OnAddBoundingPolys);
    hide();
}

const char* CBSPPage::AboutText()
{
    return "The leaf-based BSP compilation partitions the scene along the plane of each of its polygons "
           "until it falls apart into convex clumps of polygons, the leaves of a binary space "
           "partitioning tree.\r\n\r\n"
           "Portal and PVS compilation build on these leaves, and so do constructive solid geometry and "
           "many run-time tasks such as collision detection and line-of-sight tests.";
}

// The stage rule goes first, so a refusal leaves the controls and the stored flag as they were.
bool CBSPPage::EnableStage(bool enable)
{
    if (!ApplyStageRule(enable))
        return false;
    // The description, 1030 and 1016, is left out so that it can still be read and scrolled while
    // the stage is off.
    EnableControls({1028, 1017, 1025, 1026, 1027, 1018, 1019, 1029, 1020, 1021}, enable);
    StoreEnabled<SECTION_BSP>(enable);
    return true;
}

void CBSPPage::Refresh()
{
    if (!GetDocument() || !GetHost())
        return;
    // setText below emits textChanged. Without the guard the handler would store the shortened
    // text: 0.12345678 is shown as 0.123457 and would come back as that.
    const CUpdating updating(*this);
    const OptionsBSP options = ReadOptions<SECTION_BSP>();

    auto* treeTypes = GetControlAs<QListWidget>(1017);
    if (options.TreeType >= 0 && options.TreeType < treeTypes->count())
        treeTypes->setCurrentRow(options.TreeType, QItemSelectionModel::ClearAndSelect);
    else
    {
        // Selection and current item are separate states in Qt, so both are cleared. With two
        // rows, a stored TreeType of -1 or 2 ends up here.
        treeTypes->clearSelection();
        treeTypes->setCurrentIndex(QModelIndex());
    }
    GetControlAs<QLineEdit>(1018)->setText(QString::number(options.SplitterSample));
    GetControlAs<QLineEdit>(1019)->setText(FormatReal(options.SplitHeuristic));
    SetControlChecked(1020, options.RemoveBackLeaves);
    SetControlChecked(1021, options.AddBoundingPolys);

    SyncStageCheck(options.Enabled);
}

void CBSPPage::OnTreeTypeChanged()
{
    if (!GetDocument() || IsUpdating())
        return;
    const QList<QListWidgetItem*> selected = GetControlAs<QListWidget>(1017)->selectedItems();
    if (selected.isEmpty())
        return; // nothing chosen: the stored type stays
    OptionsBSP options = ReadOptions<SECTION_BSP>();
    options.TreeType = GetControlAs<QListWidget>(1017)->row(selected.front());
    WriteOptions<SECTION_BSP>(options);
}

void CBSPPage::OnSplitterSampleChanged()
{
    if (!GetDocument() || IsUpdating())
        return;
    OptionsBSP options = ReadOptions<SECTION_BSP>();
    // Runs on each change of the text. An emptied edit stores 0, and 5000000000 is stored as
    // 2147483647, the int32_t maximum.
    options.SplitterSample = ParseDecimalInteger(GetControlAs<QLineEdit>(1018)->text());
    WriteOptions<SECTION_BSP>(options);
}

void CBSPPage::OnSplitHeuristicChanged()
{
    if (!GetDocument() || IsUpdating())
        return;
    OptionsBSP options = ReadOptions<SECTION_BSP>();
    // Half-typed text is stored too: typing -1.5 stores 0 for the lone sign, then -1, -1 and -1.5.
    options.SplitHeuristic = ParseDecimalReal(GetControlAs<QLineEdit>(1019)->text());
    WriteOptions<SECTION_BSP>(options);
}

void CBSPPage::OnRemoveBackLeaves()
{
    if (!GetDocument() || IsUpdating())
        return;
    OptionsBSP options = ReadOptions<SECTION_BSP>();
    const bool checked = IsControlChecked(1020);
    // An unchanged value is not written, so OptionsWritten is not emitted for it.
    if (checked == options.RemoveBackLeaves)
        return;
    options.RemoveBackLeaves = checked;
    WriteOptions<SECTION_BSP>(options);
}

void CBSPPage::OnAddBoundingPolys()
{
    if (!GetDocument() || IsUpdating())
        return;
    OptionsBSP options = ReadOptions<SECTION_BSP>();
    const bool checked = IsControlChecked(1021);
    if (checked == options.AddBoundingPolys)
        return;
    // The message only informs: its result is not used, and the option is stored once the call
    // returns. Switching the option off shows nothing.
    if (checked)
        ShowMessage(BOUNDING_POLYS_WARNING_TEXT, MB_OK | MB_ICONWARNING);
    options.AddBoundingPolys = checked;
    WriteOptions<SECTION_BSP>(options);
}

// A binary tree: a root splitting into two nodes, one of them splitting again into leaves.
QPixmap CBSPPage::StageImage()
{
    QPixmap image(STAGE_IMAGE_SIZE, STAGE_IMAGE_SIZE);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QPointF root(24, 8), left(12, 23), right(36, 23),
        leaves[] = {{5, 39}, {19, 39}, {30, 39}, {42, 39}};
    painter.setPen(QPen(QColor(80, 70, 60), 2));
    painter.drawLine(root, left);
    painter.drawLine(root, right);
    painter.drawLine(left, leaves[0]);
    painter.drawLine(left, leaves[1]);
    painter.drawLine(right, leaves[2]);
    painter.drawLine(right, leaves[3]);

    painter.setPen(QPen(QColor(30, 60, 120), 1.5));
    painter.setBrush(QColor(90, 140, 220));
    // The nodes are painted after the lines so that their filled shapes cover the line ends.
    for (const QPointF& node : {root, left, right})
        painter.drawEllipse(node, 5, 5);
    painter.setPen(QPen(QColor(30, 100, 40), 1.5));
    painter.setBrush(QColor(110, 200, 90));
    for (const QPointF& leaf : leaves)
        painter.drawRect(QRectF(leaf.x() - 4, leaf.y() - 4, 8, 8));
    return image;
}
