#pragma once

#include "Platform/Threads/CancellationToken.h"
#include "Platform/Core/Clock.h"
#include "Platform/Media/FeedPicture.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/FullPictureDemand.h"
#include "Platform/Media/MovieEngine.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Imaging/PngWriter.h"
#include "WickCore/Show/TimelineVideo.h"
#include "WickUI/Movie/MovieAudioDecoder.h"
#include "WickUI/Movie/NativeMovieOutput.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace wick {

// The application's one movie player. A movie item reaches the outputs in two phases: prepare()
// opens the verified movie file, checks it against the timeline's record, builds a muted engine
// and waits until it can play, while the previous output stays on screen; start() then makes it
// the native output's live picture and hands on pictures, reduced PNG pictures and sound blocks
// on a 1/30 s tick, until the exact final frame at the natural end or a failure.
//
// Main thread only. Three identities keep stale work out: the playback token, the preparation
// epoch (new at every stop or hold) and the prepared instance (new for each preparation that
// builds an engine). Observers are notified only when a value changes; assigning a callback
// always notifies.
class TimelineMoviePlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool preparedReady READ preparedReady NOTIFY preparedReadyChanged)
public:
    // Limits of preparation and playback.
    static constexpr double kDurationTolerance = 0.05;
    static constexpr double kLargestSide = 16384;
    static constexpr double kReadySeconds = 12;
    static constexpr int kReadyPollMilliseconds = 40;
    // How often a preparation looks whether the same movie's preparation ahead is done.
    static constexpr int kAheadPollMilliseconds = 4;
    static constexpr double kStallSeconds = 4;
    static constexpr double kSoundLeadSeconds = 0.2;
    // Sound more than this behind the picture is skipped, not handed on: it fell behind because
    // the main thread was held, and the receiver would get it too late and all at once.
    static constexpr double kSoundBehindSeconds = 0.2;
    // A call that yields more blocks than this hands them on joined, up to the largest sound
    // packet of the paired feed (100 ms), so that catching up never floods the feed's queue.
    static constexpr int kBlocksHandedOnSingly = 2;
    static constexpr qint64 kLargestSoundPacketFrames = 4800;
    static constexpr int kTicksPerSecond = 30;
    static constexpr int kFrameWidth = 1280;
    static constexpr int kFrameHeight = 720;
    // How long the natural end waits for the engine's next picture, while it is still decoding
    // towards the track's last one, before it extracts the exact final frame itself.
    static constexpr int kFinalPicturePollMilliseconds = 5;
    static constexpr int kFinalPicturePolls = 200;

    using FrameCallback = std::function<void(const QByteArray& png, const platform::Uuid& token)>;
    // PICTURE is upright (the track's display matrix applied) and, final frame included, of one
    // pixel size for the whole playback, as the feed's encoder requires within a Take.
    using SourceFrameCallback =
        std::function<void(const platform::FeedPicture& picture, double seconds, const platform::Uuid& token)>;
    using AudioCallback = std::function<void(const QByteArray& samples, qint64 firstFrame, const platform::Uuid& token)>;
    using AudioEndCallback = std::function<void(qint64 endFrame, const platform::Uuid& token)>;
    using EndCallback = std::function<void(const std::optional<QByteArray>& png, const platform::Uuid& token)>;
    using ErrorCallback = std::function<void(const QString& sentence, const platform::Uuid& token)>;
    // Fetches the exact picture of the movie at PATH at SECONDS, oriented; runs as a main-thread
    // coroutine and may be cancelled through the stop token.
    using FinalImageLoader = std::function<QCoro::Task<QImage>(QString path, double seconds, std::stop_token stop)>;
    // Seams for tests: how a movie is measured (on a worker thread) and how an engine is opened.
    // Unset, the movie's file is opened once when it is prepared: it is measured, played and its
    // exact final frame read of that open file, whatever becomes of the copy at its path.
    using Probe = std::function<platform::MovieAsset(const QString& path)>;
    using EngineFactory = std::function<std::shared_ptr<platform::MovieEngine>(const QString& path)>;

    explicit TimelineMoviePlayer(const platform::Clock& clock = platform::Clock::system(), QObject* parent = nullptr);
    ~TimelineMoviePlayer() override;

    // The clock of the movie prepared or on the output, in seconds; both 0 once it stops, fails or
    // makes way for another. A movie held at its natural end reads its duration twice.
    double elapsed() const { return m_elapsed; }
    double duration() const { return m_duration; }
    bool playing() const { return m_playing; }
    std::optional<double> naturalEndHostTime() const { return m_naturalEndHostTime; }
    NativeMovieOutput* nativeOutput() const { return m_nativeOutput; }
    bool preparedReady() const { return m_preparedReady; }
    bool hasAudio() const { return m_audio->hasAudio(); }
    std::optional<qint64> audioEndFrame() const { return m_audio->endFrame(); }

    const FrameCallback& onFrame() const { return m_onFrame; }
    const SourceFrameCallback& onSourceFrame() const { return m_onSourceFrame; }
    const AudioCallback& onAudio() const { return m_onAudio; }
    const AudioEndCallback& onAudioEnd() const { return m_onAudioEnd; }
    const EndCallback& onEnd() const { return m_onEnd; }
    const ErrorCallback& onError() const { return m_onError; }
    const FinalImageLoader& finalImageLoader() const { return m_finalImageLoader; }
    void setOnFrame(FrameCallback callback);
    void setOnSourceFrame(SourceFrameCallback callback);
    void setOnAudio(AudioCallback callback);
    void setOnAudioEnd(AudioEndCallback callback);
    void setOnEnd(EndCallback callback);
    void setOnError(ErrorCallback callback);
    void setFinalImageLoader(FinalImageLoader loader);
    // Whether the source pictures are wanted in full (the feed's, while a receiver is armed): true
    // unless told. While false, the engine converts only the reduced pictures and the source-frame
    // callback hears only the final frame; the clean frame and the surfaces are unchanged.
    bool sourceFramesWanted() const { return m_sourceFramesWanted; }
    void setSourceFramesWanted(bool wanted);
    // Whether anybody looks at the clean frame's playing pictures, asked before each PNG of a
    // playing picture is made. The first picture of every playback and the final frame are made
    // whatever it says, so the clean frame always holds the movie's own picture; unset, every PNG
    // is made.
    using FrameDemand = std::function<bool()>;
    void setFrameDemand(FrameDemand demand) { m_frameDemand = std::move(demand); }

    void setProbe(Probe probe) { m_probe = std::move(probe); }
    // Seam for tests: the stall limit (kStallSeconds unless set), so a test need not wait 4 s.
    void setStallLimit(double seconds) { m_stallLimit = seconds; }
    void setEngineFactory(EngineFactory factory) { m_engineFactory = std::move(factory); }
    MovieAudioDecoder* audioDecoder() const { return m_audio; }
    // Pictures of the movie on the output that came too late to be shown and were dropped (for
    // benchmarks); 0 once it has left.
    quint64 latePictures() const { return m_player ? m_player->latePictures() : 0; }
    // What became of them, in detail; nothing once it has left.
    platform::MovieEngine::Lateness lateness() const
    {
        return m_player ? m_player->lateness() : platform::MovieEngine::Lateness{};
    }

    // Prepares the movie at PATH, which must match METADATA's duration. Throws WickError with one
    // of five sentences, the platform's or the sound decoder's errors unchanged, or
    // wick::Cancelled when CANCEL fires or a stop, hold or newer preparation intervenes.
    QCoro::Task<void> prepare(QString path, TimelineVideo metadata, platform::CancellationToken cancel = {});
    // Prepares the movie at PATH ahead, beside whatever plays and without touching any output, so
    // that a later prepare() of the same file and record takes it at once. Quiet: a movie that
    // cannot be prepared is left to prepare() to report. Ends without effect when CANCEL fires or
    // dropAhead() or another prepareAhead() overtakes it; kept through stops and holds.
    // MEASURED is called once the size of its pictures is known.
    QCoro::Task<void> prepareAhead(QString path, TimelineVideo metadata, platform::CancellationToken cancel = {},
                                   std::function<void(QSize)> measured = nullptr);
    void dropAhead();
    // The size of the pictures of the movie prepared ahead, once it is measured; whether it is
    // ready to be taken.
    std::optional<QSize> aheadPictureSize() const;
    bool aheadReady() const { return m_ahead && m_ahead->prepared; }
    // The first picture of the movie prepared ahead as its engine holds it, once ready: the very
    // picture start() hands on first, unless the movie's first picture lies after its start.
    std::optional<platform::FeedPicture> aheadFirstPicture() const;
    void holdForReplacement();
    void stop(bool blackout);
    // Begins playback of the prepared movie under TOKEN; nothing unless a movie is prepared.
    void start(const platform::Uuid& token);

    // The reduced PNG of PICTURE: fitted to 1280 x 720, never enlarged; none when it cannot be made.
    // THREADS: who writes it (the playing pictures' PNGs, one after another, the calling thread alone).
    static std::optional<QByteArray> encode(const QImage& picture,
                                            platform::PngWriter::Threads threads = platform::PngWriter::Threads::Pool);
    // The size encode() gives a picture of WIDTH x HEIGHT; empty when it gives none.
    static QSize encodedSize(double width, double height);

