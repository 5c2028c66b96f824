/*
 * Shows a stage that has nothing to set beyond its own on/off switch. Refresh reads the stored
 * record just to bring the host's stage check in line with its Enabled flag, and EnableStage
 * stores that flag. The remaining code builds the fixed texts and draws the stage's picture.
 */
#include "gui/pages/HSRPage.h"

#include <QPainter>
#include <QPainterPath>

CHSRPage::CHSRPage(QWidget* parent) : COptionsPage(parent)
{
    SetTemplateSize(263, 164);
    // Creates the controls 1036 and 1005 that EnableStage switches; 14 is the text's vertical
    // position in dialog units.
    AddNoOptionsComment(14);
    AddGroup(1030, "About Hidden Surface Removal", 0, 36, 262, 123);
    AddAbout(1015, AboutText(), 4, 47, 254, 107);
    // The one page whose template is created visible.
}

const char* CHSRPage::AboutText()
{
    return "Hidden surface removal cuts away 'Illegal Geometry': the fragments of surfaces that lie "
           "inside the solid area of another part of the scene. Left in place, such fragments would "
           "break the BSP compilation that follows.\r\n\r\n"
           "The stage works on the scene's brushes. Each brush is clipped against the others, and "
           "afterwards the remaining brush data is merged into one set, ready for compilation.";
}

bool CHSRPage::EnableStage(bool enable)
{
    // Only the comment is greyed out, and the description stays readable. No stage rule is
    // consulted, so the switch is always accepted.
    EnableControls({1036, 1005}, enable);
    StoreEnabled<SECTION_HSR>(enable);
    return true;
}

void CHSRPage::Refresh()
{
    if (!GetDocument() || !GetHost())
        return;
    const CUpdating updating(*this);
    const OptionsHSR options = ReadOptions<SECTION_HSR>();
    SyncStageCheck(options.Enabled);
}

// Two overlapping blocks; the part of the back block inside the front one is cut away and shown
// as a dashed outline.
QPixmap CHSRPage::StageImage()
{
    QPixmap image(STAGE_IMAGE_SIZE, STAGE_IMAGE_SIZE);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF back(6, 6, 24, 24), front(18, 18, 24, 24);
    painter.setPen(QPen(QColor(40, 60, 110), 1.5));
    painter.setBrush(QColor(120, 160, 230));
    QPainterPath backVisible;
    backVisible.addRect(back);
    QPainterPath frontArea;
    frontArea.addRect(front);
    // The back block spans 6 to 30 and the front one 18 to 42 on both axes, so the square from 18
    // to 30 is cut out and an L shape remains.
    painter.drawPath(backVisible.subtracted(frontArea));

    painter.setBrush(QColor(235, 180, 80));
    painter.setPen(QPen(QColor(120, 80, 20), 1.5));
    painter.drawRect(front);

    // The hidden fragment, removed.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(200, 30, 30), 1.5, Qt::DashLine));
    // Drawn after the front block, which would otherwise paint over the outline and the cross.
    painter.drawRect(back.intersected(front));
    painter.setPen(QPen(QColor(200, 30, 30), 2.5));
    painter.drawLine(QPointF(20, 20), QPointF(28, 28));
    painter.drawLine(QPointF(28, 20), QPointF(20, 28));
    return image;
}
