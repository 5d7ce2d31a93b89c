#include "WickCore/Feed/PresentationFeedImage.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Imaging/PngWriter.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <algorithm>
#include <optional>

namespace wick::PresentationFeedImage {

namespace {

// Enough for the largest picture either side decodes in the widest pixel format Qt reads into
// (4096 x 4096 at 8 bytes a pixel); the dimension checks come first, this catches readers whose
// header lies about the size.
constexpr int decodeAllocationLimitMegabytes = 128;

const QString cannotPrepare = QStringLiteral("Cannot prepare presentation picture.");
const QString invalidDimensions = QStringLiteral("Invalid presentation image dimensions.");
const QString cannotResize = QStringLiteral("Cannot resize presentation picture.");
const QString exceedsLimit = QStringLiteral("Encoded picture exceeds the feed's limit.");
const QString malformed = QStringLiteral("Presentation image is malformed or exceeds its bounds.");

quint32 bigEndian32(const uchar* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Walks the chunk structure of a PNG without decoding anything: the signature, IHDR first, every
// chunk inside the data, no animation with more than one frame, and IEND closing the data exactly.
// Gives the header's size, or nothing when the structure is not one complete still PNG.
std::optional<QSize> stillPngSize(QByteArrayView png)
{
    static constexpr uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto* bytes = reinterpret_cast<const uchar*>(png.data());
    const qsizetype size = png.size();
    if (size < qsizetype(sizeof signature) || std::memcmp(bytes, signature, sizeof signature) != 0)
        return std::nullopt;

    std::optional<QSize> header;
    qsizetype offset = sizeof signature;
    bool sawImageData = false;
    while (offset <= size - 12) {
        const quint32 length = bigEndian32(bytes + offset);
        const QByteArrayView type(bytes + offset + 4, 4);
        if (length > quint32(size - offset - 12))
            return std::nullopt;
        const uchar* body = bytes + offset + 8;
        if (!header) {
            if (type != "IHDR" || length != 13)
                return std::nullopt;
            const quint32 width = bigEndian32(body);
            const quint32 height = bigEndian32(body + 4);
            if (width < 1 || width > quint32(maximumWidth) || height < 1 || height > quint32(maximumHeight))
                return std::nullopt;
            header = QSize(int(width), int(height));
        } else if (type == "IHDR") {
            return std::nullopt;
        } else if (type == "acTL") {
            // An animated PNG counts as one image per frame; only a single frame is a still.
            if (length != 8 || bigEndian32(body) != 1)
                return std::nullopt;
        } else if (type == "IDAT") {
            sawImageData = true;
        } else if (type == "IEND") {
            const bool last = offset + 12 + qsizetype(length) == size;
            return (last && length == 0 && sawImageData) ? header : std::nullopt;
        }
        offset += 12 + qsizetype(length);
    }
    return std::nullopt;
}

} // namespace

QSize boundedSize(QSize source)
{
    const double w = source.width();
    const double h = source.height();
    const double scale = std::min({1.0, maximumWidth / w, maximumHeight / h});
    // Each side is rounded on its own and clamped, so rounding can never step past the frame.
    const int width = std::clamp(int(std::lround(w * scale)), 1, maximumWidth);
    const int height = std::clamp(int(std::lround(h * scale)), 1, maximumHeight);
    return QSize(width, height);
}

QByteArray bounded(QByteArrayView picture)
{
    if (picture.size() > maximumInputBytes)
        throw PresentationFeedError(cannotPrepare);

    const QByteArray input = QByteArray::fromRawData(picture.data(), picture.size());
    QBuffer device;
    device.setData(input);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    reader.setAllocationLimit(decodeAllocationLimitMegabytes);
    if (!reader.canRead())
        throw PresentationFeedError(cannotPrepare);

    const QSize source = reader.size();
    if (!source.isValid() || source.width() <= 0 || source.height() <= 0
        || source.width() > maximumInputSide || source.height() > maximumInputSide)
        throw PresentationFeedError(invalidDimensions);

    // Readers that can decode at a reduced size (JPEG) produce the final size directly; the
    // others decode in full (bounded above) and are scaled smoothly afterwards.
    const QSize target = boundedSize(source);
    if (target != source && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        throw PresentationFeedError(cannotResize);
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull())
        throw PresentationFeedError(cannotResize);

    // The shared writer stores pixels only (no text, time or colour chunks) and spends extra effort
    // on pictures that compress well, which keeps slides as small as the feed ever sent them.
    const std::optional<QByteArray> png =
        platform::PngWriter::encode(image, platform::PngWriter::Alpha::DropWhenOpaque, platform::PngWriter::Effort::Smallest);
    if (!png || png->size() > maximumPictureBytes)
        throw PresentationFeedError(exceedsLimit);
    return *png;
}

QImage decode(QByteArrayView png)
{
    if (png.size() > maximumPictureBytes)
        throw PresentationFeedError(malformed);
    const std::optional<QSize> header = stillPngSize(png);
    if (!header)
        throw PresentationFeedError(malformed);

    const QByteArray input = QByteArray::fromRawData(png.data(), png.size());
    QBuffer device;
    device.setData(input);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "png");
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    reader.setAllocationLimit(decodeAllocationLimitMegabytes);
    if (reader.size() != *header)
        throw PresentationFeedError(malformed);
    QImage image = reader.read();
    if (image.isNull() || image.size() != *header)
        throw PresentationFeedError(malformed);
    return image;
}

} // namespace wick::PresentationFeedImage