signals:
    void elapsedChanged();
    void durationChanged();
    void playingChanged();
    void naturalEndHostTimeChanged();
    void preparedReadyChanged();
    void callbackChanged();

private:
    // A movie measured, its engine ready to play and its sound opened, not yet the player's own.
    struct Prepared {
        QString path;
        // The file as opened for the movie; absent only when a test measures it.
        std::optional<platform::MovieFile> file;
        TimelineVideo metadata;
        std::shared_ptr<platform::MovieEngine> engine;
        QTransform transform;
        double duration = 0;
        QSizeF size;
        MovieAudioDecoder::Opened sound;
        double pixelAspect = 1;
    };
    // Measures and opens the movie, for the player itself when OWN; CHECKPOINT runs after every
    // wait and throws to give up.
    QCoro::Task<Prepared> open(QString path, TimelineVideo metadata, bool own, std::function<void()> checkpoint);
    // The size the engine hands on the pictures of ASSET at.
    static QSize pictureSize(const platform::MovieAsset& asset);
    void adopt(Prepared prepared);
    void stopPlayback(bool preservingNative, bool blackout);
    // Holds the engine's full pictures while the source pictures are wanted, and lets the engine
    // skip them otherwise.
    void updateFullDemand();
    void tick(const platform::Uuid& token);
    // Hands on the sound due up to UPTO seconds, skipping what fell behind PICTURETIME, then its
    // end once known (at once when ENDING: the movie is over); false once this playback is over
    // (failed or replaced).
    bool handOnSound(double pictureTime, double upTo, bool ending, const platform::Uuid& token);
    // BLOCKS joined into as few as kLargestSoundPacketFrames allows when more than
    // kBlocksHandedOnSingly came at once.
    static QList<MovieAudioBlock> coalesced(QList<MovieAudioBlock> blocks);
    QCoro::Task<void> finish(platform::Uuid token);
    void fail(const QString& sentence, const platform::Uuid& token);
    void scheduleTick(const platform::Uuid& token);
    void handOnPng(const QImage& picture, const platform::Uuid& token);
    QCoro::Task<void> drainPngs();

    void setElapsed(double value);
    void setDuration(double value);
    void setPlaying(bool value);
    void setNaturalEndHostTime(std::optional<double> value);
    void setPreparedReady(bool value);
    template <typename Value>
    void changeField(Value& field, Value value, void (TimelineMoviePlayer::*changed)());
    template <typename Callback>
    void assignCallback(Callback& field, Callback callback);

    const platform::Clock& m_clock;
    double m_elapsed = 0;
    double m_duration = 0;
    bool m_playing = false;
    std::optional<double> m_naturalEndHostTime;
    NativeMovieOutput* const m_nativeOutput;
    FrameCallback m_onFrame;
    FrameDemand m_frameDemand;
    bool m_handedOnPng = false;  // a PNG of this playback was handed on to be made
    SourceFrameCallback m_onSourceFrame;
    AudioCallback m_onAudio;
    AudioEndCallback m_onAudioEnd;
    MovieAudioDecoder* const m_audio;
    bool m_sentAudioEnd = false;
    EndCallback m_onEnd;
    ErrorCallback m_onError;
    std::shared_ptr<platform::MovieEngine> m_player;
    bool m_sourceFramesWanted = true;
    platform::FullPictureDemand m_fullDemand;  // its engine is the one told to convert on demand
    QTimer* m_timer = nullptr;
    std::chrono::steady_clock::time_point m_tickOrigin;
    bool m_observing = false;  // the engine's three item events are registered
    std::optional<QString> m_asset;
    std::optional<platform::MovieFile> m_file;  // the prepared movie's, as opened
    FinalImageLoader m_finalImageLoader;
    QTransform m_transform;
    platform::Uuid m_token = platform::Uuid::random();
    bool m_ending = false;
    double m_lastFrameAt = 0;
    std::optional<QString> m_currentURL;
    platform::Uuid m_preparationEpoch = platform::Uuid::random();
    platform::Uuid m_preparedInstance = platform::Uuid::random();
    bool m_preparedReady = false;
    QSizeF m_preparedSize;
    double m_pixelAspect = 1;  // the prepared movie's sample aspect ratio

    // The movie prepared ahead, while in the works and once ready.
    struct Ahead {
        platform::Uuid id;
        QString path;
        TimelineVideo metadata;
        std::optional<QSize> pictureSize;
        std::function<void(QSize)> measured;
        std::optional<Prepared> prepared;
    };
    std::optional<Ahead> m_ahead;

    Probe m_probe;
    EngineFactory m_engineFactory;
    double m_stallLimit = kStallSeconds;
    std::stop_source m_finalImageStop;
    // The reduced PNG is made on a worker, latest picture wins: at most one in the works and one
    // waiting, so the tick never holds the main thread for the scaling and the zlib work.
    struct PendingPng {
        QImage picture;
        platform::Uuid token;
    };
    std::optional<PendingPng> m_pendingPng;
    bool m_encodingPng = false;
};

} // namespace wick
