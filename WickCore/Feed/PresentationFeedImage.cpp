#include "WickCore/Feed/PresentationFeedImage.h"

#include "Platform/Core/OperatorError.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cstring>
#include <optional>

namespace wick::PresentationFeedImage {

namespace {

// The PNG writer's quality maps onto zlib's level; 0 is level 9, the smallest output.
constexpr int smallestPngQuality = 0;

const QString cannotPrepare = QStringLiteral("Cannot prepare presentation picture.");
const QString invalidDimensions = QStringLiteral("Invalid presentation image dimensions.");
const QString cannotResize = QStringLiteral("Cannot resize presentation picture.");
const QString cannotEncode = QStringLiteral("Cannot encode presentation picture.");
const QString exceedsLimit = QStringLiteral("Encoded picture exceeds the feed's limit.");
const QString malformed = QStringLiteral("Presentation image is malformed or exceeds its bounds.");

// An in-memory device that refuses to grow past the picture limit, so an incompressible picture
// fails as soon as its PNG passes 2 MiB instead of being compressed to the end first.
class BoundedBuffer : public QIODevice {
public:
    explicit BoundedBuffer(qsizetype limit) : m_limit(limit) {}
    const QByteArray& data() const { return m_data; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* bytes, qint64 count) override
    {
        if (count > m_limit - m_data.size())
            return -1;
        m_data.append(bytes, count);
        return count;
    }

private:
    qsizetype m_limit;
    QByteArray m_data;
};

// A copy of the pixels without the source's text chunks (which Qt would write back), keeping its
// colour space and resolution.
QImage withoutText(const QImage& image)
{
    QImage fresh(image.size(), image.format());
    if (fresh.isNull())
        return fresh;
    fresh.setColorTable(image.colorTable());
    const qsizetype rowBytes = std::min(image.bytesPerLine(), fresh.bytesPerLine());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(fresh.scanLine(y), image.constScanLine(y), size_t(rowBytes));
    fresh.setColorSpace(image.colorSpace());
    fresh.setDotsPerMeterX(image.dotsPerMeterX());
    fresh.setDotsPerMeterY(image.dotsPerMeterY());
    return fresh;
}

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
    image = withoutText(image);
    if (image.isNull())
        throw PresentationFeedError(cannotResize);

    BoundedBuffer output(maximumPictureBytes);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "png");
    if (!writer.canWrite())
        throw PresentationFeedError(cannotEncode);
    writer.setQuality(smallestPngQuality);
    if (!writer.write(image) || output.data().size() > maximumPictureBytes)
        throw PresentationFeedError(exceedsLimit);
    return output.data();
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
    if (reader.size() != *header)
        throw PresentationFeedError(malformed);
    QImage image = reader.read();
    if (image.isNull() || image.size() != *header)
        throw PresentationFeedError(malformed);
    return image;
}

} // namespace wick::PresentationFeedImage
