/*
 * Encodes each BGRA picture on its own as an H.264 High-profile key frame with libx264 through
 * FFmpeg. The constructor opens the encoder, allocates one reusable YUV420P frame and one packet,
 * and sets up swscale to turn full-range BGRA into limited-range BT.709 4:2:0. encode() lends the
 * picture's bytes to swscale, converts them into that frame, sends it, and reads back exactly one
 * packet. It then splits the packet's Annex B stream into parameter sets and length-prefixed
 * units. Every failure throws VideoSessionFailure, carrying a Kind and the FFmpeg error code.
 */
#include "Platform/Media/VideoCompressionSession.h"

#include "Platform/Media/H264AnnexB.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <mutex>

namespace wick::platform {

namespace {

// Sets the process-wide FFmpeg log level, once, on whichever thread opens the first session; every
// other av_log user in the process is silenced too.
void silenceLibraries()
{
    // libx264 reports through av_log, so this silences both.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// FFmpeg's free functions take a pointer to the pointer, so each deleter wraps them for
// std::unique_ptr.
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// The fastest preset whose output is still High profile: "ultrafast" turns off CABAC and the
// 8x8 transform, and x264 then signals Baseline.
constexpr const char* preset = "superfast";

class X264Session final : public VideoCompressionSession {
public:
    // The codec is looked for before the size is checked, so a missing libx264 reports Unavailable
    // even for an odd size.
    X264Session(int width, int height) : m_width(width), m_height(height)
    {
        silenceLibraries();
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            throw VideoSessionFailure(VideoSessionFailure::Kind::Unavailable, AVERROR_ENCODER_NOT_FOUND);
        m_context.reset(avcodec_alloc_context3(codec));
        if (!m_context)
            throw VideoSessionFailure(VideoSessionFailure::Kind::Unavailable, AVERROR(ENOMEM));
        // 4:2:0 frames crop in steps of two samples, so an odd size cannot be signalled.
        if (width % 2 != 0 || height % 2 != 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::CouldNotPrepare, AVERROR(EINVAL));
        m_codedWidth = width;
        m_codedHeight = height;
        AVCodecContext* context = m_context.get();
        context->width = m_codedWidth;
        context->height = m_codedHeight;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        // Microsecond ticks, so presentationMicros passes into pts and back out of the packet
        // unchanged.
        context->time_base = AVRational{1, 1'000'000};
        context->framerate = AVRational{expectedFrameRate, 1};
        context->color_primaries = AVCOL_PRI_BT709;
        context->color_trc = AVCOL_TRC_BT709;
        context->colorspace = AVCOL_SPC_BT709;
        context->color_range = AVCOL_RANGE_MPEG;

        // Each option goes through setInteger or setText, which throw RejectedSetting naming the
        // option the encoder refused.
        setInteger(context, "b", averageBitRate);
        setInteger(context, "maxrate", maximumBitRate);
        setInteger(context, "bufsize", bufferBits);
        // One frame per GOP and no B-frames: every frame is an IDR and nothing is reordered, so
        // the single receive after each send can return that same frame's packet.
        setInteger(context, "g", 1);
        setInteger(context, "bf", 0);
        setInteger(context, "level", level);
        setText(context->priv_data, "preset", preset);
        setText(context->priv_data, "tune", "zerolatency");
        setText(context->priv_data, "profile", "high");
        setInteger(context->priv_data, "forced-idr", 1);
        setText(context->priv_data, "x264-params", "keyint=1:min-keyint=1:scenecut=0:rc-lookahead=0:sync-lookahead=0");

        const int opened = avcodec_open2(context, codec, nullptr);
        if (opened < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::Unavailable, opened);

        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        if (!m_frame || !m_packet)
            throw VideoSessionFailure(VideoSessionFailure::Kind::CouldNotPrepare, AVERROR(ENOMEM));
        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = m_codedWidth;
        m_frame->height = m_codedHeight;
        m_frame->color_primaries = AVCOL_PRI_BT709;
        m_frame->color_trc = AVCOL_TRC_BT709;
        m_frame->colorspace = AVCOL_SPC_BT709;
        m_frame->color_range = AVCOL_RANGE_MPEG;
        // The planes are allocated once here and reused for every encode.
        const int buffered = av_frame_get_buffer(m_frame.get(), 0);
        if (buffered < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::CouldNotPrepare, buffered);
        // Converted on a few threads (swscale's slice threads, as the ffmpeg command's scale filter
        // uses), with swscale's vector code: accurate rounding would force its plain C path, and
        // the conversion would cost as much as the encode itself at 4K.
        m_scale.reset(sws_alloc_context());
        if (!m_scale)
            throw VideoSessionFailure(VideoSessionFailure::Kind::CouldNotPrepare, AVERROR(ENOMEM));
        SwsContext* scale = m_scale.get();
        // Source and destination are the same size, so only the pixel format changes; a thread
        // count of 0 leaves the count to swscale.
        if (av_opt_set_int(scale, "srcw", m_codedWidth, 0) < 0 || av_opt_set_int(scale, "srch", m_codedHeight, 0) < 0
            || av_opt_set_int(scale, "src_format", AV_PIX_FMT_BGRA, 0) < 0
            || av_opt_set_int(scale, "dstw", m_codedWidth, 0) < 0 || av_opt_set_int(scale, "dsth", m_codedHeight, 0) < 0
            || av_opt_set_int(scale, "dst_format", AV_PIX_FMT_YUV420P, 0) < 0
            || av_opt_set_int(scale, "sws_flags", SWS_POINT, 0) < 0 || av_opt_set_int(scale, "threads", 0, 0) < 0
            || sws_init_context(scale, nullptr, nullptr) < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::CouldNotPrepare, AVERROR(EINVAL));
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        // Full-range RGB in, limited-range BT.709 out; brightness 0, contrast and saturation 1.0.
        sws_setColorspaceDetails(scale, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
        // An empty frame, refilled on each encode to describe the caller's picture.
        m_source.reset(av_frame_alloc());
        if (!m_source)
            throw VideoSessionFailure(VideoSessionFailure::Kind::CouldNotPrepare, AVERROR(ENOMEM));
    }

    int width() const override { return m_width; }
    int height() const override { return m_height; }

    // Only pictures of exactly the session's size in Format_RGB32 are accepted; anything else is
    // reported as Dropped before any work is done.
    EncodedSample encode(const QImage& picture, qint64 presentationMicros) override
    {
        if (picture.size() != QSize(m_width, m_height) || picture.format() != QImage::Format_RGB32)
            throw VideoSessionFailure(VideoSessionFailure::Kind::Dropped, AVERROR(EINVAL));
        // The encoder may still hold a reference to the last frame's buffers; in that case this
        // gives m_frame fresh ones, so swscale does not overwrite data in use.
        const int writable = av_frame_make_writable(m_frame.get());
        if (writable < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::SurfaceAllocation, writable);
        // The picture's own bytes, lent to swscale for this call: a frame without a buffer
        // would be copied whole first.
        AVFrame* source = m_source.get();
        av_frame_unref(source);
        source->format = AV_PIX_FMT_BGRA;
        source->width = m_codedWidth;
        source->height = m_codedHeight;
        source->data[0] = const_cast<uint8_t*>(picture.constBits());
        source->linesize[0] = int(picture.bytesPerLine());
        // The free callback does nothing, because the buffer only borrows the picture's memory.
        // The unref straight after the conversion ensures the borrowed pointer never outlives this
        // call.
        source->buf[0] = av_buffer_create(source->data[0], size_t(picture.sizeInBytes()), [](void*, uint8_t*) {},
                                          nullptr, AV_BUFFER_FLAG_READONLY);
        if (!source->buf[0])
            throw VideoSessionFailure(VideoSessionFailure::Kind::SurfaceAllocation, AVERROR(ENOMEM));
        const int converted = sws_scale_frame(m_scale.get(), m_frame.get(), source);
        av_frame_unref(source);
        if (converted < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::SurfaceAllocation, converted);
        m_frame->pts = presentationMicros;
        m_frame->pict_type = AV_PICTURE_TYPE_I;
        m_frame->key_frame = 1;

        const int sent = avcodec_send_frame(m_context.get(), m_frame.get());
        if (sent < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::Dropped, sent);
        av_packet_unref(m_packet.get());
        // A single receive: if the encoder still holds the frame (for example EAGAIN), the call
        // fails with DidNotComplete instead of waiting.
        const int received = avcodec_receive_packet(m_context.get(), m_packet.get());
        if (received < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::DidNotComplete, received);

        const AVPacket* packet = m_packet.get();
        // nalLengthBytes below is 4, so the units are taken as carrying 4-byte length prefixes.
        const H264AnnexB units =
            H264AnnexB::split(QByteArrayView(reinterpret_cast<const char*>(packet->data), packet->size));
        EncodedSample sample;
        sample.presentationMicros = packet->pts;
        // When the packet has no decode time, the sample's own default is kept.
        if (packet->dts != AV_NOPTS_VALUE)
            sample.decodeMicros = packet->dts;
        sample.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        sample.sampleCount = 1;
        sample.dataReady = true;
        sample.parameterSets = units.parameterSets;
        sample.nalLengthBytes = 4;
        sample.data = units.lengthPrefixed;
        // An empty packet still yields a non-null, empty byte array.
        if (sample.data.isNull())
            sample.data = QByteArray("", 0);
        // Released now, so the packet's memory is not held until the next encode.
        av_packet_unref(m_packet.get());
        return sample;
    }

private:
    // Shared by the encoder context and its private options; a negative status becomes
    // RejectedSetting carrying the option's name.
    static void setInteger(void* object, const char* name, qint64 value)
    {
        const int status = av_opt_set_int(object, name, value, 0);
        if (status < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::RejectedSetting, status, QString::fromLatin1(name));
    }
    static void setText(void* object, const char* name, const char* value)
    {
        const int status = av_opt_set(object, name, value, 0);
        if (status < 0)
            throw VideoSessionFailure(VideoSessionFailure::Kind::RejectedSetting, status, QString::fromLatin1(name));
    }

    // The size encode() requires; the coded size set in the constructor is the same, since odd
    // sizes are refused there.
    int m_width;
    int m_height;
    int m_codedWidth = 0;
    int m_codedHeight = 0;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> m_context;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    std::unique_ptr<AVPacket, PacketDeleter> m_packet;
    std::unique_ptr<SwsContext, ScaleDeleter> m_scale;
    std::unique_ptr<AVFrame, FrameDeleter> m_source;
};

} // namespace

// Never returns null: a session that cannot be prepared throws VideoSessionFailure from the
// constructor.
std::unique_ptr<VideoCompressionSession> VideoCompressionSession::open(int width, int height)
{
    return std::make_unique<X264Session>(width, height);
}

} // namespace wick::platform
