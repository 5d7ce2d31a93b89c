#include "Platform/Media/LargePageFrames.h"

#include "Platform/Media/MoviePicture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

namespace wick::platform {

namespace {

// Rows and planes aligned for any vector code the decoder has, as libavcodec's own buffers are.
constexpr int kAlignment = 64;
constexpr size_t kLargePage = size_t(2) << 20;

size_t aligned(size_t value, size_t to)
{
    return (value + to - 1) / to * to;
}

AVBufferRef* allocate(void*, size_t size)
{
    // Whole large pages, so that no part of a frame lies on small ones. Cleared as libavcodec
    // clears its own: what a decoder leaves unwritten (padding) reads the same every time.
    const size_t bytes = aligned(size, kLargePage);
    uchar* memory = largePictureMemory(bytes);
    if (!memory)
        return nullptr;
    std::memset(memory, 0, bytes);
    AVBufferRef* buffer = av_buffer_create(memory, size, [](void*, uint8_t* data) { freeLargePictureMemory(data); },
                                           nullptr, 0);
    if (!buffer)
        freeLargePictureMemory(memory);
    return buffer;
}

} // namespace

LargePageFrames::~LargePageFrames()
{
    av_buffer_pool_uninit(&m_pool);
}

void LargePageFrames::serve(AVCodecContext* context)
{
    context->opaque = this;
    context->get_buffer2 = &LargePageFrames::getBuffer;
}

bool LargePageFrames::prepare(AVCodecContext* context, const AVFrame* frame)
{
    const auto format = AVPixelFormat(frame->format);
    int width = frame->width;
    int height = frame->height;
    int strideAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &width, &height, strideAlign);
    // As libavcodec lays out its own: the width widened until every row length is aligned, never
    // each plane's row on its own (some decoders rely on the chroma rows being half the luma's).
    int linesize[4] = {};
    for (int attempt = 0;; ++attempt) {
        if (attempt > 16 || av_image_fill_linesizes(linesize, format, width) < 0)
            return false;
        bool unaligned = false;
        for (int i = 0; i < 4; ++i)
            unaligned |= linesize[i] % std::max({strideAlign[i], kAlignment, 1}) != 0;
        if (!unaligned)
            break;
        width += width & ~(width - 1);
    }
    const ptrdiff_t linesizes[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, height, linesizes) < 0)
        return false;
    size_t total = 0;
    for (int i = 0; i < 4; ++i) {
        m_offsets[i] = total;
        // Each plane with the margin libavcodec gives its own planes beyond their last row.
        total += sizes[i] ? aligned(sizes[i] + 16 + kAlignment - 1, kAlignment) : 0;
    }
    av_buffer_pool_uninit(&m_pool);
    m_pool = av_buffer_pool_init2(total, nullptr, allocate, nullptr);
    if (!m_pool)
        return false;
    std::copy_n(linesize, 4, m_linesize);
    m_format = frame->format;
    m_width = frame->width;
    m_height = frame->height;
    return true;
}

int LargePageFrames::getBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    auto* self = static_cast<LargePageFrames*>(context->opaque);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    constexpr auto kNotPlain = AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM;
    if (!self || !descriptor || (descriptor->flags & kNotPlain) || context->codec_type != AVMEDIA_TYPE_VIDEO ||
        !context->codec || !(context->codec->capabilities & AV_CODEC_CAP_DR1) || frame->width <= 0 ||
        frame->height <= 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    AVBufferRef* buffer = nullptr;
    {
        std::lock_guard lock(self->m_mutex);
        const bool same = self->m_pool && self->m_format == frame->format && self->m_width == frame->width &&
                          self->m_height == frame->height;
        if (!same && !self->prepare(context, frame))
            return avcodec_default_get_buffer2(context, frame, flags);
        buffer = av_buffer_pool_get(self->m_pool);
        if (!buffer)
            return AVERROR(ENOMEM);
        for (int i = 0; i < 4; ++i) {
            frame->data[i] = self->m_linesize[i] ? buffer->data + self->m_offsets[i] : nullptr;
            frame->linesize[i] = self->m_linesize[i];
        }
    }
    frame->buf[0] = buffer;
    frame->extended_data = frame->data;
    return 0;
}

} // namespace wick::platform
