#include "Platform/Media/MoviePicture.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <limits>

namespace wick::platform {

namespace {

int swsColorspace(const AVFrame* frame)
{
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    default: return frame->height >= 720 || frame->width >= 1280 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

bool fullRange(const AVFrame* frame)
{
    if (frame->color_range == AVCOL_RANGE_JPEG)
        return true;
    // The "J" formats of MJPEG carry full range without saying so.
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
        return true;
    default:
        return false;
    }
}

} // namespace

QImage scalerDestination(QSize size)
{
    if (size.isEmpty())
        return {};
    const qsizetype stride = (qsizetype(size.width()) * 4 + kScalerRowAlignment - 1) / kScalerRowAlignment *
                             kScalerRowAlignment;
    if (stride > std::numeric_limits<int>::max())
        return {};
    auto* buffer = static_cast<uchar*>(av_malloc(size_t(stride) * size_t(size.height() + 1)));
    if (!buffer)
        return {};
    return QImage(buffer, size.width(), size.height(), stride, QImage::Format_RGB32, [](void* p) { av_free(p); },
                  buffer);
}

MoviePictureConverter::~MoviePictureConverter()
{
    sws_freeContext(m_context);
}

QImage MoviePictureConverter::convert(const AVFrame* frame, QSize target)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return {};
    if (target.isEmpty())
        target = QSize(frame->width, frame->height);
    const auto format = AVPixelFormat(frame->format);
    const int flags = target == QSize(frame->width, frame->height) ? SWS_POINT : SWS_BICUBIC;
    m_context = sws_getCachedContext(m_context, frame->width, frame->height, format, target.width(),
                                     target.height(), AV_PIX_FMT_BGRA, flags,
                                     nullptr, nullptr, nullptr);
    if (!m_context)
        return {};
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
        const int* coefficients = sws_getCoefficients(swsColorspace(frame));
        // Output is full-range RGB; brightness 0, contrast and saturation 1.0 in 16.16.
        sws_setColorspaceDetails(m_context, coefficients, fullRange(frame) ? 1 : 0, coefficients, 1, 0, 1 << 16,
                                 1 << 16);
    }
    QImage image = scalerDestination(target);
    if (image.isNull())
        return {};
    uint8_t* destination[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(m_context, frame->data, frame->linesize, 0, frame->height, destination, strides);
    if (rows != target.height())
        return {};
    return image;
}

} // namespace wick::platform
