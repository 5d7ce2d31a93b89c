/*
 * Draws a speaker-with-slash symbol with QPainter, either into any box or into a new transparent
 * pixmap. paint places every point as a fraction of the box, so one drawing scales to any size and
 * shape. pixmap sizes its backing store in device pixels and paints at logical size, so the symbol
 * stays sharp on dense screens.
 */
#include "WickUI/Window/SpeakerSlashIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace wick::SpeakerSlashIcon {

void paint(QPainter& painter, const QRectF& box, const QColor& colour)
{
    // Saved so that the antialiasing, pen and brush set below do not leak into the caller's
    // painter; the restore at the end pairs with it.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = box.width();
    const qreal h = box.height();
    // Maps fractions of the box to points: at(0.5, 0.5) is the box's centre.
    auto at = [&](qreal x, qreal y) { return QPointF(box.left() + x * w, box.top() + y * h); };
    // The speaker: a small box and its cone.
    QPainterPath speaker;
    speaker.moveTo(at(0.08, 0.36));
    speaker.lineTo(at(0.28, 0.36));
    speaker.lineTo(at(0.55, 0.12));
    speaker.lineTo(at(0.55, 0.88));
    speaker.lineTo(at(0.28, 0.64));
    speaker.lineTo(at(0.08, 0.64));
    speaker.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(speaker);
    // The slash, from top left to bottom right, across the cone.
    QPen pen(colour, std::max<qreal>(1.0, w * 0.1), Qt::SolidLine, Qt::RoundCap);
    // The stroke is a tenth of the width but never under one pixel, so a 6-pixel box still gets a
    // 1-pixel slash.
    painter.setPen(pen);
    painter.drawLine(at(0.12, 0.08), at(0.92, 0.92));
    painter.restore();
}

QPixmap pixmap(int side, const QColor& colour, qreal devicePixelRatio)
{
    // The backing store is in device pixels: side 16 at ratio 2 gives 32 × 32, and setting the
    // ratio lets the painting below use 16 logical units.
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // Filled first so that only the symbol is opaque.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, QRectF(0, 0, side, side), colour);
    return pixmap;
}

} // namespace wick::SpeakerSlashIcon
