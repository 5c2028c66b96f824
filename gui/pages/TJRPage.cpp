/*
 * Builds the page of a stage whose only setting here is whether it runs. EnableStage writes that
 * flag into the TJR section and Refresh reads it back into the stage check, so the page connects
 * no handlers of its own.
 */
#include "gui/pages/TJRPage.h"

#include <QPainter>

CTJRPage::CTJRPage(QWidget* parent) : COptionsPage(parent)
{
    SetTemplateSize(263, 160);
    AddNoOptionsComment(14);
    AddGroup(1030, "About T-Junction Removal", 0, 36, 262, 123);
    AddAbout(1021, AboutText(), 4, 47, 254, 107);
    hide();
}

const char* CTJRPage::AboutText()
{
    return "A T-junction forms where a surface has been split and its neighbour has not: a vertex of "
           "the split surface then lies on an edge of the neighbour without being one of its "
           "vertices.\r\n\r\n"
           "During rasterisation such junctions leave gaps of single pixels ('Sparklies') along the "
           "shared edge, and the two edges do not move together when they are lit or animated. The "
           "stage repairs each T-junction by inserting a vertex into the adjacent edge.";
}

// No other stage is consulted, unlike on the PVS page, so the switch is never refused and the
// result is always true.
bool CTJRPage::EnableStage(bool enable)
{
    EnableControls({1036, 1005}, enable);
    StoreEnabled<SECTION_TJR>(enable);
    return true;
}

void CTJRPage::Refresh()
{
    if (!GetDocument() || !GetHost())
        return;
    const CUpdating updating(*this);
    const OptionsTJR options = ReadOptions<SECTION_TJR>();
    SyncStageCheck(options.Enabled);
}

// A long edge meeting two split faces: the vertex of the T gets its twin on the long edge.
QPixmap CTJRPage::StageImage()
{
    QPixmap image(STAGE_IMAGE_SIZE, STAGE_IMAGE_SIZE);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setPen(QPen(QColor(60, 70, 90), 1.5));
    painter.setBrush(QColor(170, 200, 150));
    // The upper face spans x 6 to 42 in one piece, while the two faces below are 18 wide and meet
    // at x 24. Their common corner therefore falls in the middle of the long edge at y 22, where
    // the dot goes.
    painter.drawRect(QRectF(6, 6, 36, 16));
    painter.setBrush(QColor(150, 180, 220));
    painter.drawRect(QRectF(6, 22, 18, 20));
    painter.setBrush(QColor(130, 165, 210));
    painter.drawRect(QRectF(24, 22, 18, 20));

    // The inserted vertex, and a spark where the gap was.
    painter.setPen(QPen(QColor(170, 20, 20), 1.5));
    painter.setBrush(QColor(240, 60, 40));
    painter.drawEllipse(QPointF(24, 22), 3.5, 3.5);
    painter.setPen(QPen(QColor(250, 200, 40), 1.5));
    // Four strokes crossing at (36, 12) make the spark.
    painter.drawLine(QPointF(33, 12), QPointF(39, 12));
    painter.drawLine(QPointF(36, 9), QPointF(36, 15));
    painter.drawLine(QPointF(34, 10), QPointF(38, 14));
    painter.drawLine(QPointF(38, 10), QPointF(34, 14));
    return image;
}
