#include "Platform/Imaging/Image.h"

#include "Platform/Imaging/HeifImage.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <cmath>
#include <cstring>

namespace wick::platform::Image {

namespace {

// A reader over the caller's bytes without copying them; the buffer must outlive the reader.
struct Reader {
    explicit Reader(QByteArrayView bytes)
        : data(QByteArray::fromRawData(bytes.data(), bytes.size()))
        , buffer(&data)
    {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setDecideFormatFromContent(true);
    }
    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
};

QImage toSrgbArgb32(QImage image)
{
    const QColorSpace space = image.colorSpace();
    // Untagged pictures are taken to be sRGB already.
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Only the pixels go on: no text chunks, resolution or colour tag of the source survive
    // (every normalised picture is sRGB, and untagged PNGs stay alike and small).
    QImage pixels(image.size(), QImage::Format_ARGB32);
    if (pixels.isNull())
        return pixels;
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        memcpy(pixels.scanLine(y), image.constScanLine(y), size_t(rowBytes));
    return pixels;
}

std::optional<QImage> scaledTo(QImage image, QSize target)
{
    if (image.isNull())
        return std::nullopt;
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

std::optional<QSize> storedSize(QByteArrayView bytes)
{
    if (HeifImage::looksLikeHeif(bytes))
        return HeifImage::storedSize(bytes);
    Reader r(bytes);
    if (!r.reader.canRead())
        return std::nullopt;
    const QSize size = r.reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    return size;
}

QSize fitted(QSize size, int maxLongerSide)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxLongerSide || longer <= 0)
        return size;
    const double scale = double(maxLongerSide) / double(longer);
    auto side = [&](int value) {
        if (value == longer)
            return maxLongerSide;
        return std::max(1, int(std::lround(double(value) * scale)));
    };
    return QSize(side(size.width()), side(size.height()));
}

std::optional<QImage> decodeUpright(QByteArrayView bytes, int maxLongerSide, int allocationLimitMB)
{
    if (HeifImage::looksLikeHeif(bytes)) {
        std::optional<QImage> image = HeifImage::decodeUpright(bytes);
        if (!image)
            return std::nullopt;
        return fittedUpright(std::move(*image), maxLongerSide);
    }

    Reader r(bytes);
    r.reader.setAllocationLimit(allocationLimitMB);
    r.reader.setAutoTransform(true);
    const QSize stored = r.reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return std::nullopt;
    // The scaled size applies to the picture as stored; the orientation turns it afterwards, and
    // a quarter turn keeps the longer side.
    const QSize target = fitted(stored, maxLongerSide);
    if (target != stored && r.reader.supportsOption(QImageIOHandler::ScaledSize))
        r.reader.setScaledSize(target);
    QImage image;
    if (!r.reader.read(&image) || image.isNull())
        return std::nullopt;
    const bool quarterTurn = r.reader.transformation() & QImageIOHandler::TransformationRotate90;
    auto scaled = scaledTo(std::move(image), quarterTurn ? target.transposed() : target);
    if (!scaled)
        return std::nullopt;
    QImage upright = toSrgbArgb32(std::move(*scaled));
    if (upright.isNull())
        return std::nullopt;
    return upright;
}

std::optional<QImage> fittedUpright(QImage image, int maxLongerSide)
{
    if (image.isNull())
        return std::nullopt;
    const QSize target = fitted(image.size(), maxLongerSide);
    auto scaled = scaledTo(std::move(image), target);
    if (!scaled)
        return std::nullopt;
    QImage upright = toSrgbArgb32(std::move(*scaled));
    if (upright.isNull())
        return std::nullopt;
    return upright;
}

std::optional<QImage> decodeStored(QByteArrayView bytes)
{
    if (HeifImage::looksLikeHeif(bytes))
        return HeifImage::decodeUpright(bytes);
    Reader r(bytes);
    r.reader.setAutoTransform(false);
    QImage image;
    if (!r.reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

} // namespace wick::platform::Image
