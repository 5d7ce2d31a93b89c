#include "Platform/Media/PictureScaler.h"

#include "Platform/Media/MoviePicture.h"

namespace wick::platform {

namespace {

// One context per thread, kept while the shapes stay the same (a playing movie asks for one shape).
struct CachedContext {
    SwsContext* context = nullptr;
    ~CachedContext() { sws_freeContext(context); }
};

// The mean of two BGRA pixels, byte by byte, rounded down; no byte carries into its neighbour.
inline quint32 mean(quint32 a, quint32 b)
{
    return (a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1);
}

// SOURCE at half its width and height, each pixel the mean of a 2 x 2 block: the exact box filter a
// large reduction needs, at a few milliseconds for a 4K picture (swscale's area filter takes tens).
QImage halved(const QImage& source)
{
    const QSize size(source.width() / 2, source.height() / 2);
    QImage result = scalerDestination(size);
    if (result.isNull())
        return {};
    for (int y = 0; y < size.height(); ++y) {
        const auto* top = reinterpret_cast<const quint32*>(source.constScanLine(2 * y));
        const auto* bottom = reinterpret_cast<const quint32*>(source.constScanLine(2 * y + 1));
        auto* out = reinterpret_cast<quint32*>(result.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            out[x] = mean(mean(top[2 * x], top[2 * x + 1]), mean(bottom[2 * x], bottom[2 * x + 1]));
    }
    return result;
}

} // namespace

QImage scaledPicture(const QImage& picture, QSize size)
{
    if (picture.isNull() || size.isEmpty())
        return {};
    QImage source = picture;
    const QImage::Format format = picture.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        source = picture.convertToFormat(QImage::Format_RGB32);
    const QImage::Format kept = source.format();
    // Halved while at least twice the size wanted, so what is left for swscale is a reduction of
    // less than two, where its quick bilinear filter loses nothing.
    while (source.width() >= 2 * size.width() && source.height() >= 2 * size.height()) {
        source = halved(source);
        if (source.isNull())
            return {};
    }
    if (source.size() == size) {
        if (source.format() != kept)
            source.reinterpretAsFormat(kept);
        return source;
    }
    const bool shrinks = size.width() <= source.width() && size.height() <= source.height();
    thread_local CachedContext cached;
    cached.context = sws_getCachedContext(cached.context, source.width(), source.height(), AV_PIX_FMT_BGRA,
                                          size.width(), size.height(), AV_PIX_FMT_BGRA,
                                          shrinks ? SWS_FAST_BILINEAR : SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!cached.context)
        return {};
    QImage result = scalerDestination(size);
    if (result.isNull())
        return {};
    const uint8_t* sourcePlanes[4] = {source.constBits(), nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {int(source.bytesPerLine()), 0, 0, 0};
    uint8_t* planes[4] = {result.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(result.bytesPerLine()), 0, 0, 0};
    if (sws_scale(cached.context, sourcePlanes, sourceStrides, 0, source.height(), planes, strides) != size.height())
        return {};
    if (kept != QImage::Format_RGB32)
        result.reinterpretAsFormat(kept);
    return result;
}

} // namespace wick::platform
