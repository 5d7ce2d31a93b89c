#include "WickUI/Movie/TimelineMoviePlayer.h"

#include "Platform/Threads/Coroutines.h"
#include "Platform/Imaging/PngWriter.h"
#include "Platform/Media/ExactFrame.h"
#include "Platform/Media/PictureScaler.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Feed/PresentationPacket.h"

#include <QPointer>
#include <qcorotimer.h>

#include <cmath>

namespace wick {

using platform::MovieEngine;
using platform::Uuid;

namespace {

static_assert(TimelineMoviePlayer::kLargestSoundPacketFrames == PresentationPacket::maximumAudioFrames);
// The first tick's sound is decoded while the movie is prepared, not by start() on the main thread.
static_assert(MovieAudioDecoder::kPrimedSeconds >= TimelineMoviePlayer::kSoundLeadSeconds);

const char* const kNoVideoTrack = "The selected movie has no video track.";
const char* const kDurationMismatch =
    "Movie duration does not match the saved timeline. Reimport it; previous output was held.";
const char* const kInvalidDimensions = "Invalid native video dimensions. Previous output was held.";
const char* const kUndecodable = "This movie could not be decoded. Output was not replaced.";
const char* const kNeverReady = "Video did not become ready. Output was not replaced.";

const char* const kDecodingStopped = "Video decoding stopped. Output cleared; take an item explicitly to resume.";
const char* const kStalled = "Video stalled. Output cleared; inspect the local media before resuming.";
const char* const kVideoFailed = "Video failed. Output cleared.";
const char* const kSoundFailed = "Selected movie sound failed. Output cleared.";
const char* const kInvalidPictureTime = "Invalid movie picture time. Output cleared.";
const char* const kFramesStopped = "Video frames stopped. Output cleared; no automatic resume.";
const char* const kFinalFrameUnavailable = "The exact final video frame was unavailable. Output cleared.";

QString sentence(const char* text)
{
    return QString::fromUtf8(text);
}

// A side is acceptable when it is finite, positive and at most the largest a movie may have.
bool acceptableSide(double side)
{
    return std::isfinite(side) && side > 0 && side <= TimelineMoviePlayer::kLargestSide;
}

QCoro::Task<QImage> extractFinalImage(platform::MovieFile file, double seconds, std::stop_token stop)
{
    auto work = [file, seconds, stop] {
        const QSize box(platform::ExactFrame::kMaximumSide, platform::ExactFrame::kMaximumSide);
        // In the shape of the playback pictures, whose size it must have.
        return platform::ExactFrame::extract(file, seconds, box, platform::ExactFrame::Aspect::Apply, stop);
    };
    QImage image = co_await platform::runOnThreadPool(std::move(work));
    co_return image;
}

} // namespace

TimelineMoviePlayer::TimelineMoviePlayer(const platform::Clock& clock, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_nativeOutput(new NativeMovieOutput(this)),
      m_audio(new MovieAudioDecoder(this))
{
}

TimelineMoviePlayer::~TimelineMoviePlayer()
{
    stopPlayback(false, false);
}

// --- observation ---------------------------------------------------------------------------------

template <typename Value>
void TimelineMoviePlayer::changeField(Value& field, Value value, void (TimelineMoviePlayer::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    emit(this->*changed)();
}

template <typename Callback>
void TimelineMoviePlayer::assignCallback(Callback& field, Callback callback)
{
    // Callbacks cannot be compared, so every assignment counts as a change.
    field = std::move(callback);
    emit callbackChanged();
}

void TimelineMoviePlayer::setElapsed(double value)
{
    changeField(m_elapsed, value, &TimelineMoviePlayer::elapsedChanged);
}

void TimelineMoviePlayer::setDuration(double value)
{
    changeField(m_duration, value, &TimelineMoviePlayer::durationChanged);
}

void TimelineMoviePlayer::setPlaying(bool value)
{
    changeField(m_playing, value, &TimelineMoviePlayer::playingChanged);
}

void TimelineMoviePlayer::setNaturalEndHostTime(std::optional<double> value)
{
    changeField(m_naturalEndHostTime, value, &TimelineMoviePlayer::naturalEndHostTimeChanged);
}

void TimelineMoviePlayer::setPreparedReady(bool value)
{
    changeField(m_preparedReady, value, &TimelineMoviePlayer::preparedReadyChanged);
}

void TimelineMoviePlayer::setOnFrame(FrameCallback callback)
{
    assignCallback(m_onFrame, std::move(callback));
}

void TimelineMoviePlayer::setSourceFramesWanted(bool wanted)
{
    m_sourceFramesWanted = wanted;
    // At once rather than on the next tick, so the engine converts the pictures at hand in time.
    if (m_playing && m_player)
        updateFullDemand();
}

void TimelineMoviePlayer::updateFullDemand()
{
    // Told after the demand is held, so that no picture between the two goes without its full form.
    if (m_fullDemand.follow(*m_player, m_sourceFramesWanted && m_onSourceFrame))
        m_player->convertFullPicturesOnDemand();
}

void TimelineMoviePlayer::setOnSourceFrame(SourceFrameCallback callback)
{
    assignCallback(m_onSourceFrame, std::move(callback));
    if (m_playing && m_player)
        updateFullDemand();
}

void TimelineMoviePlayer::setOnAudio(AudioCallback callback)
{
    assignCallback(m_onAudio, std::move(callback));
}

void TimelineMoviePlayer::setOnAudioEnd(AudioEndCallback callback)
{
    assignCallback(m_onAudioEnd, std::move(callback));
}

void TimelineMoviePlayer::setOnEnd(EndCallback callback)
{
    assignCallback(m_onEnd, std::move(callback));
}

void TimelineMoviePlayer::setOnError(ErrorCallback callback)
{
    assignCallback(m_onError, std::move(callback));
}

void TimelineMoviePlayer::setFinalImageLoader(FinalImageLoader loader)
{
    m_finalImageLoader = std::move(loader);
}

// --- preparation ---------------------------------------------------------------------------------

QCoro::Task<TimelineMoviePlayer::Prepared> TimelineMoviePlayer::open(QString path, TimelineVideo metadata, bool own,
                                                                      std::function<void()> checkpoint)
{
    struct Measured {
        platform::MovieAsset asset;
        std::optional<platform::MovieFile> file;
    };
    auto measure = [probe = m_probe, path]() -> Measured {
        if (!probe) {
            platform::MovieFile file = platform::MovieFile::open(path);
            return Measured{platform::MovieAsset::probe(file), std::move(file)};
        }
        Measured measured{probe(path), std::nullopt};
        try {
            measured.file = platform::MovieFile::open(path);
        } catch (const OperatorError&) {
            // A test's movie that exists only in its measure.
        }
        return measured;
    };
    Measured measured = co_await platform::runOnThreadPool(std::move(measure));
    checkpoint();
    const platform::MovieAsset& asset = measured.asset;
    if (!asset.hasVideo)
        throw WickError::invalid(sentence(kNoVideoTrack));

    const double seconds = asset.duration;
    if (!std::isfinite(seconds) || !(seconds > 0) || !(std::abs(seconds - metadata.duration) <= kDurationTolerance))
        throw WickError::invalid(sentence(kDurationMismatch));
    const QSizeF size = asset.displaySize();
    if (!acceptableSide(size.width()) || !acceptableSide(size.height()))
        throw WickError::invalid(sentence(kInvalidDimensions));

    // The player's own preparation shows the measured duration at once; one ahead leaves what
    // plays alone and tells the size of its pictures.
    if (own) {
        setDuration(seconds);
    } else if (m_ahead) {
        m_ahead->pictureSize = pictureSize(asset);
        if (const auto measured = m_ahead->measured)
            measured(*m_ahead->pictureSize);
        checkpoint();
    }
    std::shared_ptr<MovieEngine> engine = m_engineFactory ? m_engineFactory(path)
                                          : measured.file   ? MovieEngine::open(*measured.file)
                                                            : MovieEngine::open(path);
    Prepared prepared{path, measured.file, metadata, std::move(engine), asset.transform, seconds, size, {},
                      asset.pixelAspect};
    // The readiness limit counts from here, once the engine exists.
    const double started = m_clock.now();
    for (;;) {
        const MovieEngine::Status status = prepared.engine->status();
        if (status == MovieEngine::Status::Ready) {
            checkpoint();
            auto openSound = [opener = m_audio->opener(), path] { return opener(path); };
            prepared.sound = co_await platform::runOnThreadPool(std::move(openSound));
            checkpoint();
            co_return prepared;
        }
        if (status == MovieEngine::Status::Failed)
            throw WickError::invalid(sentence(kUndecodable));
        checkpoint();
        if (!(m_clock.now() - started < kReadySeconds))
            throw WickError::invalid(sentence(kNeverReady));
        co_await QCoro::sleepFor(std::chrono::milliseconds(kReadyPollMilliseconds));
        checkpoint();
    }
}

void TimelineMoviePlayer::adopt(Prepared prepared)
{
    m_audio->adopt(std::move(prepared.sound));
    m_asset = prepared.path;
    m_file = std::move(prepared.file);
    m_player = std::move(prepared.engine);
    m_transform = prepared.transform;
    setDuration(prepared.duration);
    m_currentURL = prepared.path;
    m_preparedSize = prepared.size;
    m_pixelAspect = prepared.pixelAspect;
    m_preparedInstance = Uuid::random();
    setPreparedReady(true);
}

QCoro::Task<void> TimelineMoviePlayer::prepare(QString path, TimelineVideo metadata, platform::CancellationToken cancel)
{
    holdForReplacement();
    const Uuid epoch = m_preparationEpoch;
    QPointer<TimelineMoviePlayer> self(this);
    // After every wait: the task's own cancellation first, then the epoch.
    auto checkpoint = [&] {
        if (!self || cancel.isCancelled() || self->m_preparationEpoch != epoch)
            throw Cancelled();
    };
    try {
        // The same movie prepared ahead is taken as it stands, its engine holding the first
        // picture; while that is still in the works it is waited for rather than opened twice.
        auto ahead = [&] { return m_ahead && m_ahead->path == path && m_ahead->metadata == metadata; };
        while (ahead() && !m_ahead->prepared) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(kAheadPollMilliseconds));
            checkpoint();
        }
        if (ahead()) {
            Prepared prepared = std::move(*m_ahead->prepared);
            m_ahead.reset();
            adopt(std::move(prepared));
            co_return;
        }
        const std::function<void()> check = checkpoint;
        Prepared prepared = co_await open(path, metadata, true, check);
        adopt(std::move(prepared));
    } catch (...) {
        // Only a preparation that still owns the epoch drops what it built; a superseded one
        // leaves the newer preparation alone.
        if (self && self->m_preparationEpoch == epoch)
            self->holdForReplacement();
        throw;
    }
}

QSize TimelineMoviePlayer::pictureSize(const platform::MovieAsset& asset)
{
    const QSize largest(MovieEngine::kLargestPicture, MovieEngine::kLargestPicture);
    const QSize fitted = platform::ExactFrame::fitted(
        QSizeF(platform::MovieAsset::shownPixels(asset.pixelSize, asset.pixelAspect)), largest);
    return platform::MovieAsset::orientationOf(asset.transform).mapRect(QRect(QPoint(0, 0), fitted)).size();
}

QCoro::Task<void> TimelineMoviePlayer::prepareAhead(QString path, TimelineVideo metadata,
                                                    platform::CancellationToken cancel,
                                                    std::function<void(QSize)> measured)
{
    const Uuid ahead = Uuid::random();
    m_ahead = Ahead{ahead, path, metadata, std::nullopt, std::move(measured), std::nullopt};
    QPointer<TimelineMoviePlayer> self(this);
    auto checkpoint = [&] {
        if (!self || cancel.isCancelled() || !self->m_ahead || self->m_ahead->id != ahead)
            throw Cancelled();
    };
    try {
        const std::function<void()> check = checkpoint;
        Prepared prepared = co_await open(path, metadata, false, check);
        m_ahead->prepared = std::move(prepared);
    } catch (...) {
        // Quiet: the Take prepares the movie itself and says what is wrong with it.
        if (self && self->m_ahead && self->m_ahead->id == ahead)
            self->m_ahead.reset();
    }
}

void TimelineMoviePlayer::dropAhead()
{
    m_ahead.reset();
}

std::optional<QSize> TimelineMoviePlayer::aheadPictureSize() const
{
    return m_ahead ? m_ahead->pictureSize : std::nullopt;
}

std::optional<platform::FeedPicture> TimelineMoviePlayer::aheadFirstPicture() const
{
    if (!aheadReady())
        return std::nullopt;
    QImage picture = m_ahead->prepared->engine->currentPicture();
    if (picture.isNull())
        return std::nullopt;
    return platform::FeedPicture(std::move(picture));
}

void TimelineMoviePlayer::holdForReplacement()
{
    stopPlayback(true, false);
}

void TimelineMoviePlayer::stop(bool blackout)
{
    stopPlayback(false, blackout);
}

void TimelineMoviePlayer::stopPlayback(bool preservingNative, bool blackout)
{
    m_preparationEpoch = Uuid::random();
    setPreparedReady(false);
    m_audio->stop();
    m_sentAudioEnd = false;
    m_token = Uuid::random();
    m_finalImageStop.request_stop();
    m_pendingPng.reset();
    if (m_player) {
        m_player->pause();
        // The engine may live on in the surfaces; its events must not reach this player any more.
        m_player->setEventHandler(nullptr);
    }
    m_player.reset();
    m_fullDemand.release();
    m_asset.reset();
    m_file.reset();
    m_currentURL.reset();
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    m_observing = false;
    setPlaying(false);
    m_ending = false;
    // The clock belongs to a movie on the output: once it stops, fails or makes way for another,
    // nothing is left to count (a movie held at its end keeps its reading: it is not stopped).
    setElapsed(0);
    setDuration(0);
    if (preservingNative)
        m_nativeOutput->pauseLive();
    else
        m_nativeOutput->revoke(blackout);
}

// --- playback ------------------------------------------------------------------------------------

void TimelineMoviePlayer::start(const Uuid& token)
{
    if (!m_preparedReady || !m_player)
        return;
    setPreparedReady(false);
    m_token = token;
    m_handedOnPng = false;
    setNaturalEndHostTime(std::nullopt);
    m_sentAudioEnd = false;
    m_ending = false;
    setElapsed(0);
    setPlaying(true);
    m_lastFrameAt = m_clock.now();
    m_nativeOutput->promote(m_player, token, m_preparedInstance, m_preparedSize);

    QPointer<TimelineMoviePlayer> self(this);
    m_player->setEventHandler([self, token](MovieEngine::Event event) {
        if (!self)
            return;
        switch (event) {
        case MovieEngine::Event::PlayedToEnd:
            self->finish(token);
            break;
        case MovieEngine::Event::FailedToPlayToEnd:
            self->fail(sentence(kDecodingStopped), token);
            break;
        case MovieEngine::Event::Stalled:
            self->fail(sentence(kStalled), token);
            break;
        }
    });
    m_observing = true;

    // One shot at a time, each aimed at the next 1/30 s slot counted from the start, so lateness
    // never accumulates (a repeating 33 ms timer gives 30.3 ticks a second).
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this, token] {
        tick(token);
        scheduleTick(token);
    });
    // The first tick at once, before the engine's clock starts: one period later picture 1 would
    // already be due, and picture 0 would never reach the feed or the clean frame. A busy machine
    // can hold this thread for that long even between starting the clock and looking.
    tick(token);
    if (token != m_token || !m_playing || !m_player)
        return;
    m_tickOrigin = std::chrono::steady_clock::now();
    m_player->play();
    scheduleTick(token);
}

