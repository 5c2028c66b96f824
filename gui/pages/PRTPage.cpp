/*
 * Builds a page that explains portal compilation and has no settings beyond the stage's on/off
 * switch. EnableStage carries a change of the switch to the document, Refresh carries the
 * document's value back to the host's check box, and StageImage paints the icon for the host's
 * list.
 */
#include "gui/pages/PRTPage.h"

#include <QPainter>

CPRTPage::CPRTPage(QWidget* parent) : COptionsPage(parent)
{
    SetTemplateSize(263, 160);
    AddNoOptionsComment(14);
    AddGroup(1030, "About Portal Compilation", 0, 36, 262, 123);
    AddAbout(1023, AboutText(), 4, 49, 254, 105);
    // An explicit hide keeps the page from appearing along with its parent; the host shows it
    // through ShowPage when its stage is selected.
    hide();
}

const char* CPRTPage::AboutText()
{
    return "Portal compilation finds the gaps between the leaves of the BSP tree, the openings through "
           "which one region of the level can see into the next.\r\n\r\n"
           "Very large polygons, one on each splitting plane, are fed through the tree and clipped at "
           "every node they cross until the fragments come to rest in empty leaves. The fragments that "
           "pass validation become the portals on which the visibility set is built.";
}

bool CPRTPage::EnableStage(bool enable)
{
    // The rule comes first, so that a refusal leaves this page's controls and its stored switch as
    // they were.
    if (!ApplyStageRule(enable))
        return false;
    EnableControls({1036, 1005}, enable);
    StoreEnabled<SECTION_PRT>(enable);
    return true;
}

void CPRTPage::Refresh()
{
    // The check box belongs to the host, so without one there is nothing to fill.
    if (!GetDocument() || !GetHost())
        return;
    const CUpdating updating(*this);
    const OptionsPRT options = ReadOptions<SECTION_PRT>();
    SyncStageCheck(options.Enabled);
}

// Two rooms seen from above with a glowing opening in the wall between them.
QPixmap CPRTPage::StageImage()
{
    QPixmap image(STAGE_IMAGE_SIZE, STAGE_IMAGE_SIZE);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 210, 225));
    painter.drawRect(QRectF(5, 8, 17, 32));
    painter.drawRect(QRectF(26, 8, 17, 32));

    painter.setPen(QPen(QColor(50, 60, 80), 3, Qt::SolidLine, Qt::SquareCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(4, 7, 40, 34));
    // The wall is drawn in two pieces, 7 to 17 and 31 to 41, leaving the gap for the portal line
    // from 19 to 29.
    painter.drawLine(QPointF(24, 7), QPointF(24, 17));
    painter.drawLine(QPointF(24, 31), QPointF(24, 41));

    // The portal.
    painter.setPen(QPen(QColor(40, 170, 255), 3));
    painter.drawLine(QPointF(24, 19), QPointF(24, 29));
    painter.setPen(QPen(QColor(40, 170, 255, 120), 1.5));
    painter.drawLine(QPointF(14, 24), QPointF(34, 24));
    painter.drawLine(QPointF(30, 21), QPointF(34, 24));
    painter.drawLine(QPointF(30, 27), QPointF(34, 24));
    return image;
}
