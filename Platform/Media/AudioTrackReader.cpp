/*
 * Decodes the one sound track of a movie file and hands it out as 48 kHz interleaved stereo float
 * buffers, each with its time on the presentation timeline. selectOnlyTrack has to succeed first:
 * it opens the decoder, the resampler and the packet and frame, and until then next returns
 * nothing. next reads packets of that track, decodes them, trims priming before time 0, resamples
 * them, and cuts the output into buffers of up to kBufferFrames. A buffer's time comes from a
 * counter of output frames since an anchor, which is reset only when the decoded times jump or
 * step back. The output is trimmed at endFrame.
 */
#include "Platform/Media/AudioTrackReader.h"

#include "Platform/Media/MediaError.h"
#include "Platform/Media/MovieContainer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstring>
#include <deque>

namespace wick::platform {

// Owns the decoder, resampler, packet and frame; the destructor frees them even when
// selectOnlyTrack stopped part way, since each free call accepts a null pointer.
struct AudioTrackReader::State {
    explicit State(const QString& path) : container(path) {}
    ~State()
    {
        swr_free(&resampler);
        avcodec_free_context(&decoder);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }

    MovieContainer container;
    // Stays -1 until selectOnlyTrack picks the track; timeBase needs it set.
    int stream = -1;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool endOfFile = false;   // no more packets; the decoder has been told
    bool decoderDrained = false;
    bool resamplerDrained = false;
    // The counter: output frames handed out since the anchor.
    bool anchored = false;
    // The anchor is in seconds and produced counts frames; a buffer's time is anchor + produced /
    // 48000, e.g. anchor 1.5 and 2400 produced gives 1.55.
    double anchor = 0;
    qint64 produced = 0;
    // The 48 kHz frame of the presentation timeline at which the track ends (its start plus its
    // duration; end padding beyond is dropped); -1 unknown. A track that starts late ends late.
    qint64 endFrame = -1;
    std::deque<AudioBuffer> ready;
    // Whether the last ready buffer may still grow: false once a discontinuity re-anchored the counter.
    bool filling = false;
    // Read by onlyTrackDecodes to judge how much of the track the decoder refused.
    qint64 packetsSent = 0;
    qint64 packetsRefused = 0;

    double timeBase() const { return av_q2d(container.stream(stream)->time_base); }
};

AudioTrackReader::AudioTrackReader(const QString& path) : m(std::make_unique<State>(path)) {}

AudioTrackReader::~AudioTrackReader() = default;

int AudioTrackReader::trackCount() const
{
    return int(m->container.audioStreams().size());
}

bool AudioTrackReader::selectOnlyTrack()
{
    const QList<int> tracks = m->container.audioStreams();
    // No sound track or more than one both fail: the reader never picks among tracks.
    if (tracks.size() != 1)
        return false;
    m->stream = tracks.first();
    try {
        m->decoder = openMovieDecoder(m->container, m->stream, 1);
    } catch (const MediaError&) {
        return false;
    }
    m->packet = av_packet_alloc();
    m->frame = av_frame_alloc();
    if (!m->packet || !m->frame)
        return false;

    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout input{};
    // The decoder's layout is used only when it is valid and has a known order; otherwise the
    // default layout for its channel count (at least 1) is used.
    if (av_channel_layout_check(&m->decoder->ch_layout) && m->decoder->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&input, &m->decoder->ch_layout);
    else
        av_channel_layout_default(&input, std::max(1, m->decoder->ch_layout.nb_channels));
    const bool mono = input.nb_channels == 1;
    const int made = swr_alloc_set_opts2(&m->resampler, &stereo, AV_SAMPLE_FMT_FLT, kSampleRate, &input,
                                         m->decoder->sample_fmt, m->decoder->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&input);
    // A non-positive input rate is refused because the frame timing below divides by the rate.
    if (made < 0 || !m->resampler || m->decoder->sample_rate <= 0)
        return false;
    if (mono) {
        // The default matrix puts mono at -3 dB into each side; a mono movie should sound as loud.
        const double matrix[2] = {1.0, 1.0};
        // One coefficient per output channel at stride 1, so the single input channel reaches each
        // side at 1.0.
        if (swr_set_matrix(m->resampler, matrix, 1) < 0)
            return false;
    }
    if (swr_init(m->resampler) < 0)
        return false;

    const AVStream* stream = m->container.stream(m->stream);
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        // E.g. time base 1/1000, start 500 and duration 10000 give 10.5 s, so endFrame is 504000.
        m->endFrame = qint64(std::llround(double(start + stream->duration) * m->timeBase() * kSampleRate));
    }
    return true;
}