void TimelineMoviePlayer::scheduleTick(const Uuid& token)
{
    if (token != m_token || !m_timer || !m_playing)
        return;
    // After the first tick, each aims at the middle of a picture's period: picture n falls due at
    // n/30 s, and a tick aimed at that very instant that came a hair early would find nothing new,
    // so that the next tick would find picture n already replaced by n + 1.
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_tickOrigin).count();
    const double next = (std::floor(since * kTicksPerSecond - 0.5) + 1.5) / kTicksPerSecond;
    m_timer->start(std::max(0, int(std::ceil((next - since) * 1000))));
}

void TimelineMoviePlayer::tick(const Uuid& token)
{
    if (token != m_token || !m_playing || !m_player)
        return;
    const std::shared_ptr<MovieEngine> player = m_player;
    const double now = m_clock.now();
    double t = player->currentTime();
    if (!std::isfinite(t))
        t = 0;
    setElapsed(std::min(m_duration, std::max(t, 0.0)));

    if (player->status() == MovieEngine::Status::Failed) {
        fail(sentence(kVideoFailed), token);
        return;
    }

    if (!handOnSound(m_elapsed, m_elapsed + kSoundLeadSeconds, false, token))
        return;

    updateFullDemand();
    const double itemTime = player->currentTime();
    if (std::optional<MovieEngine::Frame> frame = player->copyNewFrame(itemTime)) {
        const double ts = frame->time == 0 ? 0.0 : frame->time;
        if (!std::isfinite(ts) || ts < 0) {
            fail(sentence(kInvalidPictureTime), token);
            return;
        }
        // The engine hands pictures on upright and in their final size: nothing to do here.
        const platform::FeedPicture picture(frame->image);
        m_lastFrameAt = now;
        // Without a full picture nobody wanted it: the source pictures were not wanted when it was
        // decoded, and a demand since has not reached it yet.
        if (const SourceFrameCallback callback = m_onSourceFrame; callback && !frame->image.isNull())
            callback(picture, ts, token);
        if (token != m_token)
            return;
        if (const auto key = m_nativeOutput->key(); key && key->generation == token)
            m_nativeOutput->noteDecoded(frame->decodedSize.width(), frame->decodedSize.height(), *key);
        const double slot = std::round(ts * kTicksPerSecond);
        // The engine's reduced picture is already the PNG's size: no scaling for the clean frame.
        // While nobody watches the clean frame its PNGs would be compressed for nobody, and that
        // compression is the largest cost of playing after decoding itself.
        if (std::fmod(slot, 2.0) == 0 && m_onFrame && (!m_handedOnPng || !m_frameDemand || m_frameDemand())) {
            m_handedOnPng = true;
            handOnPng(frame->reduced.isNull() ? picture.image : frame->reduced, token);
        }
    }

    // A stall is a picture that is due and does not come: while none is owed (before the next
    // picture's own time, after the track's last one) the stall clock waits.
    if (!player->pictureDue(itemTime))
        m_lastFrameAt = now;
    if (!m_ending && now - m_lastFrameAt > m_stallLimit)
        fail(sentence(kFramesStopped), token);
}

