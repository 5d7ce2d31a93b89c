#include "Platform/Imaging/Image.h"

#include "Platform/Imaging/HeifImage.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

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
    // RGB32 is ARGB32 with every alpha byte set, which the loop below makes sure of, as Qt's own
    // conversion does: the decoded buffer is used as it is, rather than converted and copied
    // into two fresh ones (at 45 MB each, their page faults alone cost more than the decoding).
    const bool opaque = image.format() == QImage::Format_RGB32;
    if (!opaque && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return image;
    // Only the pixels go on: no text chunks, resolution or colour tag of the source survive
    // (every normalised picture is sRGB, and untagged PNGs stay alike and small). A bare image
    // over the same buffer carries none of them; it keeps the decoded image alive until it goes.
    auto* owner = new QImage(std::move(image));
    uchar* bits = owner->bits();
    if (!bits) {
        delete owner;
        return QImage();
    }
    const int width = owner->width();
    const int height = owner->height();
    const qsizetype rowBytes = owner->bytesPerLine();
    if (opaque) {
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<quint32*>(bits + qsizetype(y) * rowBytes);
            for (int x = 0; x < width; ++x)
                line[x] |= 0xff000000u;
        }
    }
    return QImage(
        bits, width, height, rowBytes, QImage::Format_ARGB32, [](void* kept) { delete static_cast<QImage*>(kept); },
        owner);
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

// From this size on, a decoded picture goes into memory mapped for it and marked for transparent
// huge pages. On a virtual machine the first touch of fresh memory, one 4 KiB page at a time,
// costs more than decoding into it (a 4500 x 3000 picture is 13,000 page faults); 2 MiB pages
// take a 512th of the faults.
constexpr qsizetype hugePagesFrom = 16 * 1024 * 1024;
constexpr std::size_t hugePage = 2 * 1024 * 1024;

struct Mapping {
    void* start = nullptr;
    std::size_t length = 0;
};

// A fresh anonymous mapping of LENGTH (a multiple of hugePage) starting on a huge page boundary.
Mapping freshMapping(std::size_t length)
{
    void* mapped = mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return {};
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (base + hugePage - 1) & ~std::uintptr_t(hugePage - 1);
    if (aligned > base)
        munmap(mapped, aligned - base);
    if (const std::uintptr_t tail = base + length + hugePage - (aligned + length); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* start = reinterpret_cast<void*>(aligned);
    // Only advice: where huge pages are off, the mapping is ordinary memory.
    madvise(start, length, MADV_HUGEPAGE);
    return {start, length};
}

// The mapping of the last large picture, kept once the picture is gone for the next one: a
// fresh mapping is cleared by the kernel before first use (about a tenth of a second for a
// 54 MB picture here), a kept one is simply written over. It is marked free, so under memory
// pressure the kernel takes its pages back (they then read as zero, which a decoder overwrites
// all the same). Shared by every thread that decodes.
class MappingShelf {
public:
    Mapping take(std::size_t length)
    {
        {
            const std::lock_guard lock(m_lock);
            if (m_kept.length >= length)
                return std::exchange(m_kept, Mapping{});
        }
        return freshMapping(length);
    }

    void put(Mapping mapping)
    {
        madvise(mapping.start, mapping.length, MADV_FREE);
        Mapping released;
        {
            const std::lock_guard lock(m_lock);
            released = m_kept.length >= mapping.length ? mapping : std::exchange(m_kept, mapping);
        }
        if (released.start)
            munmap(released.start, released.length);
    }

private:
    std::mutex m_lock;
    Mapping m_kept;
};

MappingShelf& shelf()
{
    // Never destroyed: a picture released during exit still hands its mapping back.
    static MappingShelf* const shared = new MappingShelf;
    return *shared;
}

void returnMapping(void* info)
{
    auto* mapping = static_cast<Mapping*>(info);
    shelf().put(*mapping);
    delete mapping;
}

// An uninitialised picture of SIZE and FORMAT over a huge page mapping; a null image when it is
// small or no mapping is to be had (the reader then allocates as usual).
QImage hugePageImage(QSize size, QImage::Format format)
{
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return QImage();
    const qsizetype rowBytes = ((qsizetype(size.width()) * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32) * 4;
    const qsizetype bytes = rowBytes * size.height();
    if (bytes < hugePagesFrom)
        return QImage();
    const Mapping mapping = shelf().take((std::size_t(bytes) + hugePage - 1) & ~(hugePage - 1));
    if (!mapping.start)
        return QImage();
    auto* owned = new Mapping(mapping);
    QImage image(static_cast<uchar*>(mapping.start), size.width(), size.height(), rowBytes, format, returnMapping,
                 owned);
    if (image.isNull()) {
        returnMapping(owned);
        return QImage();
    }
    return image;
}

// The size Qt's JPEG reader decodes STORED at when asked for TARGET: libjpeg scales by a whole
// number of eighths, the least that is not below the target, and Qt scales the rest smoothly.
QSize jpegDecodeSize(QSize stored, QSize target)
{
    if (target == stored || target.isEmpty())
        return stored;
    const double factor = std::min(double(stored.width()) / target.width(), double(stored.height()) / target.height());
    const int eighths = std::clamp(int(std::ceil(8 / factor)), 1, 8);
    return QSize((stored.width() * eighths + 7) / 8, (stored.height() * eighths + 7) / 8);
}

// Reads the picture of READER, which reads FORMAT, into IMAGE. Qt's JPEG reader decodes into the
// image it is handed when that has the size and format it would allocate itself, and writes every
// pixel of it (a cut-off file decodes grey to the end), so a large JPEG is handed one over a huge
// page mapping, which may hold an earlier picture's pixels. Other readers allocate as usual: some
// would draw over what the image held (a GIF's first frame may cover only part of its screen).
bool readInto(QImageReader& reader, Format format, QSize stored, QSize expected, QImage& image)
{
    image = format == Format::jpeg ? hugePageImage(jpegDecodeSize(stored, expected), reader.imageFormat()) : QImage();
    return reader.read(&image) && !image.isNull();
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
    if (!readInto(r.reader, *format, *stored, expected, image))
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
    if (!readInto(r.reader, *format, *stored, expected, image) || image.size() != expected)
        return std::nullopt;
    return scaledTo(std::move(image), target);
}

} // namespace wick::platform::Image
