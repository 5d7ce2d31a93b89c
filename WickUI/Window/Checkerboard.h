#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace wick {

// The pattern behind a monitor's picture, so that what the output leaves transparent reads as
// transparent: 18-pixel squares, grey 0.16 where row + column is even and 0.2 where it is odd,
// counted from the area's top-left corner. The last row and column may reach past the area's
// edge; what lies outside is cut off.
class Checkerboard : public QWidget {
public:
    static constexpr qreal kSquare = 18;
    static QColor evenSquare();
    static QColor oddSquare();

    // Fills AREA with the pattern, its first square at AREA's top-left corner.
    static void paint(QPainter& painter, const QRectF& area);

    explicit Checkerboard(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace wick