bool TimelineMoviePlayer::handOnSound(double pictureTime, double upTo, bool ending, const Uuid& token)
{
    QList<MovieAudioBlock> blocks;
    try {
        // Sound that fell far behind the picture (the main thread was held) is skipped up to a
        // little before the picture's time: handed on that late it is of no use to anybody, and
        // all at once it would flood the feed's bounded queue and outgrow the reader's bounded
        // look-ahead.
        m_audio->skip(pictureTime - kSoundBehindSeconds);
        blocks = coalesced(m_audio->read(upTo));
        // The movie's end ends its sound, whatever its track holds beyond the movie's duration.
        if (ending)
            m_audio->endHere();
    } catch (const std::exception&) {
        fail(sentence(kSoundFailed), token);
        return false;
    }
    for (const MovieAudioBlock& block : blocks) {
        if (const AudioCallback callback = m_onAudio)
            callback(block.bytes, audioFrameAt(block.start), token);
        if (token != m_token)
            return false;
    }
    if (const auto end = m_audio->endFrame(); end && !m_sentAudioEnd) {
        m_sentAudioEnd = true;
        if (const AudioEndCallback callback = m_onAudioEnd)
            callback(*end, token);
        if (token != m_token)
            return false;
    }
    return true;
}

QList<MovieAudioBlock> TimelineMoviePlayer::coalesced(QList<MovieAudioBlock> blocks)
{
    // A tick hands on one or two blocks; more came only because sound fell behind, and as few
    // packets as the feed's audio form allows keep its queue from filling.
    if (blocks.size() <= kBlocksHandedOnSingly)
        return blocks;
    QList<MovieAudioBlock> joined;
    for (MovieAudioBlock& block : blocks) {
        if (!joined.isEmpty()) {
            MovieAudioBlock& last = joined.last();
            const qint64 lastFrames = last.bytes.size() / MovieAudioDecoder::kBytesPerFrame;
            const qint64 frames = block.bytes.size() / MovieAudioDecoder::kBytesPerFrame;
            // Blocks handed out touch on the decoder's clock, so one may simply follow the other.
            if (lastFrames + frames <= kLargestSoundPacketFrames &&
                audioFrameAt(last.start) + lastFrames == audioFrameAt(block.start)) {
                last.bytes.append(block.bytes);
                continue;
            }
        }
        joined.append(std::move(block));
    }
    return joined;
}

