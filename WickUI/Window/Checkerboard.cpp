/*
 * Paints a grey checker pattern, either as a widget of its own or into any painter through the
 * static paint, which the widget's paintEvent calls with its whole rectangle. Only the squares
 * that meet the painter's current clip are filled.
 */
#include "WickUI/Window/Checkerboard.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace wick {

QColor Checkerboard::evenSquare()
{
    return QColor::fromRgbF(0.16f, 0.16f, 0.16f);
}

QColor Checkerboard::oddSquare()
{
    return QColor::fromRgbF(0.2f, 0.2f, 0.2f);
}

void Checkerboard::paint(QPainter& painter, const QRectF& area)
{
    if (area.isEmpty())
        return;
    painter.save();
    // Intersecting with the caller's clip cuts off the overhanging last row and column at AREA's
    // edge, and restore at the end hands the painter back with the clip it came in with.
    painter.setClipRect(area, Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    // Only the squares that meet what is being repainted: a monitor repaints often, over a
    // small part of itself.
    QRectF exposed = area;
    if (painter.hasClipping())
        exposed = exposed.intersected(painter.clipBoundingRect());
    const int rows = int(std::floor(area.height() / kSquare));
    const int columns = int(std::floor(area.width() / kSquare));
    const int firstRow = std::max(0, int(std::floor((exposed.top() - area.top()) / kSquare)));
    // The bounds are inclusive. With AREA 100 wide, columns is floor(100 / 18) = 5 and squares 0
    // to 5 are filled; the sixth spans 90 to 108 and is clipped at 100.
    const int lastRow = std::min(rows, int(std::floor((exposed.bottom() - area.top()) / kSquare)));
    const int firstColumn = std::max(0, int(std::floor((exposed.left() - area.left()) / kSquare)));
    const int lastColumn = std::min(columns, int(std::floor((exposed.right() - area.left()) / kSquare)));
    const QColor even = evenSquare();
    const QColor odd = oddSquare();
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const QRectF square(area.left() + kSquare * column, area.top() + kSquare * row, kSquare, kSquare);
            painter.fillRect(square, (row + column) % 2 == 0 ? even : odd);
        }
    }
    painter.restore();
}

Checkerboard::Checkerboard(QWidget* parent) : QWidget(parent)
{
    // paintEvent covers the whole rectangle itself, so Qt is told not to fill a background first.
    setAttribute(Qt::WA_NoSystemBackground);
}

void Checkerboard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect());
}

} // namespace wick
