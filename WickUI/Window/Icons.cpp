/*
 * Draws the symbols with QPainter paths on design grids. paint fits the box to a centred square
 * and scales the painter so grid units fill it. It then dispatches to the window routine or the
 * strip routine, or to the speaker routine, which works in the box's own coordinates. pixmap
 * renders paint into a transparent pixmap at a device pixel ratio, and both icon overloads build
 * QIcons from such pixmaps. applicationIcon draws the product mark on a dark rounded tile.
 */
#include "WickUI/Window/Icons.h"

#include "WickUI/Window/Theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace wick::icons {

namespace {

// The window's symbols are drawn on a 24 x 24 design grid, the strip's on a 16 x 16 one, each
// scaled to the box.
constexpr qreal kWindowGrid = 24.0;
constexpr qreal kStripGrid = 16.0;

bool onStripGrid(Symbol symbol)
{
    // This relies on the enum's order: every symbol declared from stack to arrowDownToLine counts
    // as a strip symbol. A new strip symbol must be declared inside that range, and speakerSlash
    // after it stays out.
    return symbol >= Symbol::stack && symbol <= Symbol::arrowDownToLine;
}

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

// A card of the strip's symbols, outlined or filled.
void card(QPainter& p, const QRectF& r, bool filled, const QColor& color)
{
    if (filled)
        p.setBrush(color);
    p.drawRoundedRect(r, 1.5, 1.5);
    // The brush is reset so that the caller's later strokes are not filled.
    p.setBrush(Qt::NoBrush);
}

void drawWindowSymbol(QPainter& p, Symbol symbol, const QColor& colour)
{
    // Window strokes are 2 grid units wide, which is 2 pixels in a 24-pixel box.
    const QPen line(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
    case Symbol::productMark: {
        // The back rectangle as an outline, the front one filled with the play triangle cut out.
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawPath(roundedRect(7, 3, 15, 11, 2.5));
        QPainterPath front = roundedRect(2, 9, 16, 12, 2.5);
        // The triangle is subtracted as a hole, so whatever lies behind the symbol shows through
        // it instead of a second colour.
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
        // The arrow is cut out of the disc rather than drawn on it, so it shows the background.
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
        // drawArc takes sixteenths of a degree, counterclockwise from three o'clock. Starting at
        // 120° and sweeping 300° ends at 60°, leaving the gap at the top where the vertical line
        // goes.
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
        // The plus uses a heavier 2.4-unit stroke than the window's other symbols.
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
    // paint sends strip symbols and speakerSlash to other routines, so this default draws nothing.
    default:
        break;
    }
}

void drawStripSymbol(QPainter& painter, Symbol symbol, const QColor& color)
{
    // At 1.5 grid units this is lighter than the window's 2 and is 1.5 pixels in a 16-pixel box.
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
    case Symbol::stack:
    case Symbol::stackFill: {
        const bool filled = symbol == Symbol::stackFill;
        painter.drawLine(QPointF(4, 2.5), QPointF(12, 2.5));
        painter.drawLine(QPointF(3, 4.75), QPointF(13, 4.75));
        card(painter, QRectF(1.75, 7, 12.5, 7.5), filled, color);
        break;
    }
    case Symbol::stripPlus:
        // pen is a local copy, so widening it only takes effect after setPen again.
        pen.setWidthF(2.2);
        painter.setPen(pen);
        painter.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
        painter.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
        break;
    case Symbol::plusCircle:
        painter.drawEllipse(QPointF(8, 8), 6.5, 6.5);
        painter.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
        painter.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
        break;
    case Symbol::chevronRight:
        painter.drawPolyline(QPolygonF({QPointF(6, 3), QPointF(11, 8), QPointF(6, 13)}));
        break;
    case Symbol::chevronDown:
        painter.drawPolyline(QPolygonF({QPointF(3, 6), QPointF(8, 11), QPointF(13, 6)}));
        break;
    case Symbol::stripCloud: {
        QPainterPath path;
        path.moveTo(4.5, 12.5);
        // Negative spans sweep clockwise, so the three arcs trace the left, top and right lobes in
        // turn. closeSubpath then draws the flat base back to the start.
        path.arcTo(QRectF(1, 6.5, 6, 6), 270, -180);
        path.arcTo(QRectF(4, 3, 7.5, 7.5), 160, -150);
        path.arcTo(QRectF(9.5, 6.5, 5.5, 6), 90, -180);
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case Symbol::slide:
        card(painter, QRectF(4.5, 2, 10, 7.5), false, color);
        // The filled front card is drawn after the outlined back one, so it covers their overlap.
        card(painter, QRectF(1.5, 5.5, 10, 7.5), true, color);
        break;
    case Symbol::photo:
        card(painter, QRectF(1.5, 3, 13, 10), false, color);
        painter.drawPolyline(QPolygonF({QPointF(2.5, 12), QPointF(6.5, 7.5), QPointF(9, 10), QPointF(10.5, 8.5),
                                        QPointF(13.5, 12)}));
        // The brush fills the sun dot, and the pen still outlines it.
        painter.setBrush(color);
        painter.drawEllipse(QPointF(11, 5.75), 1, 1);
        break;
    case Symbol::film:
        card(painter, QRectF(1.5, 2.5, 13, 11), false, color);
        painter.drawLine(QPointF(4.5, 2.5), QPointF(4.5, 13.5));
        painter.drawLine(QPointF(11.5, 2.5), QPointF(11.5, 13.5));
        painter.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        break;
    case Symbol::warning:
        painter.drawPolygon(QPolygonF({QPointF(8, 1.75), QPointF(14.75, 14), QPointF(1.25, 14)}));
        painter.drawLine(QPointF(8, 6), QPointF(8, 9.5));
        // With the 1.5-unit round-cap pen, the point shows as a round dot.
        painter.drawPoint(QPointF(8, 12));
        break;
    case Symbol::arrowDownToLine:
        painter.drawLine(QPointF(8, 1.5), QPointF(8, 10.5));
        painter.drawPolyline(QPolygonF({QPointF(4.5, 7), QPointF(8, 10.5), QPointF(11.5, 7)}));
        painter.drawLine(QPointF(2.5, 14), QPointF(13.5, 14));
        break;
    default:
        break;
    }
}

// Drawn in the box's own coordinates, its stroke never thinner than one pixel.
void drawSpeakerSlash(QPainter& painter, const QRectF& box, const QColor& colour)
{
    const qreal w = box.width();
    const qreal h = box.height();
    // at maps fractions of the box to points, so the speaker scales with the box instead of a
    // grid.
    auto at = [&](qreal x, qreal y) { return QPointF(box.left() + x * w, box.top() + y * h); };
    // The speaker: a small box and its cone.
    QPainterPath speaker;
    speaker.moveTo(at(0.08, 0.36));
    speaker.lineTo(at(0.28, 0.36));
    speaker.lineTo(at(0.55, 0.12));
    speaker.lineTo(at(0.55, 0.88));
    speaker.lineTo(at(0.28, 0.64));
    speaker.lineTo(at(0.08, 0.64));
    speaker.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(speaker);
    // The slash, from top left to bottom right, across the cone.
    QPen pen(colour, std::max<qreal>(1.0, w * 0.1), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(at(0.12, 0.08), at(0.92, 0.92));
}

} // namespace

void paint(QPainter& painter, const QRectF& box, Symbol symbol, const QColor& colour)
{
    // side is the shorter edge, and a box with no positive width or height draws nothing.
    const qreal side = qMin(box.width(), box.height());
    if (side <= 0)
        return;
    // save and restore keep the translation, scale, pen and brush from leaking into the caller's
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The square is centred in the box: for a 40 x 24 box, side is 24 and the square starts 8
    // units in from the left.
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    if (symbol == Symbol::speakerSlash) {
        drawSpeakerSlash(painter, square, colour);
    } else {
        const qreal grid = onStripGrid(symbol) ? kStripGrid : kWindowGrid;
        painter.translate(square.topLeft());
        // A strip symbol in a 24-unit box scales by 24/16 = 1.5, so its 1.5-unit stroke comes out
        // 2.25 units wide.
        painter.scale(side / grid, side / grid);
        if (onStripGrid(symbol))
            drawStripSymbol(painter, symbol, colour);
        else
            drawWindowSymbol(painter, symbol, colour);
    }
    painter.restore();
}

QPixmap pixmap(Symbol symbol, int size, const QColor& colour, qreal devicePixelRatio)
{
    // The backing store holds size times ratio device pixels, for example 32 x 32 for 16 at 2.0.
    // Setting the ratio lets paint work in logical coordinates.
    QPixmap result(QSize(size, size) * devicePixelRatio);
    result.fill(Qt::transparent);
    result.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&result);
    paint(painter, QRectF(0, 0, size, size), symbol, colour);
    painter.end();
    return result;
}

QIcon icon(Symbol symbol, const QColor& colour)
{
    QIcon result;
    QColor dimmed = colour;
    // The disabled copy keeps the colour at 35% of its alpha, so an opaque colour becomes 0.35.
    dimmed.setAlphaF(colour.alphaF() * 0.35f);
    // Seven sizes at two ratios give 14 Normal and 14 Disabled pixmaps, so QIcon can pick an exact
    // size instead of scaling one.
    for (const int size : {12, 14, 16, 20, 24, 32, 48}) {
        for (const qreal ratio : {1.0, 2.0}) {
            result.addPixmap(pixmap(symbol, size, colour, ratio), QIcon::Normal);
            result.addPixmap(pixmap(symbol, size, dimmed, ratio), QIcon::Disabled);
        }
    }
    return result;
}

QIcon icon(Symbol symbol, const QColor& colour, int side)
{
    // Without a QGuiApplication the ratio falls back to 1.0.
    return QIcon(pixmap(symbol, side, colour, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0));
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
        // The corner radius is 22% of the tile, about 56 at 256 pixels.
        painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
        // The mark is inset 18% on each side: at 256 pixels the inset is 46.08 and the mark's box
        // is 163.84 wide.
        const qreal inset = size * 0.18;
        paint(painter, QRectF(inset, inset, size - 2 * inset, size - 2 * inset), Symbol::productMark,
              theme::orange());
        painter.end();
        result.addPixmap(tile);
    }
    return result;
}

} // namespace wick::icons