void TimelineMoviePlayer::handOnPng(const QImage& picture, const Uuid& token)
{
    m_pendingPng = PendingPng{picture, token};
    if (!m_encodingPng)
        drainPngs();
}

QCoro::Task<void> TimelineMoviePlayer::drainPngs()
{
    m_encodingPng = true;
    QPointer<TimelineMoviePlayer> self(this);
    while (m_pendingPng) {
        const PendingPng next = std::move(*m_pendingPng);
        m_pendingPng.reset();
        // Written on the worker alone: the band threads' help would cost the stream more than the
        // few milliseconds it saves each picture.
        auto work = [picture = next.picture] { return encode(picture, platform::PngWriter::Threads::Caller); };
        const std::optional<QByteArray> png = co_await platform::runOnThreadPool(std::move(work));
        if (!self)
            co_return;
        // Every check on the main thread: a PNG of an earlier playback, or one that comes back after
        // the natural end began, is dropped.
        if (png && next.token == m_token && m_playing && !m_ending) {
            if (const FrameCallback callback = m_onFrame)
                callback(*png, next.token);
        }
    }
    m_encodingPng = false;
}

QCoro::Task<void> TimelineMoviePlayer::finish(Uuid token)
{
    if (token != m_token || m_ending)
        co_return;
    // A main thread held near the end can see the engine's end before the ticks that would have
    // handed on the last of the sound: the receiver gets all of it, then the sound's end.
    const double clock = m_player ? m_player->currentTime() : m_elapsed;
    const double pictureTime = std::isfinite(clock) ? std::min(m_duration, std::max(clock, 0.0)) : m_elapsed;
    if (!handOnSound(pictureTime, m_duration + kSoundLeadSeconds, true, token))
        co_return;
    setNaturalEndHostTime(m_clock.now());
    m_ending = true;
    if (m_player)
        m_player->pause();
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    setPlaying(false);
    setElapsed(m_duration);
    const Uuid epoch = m_preparationEpoch;
    const std::optional<NativeMovieKey> key = m_nativeOutput->key();
    if (!m_asset || !key || key->generation != token) {
        fail(sentence(kFinalFrameUnavailable), token);
        co_return;
    }
    double time = std::round(std::max(m_duration - 0.001, 0.0) * 60000.0) / 60000.0;
    m_finalImageStop = std::stop_source();
    const std::stop_token stop = m_finalImageStop.get_token();
    const QString path = *m_asset;
    // The movie's own file, held through the waits: a copy removed or replaced at its path since
    // it was prepared still gives the played movie's last picture.
    const std::optional<platform::MovieFile> file = m_file;
    QPointer<TimelineMoviePlayer> self(this);

    QImage image;
    bool obtained = false;
    // The engine decoded the track to its end: when its last picture is the one shown at TIME and
    // was converted at its decoded size (in the display's shape), it is the exact frame as an
    // extraction gives it, and decoding the movie's last stretch once more would cost as much as
    // playing it. (A picture fitted down to the largest side is scaled in another way by the
    // extraction.)
    auto inFull = [aspect = m_pixelAspect](const MovieEngine::Frame& frame) {
        const QSize shown = platform::MovieAsset::shownPixels(frame.decodedSize, aspect);
        return !frame.image.isNull() &&
               qint64(frame.image.width()) * frame.image.height() == qint64(shown.width()) * shown.height();
    };
    const std::shared_ptr<MovieEngine> shownBy = m_finalImageLoader ? nullptr : m_player;
    const std::optional<MovieEngine::Frame> shown = shownBy ? shownBy->shownPicture() : std::nullopt;
    if (shown && std::isfinite(shown->time) && shown->time > time + 1e-9) {
        // A header that claims less than the track holds ends the clock on a picture that starts
        // at the very end: the final frame is that picture, the last one shown, not the one before.
        time = shown->time;
        if (inFull(*shown)) {
            image = shown->image;
            obtained = true;
        }
    } else if (!m_finalImageLoader && m_player) {
        // A movie whose pictures ran late is still decoding its last ones when the clock ends. The
        // wait gives up only when no new picture came for the whole limit: a 4K movie on a busy
        // machine can be seconds behind, and extracting the frame instead would decode its last
        // stretch a second time.
        const std::shared_ptr<MovieEngine> engine = m_player;
        quint64 serial = engine->pictureSerial();
        for (int polls = 0; engine->decodingToEnd() && polls < kFinalPicturePolls; ++polls) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(kFinalPicturePollMilliseconds));
            if (!self || token != m_token || epoch != m_preparationEpoch)
                co_return;
            if (const quint64 now = engine->pictureSerial(); now != serial) {
                serial = now;
                polls = 0;
            }
        }
        const auto last = engine->finalPicture();
        if (last && std::isfinite(last->time) && last->time <= time + 1e-9 && inFull(*last)) {
            image = last->image;
            obtained = true;
        }
    }
    if (!obtained) {
        try {
            if (const FinalImageLoader loader = m_finalImageLoader)
                image = co_await loader(path, time, stop);
            else if (file)
                image = co_await extractFinalImage(*file, time, stop);
            obtained = !image.isNull();
        } catch (const std::exception&) {
            obtained = false;
        }
    }
    if (!self)
        co_return;
    if (!obtained) {
        if (token == m_token)
            fail(sentence(kFinalFrameUnavailable), token);
        co_return;
    }
    // A stop, a hold or a new Take during the wait owns the output now.
    if (token != m_token || epoch != m_preparationEpoch || m_nativeOutput->key() != key)
        co_return;
    m_nativeOutput->hold(image, *key);
    if (const SourceFrameCallback callback = m_onSourceFrame)
        callback(platform::FeedPicture(image), time, token);
    if (token != m_token)
        co_return;
    // On a worker like the playback PNGs: scaling and compressing a 4K picture would hold the main
    // thread for tens of milliseconds.
    auto work = [image] { return encode(image); };
    const std::optional<QByteArray> png = co_await platform::runOnThreadPool(std::move(work));
    if (!self || token != m_token || epoch != m_preparationEpoch)
        co_return;
    if (png) {
        if (const EndCallback callback = m_onEnd)
            callback(png, token);
    } else {
        fail(sentence(kFinalFrameUnavailable), token);
    }
}

