#include "WickUI/Window/Icons.h"

#include "WickUI/Window/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace wick::icons {

namespace {

// Every symbol is drawn on a 24 x 24 design grid and scaled to the box.
constexpr qreal kGrid = 24.0;

QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

QPainterPath triangle(QPointF a, QPointF b, QPointF c)
{
    QPainterPath path(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    return path;
}

void draw(QPainter& p, Symbol symbol, const QColor& colour)
{
    const QPen line(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
    case Symbol::productMark: {
        // The back rectangle as an outline, the front one filled with the play triangle cut out.
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedRect(7, 3, 15, 11, 2.5));
        QPainterPath front = roundedRect(2, 9, 16, 12, 2.5);
        front = front.subtracted(triangle({8, 12}, {8, 18}, {13, 15}));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(front);
        break;
    }
    case Symbol::takeArrow: {
        QPainterPath circle;
        circle.addEllipse(QPointF(12, 12), 10, 10);
        QPainterPath arrow;
        arrow.moveTo(6.5, 10.6);
        arrow.lineTo(12.5, 10.6);
        arrow.lineTo(12.5, 7);
        arrow.lineTo(18, 12);
        arrow.lineTo(12.5, 17);
        arrow.lineTo(12.5, 13.4);
        arrow.lineTo(6.5, 13.4);
        arrow.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(circle.subtracted(arrow));
        break;
    }
    case Symbol::forwardEnd:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(triangle({4, 4.5}, {4, 19.5}, {16, 12}));
        p.drawRoundedRect(QRectF(17, 4.5, 3, 15), 1, 1);
        break;
    case Symbol::power:
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4, 4.5, 16, 16), 120 * 16, 300 * 16);
        p.drawLine(QPointF(12, 2.5), QPointF(12, 11));
        break;
    case Symbol::cloud: {
        QPainterPath cloud;
        cloud.addEllipse(QRectF(3, 10, 9, 9));
        cloud.addEllipse(QRectF(7, 5, 10, 10));
        cloud.addEllipse(QRectF(12, 9, 9, 10));
        cloud.addRect(QRectF(7.5, 14, 9, 5));
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawPath(cloud.simplified());
        break;
    }
    case Symbol::plus:
        p.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 4), QPointF(12, 20));
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        break;
    case Symbol::display:
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedRect(2.5, 3.5, 19, 13, 2));
        p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
        p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
        break;
    case Symbol::speakerSlash: {
        QPainterPath speaker;
        speaker.moveTo(3, 9);
        speaker.lineTo(7, 9);
        speaker.lineTo(12, 4.5);
        speaker.lineTo(12, 19.5);
        speaker.lineTo(7, 15);
        speaker.lineTo(3, 15);
        speaker.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(speaker);
        p.setPen(line);
        p.drawLine(QPointF(3, 3), QPointF(21, 21));
        p.drawArc(QRectF(11, 7, 8, 10), -50 * 16, 100 * 16);
        break;
    }
    case Symbol::rectangleStack:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(roundedRect(3, 9, 18, 12, 2.5));
        p.drawRoundedRect(QRectF(5, 5.5, 14, 2), 1, 1);
        p.drawRoundedRect(QRectF(7, 2.5, 10, 2), 1, 1);
        break;
    case Symbol::arrowDownToLine:
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(12, 3), QPointF(12, 15));
        p.drawLine(QPointF(7, 10.5), QPointF(12, 15.5));
        p.drawLine(QPointF(17, 10.5), QPointF(12, 15.5));
        p.drawLine(QPointF(4, 20.5), QPointF(20, 20.5));
        break;
    case Symbol::film: {
        QPainterPath frame = roundedRect(3, 4, 18, 16, 2);
        for (int row = 0; row < 4; ++row) {
            const qreal y = 5.5 + row * 3.6;
            frame = frame.subtracted(roundedRect(4.5, y, 2, 2, 0.5));
            frame = frame.subtracted(roundedRect(17.5, y, 2, 2, 0.5));
        }
        frame = frame.subtracted(roundedRect(8, 6, 8, 12, 1));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(frame);
        break;
    }
    case Symbol::chevronRight:
        p.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({{9, 5}, {16, 12}, {9, 19}}));
        break;
    case Symbol::chevronDown:
        p.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({{5, 9}, {12, 16}, {19, 9}}));
        break;
    }
}

} // namespace

void paint(QPainter& painter, const QRectF& box, Symbol symbol, const QColor& colour)
{
    const qreal side = qMin(box.width(), box.height());
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / kGrid, side / kGrid);
    draw(painter, symbol, colour);
    painter.restore();
}

QPixmap pixmap(Symbol symbol, int size, const QColor& colour, qreal devicePixelRatio)
{
    const int pixels = qCeil(size * devicePixelRatio);
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    result.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&result);
    paint(painter, QRectF(0, 0, size, size), symbol, colour);
    return result;
}

QIcon icon(Symbol symbol, const QColor& colour)
{
    QIcon result;
    QColor dimmed = colour;
    dimmed.setAlphaF(colour.alphaF() * 0.35f);
    for (const int size : {12, 14, 16, 20, 24, 32, 48}) {
        for (const qreal ratio : {1.0, 2.0}) {
            result.addPixmap(pixmap(symbol, size, colour, ratio), QIcon::Normal);
            result.addPixmap(pixmap(symbol, size, dimmed, ratio), QIcon::Disabled);
        }
    }
    return result;
}

QIcon applicationIcon()
{
    QIcon result;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        QPixmap tile(size, size);
        tile.fill(Qt::transparent);
        QPainter painter(&tile);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1c, 0x1c, 0x1e));
        painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
        const qreal inset = size * 0.18;
        paint(painter, QRectF(inset, inset, size - 2 * inset, size - 2 * inset), Symbol::productMark,
              theme::orange());
        painter.end();
        result.addPixmap(tile);
    }
    return result;
}

} // namespace wick::icons
