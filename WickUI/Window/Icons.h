#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace wick::icons {

// The symbols the operator window shows, drawn by our own small set of painter routines so that
// they scale to any size and screen density and take the colour of the control that shows them.
enum class Symbol {
    productMark,   // two stacked rectangles, the front one with a play triangle
    takeArrow,     // a filled circle holding a right arrow
    forwardEnd,    // a play triangle against a bar
    power,         // the power mark
    cloud,
    plus,
    display,       // a screen on a stand
    speakerSlash,  // a speaker crossed out
    rectangleStack,
    arrowDownToLine,
    film,
    chevronRight,
    chevronDown,
};

// Draws SYMBOL filling BOX (kept square and centred) in COLOUR.
void paint(QPainter& painter, const QRectF& box, Symbol symbol, const QColor& colour);
// SYMBOL as a pixmap of SIZE logical pixels at DEVICEPIXELRATIO.
QPixmap pixmap(Symbol symbol, int size, const QColor& colour, qreal devicePixelRatio = 1.0);
// SYMBOL as an icon with sharp pixmaps for the common control sizes; disabled controls show it
// dimmed.
QIcon icon(Symbol symbol, const QColor& colour);
// The application's own icon: the product mark on a dark rounded tile.
QIcon applicationIcon();

} // namespace wick::icons
