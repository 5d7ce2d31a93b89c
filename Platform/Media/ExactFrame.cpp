#include "Platform/Media/ExactFrame.h"

#include "Platform/Media/MediaError.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/MovieContainer.h"
#include "Platform/Media/MoviePicture.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace wick::platform {

namespace {

// Reads from the container's current position and keeps the last frame at or before TARGET (in
// stream time base units), or the very first frame when none is. Returns false when no frame
// decoded at all. Pictures come out in display order, so the first one past the target ends the
// search: after a chosen one nothing later can be it, and when the very first picture already lies
// past the target (a movie whose pictures start after 0) no picture lies at or before it at all.
bool decodeUpTo(MovieContainer& container, AVCodecContext* decoder, int64_t target, AVFrame* best,
                bool& bestAtOrBefore, const std::stop_token& stop)
{
    const int index = container.videoStream();
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame)
        throw MediaError::decodeFailed(container.path());
    bool haveAny = false;
    bestAtOrBefore = false;
    int64_t lastTime = AV_NOPTS_VALUE;
    bool draining = false;

    // Returns true once a frame beyond the target follows the first one.
    auto takeFrames = [&]() -> bool {
        for (;;) {
            const int received = avcodec_receive_frame(decoder, frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return false;
            if (received < 0)
                throw MediaError::decodeFailed(container.path());
            int64_t time = frame->best_effort_timestamp;
            if (time == AV_NOPTS_VALUE)
                time = lastTime;
            lastTime = time;
            const bool atOrBefore = time != AV_NOPTS_VALUE && time <= target;
            if (atOrBefore || !haveAny) {
                av_frame_unref(best);
                av_frame_move_ref(best, frame.get());
                haveAny = true;
                bestAtOrBefore = atOrBefore;
            } else {
                av_frame_unref(frame.get());
                return true;
            }
        }
    };

    while (!draining) {
        if (stop.stop_requested())
            throw wick::Cancelled();
        const int read = av_read_frame(container.context(), packet.get());
        if (read == AVERROR_EOF) {
            draining = true;
            avcodec_send_packet(decoder, nullptr);
        } else if (read < 0) {
            // A truncated file still gives the pictures decoded so far.
            draining = true;
            avcodec_send_packet(decoder, nullptr);
        } else {
            if (packet->stream_index != index) {
                av_packet_unref(packet.get());
                continue;
            }
            const int sent = avcodec_send_packet(decoder, packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                throw MediaError::decodeFailed(container.path());
        }
        if (takeFrames())
            return true;
    }
    takeFrames();
    return haveAny;
}

} // namespace

QSize ExactFrame::fitted(QSizeF source, QSize maximum)
{
    if (!(source.width() > 0) || !(source.height() > 0))
        return {};
    const double scale = std::min({maximum.width() / source.width(), maximum.height() / source.height(), 1.0});
    const auto side = [](double v) { return std::max(1, int(std::min(std::round(v), 1e9))); };
    return QSize(side(source.width() * scale), side(source.height() * scale));
}

QImage ExactFrame::extract(const QString& path, double seconds, QSize maximum, Aspect aspect, std::stop_token stop)
{
    return extract(MovieFile::open(path), seconds, maximum, aspect, std::move(stop));
}

QImage ExactFrame::extract(const MovieFile& file, double seconds, QSize maximum, Aspect aspect, std::stop_token stop)
{
    const QString& path = file.path();
    const MovieAsset asset = MovieAsset::probe(file);
    MovieContainer container(file);
    if (container.videoStream() < 0 || asset.pixelSize.isEmpty())
        throw MediaError::decodeFailed(path);
    const AVStream* stream = container.stream(container.videoStream());
    std::unique_ptr<AVCodecContext, CodecContextDeleter> decoder(
        openMovieDecoder(container, container.videoStream(), 0));
    std::unique_ptr<AVFrame, FrameDeleter> best(av_frame_alloc());
    if (!best)
        throw MediaError::decodeFailed(path);

    const double timeBase = av_q2d(stream->time_base);
    const double clamped = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    // A hair of tolerance so that a time given in another time base still meets its own frame.
    const int64_t target = int64_t(std::floor(clamped / timeBase + 1e-6));
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;

    bool atOrBefore = false;
    bool found = false;
    if (target > start && av_seek_frame(container.context(), container.videoStream(), target,
                                        AVSEEK_FLAG_BACKWARD) >= 0) {
        found = decodeUpTo(container, decoder.get(), target, best.get(), atOrBefore, stop);
    }
    if (!found || !atOrBefore) {
        // The key frame found lay after the wanted picture (or there was none): decode from the start.
        if (av_seek_frame(container.context(), container.videoStream(), start, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(container.context(), -1, 0, AVSEEK_FLAG_BYTE) < 0)
            throw MediaError::decodeFailed(path);
        avcodec_flush_buffers(decoder.get());
        found = decodeUpTo(container, decoder.get(), target, best.get(), atOrBefore, stop);
    }
    if (!found)
        throw MediaError::decodeFailed(path);

    const QSize decoded(best->width, best->height);
    const QSizeF natural(aspect == Aspect::Apply ? MovieAsset::shownPixels(decoded, asset.pixelAspect) : decoded);
    const QTransform orientation = asset.orientation();
    const QSizeF shown = orientation.mapRect(QRectF(QPointF(0, 0), natural)).size();
    const QSize box = fitted(shown, maximum);
    if (box.isEmpty())
        throw MediaError::decodeFailed(path);
    const double scale = std::min(box.width() / shown.width(), box.height() / shown.height());
    const QSize unrotated = fitted(natural * scale, QSize(kMaximumSide * 8, kMaximumSide * 8));

    MoviePictureConverter converter;
    QImage picture = converter.convert(best.get(), unrotated);
    if (picture.isNull())
        throw MediaError::decodeFailed(path);
    if (!orientation.isIdentity())
        picture = picture.transformed(orientation, Qt::SmoothTransformation);
    if (picture.size() != box)
        picture = picture.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return picture.convertToFormat(QImage::Format_RGB32);
}

} // namespace wick::platform
