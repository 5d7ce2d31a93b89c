#pragma once

#include <QColor>
#include <QPixmap>

class QPainter;

namespace wick {

// Our own drawing of a speaker with a slash through it: the mark of a movie played without sound.
namespace SpeakerSlashIcon {

// Draws the symbol into BOX in COLOUR.
void paint(QPainter& painter, const QRectF& box, const QColor& colour);

// The symbol SIDE logical pixels square, for labels, at DEVICEPIXELRATIO.
QPixmap pixmap(int side, const QColor& colour, qreal devicePixelRatio);

} // namespace SpeakerSlashIcon

} // namespace wick
