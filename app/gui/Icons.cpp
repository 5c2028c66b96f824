/*
 * Paints the program's pictures with QPainter into transparent square images. The wing is
 * described once in a 100 x 100 box and DrawEmblem scales it into the rectangle it is given, so
 * the application and document icons share one shape, while the tab images are laid out in fixed
 * pixels. The two QIcon builders call the drawing functions once per size, so small icons are
 * drawn anew with less detail rather than shrunk.
 */
#include "app/gui/Icons.h"

#include <QPainter>
#include <QPainterPath>

namespace
{
const QColor SKY_TOP(40, 92, 158);
const QColor SKY_BOTTOM(18, 44, 86);
const QColor WING(238, 170, 60);
const QColor WING_EDGE(150, 84, 20);
const QColor SPLIT(210, 228, 250);

QImage Blank(int size)
{
    // A new QImage has undefined pixels, so without the fill the parts no drawing covers would
    // show garbage.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The wing in a 100 x 100 box: a swept blade with a notched trailing edge.
QPainterPath WingPath()
{
    QPainterPath wing;
    wing.moveTo(12, 70);
    wing.cubicTo(30, 40, 58, 22, 90, 16);
    wing.cubicTo(78, 30, 72, 40, 70, 50);
    wing.lineTo(60, 50);
    wing.lineTo(62, 60);
    wing.lineTo(50, 60);
    wing.lineTo(50, 70);
    wing.lineTo(38, 68);
    wing.cubicTo(30, 70, 20, 72, 12, 70);
    // The last curve already ends at the start point; closing the path makes the pen join the
    // outline there instead of leaving two line ends.
    wing.closeSubpath();
    return wing;
}

// The emblem in rect: the split lines of a tree behind the wing.
void DrawEmblem(QPainter& painter, const QRectF& rect, bool withSplits)
{
    // The transform, pen and brush set below are undone by restore. Translating before scaling
    // keeps the offset in the caller's units. Pen widths scale too: at icon size 256 the emblem is
    // 215 pixels wide, so a width of 3 becomes about 6.5 pixels.
    painter.save();
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / 100.0, rect.height() / 100.0);
    if (withSplits)
    {
        QPen split(SPLIT, 3.0);
        split.setCapStyle(Qt::RoundCap);
        painter.setPen(split);
        painter.drawLine(QPointF(18, 84), QPointF(82, 84));
        painter.drawLine(QPointF(50, 84), QPointF(50, 92));
        painter.drawLine(QPointF(30, 84), QPointF(30, 92));
        painter.drawLine(QPointF(70, 84), QPointF(70, 92));
    }
    painter.setPen(QPen(WING_EDGE, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(WING);
    painter.drawPath(WingPath());
    painter.restore();
}
} // namespace

QImage DrawApplicationIcon(int size)
{
    QImage image = Blank(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 4 % margin leaves room for the outer half of the outline. At size 16 the margin is 0.64
    // pixels and the pen, raised from 0.33 to 1, reaches out 0.5.
    const QRectF box(size * 0.04, size * 0.04, size * 0.92, size * 0.92);
    QLinearGradient sky(box.topLeft(), box.bottomLeft());
    sky.setColorAt(0, SKY_TOP);
    sky.setColorAt(1, SKY_BOTTOM);
    painter.setPen(QPen(SKY_BOTTOM.darker(140), qMax(1.0, size / 48.0)));
    painter.setBrush(sky);
    painter.drawRoundedRect(box, size * 0.18, size * 0.18);
    // Both sides shrink to 84 % of the size, so the wing is not distorted. Below 24 the split
    // lines are left out: at 16 they would be only 0.4 pixels thick.
    DrawEmblem(painter, box.adjusted(size * 0.04, size * 0.02, -size * 0.04, -size * 0.06), size >= 24);
    return image;
}

QImage DrawDocumentIcon(int size)
{
    QImage image = Blank(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Here the points are scaled, not the painter, so pen widths stay in pixels and their minimum
    // of 1 holds.
    const qreal s = size / 100.0;
    // A page with its top right corner folded.
    QPainterPath page;
    page.moveTo(18 * s, 4 * s);
    page.lineTo(64 * s, 4 * s);
    page.lineTo(84 * s, 24 * s);
    page.lineTo(84 * s, 96 * s);
    page.lineTo(18 * s, 96 * s);
    page.closeSubpath();
    painter.setPen(QPen(QColor(90, 100, 115), qMax(1.0, size / 40.0)));
    painter.setBrush(QColor(250, 251, 253));
    painter.drawPath(page);
    QPainterPath fold;
    // Shares the corners (64, 4) and (84, 24) with the page's cut edge, so the two shapes must be
    // changed together.
    fold.moveTo(64 * s, 4 * s);
    fold.lineTo(64 * s, 24 * s);
    fold.lineTo(84 * s, 24 * s);
    fold.closeSubpath();
    painter.setBrush(QColor(205, 212, 222));
    painter.drawPath(fold);
    // The lines of the workspace text under the emblem.
    if (size >= 32)
    {
        painter.setPen(QPen(QColor(170, 180, 195), qMax(1.0, size / 64.0)));
        for (int line = 0; line < 3; ++line)
            painter.drawLine(QPointF(28 * s, (74 + line * 7) * s), QPointF(74 * s, (74 + line * 7) * s));
    }
    // With text lines the wing ends near 60, clear of the first line at 74. Without them the
    // emblem moves down by 10 into the free space.
    DrawEmblem(painter, QRectF(20 * s, size >= 32 ? 16 * s : 26 * s, 62 * s, 62 * s), false);
    return image;
}

QImage DrawTabImage(int index)
{
    if (index != TAB_IMAGE_OPTIONS && index != TAB_IMAGE_BUILD)
        return QImage();
    QImage image = Blank(TAB_IMAGE_SIZE);
    QPainter painter(&image);
    if (index == TAB_IMAGE_OPTIONS)
    {
        // A list of three ticked boxes: the stages and their switches.
        for (int row = 0; row < 3; ++row)
        {
            // Tops are 1, 6 and 11. A one pixel pen makes drawRect cover 5 pixels for a width of
            // 4, so the last box ends at pixel 15 of 0 to 16.
            const int top = 1 + row * 5;
            painter.setPen(QColor(70, 80, 95));
            painter.setBrush(Qt::white);
            painter.drawRect(1, top, 4, 4);
            painter.setPen(QPen(row == 1 ? QColor(150, 150, 150) : QColor(20, 120, 40), 1));
            if (row != 1)
            {
                painter.drawLine(2, top + 2, 3, top + 3);
                painter.drawLine(3, top + 3, 5, top);
            }
            painter.setPen(QColor(40, 70, 130));
            painter.drawLine(8, top + 2, 15, top + 2);
        }
    }
    else
    {
        // A wireframe cube seen through a frame: the compiled level's preview.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(40, 70, 130), 1.0));
        painter.setBrush(QColor(200, 220, 245));
        // With antialiasing, a line one pixel wide is sharp only when centred on a half
        // coordinate. The back face is this square moved by (5, -4), and the four lines below join
        // matching corners.
        painter.drawRect(QRectF(1.5, 5.5, 9, 9));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(6.5, 1.5, 9, 9));
        painter.drawLine(QPointF(1.5, 5.5), QPointF(6.5, 1.5));
        painter.drawLine(QPointF(10.5, 5.5), QPointF(15.5, 1.5));
        painter.drawLine(QPointF(10.5, 14.5), QPointF(15.5, 10.5));
        painter.drawLine(QPointF(1.5, 14.5), QPointF(6.5, 10.5));
        painter.setPen(QPen(WING_EDGE, 1.0));
        painter.setBrush(WING);
        painter.drawEllipse(QPointF(8.5, 8.5), 2.0, 2.0);
    }
    return image;
}

// QPixmap needs an existing QGuiApplication, so call this only after one is constructed.
QIcon ApplicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(DrawApplicationIcon(size)));
    return icon;
}

QIcon DocumentIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(DrawDocumentIcon(size)));
    return icon;
}
