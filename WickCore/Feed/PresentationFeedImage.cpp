#include "WickCore/Feed/PresentationFeedImage.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Imaging/Image.h"
#include "Platform/Imaging/PngWriter.h"
#include "Platform/Core/ZlibStream.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <algorithm>
#include <optional>

namespace wick::PresentationFeedImage {

namespace {


const QString cannotPrepare = QStringLiteral("Cannot prepare presentation picture.");
const QString invalidDimensions = QStringLiteral("Invalid presentation image dimensions.");
const QString cannotResize = QStringLiteral("Cannot resize presentation picture.");
const QString exceedsLimit = QStringLiteral("Encoded picture exceeds the feed's limit.");
const QString malformed = QStringLiteral("Presentation image is malformed or exceeds its bounds.");

quint32 bigEndian32(const uchar* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// What the header and the chunk structure of a still PNG say, read without decoding anything.
struct StillPng {
    QSize size;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
    // The pieces of the one zlib stream of image data, in order.
    QList<QByteArrayView> imageData;
};

// Walks the chunk structure of a PNG: the signature, IHDR first, every chunk inside the data, no
// animation with more than one frame, and IEND closing the data exactly. Nothing when the
// structure is not one complete still PNG whose size fits the feed's frame.
std::optional<StillPng> readStillPng(QByteArrayView png)
{
    static constexpr uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto* bytes = reinterpret_cast<const uchar*>(png.data());
    const qsizetype size = png.size();
    if (size < qsizetype(sizeof signature) || std::memcmp(bytes, signature, sizeof signature) != 0)
        return std::nullopt;

    std::optional<StillPng> still;
    qsizetype offset = sizeof signature;
    while (offset <= size - 12) {
        const quint32 length = bigEndian32(bytes + offset);
        const QByteArrayView type(bytes + offset + 4, 4);
        if (length > quint32(size - offset - 12))
            return std::nullopt;
        const uchar* body = bytes + offset + 8;
        if (!still) {
            if (type != "IHDR" || length != 13)
                return std::nullopt;
            const quint32 width = bigEndian32(body);
            const quint32 height = bigEndian32(body + 4);
            if (width < 1 || width > quint32(maximumWidth) || height < 1 || height > quint32(maximumHeight))
                return std::nullopt;
            still = StillPng{QSize(int(width), int(height)), body[8], body[9], body[12] != 0, {}};
        } else if (type == "IHDR") {
            return std::nullopt;
        } else if (type == "acTL") {
            // An animated PNG counts as one image per frame; only a single frame is a still.
            if (length != 8 || bigEndian32(body) != 1)
                return std::nullopt;
        } else if (type == "IDAT") {
            still->imageData.append(QByteArrayView(body, qsizetype(length)));
        } else if (type == "IEND") {
            const bool last = offset + 12 + qsizetype(length) == size;
            return (last && length == 0 && !still->imageData.isEmpty()) ? still : std::nullopt;
        }
        offset += 12 + qsizetype(length);
    }
    return std::nullopt;
}

// The bytes the image data of such a PNG inflates to: every row of every pass with its filter
// byte. Nothing for a colour type or bit depth that PNG does not define.
std::optional<qsizetype> imageDataBytes(const StillPng& png)
{
    int channels = 0;
    QList<int> depths;
    switch (png.colourType) {
    case 0: channels = 1; depths = {1, 2, 4, 8, 16}; break; // grey
    case 2: channels = 3; depths = {8, 16}; break;          // RGB
    case 3: channels = 1; depths = {1, 2, 4, 8}; break;     // palette
    case 4: channels = 2; depths = {8, 16}; break;          // grey and alpha
    case 6: channels = 4; depths = {8, 16}; break;          // RGBA
    default: return std::nullopt;
    }
    if (!depths.contains(png.bitDepth))
        return std::nullopt;
    const qsizetype bitsPerPixel = qsizetype(channels) * png.bitDepth;
    const auto passBytes = [&](qsizetype width, qsizetype height) -> qsizetype {
        if (width == 0 || height == 0)
            return 0;
        return height * (1 + (width * bitsPerPixel + 7) / 8);
    };
    const qsizetype width = png.size.width();
    const qsizetype height = png.size.height();
    if (!png.interlaced)
        return passBytes(width, height);
    // Adam7: the seven passes, each a reduced image of its own rows (start x, start y, steps).
    static constexpr int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qsizetype total = 0;
    for (const auto& pass : passes) {
        const qsizetype passWidth = width > pass[0] ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
        const qsizetype passHeight = height > pass[1] ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
        total += passBytes(passWidth, passHeight);
    }
    return total;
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

QByteArray bounded(QByteArrayView picture, platform::PngWriter::Effort effort)
{
    if (picture.size() > maximumInputBytes)
        throw PresentationFeedError(cannotPrepare);
    // Only the formats a slide can hold, each read by its own reader, chosen by the signature.
    if (!platform::Image::formatOf(picture))
        throw PresentationFeedError(cannotPrepare);
    const std::optional<QSize> source = platform::Image::storedSize(picture);
    if (!source || source->width() <= 0 || source->height() <= 0 || source->width() > maximumInputSide
        || source->height() > maximumInputSide)
        throw PresentationFeedError(invalidDimensions);

    // Readers that can decode at a reduced size (JPEG) produce the final size directly; the
    // others decode in full (bounded above) and are scaled smoothly afterwards. A picture that
    // decodes to another size than its header states is refused.
    const std::optional<QImage> image = platform::Image::decodeStoredFitted(picture, boundedSize);
    if (!image || image->isNull())
        throw PresentationFeedError(cannotResize);

    // The shared writer stores pixels only (no text, time or colour chunks); at its smallest effort
    // it spends extra work on pictures that compress well, which keeps slides as small as the feed
    // ever sent them.
    const std::optional<QByteArray> png = platform::PngWriter::encode(*image, platform::PngWriter::Alpha::DropWhenOpaque, effort);
    if (!png || png->size() > maximumPictureBytes)
        throw PresentationFeedError(exceedsLimit);
    return *png;
}

QImage decode(QByteArrayView png)
{
    if (png.size() > maximumPictureBytes)
        throw PresentationFeedError(malformed);
    const std::optional<StillPng> still = readStillPng(png);
    if (!still)
        throw PresentationFeedError(malformed);
    // The image data must inflate to exactly what the picture needs, checked before the decoder
    // sees it: a small payload can otherwise hold gigabytes of deflated data that the decoder
    // would expand to the end (counting stops one byte past the need).
    const std::optional<qsizetype> needed = imageDataBytes(*still);
    if (!needed || platform::ZlibStream::inflatedSize(still->imageData, *needed) != *needed)
        throw PresentationFeedError(malformed);
    const QSize header = still->size;

    const QByteArray input = QByteArray::fromRawData(png.data(), png.size());
    QBuffer device;
    device.setData(input);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, "png");
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    if (reader.size() != header)
        throw PresentationFeedError(malformed);
    QImage image = reader.read();
    if (image.isNull() || image.size() != header)
        throw PresentationFeedError(malformed);
    return image;
}

} // namespace wick::PresentationFeedImage