void TimelineMoviePlayer::fail(const QString& text, const Uuid& token)
{
    if (token != m_token)
        return;
    // Copies first: the stop below may destroy what the arguments refer to (the engine's handler).
    const Uuid failed = token;
    const QString sentenceText = text;
    stop(false);
    if (const ErrorCallback callback = m_onError)
        callback(sentenceText, failed);
}

// --- pictures ------------------------------------------------------------------------------------

QSize TimelineMoviePlayer::encodedSize(double width, double height)
{
    if (!acceptableSide(width) || !acceptableSide(height))
        return {};
    static_assert(kFrameWidth == MovieEngine::kReducedWidth && kFrameHeight == MovieEngine::kReducedHeight);
    return MovieEngine::reducedSize(QSize(int(width), int(height)));
}

std::optional<QByteArray> TimelineMoviePlayer::encode(const QImage& picture, platform::PngWriter::Threads threads)
{
    const QSize size = encodedSize(picture.width(), picture.height());
    if (size.isEmpty() || picture.isNull())
        return std::nullopt;
    const QImage scaled = size == picture.size() ? picture : platform::scaledPicture(picture, size);
    // Written fifteen times a second: run-length coding alone, as for other live pictures. The
    // pixels are the same at every effort; only the deflate stream differs.
    std::optional<QByteArray> png =
        platform::PngWriter::encode(scaled, platform::PngWriter::Alpha::DropWhenOpaque, platform::PngWriter::Effort::Live,
                                    threads);
    if (!png || png->isEmpty())
        return std::nullopt;
    return png;
}

} // namespace wick
