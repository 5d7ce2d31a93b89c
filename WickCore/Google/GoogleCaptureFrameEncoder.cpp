#include "WickCore/Google/GoogleCaptureFrameEncoder.h"

#include "Platform/Imaging/PngWriter.h"

#include <algorithm>
#include <cmath>

namespace wick {

namespace {

bool isBgra(const QImage& image)
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "captured pictures are read as B, G, R, A bytes");
    const QImage::Format format = image.format();
    return !image.isNull() && (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                               format == QImage::Format_ARGB32_Premultiplied);
}

// The pixel bytes B, G, R, A at ROW, COLUMN.
const uchar* pixelAt(const QImage& image, int row, int column)
{
    return image.constBits() + qsizetype(row) * image.bytesPerLine() + qsizetype(column) * 4;
}

// Calls VISIT(row, column) for every grid point, row by row, until it returns true.
template <typename Visit>
bool anyGridPoint(const QImage& image, Visit visit)
{
    const qint64 height = image.height();
    const qint64 width = image.width();
    for (int k = 0; k < GoogleCaptureFrameEncoder::gridSize; ++k) {
        const int row = int(std::min(height * k / GoogleCaptureFrameEncoder::gridSize, height - 1));
        for (int l = 0; l < GoogleCaptureFrameEncoder::gridSize; ++l) {
            const int column = int(std::min(width * l / GoogleCaptureFrameEncoder::gridSize, width - 1));
            if (visit(row, column))
                return true;
        }
    }
    return false;
}

} // namespace

bool GoogleCaptureFrameEncoder::hasVisiblePixels(const QImage& image)
{
    if (!isBgra(image))
        return false;
    if (anyGridPoint(image, [&](int row, int column) { return pixelAt(image, row, column)[3] != 0; }))
        return true;
    for (int row = 0; row < image.height(); ++row) {
        const uchar* line = pixelAt(image, row, 0);
        for (int column = 0; column < image.width(); ++column)
            if (line[column * 4 + 3] != 0)
                return true;
    }
    return false;
}

QString GoogleCaptureFrameEncoder::describe(const QImage& image)
{
    if (!isBgra(image))
        return QStringLiteral("Unsupported raw frame format");
    int visible = 0;
    int colour = 0;
    anyGridPoint(image, [&](int row, int column) {
        const uchar* pixel = pixelAt(image, row, column);
        visible += pixel[3] != 0;
        colour += pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0;
        return false;
    });
    const int samples = gridSize * gridSize;
    return QStringLiteral("Raw frame %1 \u00d7 %2 \u00b7 visible samples %3/%5 \u00b7 color samples %4/%5")
        .arg(image.width())
        .arg(image.height())
        .arg(visible)
        .arg(colour)
        .arg(samples);
}

QRect GoogleCaptureFrameEncoder::cropRectangle(QSize size, const GoogleCaptureCrop& crop)
{
    const double w = size.width();
    const double h = size.height();
    // As a lower-left-origin rectangle, widened outwards to whole pixels.
    const double x = crop.left * w;
    const double y = crop.bottom * h;
    const double width = (1 - crop.left - crop.right) * w;
    const double height = (1 - crop.top - crop.bottom) * h;
    const double minX = std::floor(x);
    const double maxX = std::ceil(x + width);
    const double minY = std::floor(y);
    const double maxY = std::ceil(y + height);
    // Flipped to rows counted from the top, and kept inside the picture.
    const int left = int(std::clamp(minX, 0.0, w));
    const int right = int(std::clamp(maxX, 0.0, w));
    const int top = int(std::clamp(h - maxY, 0.0, h));
    const int bottom = int(std::clamp(h - minY, 0.0, h));
    return QRect(left, top, right - left, bottom - top);
}

std::optional<QByteArray> GoogleCaptureFrameEncoder::encode(const QImage& image, const GoogleCaptureCrop& crop) const
{
    if (!crop.valid() || !hasVisiblePixels(image))
        return std::nullopt;
    const QRect kept = cropRectangle(image.size(), crop);
    if (kept.isEmpty())
        return std::nullopt;
    // The kept part is read where it lies, rows a stride apart: a copy of it would cost a fresh
    // buffer of most of the picture's size at every frame. IMAGE outlives the view.
    if (kept == image.rect())
        return png(image);
    const QImage part(image.constScanLine(kept.top()) + qsizetype(kept.left()) * 4, kept.width(), kept.height(),
                      image.bytesPerLine(), image.format());
    return png(part);
}

std::optional<QByteArray> GoogleCaptureFrameEncoder::png(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    // Up to 15 frames a second: the fastest deflate, on the capture queue alone while the frame is
    // cheap to write (the band pool's wake-ups and row copies would cost more processor time).
    std::optional<QByteArray> bytes = platform::PngWriter::encode(image, platform::PngWriter::Alpha::DropWhenOpaque,
                                                                  platform::PngWriter::Effort::Live,
                                                                  platform::PngWriter::Threads::CallerWhileCheap);
    if (!bytes || bytes->size() > maxPngBytes)
        return std::nullopt;
    return bytes;
}

} // namespace wick