qint64 AudioTrackReader::packetsSent() const
{
    return m->packetsSent;
}

qint64 AudioTrackReader::packetsRefused() const
{
    return m->packetsRefused;
}

bool AudioTrackReader::onlyTrackDecodes(const QString& path)
{
    AudioTrackReader reader(path);
    if (!reader.selectOnlyTrack())
        return false;
    // The first buffer alone can come of the one packet in many that decodes.
    try {
        qint64 frames = 0;
        // 10 s at 48000 Hz is 480000 frames; the loop also ends early at the end of the track.
        while (frames < qint64(kCheckedSeconds * kSampleRate)) {
            const std::optional<AudioBuffer> buffer = reader.next();
            if (!buffer)
                break;
            frames += buffer->frames;
        }
    } catch (const MediaError&) {
        return false;
    }
    // E.g. 10 packets sent with 5 refused passes, but 6 refused fails.
    return reader.packetsRefused() * 2 <= reader.packetsSent();
}

std::optional<AudioBuffer> AudioTrackReader::next()
{
    // The resampler exists only after selectOnlyTrack succeeded.
    if (!m->resampler)
        return std::nullopt;
    const QString& path = m->container.path();

    // Turns converted output into buffers at the counter's position, trimmed at the track's end:
    // it fills the last buffer up to kBufferFrames while the counter runs on unbroken, and starts a
    // new one otherwise.
    auto deliver = [&](const float* samples, qint64 frames) {
        if (m->endFrame >= 0) {
            const double anchorFrames = m->anchor * kSampleRate;
            // E.g. endFrame 480000, anchor 9.95 s (477600 frames) and 1200 produced leave room for
            // 1200 frames; a negative room clamps to 0, so everything past the end is dropped.
            const qint64 room = m->endFrame - qint64(std::llround(anchorFrames)) - m->produced;
            frames = std::min(frames, std::max<qint64>(room, 0));
        }
        while (frames > 0) {
            // A new buffer starts after a re-anchor (filling false), when there is none, or when
            // the last one is full.
            if (!m->filling || m->ready.empty() || m->ready.back().frames >= kBufferFrames) {
                AudioBuffer buffer;
                buffer.time = m->anchor + double(m->produced) / kSampleRate;
                buffer.samples.reserve(qsizetype(kBufferFrames * kBytesPerFrame));
                m->ready.push_back(std::move(buffer));
                m->filling = true;
            }
            AudioBuffer& buffer = m->ready.back();
            const qint64 taken = std::min(frames, kBufferFrames - buffer.frames);
            buffer.samples.append(reinterpret_cast<const char*>(samples), qsizetype(taken * kBytesPerFrame));
            buffer.frames += taken;
            m->produced += taken;
            // The source pointer moves on by frames times kChannels floats, since the output is
            // interleaved.
            samples += taken * kChannels;
            frames -= taken;
        }
    };
    // A buffer is handed out once it is full, once a discontinuity has closed it, or at the end.
    auto complete = [&] {
        // More than one ready buffer means the front one was closed, whether it is full or ended
        // by a discontinuity.
        return m->ready.size() > 1 || (m->ready.size() == 1 && m->ready.front().frames >= kBufferFrames);
    };

    auto convert = [&](const AVFrame* input) {
        const int inputFrames = input ? input->nb_samples : 0;
        // With null input this returns what the resampler still holds, which is how it is flushed.
        const int capacity = swr_get_out_samples(m->resampler, inputFrames);
        if (capacity <= 0)
            return;
        std::vector<float> output(size_t(capacity) * kChannels);
        uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(output.data())};
        const int got = swr_convert(m->resampler, planes, capacity,
                                    input ? const_cast<const uint8_t**>(input->extended_data) : nullptr, inputFrames);
        if (got < 0)
            throw MediaError::decodeFailed(path);
        deliver(output.data(), got);
    };

    while (!complete()) {
        // Once the decoder is empty, the resampler is flushed exactly once; the next pass leaves
        // the loop.
        if (m->decoderDrained) {
            if (m->resamplerDrained)
                break;
            m->resamplerDrained = true;
            convert(nullptr);
            continue;
        }
        const int received = avcodec_receive_frame(m->decoder, m->frame);
        if (received == 0) {
            const int64_t pts = m->frame->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE) {
                double start = double(pts) * m->timeBase();
                const double rate = m->frame->sample_rate > 0 ? m->frame->sample_rate : m->decoder->sample_rate;
                if (start < 0) {
                    // Priming before the movie's zero: cut it off, as a platform reader does.
                    const int skip = int(std::min<double>(std::ceil(-start * rate), m->frame->nb_samples));
                    if (skip >= m->frame->nb_samples) {
                        av_frame_unref(m->frame);
                        continue;
                    }
                    const int bytes = av_get_bytes_per_sample(AVSampleFormat(m->frame->format));
                    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(m->frame->format));
                    const int channels = m->frame->ch_layout.nb_channels;
                    // A planar frame shifts each channel's plane, while a packed frame shifts its
                    // single plane by whole interleaved frames.
                    for (int p = 0; p < (planar ? channels : 1); ++p) {
                        uint8_t* data = m->frame->extended_data[p];
                        const int unit = bytes * (planar ? 1 : channels);
                        std::memmove(data, data + size_t(skip) * unit, size_t(m->frame->nb_samples - skip) * unit);
                    }
                    m->frame->nb_samples -= skip;
                    start += skip / rate;
                }
                // Input still held in the resampler, in seconds; it comes out before this frame's
                // samples.
                const double delay = double(swr_get_delay(m->resampler, kSampleRate)) / kSampleRate;
                if (!m->anchored) {
                    m->anchor = std::max(start, 0.0);
                    m->anchored = true;
                } else {
                    // E.g. anchor 0, 48000 produced and no delay expect 1.0 s: a frame at 1.2 s
                    // jumps by more than 0.1 s and one at 0.98 s steps back by more than 0.01 s,
                    // so either re-anchors.
                    const double expected = m->anchor + double(m->produced) / kSampleRate + delay;
                    if (start - expected > kDiscontinuitySeconds || expected - start > kStepBackSeconds) {
                        // The delay is subtracted because the held samples come out first;
                        // resetting produced and filling closes the last buffer.
                        m->anchor = std::max(start - delay, 0.0);
                        m->produced = 0;
                        m->filling = false;
                    }
                }
            } else if (!m->anchored) {
                // A track without timestamps is counted from 0; later frames without a timestamp
                // just continue the counter.
                m->anchor = 0;
                m->anchored = true;
            }
            convert(m->frame);
            av_frame_unref(m->frame);
            continue;
        }
        if (received == AVERROR_EOF) {
            m->decoderDrained = true;
            continue;
        }
        if (received != AVERROR(EAGAIN))
            throw MediaError::decodeFailed(path);
        // The decoder asks for input after it was told the file ended, so it can give nothing
        // more.
        if (m->endOfFile)
            throw MediaError::decodeFailed(path);

        // The decoder wants more: the next packet of the sound track.
        for (;;) {
            const int read = av_read_frame(m->container.context(), m->packet);
            if (read == AVERROR_EOF) {
                m->endOfFile = true;
                // A null packet tells the decoder to give out what it still holds and then report
                // the end.
                avcodec_send_packet(m->decoder, nullptr);
                break;
            }
            if (read < 0)
                throw MediaError::readFailed(path);
            if (m->packet->stream_index != m->stream) {
                av_packet_unref(m->packet);
                continue;
            }
            const int sent = avcodec_send_packet(m->decoder, m->packet);
            av_packet_unref(m->packet);
            ++m->packetsSent;
            // Refused packets are counted rather than thrown, so a few bad packets only leave gaps
            // in the sound.
            if (sent == AVERROR_INVALIDDATA)
                ++m->packetsRefused;
            else if (sent < 0 && sent != AVERROR(EAGAIN))
                throw MediaError::decodeFailed(path);
            // One packet per pass; control goes back to receiving frames.
            break;
        }
    }
    // The ready queue is empty only when the track has ended with nothing left to hand out.
    if (m->ready.empty())
        return std::nullopt;
    AudioBuffer buffer = std::move(m->ready.front());
    m->ready.pop_front();
    return buffer;
}

} // namespace wick::platform
