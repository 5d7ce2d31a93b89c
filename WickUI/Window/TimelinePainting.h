#pragma once

#include "WickUI/Window/Icons.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace wick {

// Drawing the strip's surfaces share: rounded grounds, the focus mark, and the column of a large
// symbol over two lines that the append tile and a folded deck show.
namespace TimelinePainting {

void fillRounded(QPainter& painter, const QRectF& area, qreal radius, const QColor& color);


struct Line {
    QString text;
    QFont font;
    QColor color;
};

// A symbol of large-title height over two lines, 12 pixels apart, centred vertically in AREA;
// left-aligned (lines elided to the width) or centred.
void drawSymbolColumn(QPainter& painter, const QRectF& area, icons::Symbol symbol, const QColor& symbolColor,
                      const Line& first, const Line& second, bool centred);

} // namespace TimelinePainting

} // namespace wick
