/*
 * Draws the lists' images and the program icon with QPainter on transparent pixmaps, so no picture
 * is loaded from disk. listImage picks one drawing by index on a 32-pixel canvas. programIcon
 * repeats a single card drawing at five sizes, scaling its 32-unit coordinates, so one set of
 * numbers serves every size.
 */
#include "ui/icons.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "card/sd_controller.hpp"

namespace corax::cardmate {

namespace {

QPixmap canvas(int size = 32)
{
    // The fill to transparent is needed because a new QPixmap's pixels are uninitialised; without
    // it the area around the shapes would show whatever memory held.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// An SD card outline: a rectangle with its top right corner cut off.
void drawCard(QPainter& p, const QRectF& r, const QColor& fill)
{
    QPainterPath card;
    // The corner cut is 30% of the width. For the drive image's 18-wide card that is 5.4 pixels,
    // taken off the top right both across and down.
    const qreal cut = r.width() * 0.3;
    card.moveTo(r.left(), r.top());
    card.lineTo(r.right() - cut, r.top());
    card.lineTo(r.right(), r.top() + cut);
    card.lineTo(r.right(), r.bottom());
    card.lineTo(r.left(), r.bottom());
    card.closeSubpath();
    p.setPen(QPen(fill.darker(160), 1.5));
    p.setBrush(fill);
    p.drawPath(card);
    p.setPen(QPen(fill.darker(200), 1.5));
    for (int i = 0; i < 3; ++i) {
        // Three contact lines sit at 20%, 37% and 54% of the width. They run from 3 pixels below
        // the top down to a quarter of the card's height.
        const qreal x = r.left() + r.width() * (0.2 + 0.17 * i);
        p.drawLine(QPointF(x, r.top() + 3), QPointF(x, r.top() + r.height() * 0.25));
    }
}

void drawFolder(QPainter& p, const QColor& fill)
{
    p.setPen(QPen(fill.darker(170), 1.5));
    p.setBrush(fill.darker(115));
    p.drawRoundedRect(QRectF(3, 7, 12, 6), 1.5, 1.5);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(3, 10, 26, 17), 2, 2);
}

}  // namespace

QIcon listImage(int index)
{
    QPixmap pixmap = canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Only the drive and active-structure indices have their own drawing; every other index, the
    // plain structure folder included, falls to the yellow folder.
    switch (index) {
    case kDriveImage: drawCard(p, QRectF(7, 3, 18, 26), QColor(70, 130, 180)); break;
    case kActiveStructureImage:
        drawFolder(p, QColor(0, 181, 173));
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(10, 18), QPointF(14, 22), QPointF(22, 14)}));
        break;
    default: drawFolder(p, QColor(230, 190, 90)); break;
    }
    return QIcon(pixmap);
}

QIcon programIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128}) {
        QPixmap pixmap = canvas(size);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The drawing is scaled by size/32: halved at 16, doubled at 64, four times at 128.
        p.scale(size / 32.0, size / 32.0);
        drawCard(p, QRectF(6, 2, 20, 28), QColor(0, 181, 173));
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace corax::cardmate
