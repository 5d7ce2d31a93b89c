#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace wick::icons {

// The symbols the operator window and its timeline strip show, drawn by our own small set of
// painter routines (no artwork of another platform) so that they scale to any size and screen
// density and take the colour of the control that shows them.
enum class Symbol {
    // The window's controls, drawn on a 24 x 24 grid.
    productMark,   // two stacked rectangles, the front one with a play triangle
    takeArrow,     // a filled circle holding a right arrow
    forwardEnd,    // a play triangle against a bar
    power,         // the power mark
    cloud,
    plus,
    display,       // a screen on a stand
    // The timeline strip's, drawn on a 16 x 16 grid with lighter strokes for their small sizes.
    stack,           // a stack of two cards: the strip's heading
    stackFill,       // the same, filled: a collapsed deck
    stripPlus,       // an insertion point
    plusCircle,      // the append tile
    chevronRight,    // a collapsed deck's disclosure
    chevronDown,     // an expanded deck's disclosure
    stripCloud,      // prepare a Google deck
    slide,           // a deck slide (two overlapping cards)
    photo,           // a still image
    film,            // a movie
    warning,         // a blocked placeholder
    arrowDownToLine, // the insertion label
    // A speaker crossed out: a movie played without sound. Drawn to the box itself.
    speakerSlash,
};

// Draws SYMBOL filling BOX (kept square and centred) in COLOUR.
void paint(QPainter& painter, const QRectF& box, Symbol symbol, const QColor& colour);
// SYMBOL as a pixmap of SIZE logical pixels at DEVICEPIXELRATIO.
QPixmap pixmap(Symbol symbol, int size, const QColor& colour, qreal devicePixelRatio = 1.0);
// SYMBOL as an icon with sharp pixmaps for the common control sizes; disabled controls show it
// dimmed.
QIcon icon(Symbol symbol, const QColor& colour);
// SYMBOL as an icon of one pixmap, SIDE logical pixels at the application's pixel ratio.
QIcon icon(Symbol symbol, const QColor& colour, int side);
// The application's own icon: the product mark on a dark rounded tile.
QIcon applicationIcon();

} // namespace wick::icons

namespace wick {

// The strip's code and its tests know the symbols by this name.
using TimelineSymbol = icons::Symbol;

} // namespace wick
