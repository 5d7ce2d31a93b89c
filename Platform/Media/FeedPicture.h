#pragma once

#include <QImage>
#include <QRectF>

namespace wick::platform {

// One movie picture on its way to the paired feed: a BGRA image (QImage::Format_RGB32 or
// Format_ARGB32, bytes B, G, R, A in memory) and the extent it covers. The extent is in the
// image's pixel coordinates and may be fractional or lie anywhere; the picture is what lies
// inside it, so encoders check the extent's size and render from its own origin.
struct FeedPicture {
    QImage image;
    QRectF extent;

    FeedPicture() = default;
    // The whole image, from (0, 0).
    explicit FeedPicture(QImage picture) : image(std::move(picture)), extent(QPointF(0, 0), image.size()) {}
    FeedPicture(QImage picture, QRectF rectangle) : image(std::move(picture)), extent(rectangle) {}

    // The extent's pixels as a WIDTH x HEIGHT opaque BGRA image (Format_RGB32), read from the extent's
    // origin; what lies outside the image is black. No copy when the extent is the whole image.
    QImage render(int width, int height) const;
};

} // namespace wick::platform
