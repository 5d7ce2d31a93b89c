#include "Platform/Media/MovieEngine.h"

#include "Platform/Media/ExactFrame.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/MovieContainer.h"
#include "Platform/Media/MoviePicture.h"
#include "Platform/Media/ThreeHalvesReduction.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

extern "C" {
#include <libavutil/cpu.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace wick::platform {

namespace {
std::atomic<quint64> g_nextIdentity{1};
// Playback pictures and the exact final frame are fitted alike.
static_assert(MovieEngine::kLargestPicture == ExactFrame::kMaximumSide);
} // namespace

MovieEngine::MovieEngine() : m_identity(g_nextIdentity.fetch_add(1, std::memory_order_relaxed)) {}

MovieEngine::~MovieEngine() = default;

QSize MovieEngine::reducedSize(QSize size)
{
    if (size.isEmpty())
        return {};
    const double width = size.width();
    const double height = size.height();
    const double scale = std::min({kReducedWidth / width, kReducedHeight / height, 1.0});
    const auto side = [](double v) { return std::max(1, int(std::ceil(v - 1e-9))); };
    return QSize(side(width * scale), side(height * scale));
}

namespace {

using Steady = std::chrono::steady_clock;

// Pictures decoded ahead of the play clock. Bounded in count and in bytes (a 4K BGRA picture is
// 33 MB); the picture on screen is kept beside the queue, so at least one more may always wait.
constexpr size_t kMaximumQueuedFrames = MovieEngine::kPicturesAhead;
constexpr qint64 kMaximumQueuedBytes = 96ll * 1024 * 1024;
// How long a read may block while pictures are due before the movie counts as starved.
constexpr double kStarvedSeconds = 2.0;
// How much a conversion's newest measure counts in the running estimate of what one costs.
constexpr double kConversionWeight = 0.2;
// While its pictures come too late the decoder leaves out the pictures nothing refers to (most
// B-frames), which would be dropped as late anyway: a decoder that fell behind catches up the
// sooner. Never in the track's last stretch, whose last picture is the exact final frame.
constexpr double kWholeEndSeconds = 1.0;
// The decoding thread sleeps until the next picture falls due or the clock reaches the end; this
// bounds a sleep all the same. While paused nothing falls due; play(), a consumer and the release
// wake the thread at once.
constexpr auto kLongestWait = std::chrono::milliseconds(250);

struct AvFrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// The size a decoded picture is converted at before it is turned upright: in the display's shape
// (pixels as wide as the sample aspect ratio says), fitted within the largest picture.
QSize convertedSize(QSize decoded, double pixelAspect)
{
    return ExactFrame::fitted(QSizeF(MovieAsset::shownPixels(decoded, pixelAspect)),
                              QSize(MovieEngine::kLargestPicture, MovieEngine::kLargestPicture));
}

// Converts decoded pictures in full: in the display's shape, fitted within the largest picture
// and turned upright. Used only on the decoding thread, also after decoding ended (a demand for
// the pictures still queued).
struct FullPictureConverter {
    FullPictureConverter(int threads, QTransform orientation, double aspect)
        : converter(threads), upright(std::move(orientation)), pixelAspect(aspect)
    {
    }
    // THIRDS, when given, is handed the upright picture to reduce as well: row by row while it is
    // written when it needs no turning.
    QImage convert(const AVFrame* decoded, ThreeHalvesReducer* thirds = nullptr)
    {
        const QSize fitted = convertedSize(QSize(decoded->width, decoded->height), pixelAspect);
        const bool turned = !upright.isIdentity();
        MoviePictureConverter::RowsWritten rows;
        if (thirds && !turned)
            rows = [thirds](const QImage& written, int first) { thirds->reduce(written, first); };
        QImage image = converter.convert(decoded, fitted, pool.get(), rows);
        if (!image.isNull() && turned) {
            image = turnedPicture(image, upright, turnedPool.get());
            if (thirds && !image.isNull())
                thirds->reduce(image, 0);
        }
        return image;
    }
    MoviePictureConverter converter;
    const QTransform upright;
    const double pixelAspect;
    const std::shared_ptr<MoviePicturePool> pool = MoviePicturePool::make();
    const std::shared_ptr<MoviePicturePool> turnedPool = MoviePicturePool::make();
};

// Threads share the decoding and the full conversion only as far as the picture rate needs: frame
// threads cost CPU of their own (each picture handed from thread to thread, reference pictures
// waited for), so that four threads decode 1080p30 with about a third more CPU than one, while
// one thread keeps up with it at about an eighth of a core. One thread for each 1080p30's worth
// of pixels a second, at most as many as the cores this process may use (under taskset two, not
// the machine's eight) and at most four.
constexpr double kPixelsPerSecondPerThread = 1920.0 * 1080.0 * 30.0;
constexpr int kMostThreads = 4;

int threadsFor(const AVStream* stream)
{
    const AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                             : stream->r_frame_rate;
    const double perSecond = rate.num > 0 && rate.den > 0 ? std::clamp(av_q2d(rate), 1.0, 240.0) : 30.0;
    const double pixels = double(std::max(0, stream->codecpar->width)) * double(std::max(0, stream->codecpar->height));
    const int wanted = int(std::ceil(pixels * perSecond / kPixelsPerSecondPerThread - 1e-6));
    return std::clamp(wanted, 1, std::clamp(av_cpu_count(), 1, kMostThreads));
}

bool due(double time, double clock)
{
    return !std::isfinite(time) || time <= clock;
}

class FfmpegMovieEngine final : public MovieEngine, public std::enable_shared_from_this<FfmpegMovieEngine> {
public:
    FfmpegMovieEngine(QString path, Clock clock) : m_path(std::move(path)), m_now(std::move(clock)) {}
    FfmpegMovieEngine(MovieFile file, Clock clock)
        : m_path(file.path()), m_file(std::move(file)), m_now(std::move(clock))
    {
    }

    ~FfmpegMovieEngine() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void start()
    {
        m_thread = std::thread([this] { run(); });
    }

    Status status() const override
    {
        std::lock_guard lock(m_mutex);
        return m_status;
    }

    void play() override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_playing)
                return;
            m_playing = true;
            m_startedAt = m_now();
        }
        m_wake.notify_all();
    }

    void pause() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_playing)
            return;
        m_position = clockLocked();
        m_playing = false;
    }

    bool isPlaying() const override
    {
        std::lock_guard lock(m_mutex);
        return m_playing;
    }

    double currentTime() const override
    {
        std::lock_guard lock(m_mutex);
        return clockLocked();
    }

    std::optional<Frame> copyNewFrame(double itemTime) override
    {
        std::lock_guard lock(m_mutex);
        advanceLocked(clockLocked());
        noticeStarvationLocked();
        m_droppedAtTap = false;
        // The newest due picture: frames past it were dropped as late by advanceLocked.
        if (m_current.serial <= m_handedOut || !due(m_current.time, itemTime))
            return std::nullopt;
        m_handedOut = m_current.serial;
        const Steady::time_point now = m_now();
        if (successorDueLocked(itemTime)) {
            // Handed on now it would be shown after the picture that replaces it is due: it is
            // dropped in favour of the one on screen, as a late picture is at decoding, unless it
            // was converted to end a picture held too long or nothing has been handed out for as
            // long.
            m_lateness.convertedLate += m_current.convertedLate ? 1 : 0;
            if (!m_current.convertedHeld &&
                std::chrono::duration<double>(now - m_lastHandedOut).count() <= kLongestHeldSeconds) {
                ++m_lateness.droppedAtTap;
                m_droppedAtTap = true;
                return std::nullopt;
            }
            ++m_lateness.handedHeld;
        }
        m_lastHandedOut = now;
        return Frame{m_current.image, m_current.time, m_current.decodedSize, m_current.reduced};
    }

    bool pictureDue(double itemTime) const override
    {
        std::lock_guard lock(m_mutex);
        const_cast<FfmpegMovieEngine*>(this)->advanceLocked(clockLocked());
        if (m_fatal)
            return false;  // the failure event speaks for it
        if (m_current.serial > m_handedOut && due(m_current.time, itemTime))
            return false;  // at hand
        if (m_droppedAtTap)
            return false;  // it came, too late to be handed on
        if (!m_queue.empty())
            return due(m_queue.front().time, itemTime);
        if (m_decodeEnded)
            return false;  // the track's last picture has been shown
        if (m_current.serial == 0 || !std::isfinite(m_current.time))
            return true;
        // The next picture is not decoded yet: it is due when the one on screen has run its time.
        return m_current.time + m_current.duration <= itemTime;
    }

    QImage currentPicture() const override
    {
        std::lock_guard lock(m_mutex);
        const_cast<FfmpegMovieEngine*>(this)->advanceLocked(clockLocked());
        return m_current.image;
    }

    QImage currentReduced() const override
    {
        std::lock_guard lock(m_mutex);
        const_cast<FfmpegMovieEngine*>(this)->advanceLocked(clockLocked());
        return m_current.reduced;
    }

    quint64 pictureSerial() const override
    {
        std::lock_guard lock(m_mutex);
        const_cast<FfmpegMovieEngine*>(this)->advanceLocked(clockLocked());
        return m_current.serial;
    }

    QSize pictureSize() const override
    {
        std::lock_guard lock(m_mutex);
        const_cast<FfmpegMovieEngine*>(this)->advanceLocked(clockLocked());
        return m_current.size;
    }

    void convertFullPicturesOnDemand() override
    {
        std::lock_guard lock(m_mutex);
        m_onDemand = true;
    }

    Demand demandFullPictures() override
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_demands;
        }
        m_wake.notify_all();
        std::weak_ptr<FfmpegMovieEngine> weak = weak_from_this();
        // A holder that tests true: the demand lives exactly as long as it.
        return Demand(new char(0), [weak](void* holder) {
            delete static_cast<char*>(holder);
            if (const auto engine = weak.lock()) {
                std::lock_guard lock(engine->m_mutex);
                --engine->m_demands;
            }
        });
    }

    quint64 fullConversions() const override
    {
        std::lock_guard lock(m_mutex);
        return m_fullConversions;
    }

    quint64 convertedPictures() const override
    {
        std::lock_guard lock(m_mutex);
        return m_convertedPictures;
    }

    Lateness lateness() const override
    {
        std::lock_guard lock(m_mutex);
        return m_lateness;
    }

    QTransform orientation() const override
    {
        std::lock_guard lock(m_mutex);
        return m_orientation;
    }

    std::optional<Frame> finalPicture() const override
    {
        std::lock_guard lock(m_mutex);
        if (!m_decodeEnded || m_fatal || m_last.serial == 0)
            return std::nullopt;
        return Frame{m_last.image, m_last.time, m_last.decodedSize, m_last.reduced};
    }

    std::optional<Frame> shownPicture() const override
    {
        std::lock_guard lock(m_mutex);
        const_cast<FfmpegMovieEngine*>(this)->advanceLocked(clockLocked());
        if (m_current.serial == 0)
            return std::nullopt;
        return Frame{m_current.image, m_current.time, m_current.decodedSize, m_current.reduced};
    }

    bool decodingToEnd() const override
    {
        std::lock_guard lock(m_mutex);
        return m_status == Status::Ready && !m_decodeEnded && !m_fatal && !m_quit;
    }

    void setEventHandler(std::function<void(Event)> handler) override
    {
        m_handler = std::move(handler);
    }

