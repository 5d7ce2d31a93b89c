#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace wick {

// The small symbols of the timeline strip, drawn by our own painter code in any colour and size
// (no artwork of another platform).
enum class TimelineSymbol {
    stack,           // a stack of two cards: the strip's heading
    stackFill,       // the same, filled: a collapsed deck
    plus,            // an insertion point
    plusCircle,      // the append tile
    chevronRight,    // a collapsed deck's disclosure
    chevronDown,     // an expanded deck's disclosure
    cloud,           // prepare a Google deck
    slide,           // a deck slide (two overlapping cards)
    photo,           // a still image
    film,            // a movie
    warning,         // a blocked placeholder
    arrowDownToLine, // the insertion label
};

namespace TimelineSymbols {

// Draws SYMBOL inside BOX (kept square, centred) in COLOR.
void draw(QPainter& painter, TimelineSymbol symbol, const QRectF& box, const QColor& color);

// The symbol as an icon of SIDE logical pixels, for buttons.
QIcon icon(TimelineSymbol symbol, const QColor& color, int side);

} // namespace TimelineSymbols

} // namespace wick
