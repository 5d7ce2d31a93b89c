#pragma once

#include <QColor>
#include <QPixmap>

namespace wick {

// The cloud drawn beside the Google sheet's title: an outline of three lobes over a flat base,
// HEIGHT logical pixels high, at the given device pixel ratio. Drawn, so that it looks the same
// on every desktop, whatever icon theme is installed.
QPixmap cloudSymbol(int height, QColor colour, qreal devicePixelRatio);

} // namespace wick
