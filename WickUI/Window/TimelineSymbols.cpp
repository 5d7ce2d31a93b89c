/*
 * Draws a fixed set of line-art symbols on a 16 by 16 grid, scaled to the box's shorter side and
 * centred in it. draw sets up the transform and a round-capped pen, then picks the strokes for the
 * symbol in a switch. card draws a rounded rectangle and can fill it. icon renders one symbol into
 * a transparent pixmap at the screen's pixel ratio.
 */
#include "WickUI/Window/TimelineSymbols.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace wick::TimelineSymbols {

namespace {

// Coordinates below are on a 16 x 16 grid, scaled to the box.
void card(QPainter& p, const QRectF& r, bool filled, const QColor& color)
{
    if (filled)
        p.setBrush(color);
    p.drawRoundedRect(r, 1.5, 1.5);
    // The brush is reset after each card, so later strokes in the same symbol stay outlines even
    // after a filled card.
    p.setBrush(Qt::NoBrush);
}

} // namespace

void draw(QPainter& painter, TimelineSymbol symbol, const QRectF& box, const QColor& color)
{
    const qreal side = std::min(box.width(), box.height());
    // Returning before save keeps the painter's save and restore calls balanced for an empty box.
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Translating first and then scaling maps grid (0,0) to the square's corner. For a 40 by 24
    // box, side is 24, the origin moves to (8,0) and the scale is 1.5, so grid (16,16) lands at
    // (32,24).
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / 16.0, side / 16.0);
    // The pen width is in grid units, so it grows with the box; at side 32 a width of 1.5 becomes
    // 3 pixels.
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
    case TimelineSymbol::stack:
    case TimelineSymbol::stackFill: {
        const bool filled = symbol == TimelineSymbol::stackFill;
        painter.drawLine(QPointF(4, 2.5), QPointF(12, 2.5));
        painter.drawLine(QPointF(3, 4.75), QPointF(13, 4.75));
        card(painter, QRectF(1.75, 7, 12.5, 7.5), filled, color);
        break;
    }
    case TimelineSymbol::plus:
        pen.setWidthF(2.2);
        // The pen is a copy, so the wider width takes effect only once it is set on the painter
        // again.
        painter.setPen(pen);
        painter.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
        painter.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
        break;
    case TimelineSymbol::plusCircle:
        painter.drawEllipse(QPointF(8, 8), 6.5, 6.5);
        painter.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
        painter.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
        break;
    case TimelineSymbol::chevronRight:
        painter.drawPolyline(QPolygonF({QPointF(6, 3), QPointF(11, 8), QPointF(6, 13)}));
        break;
    case TimelineSymbol::chevronDown:
        painter.drawPolyline(QPolygonF({QPointF(3, 6), QPointF(8, 11), QPointF(13, 6)}));
        break;
    case TimelineSymbol::cloud: {
        QPainterPath path;
        path.moveTo(4.5, 12.5);
        // Arc angles are in degrees counterclockwise from three o'clock, and a negative span runs
        // clockwise. The three arcs trace the cloud's top edge, and closeSubpath draws the
        // straight base.
        path.arcTo(QRectF(1, 6.5, 6, 6), 270, -180);
        path.arcTo(QRectF(4, 3, 7.5, 7.5), 160, -150);
        path.arcTo(QRectF(9.5, 6.5, 5.5, 6), 90, -180);
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case TimelineSymbol::slide:
        card(painter, QRectF(4.5, 2, 10, 7.5), false, color);
        // The back card is drawn first as an outline, and the filled front card drawn after it
        // covers the overlap.
        card(painter, QRectF(1.5, 5.5, 10, 7.5), true, color);
        break;
    case TimelineSymbol::photo:
        card(painter, QRectF(1.5, 3, 13, 10), false, color);
        painter.drawPolyline(QPolygonF({QPointF(2.5, 12), QPointF(6.5, 7.5), QPointF(9, 10), QPointF(10.5, 8.5),
                                        QPointF(13.5, 12)}));
        // The brush fills only the sun dot; restore clears it afterwards.
        painter.setBrush(color);
        painter.drawEllipse(QPointF(11, 5.75), 1, 1);
        break;
    case TimelineSymbol::film:
        card(painter, QRectF(1.5, 2.5, 13, 11), false, color);
        painter.drawLine(QPointF(4.5, 2.5), QPointF(4.5, 13.5));
        painter.drawLine(QPointF(11.5, 2.5), QPointF(11.5, 13.5));
        painter.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        break;
    case TimelineSymbol::warning:
        painter.drawPolygon(QPolygonF({QPointF(8, 1.75), QPointF(14.75, 14), QPointF(1.25, 14)}));
        painter.drawLine(QPointF(8, 6), QPointF(8, 9.5));
        // With round caps, a single point appears as a dot as wide as the pen.
        painter.drawPoint(QPointF(8, 12));
        break;
    case TimelineSymbol::arrowDownToLine:
        painter.drawLine(QPointF(8, 1.5), QPointF(8, 10.5));
        painter.drawPolyline(QPolygonF({QPointF(4.5, 7), QPointF(8, 10.5), QPointF(11.5, 7)}));
        painter.drawLine(QPointF(2.5, 14), QPointF(13.5, 14));
        break;
    }
    painter.restore();
}

QIcon icon(TimelineSymbol symbol, const QColor& color, int side)
{
    // With no application object, the ratio falls back to 1.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // The pixmap is sized in device pixels but tagged with the ratio, so at side 16 and ratio 2 it
    // holds 32 by 32 pixels and is laid out as 16 by 16.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new QPixmap's contents are undefined, so it is cleared to transparent before drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(painter, symbol, QRectF(0, 0, side, side), color);
    // The painter must be ended before the pixmap is handed to QIcon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace wick::TimelineSymbols
