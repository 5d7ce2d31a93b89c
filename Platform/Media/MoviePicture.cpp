#include "Platform/Media/MoviePicture.h"

#include "Platform/Media/Yuv420Conversion.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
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

// The row length of a scaler destination of WIDTH pixels; 0 when it is too long.
qsizetype strideFor(int width)
{
    const qsizetype stride =
        (qsizetype(width) * 4 + kScalerRowAlignment - 1) / kScalerRowAlignment * kScalerRowAlignment;
    return stride > std::numeric_limits<int>::max() ? 0 : stride;
}

size_t bytesFor(QSize size)
{
    return size_t(strideFor(size.width())) * size_t(size.height() + 1);
}

void noRelease(void*, uint8_t*) {}

// ROWS of PICTURE's rows from FIRST on, in the picture's own memory.
QImage rowsOf(const QImage& picture, int first, int rows)
{
    return QImage(picture.constScanLine(first), picture.width(), rows, picture.bytesPerLine(), picture.format());
}

} // namespace

QImage scalerDestination(QSize size)
{
    if (size.isEmpty() || strideFor(size.width()) == 0)
        return {};
    auto* buffer = static_cast<uchar*>(av_malloc(bytesFor(size)));
    if (!buffer)
        return {};
    return QImage(buffer, size.width(), size.height(), strideFor(size.width()), QImage::Format_RGB32,
                  [](void* p) { av_free(p); }, buffer);
}

// --- pool ----------------------------------------------------------------------------------------

struct MoviePicturePool::Loan {
    std::weak_ptr<MoviePicturePool> pool;
    uchar* buffer;
    QSize size;
};

std::shared_ptr<MoviePicturePool> MoviePicturePool::make()
{
    return std::shared_ptr<MoviePicturePool>(new MoviePicturePool());
}

MoviePicturePool::~MoviePicturePool()
{
    for (uchar* buffer : m_free)
        av_free(buffer);
}

QImage MoviePicturePool::take(QSize size)
{
    if (size.isEmpty() || strideFor(size.width()) == 0)
        return {};
    uchar* buffer = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (size != m_size) {
            for (uchar* old : m_free)
                av_free(old);
            m_free.clear();
            m_size = size;
        }
        if (!m_free.empty()) {
            buffer = m_free.back();
            m_free.pop_back();
        } else {
            ++m_fresh;
        }
    }
    if (!buffer)
        buffer = static_cast<uchar*>(av_malloc(bytesFor(size)));
    if (!buffer)
        return {};
    auto* loan = new Loan{weak_from_this(), buffer, size};
    return QImage(buffer, size.width(), size.height(), strideFor(size.width()), QImage::Format_RGB32,
                  &MoviePicturePool::giveBack, loan);
}

quint64 MoviePicturePool::freshBuffers() const
{
    std::lock_guard lock(m_mutex);
    return m_fresh;
}

void MoviePicturePool::giveBack(void* info)
{
    std::unique_ptr<Loan> loan(static_cast<Loan*>(info));
    if (const auto pool = loan->pool.lock()) {
        std::lock_guard lock(pool->m_mutex);
        if (pool->m_size == loan->size && pool->m_free.size() < kKeptBuffers) {
            pool->m_free.push_back(loan->buffer);
            return;
        }
    }
    av_free(loan->buffer);
}

// --- turning -------------------------------------------------------------------------------------

QImage turnedPicture(const QImage& picture, const QTransform& orientation, MoviePicturePool* pool)
{
    if (picture.isNull())
        return {};
    const double m11 = orientation.m11(), m12 = orientation.m12(), m21 = orientation.m21(), m22 = orientation.m22();
    const auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
    const bool pixelsOntoPixels = picture.format() == QImage::Format_RGB32 && unit(m11) && unit(m12) && unit(m21) &&
                                  unit(m22) && m11 * m12 == 0 && m21 * m22 == 0 && std::abs(m11 * m22 - m12 * m21) == 1;
    if (!pixelsOntoPixels)
        return picture.transformed(orientation).convertToFormat(QImage::Format_RGB32);
    const bool quarter = m11 == 0;
    const QSize size = quarter ? picture.size().transposed() : picture.size();
    QImage turned = pool ? pool->take(size) : scalerDestination(size);
    if (turned.isNull())
        return {};
    // Source pixel (x, y) lands on (m11 x + m21 y, m12 x + m22 y), moved so that every pixel lies
    // within the picture: a mirrored axis counts back from its far end.
    const qsizetype stride = turned.bytesPerLine();
    const qsizetype stepX = qsizetype(m11) * 4 + qsizetype(m12) * stride;
    const qsizetype stepY = qsizetype(m21) * 4 + qsizetype(m22) * stride;
    const qsizetype originX = m11 + m21 < 0 ? size.width() - 1 : 0;
    const qsizetype originY = m12 + m22 < 0 ? size.height() - 1 : 0;
    uchar* const origin = turned.bits() + originY * stride + originX * 4;
    // In tiles, so the rows written across stay in the cache while a tile is filled.
    constexpr int kTile = 64;
    const int width = picture.width();
    const int height = picture.height();
    for (int top = 0; top < height; top += kTile) {
        const int bottom = std::min(height, top + kTile);
        for (int left = 0; left < width; left += kTile) {
            const int right = std::min(width, left + kTile);
            for (int y = top; y < bottom; ++y) {
                const auto* source = reinterpret_cast<const quint32*>(picture.constScanLine(y));
                uchar* target = origin + qsizetype(y) * stepY + qsizetype(left) * stepX;
                for (int x = left; x < right; ++x, target += stepX)
                    *reinterpret_cast<quint32*>(target) = source[x];
            }
        }
    }
    return turned;
}

