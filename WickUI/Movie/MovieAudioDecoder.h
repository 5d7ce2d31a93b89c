#pragma once

#include "Platform/Media/AudioTrackReader.h"
#include "Platform/Threads/CancellationToken.h"
#include "Platform/Core/Uuid.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace wick {

// One block of movie sound: its start in seconds on the continuous 48 kHz clock and its samples
// (two little-endian 32-bit floats a frame, left then right).
struct MovieAudioBlock {
    double start = 0;
    QByteArray bytes;
    friend bool operator==(const MovieAudioBlock&, const MovieAudioBlock&) = default;
};

// Where decoded sound buffers come from: the movie's sound track, or a stand-in in tests.
class MovieAudioSource {
public:
    virtual ~MovieAudioSource();
    // The next buffer in decode order, or nothing when the sound is finished. Throws on failure.
    // Called only while ready().
    virtual std::optional<platform::AudioBuffer> next() = 0;
    // Whether next() answers at once: a buffer, the end or a failure is at hand. A source that
    // reads ahead on a worker says no while it has nothing yet, and the decoder hands on no sound
    // rather than wait for it.
    virtual bool ready() { return true; }
};

// Turns the single sound track of a movie into blocks of at most 2,400 frames on a continuous
// 48 kHz clock from 0, pulled a little ahead of the picture. Sound that steps back on the clock
// (clips joined without re-encoding overlap by a codec frame or so at each join) loses the frames
// already handed out, and sound that steps forward is preceded by silence, so that the clock only
// goes on. Main thread only; a movie's track is read and decoded ahead on the work pool
// (MovieSoundQueue), never here. After read() throws, the decoder is good only for stop().
class MovieAudioDecoder : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kSampleRate = 48000;
    static constexpr qint64 kBlockFrames = 2400;
    static constexpr qint64 kMaximumBufferFrames = 48000;
    static constexpr int kMaximumBlocksPerRead = 64;
    static constexpr int kBytesPerFrame = 8;
    // How much of a movie's sound opening it decodes at once, off the main thread: at least what
    // the player hands on when playback starts.
    static constexpr double kPrimedSeconds = 0.3;

    // What opening a movie's sound found; made on a worker thread.
    struct Opened {
        int trackCount = 0;
        bool decodable = false;                    // the only track has a decoder
        std::shared_ptr<MovieAudioSource> source;  // present when decodable
    };
    using Opener = std::function<Opened(const QString& path)>;

    explicit MovieAudioDecoder(QObject* parent = nullptr);
    ~MovieAudioDecoder() override;

    // Replaces how a movie's sound is opened (tests).
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    // How a movie's sound is opened, for a caller that opens it on a worker itself.
    const Opener& opener() const { return m_opener; }
    // Reads what OPENED found, as prepare() does once it has opened the sound; throws its
    // sentences.
    void adopt(Opened opened);

    // Opens the movie's sound on a worker thread. Succeeds without sound for a silent movie.
    // Throws PresentationFeedError, the platform's errors, and wick::Cancelled when CANCEL fires or
    // a stop() or newer prepare() overtakes it.
    QCoro::Task<void> prepare(QString path, platform::CancellationToken cancel = {});

    // Reads with SOURCE at once, as a successful preparation would (tests).
    void startReading(std::shared_ptr<MovieAudioSource> source);

    // The blocks due up to SECONDS, in order; fewer when the source has not read that far yet.
    QList<MovieAudioBlock> read(double seconds);

    // Drops the sound before SECONDS without handing it out: the clock moves on over it, so the
    // next block handed out starts at or just before SECONDS. Decoded as it is read, one buffer at
    // a time, and bounded only by SECONDS, not by the look-ahead of read().
    void skip(double seconds);

    // The sound ends where it has been handed out: the movie ended, whatever its track holds
    // beyond. Sets endFrame() unless the track had ended already; later reads return nothing.
    void endHere();

    void stop();

    bool hasAudio() const { return m_hasAudio; }
    std::optional<qint64> endFrame() const { return m_endFrame; }
    qint64 nextOutputFrame() const { return m_nextOutputFrame; }

private:
    void decodeNextBuffer(bool& finished);
    // The first pending block, decoding one buffer when none is, with whatever of it lies before
    // the next output frame cut off; nullptr once the sound is finished (endFrame() set) and while
    // the source has nothing at hand.
    const MovieAudioBlock* pendingHead();

    Opener m_opener;
    platform::Uuid m_preparation = platform::Uuid::random();
    std::shared_ptr<MovieAudioSource> m_source;
    std::deque<MovieAudioBlock> m_pending;
    bool m_hasAudio = false;
    std::optional<qint64> m_endFrame;
    qint64 m_nextOutputFrame = 0;
};

// The frame number nearest SECONDS × 48,000, halves away from zero.
qint64 audioFrameAt(double seconds);

} // namespace wick
