/*
 * Draws the two icons with QPainter from fixed shapes and colours. Each drawing starts from a
 * transparent square, lays down a background measured in fractions of the requested size, then
 * paints the shared wing emblem, whose 100 x 100 coordinates are mapped onto a target rectangle.
 * The QIcon builders repeat the drawing for a list of pixel sizes, so a small icon can drop detail
 * instead of shrinking it.
 */
#include "gui/shell/Icons.h"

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
    wing.closeSubpath();
    return wing;
}

// The emblem in rect: the split lines of a tree behind the wing.
void DrawEmblem(QPainter& painter, const QRectF& rect, bool withSplits)
{
    // The shift, scale, pen and brush set below are undone by restore, so the caller goes on in
    // its own coordinates.
    painter.save();
    painter.translate(rect.topLeft());
    // Pen widths are scaled along with the shape. For a 100 pixel application icon the target is
    // 84 x 88, so a 3.0 pen comes out about 2.5 pixels wide.
    painter.scale(rect.width() / 100.0, rect.height() / 100.0);
    if (withSplits)
    {
        // A small binary tree: a root splitting in two, each in two again.
        QPen split(SPLIT, 3.0);
        split.setCapStyle(Qt::RoundCap);
        painter.setPen(split);
        painter.setBrush(SPLIT);
        const QPointF root(50, 76), left(32, 86), right(68, 86);
        painter.drawLine(root, left);
        painter.drawLine(root, right);
        for (const QPointF& node : {left, right})
        {
            painter.drawLine(node, node + QPointF(-9, 9));
            painter.drawLine(node, node + QPointF(9, 9));
        }
        for (const QPointF& node : {root, left, right})
            painter.drawEllipse(node, 2.5, 2.5);
    }
    // Painted after the tree, so the wing covers the split lines where they meet.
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
    // The 4% margin leaves room for the outer half of the outline, which is centred on this edge.
    // At 16 pixels that is 0.64 of margin for 0.5 of pen.
    const QRectF box(size * 0.04, size * 0.04, size * 0.92, size * 0.92);
    QLinearGradient sky(box.topLeft(), box.bottomLeft());
    sky.setColorAt(0, SKY_TOP);
    sky.setColorAt(1, SKY_BOTTOM);
    painter.setPen(QPen(SKY_BOTTOM.darker(140), qMax(1.0, size / 48.0)));
    painter.setBrush(sky);
    painter.drawRoundedRect(box, size * 0.18, size * 0.18);
    DrawEmblem(painter, box.adjusted(size * 0.04, -size * 0.02, -size * 0.04, -size * 0.06), size >= 24);
    return image;
}

QImage DrawDocumentIcon(int size)
{
    QImage image = Blank(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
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
    // From 32 pixels up the emblem sits higher, to stay clear of the text lines that start at 74%.
    // Smaller pages have no lines, so it moves down towards the middle.
    DrawEmblem(painter, QRectF(20 * s, size >= 32 ? 16 * s : 26 * s, 62 * s, 62 * s), false);
    return image;
}

// Goes through QPixmap, so the application object has to exist first. The QImage drawings do not
// share that need.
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