// --- conversion ----------------------------------------------------------------------------------

MoviePictureConverter::~MoviePictureConverter()
{
    sws_freeContext(m_context);
    sws_freeContext(m_planeScaler);
    av_frame_free(&m_planes);
}

namespace {

// A context of swscale's for one conversion; null when swscale refuses it.
SwsContext* scalerFor(int sourceWidth, int sourceHeight, AVPixelFormat source, int width, int height,
                      AVPixelFormat target, int flags, int threads)
{
    SwsContext* context = sws_alloc_context();
    if (!context)
        return nullptr;
    av_opt_set_int(context, "srcw", sourceWidth, 0);
    av_opt_set_int(context, "srch", sourceHeight, 0);
    av_opt_set_int(context, "src_format", source, 0);
    av_opt_set_int(context, "dstw", width, 0);
    av_opt_set_int(context, "dsth", height, 0);
    av_opt_set_int(context, "dst_format", target, 0);
    av_opt_set_int(context, "sws_flags", flags, 0);
    av_opt_set_int(context, "threads", threads, 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        return nullptr;
    }
    return context;
}

} // namespace

QImage MoviePictureConverter::convert(const AVFrame* frame, QSize target, MoviePicturePool* pool,
                                      const RowsWritten& rowsWritten)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return {};
    if (target.isEmpty())
        target = QSize(frame->width, frame->height);
    const auto format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const bool yuv = descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB);
    const Shape shape{frame->width, frame->height, frame->format, target.width(), target.height(),
                      yuv ? swsColorspace(frame) : -1, yuv && fullRange(frame)};
    const bool resized = target != QSize(frame->width, frame->height);
    const bool planar420 = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
    // Odd sides go to swscale, which then places chroma otherwise (interpolated, not repeated).
    const bool evenSides = frame->width % 2 == 0 && frame->height % 2 == 0;
    if (planar420 && !resized && evenSides && m_threads == 1 && Yuv420ToBgra::available())
        return convertDirectly(frame, shape, pool, rowsWritten);
    // A reduction of 8-bit 4:2:0, what nearly every movie is, goes in two steps: the three planes
    // reduced as they are, then the small planes turned into colour at their own size by swscale's
    // vector code for exactly that. About a third less work than reducing and converting in one.
    const bool inPlanes = m_filter == Filter::Area && resized && planar420;
    if (!m_context || !(shape == m_shape)) {
        sws_freeContext(m_context);
        sws_freeContext(m_planeScaler);
        m_context = nullptr;
        m_planeScaler = nullptr;
        av_frame_free(&m_planes);
        if (inPlanes) {
            m_planeScaler = scalerFor(frame->width, frame->height, format, target.width(), target.height(), format,
                                      SWS_AREA, m_threads);
            m_planes = av_frame_alloc();
            if (!m_planeScaler || !m_planes)
                return {};
            m_planes->format = format;
            m_planes->width = target.width();
            m_planes->height = target.height();
            if (av_frame_get_buffer(m_planes, int(kScalerRowAlignment)) < 0) {
                av_frame_free(&m_planes);
                return {};
            }
            m_context = scalerFor(target.width(), target.height(), format, target.width(), target.height(),
                                  AV_PIX_FMT_BGRA, SWS_POINT, m_threads);
        } else {
            const int scaling = m_filter == Filter::Area ? SWS_AREA : SWS_BICUBIC;
            m_context = scalerFor(frame->width, frame->height, format, target.width(), target.height(),
                                  AV_PIX_FMT_BGRA, resized ? scaling : SWS_POINT, m_threads);
        }
        if (!m_context)
            return {};
        if (yuv) {
            const int* coefficients = sws_getCoefficients(shape.colorspace);
            // Output is full-range RGB; brightness 0, contrast and saturation 1.0 in 16.16.
            sws_setColorspaceDetails(m_context, coefficients, shape.fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                                     1 << 16);
        }
        m_shape = shape;
    }
    QImage image = pool ? pool->take(target) : scalerDestination(target);
    if (image.isNull())
        return {};
    const AVFrame* source = frame;
    if (m_planeScaler) {
        if (sws_scale_frame(m_planeScaler, m_planes, frame) < 0)
            return {};
        source = m_planes;
    }
    // In strips, told of as they are written: the slice interface that allows that runs on the
    // calling thread only, so it serves one thread's conversions of the common 4:2:0 frames.
    if (rowsWritten && m_threads == 1 && source == frame && planar420) {
        // Even, for the chroma rows; small enough that a strip of a 4K picture stays in the cache.
        constexpr int kStripRows = 24;
        uint8_t* const targetRows[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int targetStrides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        int written = 0;
        for (int y = 0; y < frame->height; y += kStripRows) {
            const int rows = std::min(kStripRows, frame->height - y);
            const uint8_t* const strip[4] = {frame->data[0] + qsizetype(y) * frame->linesize[0],
                                             frame->data[1] + qsizetype(y / 2) * frame->linesize[1],
                                             frame->data[2] + qsizetype(y / 2) * frame->linesize[2], nullptr};
            const int out = sws_scale(m_context, strip, frame->linesize, y, rows, targetRows, targetStrides);
            if (out < 0)
                return {};
            if (out > 0)
                rowsWritten(rowsOf(image, written, out), written);
            written += out;
        }
        return written == target.height() ? image : QImage();
    }
    // The frame interface is the one that runs swscale's slice threads. The picture's memory is
    // lent to it, never owned.
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> destination(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    if (!destination)
        return {};
    destination->format = AV_PIX_FMT_BGRA;
    destination->width = target.width();
    destination->height = target.height();
    destination->data[0] = image.bits();
    destination->linesize[0] = int(image.bytesPerLine());
    destination->buf[0] = av_buffer_create(image.bits(), size_t(image.sizeInBytes()), noRelease, nullptr, 0);
    if (!destination->buf[0])
        return {};
    if (sws_scale_frame(m_context, destination.get(), source) < 0)
        return {};
    if (rowsWritten)
        rowsWritten(image, 0);
    return image;
}

QImage MoviePictureConverter::convertDirectly(const AVFrame* frame, const Shape& shape, MoviePicturePool* pool,
                                              const RowsWritten& rowsWritten)
{
    const int width = frame->width;
    const int height = frame->height;
    // Six rows: whole groups of three for the reduction by two thirds and of two for the chroma
    // rows, 46 KB at 1080p, so they are still in the nearest cache when they are read.
    constexpr int kStripRows = 6;
    if (m_strip.width() != width)
        m_strip = scalerDestination(QSize(width, kStripRows));
    QImage image = pool ? pool->take(QSize(width, height)) : scalerDestination(QSize(width, height));
    if (image.isNull() || m_strip.isNull())
        return {};
    const Yuv420ToBgra colours(sws_getCoefficients(shape.colorspace), shape.fullRange);
    const qsizetype stride = image.bytesPerLine();
    uchar* const picture = image.bits();
    for (int top = 0; top < height; top += kStripRows) {
        const int rows = std::min(kStripRows, height - top);
        // Pairs of rows, as the height is even: each pair under one chroma row.
        uchar* const strip = m_strip.bits();
        for (int r = 0; r < rows; r += 2) {
            const int y = top + r;
            const uint8_t* luma = frame->data[0] + qsizetype(y) * frame->linesize[0];
            if (y + 2 < height) {
                prefetchBytes(luma + 2 * qsizetype(frame->linesize[0]), size_t(width));
                prefetchBytes(luma + 3 * qsizetype(frame->linesize[0]), size_t(width));
                prefetchBytes(frame->data[1] + qsizetype(y / 2 + 1) * frame->linesize[1], size_t(width / 2));
                prefetchBytes(frame->data[2] + qsizetype(y / 2 + 1) * frame->linesize[2], size_t(width / 2));
            }
            uchar* const target = picture + qsizetype(y) * stride;
            colours.rows(luma, luma + frame->linesize[0], frame->data[1] + qsizetype(y / 2) * frame->linesize[1],
                         frame->data[2] + qsizetype(y / 2) * frame->linesize[2], strip + qsizetype(r) * stride,
                         strip + qsizetype(r + 1) * stride, target, target + stride, width);
        }
        if (rowsWritten && rows == kStripRows)
            rowsWritten(m_strip, top);
        else if (rowsWritten)
            rowsWritten(rowsOf(m_strip, 0, rows), top);
    }
    streamedStoresDone();
    return image;
}

} // namespace wick::platform
