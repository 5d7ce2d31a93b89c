/*
 * Decodes H.264 access units one at a time into opaque BGRA images with libavcodec and swscale.
 * The open factory builds an H264Session. Its constructor loads the avcC configuration as
 * extradata and opens a single-threaded, low-delay decoder. Each decode call copies one access
 * unit into a packet, sends it, receives the picture in the same call and converts it. The codec
 * context, frame and scaler persist between calls, and the scaler is reused while frame size and
 * format stay the same. Failures throw VideoSessionFailure.
 */
#include "Platform/Media/VideoDecompressionSession.h"

#include "Platform/Media/MoviePicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <mutex>

namespace wick::platform {

namespace {

// Deleters let unique_ptr release each FFmpeg object with its own free function; the av_*_free
// functions take the pointer's address, so the by-value parameter is passed.
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScaleDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

class H264Session final : public VideoDecompressionSession {
public:
    explicit H264Session(QByteArrayView configuration)
    {
        // call_once runs the lambda only on the first session, so libavcodec's logging is silenced
        // once per process however many sessions are opened.
        static std::once_flag once;
        std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec)
            throw VideoSessionFailure(VideoSessionFailure::Kind::Unavailable, AVERROR_DECODER_NOT_FOUND);
        m_context.reset(avcodec_alloc_context3(codec));
        if (!m_context)
            throw VideoSessionFailure(VideoSessionFailure::Kind::Unavailable, AVERROR(ENOMEM));
        AVCodecContext* context = m_context.get();
        // The buffer holds AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes beyond the configuration.
        // Once assigned, the context owns it, so avcodec_free_context releases it even when a
        // later throw in this constructor destroys m_context.
        context->extradata = static_cast<uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata)
            throw VideoSessionFailure(VideoSessionFailure::Kind::Unavailable, AVERROR(ENOMEM));
        std::memcpy(context->extradata, configuration.data(), configuration.size());
        context->extradata_size = int(configuration.size());
        // One thread and low delay: the picture leaves the decoder in the call that fed it.
        context->thread_count = 1;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // A configuration the decoder cannot use fails here, and the library's code becomes the
        // failure's status.
        const int opened = avcodec_open2(context, codec, nullptr);
        if (opened < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::Unavailable, opened);
        m_frame.reset(av_frame_alloc());
        if (!m_frame)
            throw VideoSessionFailure(VideoSessionFailure::Kind::Unavailable, AVERROR(ENOMEM));
    }

    QImage decode(QByteArrayView accessUnit) override
    {
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        if (!packet || av_new_packet(packet.get(), int(accessUnit.size())) < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::BlockAllocation, AVERROR(ENOMEM));
        std::memcpy(packet->data, accessUnit.data(), accessUnit.size());
        // Every unit is marked as a key frame, in keeping with the rule that each access unit
        // decodes on its own.
        packet->flags |= AV_PKT_FLAG_KEY;
        const int sent = avcodec_send_packet(m_context.get(), packet.get());
        if (sent < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::DecodeFailed, sent);
        av_frame_unref(m_frame.get());
        // A negative code, including a request for more input, is a failure. A frame that arrives
        // but carries decode errors or the corrupt flag is refused as well, with status 0, because
        // received is 0 in that case.
        const int received = avcodec_receive_frame(m_context.get(), m_frame.get());
        if (received < 0 || (m_frame->decode_error_flags != 0) || (m_frame->flags & AV_FRAME_FLAG_CORRUPT))
            throw VideoSessionFailure(VideoSessionFailure::Kind::DecodeFailed, received);
        QImage image = convert(m_frame.get());
        // The converted image has its own pixels, so the frame's buffers go back to the decoder at
        // once.
        av_frame_unref(m_frame.get());
        if (image.isNull())
            throw VideoSessionFailure(VideoSessionFailure::Kind::DecodeFailed, AVERROR(EINVAL));
        return image;
    }

private:
    // Accurate rounding and full chroma interpolation: the round trip must keep the picture, and
    // the stream says BT.709 (limited range unless it says otherwise).
    QImage convert(const AVFrame* frame)
    {
        // sws_getCachedContext keeps the old context when size and format match and frees it
        // otherwise; release() hands it over so the unique_ptr never frees it twice.
        m_scale.reset(sws_getCachedContext(m_scale.release(), frame->width, frame->height, AVPixelFormat(frame->format),
                                           frame->width, frame->height, AV_PIX_FMT_BGRA,
                                           SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                           nullptr));
        if (!m_scale)
            return {};
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        // Source: BT.709 with the frame's range (1 for full range). Destination: full range.
        // Brightness is 0, and contrast and saturation are 1 << 16, which is 1.0 in 16.16.
        sws_setColorspaceDetails(m_scale.get(), coefficients, frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                 coefficients, 1, 0, 1 << 16, 1 << 16);
        // swscale writes whole pixel groups, past a tight picture's last row when the width is not
        // a whole number of groups; the padded destination leaves it room.
        QImage image = scalerDestination(QSize(frame->width, frame->height));
        if (image.isNull())
            return image;
        // BGRA is one packed plane, so only the first pointer and stride are used.
        uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        // sws_scale returns the height it wrote; anything short of the whole frame yields a null
        // image, which decode turns into DecodeFailed.
        if (sws_scale(m_scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != frame->height)
            return {};
        return image;
    }

    std::unique_ptr<AVCodecContext, CodecContextDeleter> m_context;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    std::unique_ptr<SwsContext, ScaleDeleter> m_scale;
};

} // namespace

std::unique_ptr<VideoDecompressionSession> VideoDecompressionSession::open(QByteArrayView decoderConfiguration)
{
    return std::make_unique<H264Session>(decoderConfiguration);
}

} // namespace wick::platform
