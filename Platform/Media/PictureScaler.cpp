#include "Platform/Media/PictureScaler.h"

#include "Platform/Media/MoviePicture.h"

namespace wick::platform {

namespace {

// One context per thread, kept while the shapes stay the same (a playing movie asks for one shape).
struct CachedContext {
    SwsContext* context = nullptr;
    ~CachedContext() { sws_freeContext(context); }
};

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
    if (source.size() == size)
        return source;
    const bool shrinks = size.width() <= source.width() && size.height() <= source.height();
    thread_local CachedContext cached;
    cached.context = sws_getCachedContext(cached.context, source.width(), source.height(), AV_PIX_FMT_BGRA,
                                          size.width(), size.height(), AV_PIX_FMT_BGRA,
                                          shrinks ? SWS_AREA : SWS_BICUBIC, nullptr, nullptr, nullptr);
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
    if (source.format() != QImage::Format_RGB32)
        result.reinterpretAsFormat(source.format());
    return result;
}

} // namespace wick::platform
