/*
 * Gives the FeedPicture's extent as an opaque WIDTH x HEIGHT image: the image itself, or a format
 * conversion of it, when the extent is the whole image.
 */
#include "Platform/Media/FeedPicture.h"

#include <QPainter>

namespace wick::platform {

QImage FeedPicture::render(int width, int height) const
{
    const bool whole = extent.topLeft() == QPointF(0, 0) && image.size() == QSize(width, height);
    if (whole && image.format() == QImage::Format_RGB32)
        return image;
    if (whole && image.format() == QImage::Format_ARGB32)
        return image.convertToFormat(QImage::Format_RGB32);
    QImage target(width, height, QImage::Format_RGB32);
    if (target.isNull())
        return target;
    target.fill(Qt::black);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawing at the negated origin puts the extent's corner at (0, 0), and the black fill stays
    // where the image does not reach.
    painter.drawImage(-extent.topLeft(), image);
    painter.end();
    return target;
}

} // namespace wick::platform
