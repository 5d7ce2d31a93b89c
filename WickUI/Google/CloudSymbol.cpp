/*
 * Draws a cloud outline into a transparent pixmap. The shape is the union of a rounded rectangle
 * and three circles in a 29 by 20 design box, which is scaled to the requested size and stroked
 * with a round-capped pen, unfilled.
 */
#include "WickUI/Google/CloudSymbol.h"

#include <QPainter>
#include <QPainterPath>

namespace wick {

QPixmap cloudSymbol(int height, QColor colour, qreal devicePixelRatio)
{
    // The width keeps the design box's proportion: for height 20, 1.45 × 20 gives 29.
    const int width = qRound(height * 1.45);
    // The backing store is sized in device pixels while painting uses logical ones, so at ratio 2
    // and height 20 the pixmap is 58 x 40.
    QPixmap pixmap(qRound(width * devicePixelRatio), qRound(height * devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);


    // The cloud in a 29 x 20 box: two small lobes and a large one over a rounded base, as one
    // outline.
    const auto shape = [](auto add) {
        QPainterPath path;
        add(path);
        return path;
    };
    const QPainterPath cloud =
        shape([](QPainterPath& p) { p.addRoundedRect(QRectF(2, 10, 25, 8), 4, 4); })
            .united(shape([](QPainterPath& p) { p.addEllipse(QRectF(3, 7, 9, 9)); }))
            .united(shape([](QPainterPath& p) { p.addEllipse(QRectF(8, 2, 13, 13)); }))
            .united(shape([](QPainterPath& p) { p.addEllipse(QRectF(16, 6, 10, 10)); }));

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // This stretches the 29 x 20 box over the logical size, so the 1.8 pen width scales with it.
    painter.scale(width / 29.0, height / 20.0);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cloud);
    return pixmap;
}

} // namespace wick