private:
    struct Queued {
        QImage image;
        double time = 0;
        double duration = 0;  // how long the picture is shown before the next one is due
        QSize decodedSize;
        quint64 serial = 0;
        QImage reduced;
        QSize size;  // the full picture's, upright
        // Kept while the full picture is not converted, so that a demand can still have it.
        std::shared_ptr<AVFrame> decoded;
        bool convertedLate = false;  // its successor was already due when it was queued
        bool convertedHeld = false;  // converted late, as the picture on screen was held too long
    };

    bool fullWantedLocked() const { return !m_onDemand || m_demands > 0; }

    // The pictures still held that lack their full form while it is wanted.
    std::vector<std::pair<quint64, std::shared_ptr<AVFrame>>> missingFullLocked() const
    {
        std::vector<std::pair<quint64, std::shared_ptr<AVFrame>>> missing;
        if (!fullWantedLocked() || !m_full)
            return missing;
        auto note = [&](const Queued& entry) {
            if (entry.decoded && entry.image.isNull() &&
                std::none_of(missing.begin(), missing.end(), [&](const auto& m) { return m.first == entry.serial; }))
                missing.emplace_back(entry.serial, entry.decoded);
        };
        note(m_current);
        for (const Queued& entry : m_queue)
            note(entry);
        note(m_last);
        return missing;
    }

    // Converts, on the decoding thread and without the lock, the full pictures a demand wants of
    // pictures decoded without it. Whether there were any.
    bool fillFullPictures(std::unique_lock<std::mutex>& lock)
    {
        auto missing = missingFullLocked();
        if (missing.empty())
            return false;
        m_fullConversions += missing.size();
        lock.unlock();
        std::vector<QImage> images;
        for (const auto& [serial, decoded] : missing)
            images.push_back(m_full->convert(decoded.get()));
        lock.lock();
        for (size_t i = 0; i < missing.size(); ++i)
            storeFullLocked(missing[i].first, images[i]);
        return true;
    }

    // IMAGE becomes the full form of the picture numbered SERIAL wherever it is held; a failed
    // conversion (a null IMAGE) is not tried again.
    void storeFullLocked(quint64 serial, const QImage& image)
    {
        auto fill = [&](Queued& entry, bool queued) {
            if (entry.serial != serial || !entry.image.isNull())
                return;
            entry.image = image;
            entry.decoded.reset();
            if (queued)
                m_queuedBytes += image.sizeInBytes();
        };
        fill(m_current, false);
        for (Queued& entry : m_queue)
            fill(entry, true);
        fill(m_last, false);
    }

    double clockLocked() const
    {
        double t = m_position;
        if (m_playing)
            t += std::chrono::duration<double>(m_now() - m_startedAt).count();
        if (std::isfinite(m_duration))
            t = std::min(t, m_duration);
        return t;
    }

    // Whether the picture after the current one is due at ITEMTIME: the one due when the current
    // picture has run its time, or the next one queued if that comes sooner. Not only the next
    // one queued: the pictures between may have been dropped as late or left out by the decoder,
    // and the picture on screen is late once its own successor is due. The track's last picture
    // has none, and none lies at or beyond the movie's end.
    bool successorDueLocked(double itemTime) const
    {
        if (!std::isfinite(m_current.time))
            return false;
        double next = m_current.time + m_current.duration;
        if (!m_queue.empty())
            next = std::min(next, m_queue.front().time);
        else if (m_fatal || (m_decodeEnded && m_last.serial == m_current.serial))
            return false;
        return std::isfinite(next) && next <= itemTime && !(next >= m_duration);
    }

    void advanceLocked(double clock)
    {
        bool moved = false;
        while (!m_queue.empty() && (m_current.serial == 0 || due(m_queue.front().time, clock))) {
            m_queuedBytes -= queuedBytesOf(m_queue.front());
            m_current = std::move(m_queue.front());
            m_queue.pop_front();
            moved = true;
        }
        if (moved)
            m_wake.notify_all();
    }

    void noticeStarvationLocked()
    {
        if (!m_playing || !m_reading || m_eventsClosed || m_stallPosted)
            return;
        const double blocked = std::chrono::duration<double>(Steady::now() - m_readingSince).count();
        if (blocked > kStarvedSeconds && m_queue.empty()) {
            m_stallPosted = true;
            postLocked(Event::Stalled);
        }
    }

    // How long until the decoding thread next has work unless woken (a wait, not a time point: the
    // play clock need not be the steady clock): the first queued picture falls due (and
    // leaves room in the queue), or the clock reaches the movie's end.
    Steady::duration nextWakeLocked() const
    {
        const double clock = clockLocked();
        const double end = std::isfinite(m_duration) ? m_duration : (m_decodeEnded ? m_lastTime : HUGE_VAL);
        // Paused, ended or failed, the clock brings nothing.
        if (!m_playing || m_eventsClosed || clock >= end)
            return kLongestWait;
        double wait = std::min(std::chrono::duration<double>(kLongestWait).count(), end - clock);
        if (!m_queue.empty())
            wait = std::min(wait, m_queue.front().time - clock);
        else if (m_fatal)
            wait = std::min(wait, m_current.time - clock);
        // A picture without a time is due at once, but the thread never spins.
        if (!(wait > 0.001))
            wait = 0.001;
        return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(wait));
    }

    static qint64 queuedBytesOf(const Queued& entry)
    {
        return entry.image.sizeInBytes() + entry.reduced.sizeInBytes();
    }

    bool queueFullLocked() const
    {
        return m_queue.size() >= kMaximumQueuedFrames || (!m_queue.empty() && m_queuedBytes >= kMaximumQueuedBytes);
    }

    // Posts EVENT to the main thread, where it reaches the handler if the engine still exists.
    void postLocked(Event event)
    {
        if (event == Event::PlayedToEnd)
            m_eventsClosed = true;
        std::weak_ptr<FfmpegMovieEngine> weak = weak_from_this();
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [weak, event] {
                // A copy: the handler may replace itself while it runs.
                if (auto engine = weak.lock(); engine && engine->m_handler) {
                    const std::function<void(Event)> handler = engine->m_handler;
                    handler(event);
                }
            },
            Qt::QueuedConnection);
    }

    // The end and failure rules, looked at whenever the thread wakes.
    void checkEventsLocked()
    {
        if (m_eventsClosed || !m_playing)
            return;
        const double clock = clockLocked();
        const double end = std::isfinite(m_duration) ? m_duration : (m_decodeEnded ? m_lastTime : HUGE_VAL);
        if (m_fatal) {
            // The pictures decoded before the fault are still shown; the failure comes when they ran out.
            if (m_queue.empty() && due(m_current.time, clock)) {
                m_eventsClosed = true;
                postLocked(Event::FailedToPlayToEnd);
            }
            return;
        }
        if (clock >= end)
            postLocked(Event::PlayedToEnd);
    }

    void setStatus(Status status)
    {
        std::lock_guard lock(m_mutex);
        if (m_status == Status::Unknown)
            m_status = status;
    }

    void run()
    {
        try {
            decodeAll();
        } catch (const std::exception&) {
            std::lock_guard lock(m_mutex);
            if (m_status == Status::Unknown)
                m_status = Status::Failed;
            else
                m_fatal = true;
        }
        // Stay until released, so the clock's end and the last pictures are still delivered.
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            advanceLocked(clockLocked());
            checkEventsLocked();
            if (fillFullPictures(lock))
                continue;
            m_wake.wait_for(lock, nextWakeLocked());
        }
    }

    void decodeAll()
    {
        const std::unique_ptr<MovieContainer> opened =
            m_file ? std::make_unique<MovieContainer>(*m_file) : std::make_unique<MovieContainer>(m_path);
        MovieContainer& container = *opened;
        if (container.videoStream() < 0) {
            setStatus(Status::Failed);
            return;
        }
        const int index = container.videoStream();
        const AVStream* stream = container.stream(index);
        const double timeBase = av_q2d(stream->time_base);
        {
            const QTransform matrix = container.displayMatrix(index);
            std::lock_guard lock(m_mutex);
            m_duration = container.durationSeconds();
            m_orientation = MovieAsset::orientationOf(matrix);
        }
        // Where the picture track ends: its own duration, or the movie's when it has none.
        double trackEnd = container.durationSeconds();
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
            const double own = double(start + stream->duration) * timeBase;
            trackEnd = std::isfinite(trackEnd) ? std::min(trackEnd, own) : own;
        }
        if (!std::isfinite(trackEnd))
            trackEnd = -HUGE_VAL;  // unknown: never leave pictures out
        const int threads = threadsFor(stream);
        std::unique_ptr<AVCodecContext, CodecContextDeleter> decoder(openMovieDecoder(container, index, threads));
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
        if (!packet || !frame)
            throw MediaError::decodeFailed(m_path);
        const QTransform upright = MovieAsset::orientationOf(container.displayMatrix(index));
        const double pixelAspect = container.pixelAspect(index);
        {
            std::lock_guard lock(m_mutex);
            m_full = std::make_unique<FullPictureConverter>(threads, upright, pixelAspect);
        }
        // The reduced pictures are made thirty times a second for the clean frame and small
        // surfaces: by area, the cheapest of swscale's reductions. On one thread: a picture of at
        // most 1280 x 720 is too little work to share, and slice threads cost more CPU than they
        // save here (woken and joined for every picture).
        MoviePictureConverter reducer(1, MoviePictureConverter::Filter::Area);
        const std::shared_ptr<MoviePicturePool> reducedPool = MoviePicturePool::make();
        const std::shared_ptr<MoviePicturePool> turnedReducedPool = MoviePicturePool::make();
        double frameSeconds = stream->avg_frame_rate.num > 0 ? 1.0 / av_q2d(stream->avg_frame_rate) : 1.0 / 30;
        int64_t packetsRead = 0;
        bool endOfFile = false;
        bool firstDecoded = false;

        auto fault = [&] {
            if (!firstDecoded)
                throw MediaError::decodeFailed(m_path);
            std::lock_guard lock(m_mutex);
            m_fatal = true;
        };

        // Converted once, straight into the size every picture is handed on at (unless FULL is
        // false and the reduced picture is smaller) and into the reduced size. Null pictures when
        // the picture cannot be converted.
        struct Converted {
            QImage image;
            QImage reduced;
            QSize size;
            bool failed = false;
            // Converted in full beside the reduced picture: counted where the picture is stored,
            // once its conversion is over.
            bool counted = false;
        };
        auto convert = [&](const AVFrame* decoded, bool full) -> Converted {
            const QSize decodedSize(decoded->width, decoded->height);
            const QSize fitted = convertedSize(decodedSize, pixelAspect);
            // The reduced size is taken of the upright picture; a quarter turn converts it with its
            // sides exchanged.
            const QSize shown = upright.mapRect(QRect(QPoint(0, 0), fitted)).size();
            const QSize reducedShown = reducedSize(shown);
            Converted out;
            out.size = shown;
            if (reducedShown == shown) {
                out.image = m_full->convert(decoded);
                out.reduced = out.image;
            } else {
                if (full) {
                    // A 1080p picture's reduced form comes from the full one as it is written, at
                    // a fraction of the cost of a second conversion from the decoded planes.
                    std::optional<ThreeHalvesReducer> thirds;
                    if (reducesByThreeHalves(shown, reducedShown))
                        thirds.emplace(shown, reducedPool.get());
                    out.image = m_full->convert(decoded, thirds ? &*thirds : nullptr);
                    out.counted = true;
                    if (thirds && !out.image.isNull())
                        out.reduced = thirds->result();
                }
                if (out.reduced.isNull() && (!full || !out.image.isNull())) {
                    out.reduced = reducer.convert(decoded, shown == fitted ? reducedShown : reducedShown.transposed(),
                                                  reducedPool.get());
                    if (!out.reduced.isNull() && !upright.isIdentity())
                        out.reduced = turnedPicture(out.reduced, upright, turnedReducedPool.get());
                }
            }
            out.failed = out.reduced.isNull() || (full && out.image.isNull());
            return out;
        };
        auto fullWanted = [&] {
            std::lock_guard lock(m_mutex);
            return fullWantedLocked();
        };

        // The last picture dropped as late, kept unconverted until a later one comes: if none
        // does, it is the track's last picture, which the end must still have.
        std::unique_ptr<AVFrame, FrameDeleter> dropped(av_frame_alloc());
        if (!dropped)
            throw MediaError::decodeFailed(m_path);
        bool haveDropped = false;
        double droppedTime = 0;

        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                for (;;) {
                    if (m_quit)
                        return;
                    advanceLocked(clockLocked());
                    checkEventsLocked();
                    if (fillFullPictures(lock))
                        continue;
                    if (!queueFullLocked())
                        break;
                    m_wake.wait_for(lock, nextWakeLocked());
                }
                if (m_fatal)
                    return;
            }

            // Feed the decoder one packet of the picture track.
            if (!endOfFile) {
                {
                    std::lock_guard lock(m_mutex);
                    m_reading = true;
                    m_readingSince = Steady::now();
                }
                const int read = av_read_frame(container.context(), packet.get());
                {
                    std::lock_guard lock(m_mutex);
                    m_reading = false;
                }
                if (read == AVERROR_EOF) {
                    endOfFile = true;
                    // A file that ends before the pictures its index names is damaged. The index, not
                    // the stream's declared count: that comes from the time table, which may promise
                    // more pictures than there are, and the import goes by the index too.
                    if (packetsRead < container.indexedSamples(index)) {
                        fault();
                        return;
                    }
                    avcodec_send_packet(decoder.get(), nullptr);
                } else if (read < 0) {
                    fault();
                    return;
                } else if (packet->stream_index != index) {
                    av_packet_unref(packet.get());
                    continue;
                } else {
                    ++packetsRead;
                    const bool corrupt = packet->flags & AV_PKT_FLAG_CORRUPT;
                    const int sent = avcodec_send_packet(decoder.get(), packet.get());
                    av_packet_unref(packet.get());
                    if (corrupt || (sent < 0 && sent != AVERROR(EAGAIN))) {
                        fault();
                        return;
                    }
                }
            }

            // Take what the decoder has.
            for (;;) {
                const int received = avcodec_receive_frame(decoder.get(), frame.get());
                if (received == AVERROR(EAGAIN))
                    break;
                if (received == AVERROR_EOF) {
                    // The track's last picture is the exact final frame: always in full.
                    Converted last;
                    if (haveDropped) {
                        last = convert(dropped.get(), true);
                        if (last.failed) {
                            fault();
                            return;
                        }
                    }
                    std::unique_lock lock(m_mutex);
                    if (haveDropped) {
                        m_fullConversions += last.counted ? 1 : 0;
                        m_last = Queued{std::move(last.image), droppedTime, frameSeconds,
                                        QSize(dropped->width, dropped->height), m_nextSerial++, std::move(last.reduced),
                                        last.size, nullptr};
                    } else if (m_last.image.isNull() && m_last.decoded) {
                        const std::shared_ptr<AVFrame> decoded = m_last.decoded;
                        const quint64 serial = m_last.serial;
                        ++m_fullConversions;
                        lock.unlock();
                        QImage image = m_full->convert(decoded.get());
                        if (image.isNull()) {
                            fault();
                            return;
                        }
                        lock.lock();
                        storeFullLocked(serial, image);
                    }
                    m_decodeEnded = true;
                    return;
                }
                if (received < 0) {
                    fault();
                    return;
                }
                const int64_t pts = frame->best_effort_timestamp;
                const double time = pts == AV_NOPTS_VALUE ? std::nan("") : double(pts) * timeBase;
                if (frame->pkt_duration > 0)
                    frameSeconds = double(frame->pkt_duration) * timeBase;
                // A picture whose successor will be due by the time it is converted is late: it is
                // dropped before its conversion is paid for, in favour of the picture on screen, so
                // that the pictures never fall behind the clock whatever the load. Only a picture
                // on screen held too long gives way to a late one.
                bool late = false;
                bool behind = false;
                bool heldOver = false;
                if (firstDecoded && std::isfinite(time)) {
                    std::lock_guard lock(m_mutex);
                    const double clock = clockLocked();
                    const bool held = m_queue.empty() &&
                                      std::chrono::duration<double>(m_now() - m_lastConverted).count() >
                                          kLongestHeldSeconds;
                    const bool overdue = m_playing && time + frameSeconds <= clock + m_conversionSeconds;
                    late = overdue && !held;
                    heldOver = overdue && held;
                    behind = m_playing && time + frameSeconds <= clock;
                    m_lateness.droppedDecoded += late ? 1 : 0;
                    m_lateness.convertedHeld += heldOver ? 1 : 0;
                }
                decoder->skip_frame =
                    behind && time < trackEnd - kWholeEndSeconds ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                if (late) {
                    av_frame_unref(dropped.get());
                    av_frame_move_ref(dropped.get(), frame.get());
                    haveDropped = true;
                    droppedTime = time;
                } else {
                    haveDropped = false;
                    av_frame_unref(dropped.get());
                    const bool full = fullWanted();
                    const Steady::time_point converting = m_now();
                    Converted converted = convert(frame.get(), full);
                    const double took = std::chrono::duration<double>(m_now() - converting).count();
                    if (converted.failed) {
                        av_frame_unref(frame.get());
                        fault();
                        return;
                    }
                    std::shared_ptr<AVFrame> kept;
                    if (converted.image.isNull()) {
                        kept.reset(av_frame_clone(frame.get()), AvFrameFree{});
                        if (!kept) {
                            av_frame_unref(frame.get());
                            fault();
                            return;
                        }
                    }
                    std::lock_guard lock(m_mutex);
                    m_fullConversions += converted.counted ? 1 : 0;
                    ++m_convertedPictures;
                    m_conversionSeconds += kConversionWeight * (took - m_conversionSeconds);
                    m_lastConverted = m_now();
                    m_queue.push_back(Queued{std::move(converted.image), time, frameSeconds,
                                             QSize(frame->width, frame->height), m_nextSerial++,
                                             std::move(converted.reduced), converted.size, std::move(kept),
                                             m_playing && time + frameSeconds <= clockLocked(), heldOver});
                    m_queuedBytes += queuedBytesOf(m_queue.back());
                    m_last = m_queue.back();
                    if (std::isfinite(time))
                        m_lastTime = std::max(m_lastTime, time + frameSeconds);
                    if (!firstDecoded && m_status == Status::Unknown)
                        m_status = Status::Ready;
                    advanceLocked(clockLocked());
                }
                firstDecoded = true;
                av_frame_unref(frame.get());
            }
        }
    }

    const QString m_path;
    const std::optional<MovieFile> m_file;  // when opened on a file already open
    const Clock m_now;
    std::function<void(Event)> m_handler;  // main thread only
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    Status m_status = Status::Unknown;
    bool m_playing = false;
    double m_position = 0;
    Steady::time_point m_startedAt;
    double m_duration = std::nan("");
    QTransform m_orientation;
    std::deque<Queued> m_queue;
    qint64 m_queuedBytes = 0;
    Queued m_current;
    Queued m_last;  // the newest picture decoded and converted
    bool m_onDemand = false;
    int m_demands = 0;
    quint64 m_fullConversions = 0;
    quint64 m_convertedPictures = 0;
    Lateness m_lateness;
    double m_conversionSeconds = 0;  // a running estimate of what converting one picture takes
    Steady::time_point m_lastConverted = m_now();
    std::unique_ptr<FullPictureConverter> m_full;  // the decoding thread's
    quint64 m_nextSerial = 1;
    quint64 m_handedOut = 0;  // the newest picture handed out, or dropped at the tap
    Steady::time_point m_lastHandedOut = m_now();
    bool m_droppedAtTap = false;  // by the latest call of the tap
    double m_lastTime = 0;
    bool m_decodeEnded = false;
    bool m_fatal = false;
    bool m_reading = false;
    Steady::time_point m_readingSince;
    bool m_stallPosted = false;
    bool m_eventsClosed = false;
};

} // namespace

