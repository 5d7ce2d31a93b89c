#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;
class QPaintDevice;

namespace wick::platform {

// Text laid into a rectangle the way slides expect: lines start at the rectangle's top edge,
// break at word boundaries (a word longer than the width breaks between characters), line
// spacing includes the font's leading, a line feed starts a new line, alignment is the text's
// natural one, and a line that would not fit wholly within the rectangle's height is not drawn,
// nor is any line after it. Nothing is truncated with an ellipsis or clipped half-way.
namespace TextDrawing {

struct Layout {
    int lines = 0;       // lines that fit and are drawn
    double height = 0;   // their total height
};

// Lays out without drawing; DEVICE supplies the resolution the font is measured at.
Layout measure(const QString& text, const QFont& font, const QRectF& rect, QPaintDevice* device);

// Draws TEXT into RECT with PAINTER in COLOUR.
Layout draw(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, const QRectF& rect);

} // namespace TextDrawing

} // namespace wick::platform
