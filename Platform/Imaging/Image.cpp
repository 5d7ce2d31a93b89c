#include "Platform/Imaging/Image.h"

#include "Platform/Imaging/HeifImage.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <cmath>
#include <cstring>

namespace wick::platform::Image {

namespace {

// Qt's reader name for each format it decodes here.
const char* readerName(Format format)
{
    switch (format) {
    case Format::png: return "png";
    case Format::jpeg: return "jpeg";
    case Format::tiff: return "tiff";
    case Format::webp: return "webp";
    case Format::gif: return "gif";
    case Format::heif: break;
    }
    return nullptr;
}

// A reader over the caller's bytes without copying them; the buffer must outlive the reader.
// Only the named format's reader is used: Qt neither guesses the format from the content nor
// falls back to another plugin when that reader declines.
struct Reader {
    Reader(QByteArrayView bytes, Format format)
        : data(QByteArray::fromRawData(bytes.data(), bytes.size()))
        , buffer(&data)
    {
        buffer.open(QIODevice::ReadOnly);
        reader.setDecideFormatFromContent(false);
        reader.setAutoDetectImageFormat(false);
        reader.setFormat(readerName(format));
        reader.setDevice(&buffer);
    }
    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
};

// The size a Qt reader's header states, when it takes the bytes at all.
std::optional<QSize> headerSize(QImageReader& reader)
{
    if (!reader.canRead())
        return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    return size;
}

bool startsWith(QByteArrayView bytes, QByteArrayView prefix, qsizetype at = 0)
{
    return bytes.size() >= at + prefix.size() && bytes.sliced(at, prefix.size()) == prefix;
}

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

// Asks READER for TARGET directly when it can decode at a reduced scale (JPEG); the size it will
// then decode the STORED picture at.
QSize requestSize(QImageReader& reader, QSize stored, QSize target)
{
    if (target == stored || !reader.supportsOption(QImageIOHandler::ScaledSize))
        return stored;
    reader.setScaledSize(target);
    return target;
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

std::optional<Format> formatOf(QByteArrayView bytes)
{
    if (startsWith(bytes, QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        return Format::png;
    if (startsWith(bytes, QByteArrayView("\xff\xd8\xff", 3)))
        return Format::jpeg;
    if (startsWith(bytes, QByteArrayView("II*\0", 4)) || startsWith(bytes, QByteArrayView("MM\0*", 4)))
        return Format::tiff;
    if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8))
        return Format::webp;
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a"))
        return Format::gif;
    if (HeifImage::looksLikeHeif(bytes))
        return Format::heif;
    return std::nullopt;
}

void setProcessAllocationLimit()
{
    QImageReader::setAllocationLimit(processAllocationLimitMB);
}

std::optional<QSize> storedSize(QByteArrayView bytes)
{
    const std::optional<Format> format = formatOf(bytes);
    if (!format)
        return std::nullopt;
    if (*format == Format::heif)
        return HeifImage::storedSize(bytes);
    Reader r(bytes, *format);
    return headerSize(r.reader);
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

std::optional<QImage> decodeUpright(QByteArrayView bytes, int maxLongerSide)
{
    const std::optional<Format> format = formatOf(bytes);
    if (!format)
        return std::nullopt;
    if (*format == Format::heif) {
        std::optional<QImage> image = HeifImage::decodeUpright(bytes);
        if (!image)
            return std::nullopt;
        return fittedUpright(std::move(*image), maxLongerSide);
    }

    Reader r(bytes, *format);
    r.reader.setAutoTransform(true);
    const std::optional<QSize> stored = headerSize(r.reader);
    if (!stored)
        return std::nullopt;
    // The scaled size applies to the picture as stored; the orientation turns it afterwards, and
    // a quarter turn keeps the longer side.
    const QSize target = fitted(*stored, maxLongerSide);
    const QSize expected = requestSize(r.reader, *stored, target);
    QImage image;
    if (!r.reader.read(&image) || image.isNull())
        return std::nullopt;
    const bool quarterTurn = r.reader.transformation() & QImageIOHandler::TransformationRotate90;
    if (image.size() != (quarterTurn ? expected.transposed() : expected))
        return std::nullopt;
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
    return decodeStoredFitted(bytes, [](QSize size) { return size; });
}

std::optional<QImage> decodeStoredFitted(QByteArrayView bytes, const std::function<QSize(QSize)>& fit)
{
    const std::optional<Format> format = formatOf(bytes);
    if (!format)
        return std::nullopt;
    if (*format == Format::heif) {
        std::optional<QImage> image = HeifImage::decodeUpright(bytes);
        if (!image)
            return std::nullopt;
        const QSize target = fit(image->size());
        return scaledTo(std::move(*image), target);
    }
    Reader r(bytes, *format);
    r.reader.setAutoTransform(false);
    const std::optional<QSize> stored = headerSize(r.reader);
    if (!stored)
        return std::nullopt;
    const QSize target = fit(*stored);
    const QSize expected = requestSize(r.reader, *stored, target);
    QImage image;
    if (!r.reader.read(&image) || image.isNull() || image.size() != expected)
        return std::nullopt;
    return scaledTo(std::move(image), target);
}

} // namespace wick::platform::Image
