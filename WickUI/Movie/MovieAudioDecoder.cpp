/*
 * Turns a movie's single sound track into gap-free 48 kHz blocks handed out on the main thread.
 * prepare() runs the opener on the thread pool, then adopt() checks what it found and
 * startReading() keeps the source. read() and skip() pull through pendingHead(), which decodes one
 * buffer at a time with decodeNextBuffer() and trims overlap, so m_nextOutputFrame only grows.
 * stop() resets all of this state and stamps a new preparation id, which makes any prepare() still
 * waiting throw Cancelled.
 */
#include "WickUI/Movie/MovieAudioDecoder.h"

#include "WickUI/Movie/MovieSoundQueue.h"

#include "Platform/Threads/Coroutines.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Feed/PresentationPacket.h"

#include <QPointer>

#include <cmath>

namespace wick {

namespace {

// Beyond this a time has no frame number in a signed 64-bit integer.
constexpr double kLargestSeconds = 1.0e14;

PresentationFeedError feedError(const char* sentence)
{
    return PresentationFeedError(QString::fromUtf8(sentence));
}

// Wraps the track reader as a MovieAudioSource; it keeps the default ready(), so next() is called
// without waiting.
class TrackSource final : public MovieAudioSource {
public:
    explicit TrackSource(std::unique_ptr<platform::AudioTrackReader> reader) : m_reader(std::move(reader)) {}
    std::optional<platform::AudioBuffer> next() override { return m_reader->next(); }

private:
    std::unique_ptr<platform::AudioTrackReader> m_reader;
};

// Runs on the pool. With zero tracks it returns trackCount 0, which adopt() takes as a silent
// movie; with several tracks, or one that cannot be selected, it returns no source and adopt()
// throws.
MovieAudioDecoder::Opened openTrack(const QString& path)
{
    auto reader = std::make_unique<platform::AudioTrackReader>(path);
    MovieAudioDecoder::Opened opened;
    opened.trackCount = reader->trackCount();
    if (opened.trackCount == 1 && reader->selectOnlyTrack()) {
        opened.decodable = true;
        auto queue = std::make_shared<MovieSoundQueue>(std::make_shared<TrackSource>(std::move(reader)));
        // On the pool, while the movie is prepared: the start of playback hands on that much at
        // once and must find it at hand.
        queue->fill(MovieAudioDecoder::kPrimedSeconds);
        opened.source = std::move(queue);
    }
    return opened;
}

} // namespace

MovieAudioSource::~MovieAudioSource() = default;

// Rounds to the nearest frame, for example 0.5 s gives 24,000. Infinite times map to the qint64
// limits, NaN maps to the minimum, and the clamp keeps every finite result inside qint64.
qint64 audioFrameAt(double seconds)
{
    const double frames = std::round(seconds * double(MovieAudioDecoder::kSampleRate));
    if (!std::isfinite(frames))
        return frames > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return qint64(std::clamp(frames, -9.0e18, 9.0e18));
}

MovieAudioDecoder::MovieAudioDecoder(QObject* parent) : QObject(parent), m_opener(openTrack) {}

MovieAudioDecoder::~MovieAudioDecoder() = default;

QCoro::Task<void> MovieAudioDecoder::prepare(QString path, platform::CancellationToken cancel)
{
    stop();
    const platform::Uuid preparation = m_preparation;
    QPointer<MovieAudioDecoder> self(this);
    // The opener and path are copied into the task, so the worker never touches this object.
    auto work = [opener = m_opener, path] { return opener(path); };
    Opened opened = co_await platform::runOnThreadPool(std::move(work));
    // stop() or a newer prepare() replaces m_preparation, so an overtaken preparation throws here
    // and does not adopt its sound.
    if (!self || cancel.isCancelled() || self->m_preparation != preparation)
        throw Cancelled();
    adopt(std::move(opened));
}

void MovieAudioDecoder::adopt(Opened opened)
{
    // A movie without sound leaves the decoder stopped, with hasAudio() false.
    if (opened.trackCount == 0)
        return;
    if (opened.trackCount > 1)
        throw feedError("Multiple embedded audio tracks need explicit selection before synchronized playback.");
    if (!opened.decodable || !opened.source)
        throw feedError("Cannot decode this movie\u2019s audio.");
    startReading(std::move(opened.source));
}

void MovieAudioDecoder::startReading(std::shared_ptr<MovieAudioSource> source)
{
    m_source = std::move(source);
    m_hasAudio = m_source != nullptr;
}

void MovieAudioDecoder::stop()
{
    // The new id makes a prepare() still in flight drop its result.
    m_preparation = platform::Uuid::random();
    m_source.reset();
    m_pending.clear();
    m_hasAudio = false;
    m_endFrame.reset();
    m_nextOutputFrame = 0;
}

void MovieAudioDecoder::decodeNextBuffer(bool& finished)
{
    std::optional<platform::AudioBuffer> buffer;
    try {
        buffer = m_source->next();
    } catch (const OperatorError&) {
        throw;
    } catch (...) {
        throw feedError("Movie audio decoding failed.");
    }
    if (!buffer) {
        finished = true;
        return;
    }
    const double time = buffer->time == 0 ? 0.0 : buffer->time;  // -0 counts as 0
    if (buffer->frames < 1 || buffer->frames > kMaximumBufferFrames || !std::isfinite(time) || time < 0 ||
        time > kLargestSeconds || buffer->samples.isNull() || buffer->samples.size() != buffer->frames * kBytesPerFrame)
        throw feedError("Unexpected decoded audio format.");

    // After the byte-size check, a count mismatch here can only mean the conversion failed.
    // Non-finite samples become silence, and all others are clamped to the range −1 to 1.
    QList<float> samples = PresentationPacket::samples(buffer->samples);
    if (samples.size() != buffer->frames * 2)
        throw feedError("Cannot copy decoded audio.");
    for (float& sample : samples)
        sample = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;

    // The buffer is split into blocks of 2,400 frames. For example, 5,000 frames at 1.0 s give
    // blocks of 2,400, 2,400 and 200 frames starting at 1.0, 1.05 and 1.1 s.
    for (qint64 first = 0, k = 0; first < buffer->frames; first += kBlockFrames, ++k) {
        const qint64 frames = std::min(kBlockFrames, buffer->frames - first);
        const std::span<const float> part(samples.constData() + first * 2, size_t(frames * 2));
        m_pending.push_back(MovieAudioBlock{time + double(kBlockFrames * k) / kSampleRate, PresentationPacket::pcm(part)});
    }
}

const MovieAudioBlock* MovieAudioDecoder::pendingHead()
{
    for (;;) {
        if (m_pending.empty()) {
            if (!m_source->ready())
                return nullptr;
            bool finished = false;
            decodeNextBuffer(finished);
            if (finished) {
                // The end is placed where output has reached, not at the track's last stamped
                // time.
                m_endFrame = m_nextOutputFrame;
                return nullptr;
            }
        }
        MovieAudioBlock& head = m_pending.front();
        // One frame early is the rounding of the block's time and joins on as it is. More is sound
        // that steps back (a join of clips, a re-anchored counter): the frames handed out already
        // are dropped and the clock goes on forward.
        const qint64 overlap = m_nextOutputFrame - audioFrameAt(head.start);
        if (overlap <= 1)
            return &head;
        const qint64 frames = head.bytes.size() / kBytesPerFrame;
        if (overlap >= frames) {
            m_pending.pop_front();
            continue;
        }
        // For example, with output at frame 48,010 and a head block of 2,400 frames at frame
        // 48,000, the overlap is 10. The first 80 bytes are cut and the block now starts at
        // 48,010.
        head.bytes.remove(0, qsizetype(overlap * kBytesPerFrame));
        head.start = double(m_nextOutputFrame) / kSampleRate;
        return &head;
    }
}

void MovieAudioDecoder::skip(double seconds)
{
    if (!m_source)
        return;
    const qint64 target = audioFrameAt(seconds);
    // Silence is skipped as time only, and whole blocks are dropped until the next one would cross
    // the target.
    while (m_nextOutputFrame < target) {
        const MovieAudioBlock* first = pendingHead();
        if (!first)
            return;
        const qint64 headFrame = audioFrameAt(first->start);
        if (m_nextOutputFrame < headFrame) {
            // Silence before late sound: nothing to drop but the time.
            m_nextOutputFrame = std::min(headFrame, target);
            continue;
        }
        // A block that reaches past the target is handed out whole, as read() would.
        const qint64 end = m_nextOutputFrame + first->bytes.size() / kBytesPerFrame;
        if (end > target)
            return;
        m_nextOutputFrame = end;
        m_pending.pop_front();
    }
}

void MovieAudioDecoder::endHere()
{
    if (!m_source)
        return;
    // An end already found by decoding is kept, so endFrame() reports the track's real end.
    if (!m_endFrame)
        m_endFrame = m_nextOutputFrame;
    m_source.reset();
    m_pending.clear();
}

QList<MovieAudioBlock> MovieAudioDecoder::read(double seconds)
{
    QList<MovieAudioBlock> result;
    if (!m_source)
        return result;
    const qint64 target = audioFrameAt(seconds);
    // More than 64 blocks in one read means the look-ahead ran away; after this throw only stop()
    // is valid.
    auto checkCount = [&] {
        if (result.size() > kMaximumBlocksPerRead)
            throw feedError("Audio reader exceeded its bounded lookahead.");
    };
    for (;;) {
        const MovieAudioBlock* first = pendingHead();
        if (!first)
            return result;
        const MovieAudioBlock& head = *first;
        const qint64 headFrame = audioFrameAt(head.start);
        const qint64 next = m_nextOutputFrame;
        if (next < headFrame && next <= target) {
            // A gap before late sound is filled with silence, one block at a time.
            const qint64 frames = std::min(headFrame - next, kBlockFrames);
            result.append(MovieAudioBlock{double(next) / kSampleRate, QByteArray(qsizetype(frames * kBytesPerFrame), '\0')});
            m_nextOutputFrame += frames;
            checkCount();
            continue;
        }
        // This is also reached when silence stopped at the target and the head lies beyond it.
        if (target < headFrame)
            return result;
        // The block is stamped with the running frame, not its own start, so a block one frame
        // early joins without a step back.
        result.append(MovieAudioBlock{double(next) / kSampleRate, head.bytes});
        m_nextOutputFrame += head.bytes.size() / kBytesPerFrame;
        m_pending.pop_front();
        checkCount();
    }
}

} // namespace wick