namespace {

// Ending an engine stops its decoding thread and waits for it, then frees the decoder and its own
// threads: milliseconds, tens of them on a busy machine. Its last holder is most often the main
// thread, in the very command that replaces the movie (a Take, Clear or Blackout), so engines end
// on a thread of their own instead, one after the other. Nothing can reach an engine by then: its
// events and demands hold it weakly. At exit the engines handed over are ended before the thread
// is joined.
class EngineEnds {
public:
    // Once it is gone (the process's static objects going away), an engine ends where it is let go.
    static inline std::atomic<bool> gone{false};

    static EngineEnds& get()
    {
        static EngineEnds ends;
        return ends;
    }
    void end(FfmpegMovieEngine* engine)
    {
        {
            std::lock_guard lock(m_mutex);
            // Once the thread is told to quit it may already have ended: nobody would end this one.
            if (!m_quit) {
                m_engines.push_back(engine);
                engine = nullptr;
            }
        }
        if (engine)
            delete engine;
        else
            m_wake.notify_one();
    }

private:
    EngineEnds() : m_thread([this] { run(); }) {}
    ~EngineEnds()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        m_thread.join();
        gone = true;
    }
    void run()
    {
        for (;;) {
            FfmpegMovieEngine* engine = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quit || !m_engines.empty(); });
                if (m_engines.empty())
                    return;
                engine = m_engines.front();
                m_engines.pop_front();
            }
            delete engine;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<FfmpegMovieEngine*> m_engines;
    bool m_quit = false;
    std::thread m_thread;
};

template <typename Source>
std::shared_ptr<MovieEngine> started(const Source& source, MovieEngine::Clock clock)
{
    if (!clock)
        clock = [] { return Steady::now(); };
    // Made with the first engine, so that letting one go never starts a thread.
    EngineEnds& ends = EngineEnds::get();
    const std::shared_ptr<FfmpegMovieEngine> engine(new FfmpegMovieEngine(source, std::move(clock)),
                                                    [&ends](FfmpegMovieEngine* ended) {
                                                        if (EngineEnds::gone)
                                                            delete ended;
                                                        else
                                                            ends.end(ended);
                                                    });
    engine->start();
    return engine;
}

} // namespace

std::shared_ptr<MovieEngine> MovieEngine::open(const QString& path, Clock clock)
{
    return started(path, std::move(clock));
}

std::shared_ptr<MovieEngine> MovieEngine::open(const MovieFile& file, Clock clock)
{
    return started(file, std::move(clock));
}

} // namespace wick::platform
