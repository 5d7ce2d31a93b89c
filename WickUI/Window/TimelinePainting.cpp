/*
 * Holds two drawing helpers for the strip. fillRounded fills an antialiased rounded rectangle, and
 * saves and restores the painter so its render hint does not carry over to the caller.
 * drawSymbolColumn stacks a large-title-sized symbol over two text lines and centres the whole
 * stack vertically in the area.
 */
#include "WickUI/Window/TimelinePainting.h"

#include "WickUI/Window/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace wick::TimelinePainting {

namespace {

constexpr qreal kColumnSpacing = 12;

} // namespace

void fillRounded(QPainter& painter, const QRectF& area, qreal radius, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path, color);
    painter.restore();
}

void drawSymbolColumn(QPainter& painter, const QRectF& area, icons::Symbol symbol, const QColor& symbolColor,
                      const Line& first, const Line& second, bool centred)
{
    const int side = QFontMetrics(theme::font(theme::TextStyle::largeTitle)).height();
    const QFontMetrics firstMetrics(first.font);
    const QFontMetrics secondMetrics(second.font);
    // Column height is symbol, gap, first line, gap, second line. For example, with a side of 34
    // and line heights of 17 and 13, it is 34+12+17+12+13 = 88. In an area 200 high at top 0, that
    // gives y = (200-88)/2 = 56.
    const qreal column = side + kColumnSpacing + firstMetrics.height() + kColumnSpacing + secondMetrics.height();
    qreal y = area.top() + (area.height() - column) / 2;
    const qreal symbolLeft = centred ? area.center().x() - side / 2.0 : area.left();
    icons::paint(painter, QRectF(symbolLeft, y, side, side), symbol, symbolColor);
    y += side + kColumnSpacing;
    const Qt::Alignment alignment = (centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
    for (const Line* line : {&first, &second}) {
        const QFontMetrics metrics(line->font);
        // The painter is not saved here, so it keeps the second line's font and pen after the
        // call.
        painter.setFont(line->font);
        painter.setPen(line->color);
        // Text is elided at the right to the area's width, so a long line ends in an ellipsis
        // instead of running past the area.
        painter.drawText(QRectF(area.left(), y, area.width(), metrics.height()), alignment,
                         metrics.elidedText(line->text, Qt::ElideRight, int(area.width())));
        y += metrics.height() + kColumnSpacing;
    }
}

} // namespace wick::TimelinePainting
