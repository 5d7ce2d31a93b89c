// Does a real receiver stay connected through a long movie? A 60 s 1080p30 movie with sound, made
// by ffmpeg (with --joined, ten 60 s clips joined without re-encoding, as camera files split at
// 4 GB are: a 10-minute movie whose sound steps back at each of its nine joins), is imported into the real model and taken with the paired feed started; the sender
// runs in the application's path (the model, its movie player, the encoding pump and the feed
// sender, as in the application), the receiver in a process of its own (this program started
// again with --receiver), which reads on while a thread of its own decodes the newest picture, as
// a receiving application that shows them does. At the
// end it prints the pictures the sender dropped and combined, what arrived, the longest wait of a
// packet and whether the receiver stayed connected to the end; and on the player's side, how far
// behind the movie clock each picture was handed on (its time against the clock of the tick that
// handed it on: within one picture interval, 1/30 s, when the pictures keep up), how many pictures
// the engine dropped as late (unconverted at decoding, or converted but too late at the hand-off),
// how many late ones went on all the same because the picture on screen was held too long, and
// where the last picture and the sound's end came.
//
// The longest wait of a packet is measured at the receiver on the one clock both processes share
// (CLOCK_MONOTONIC), against the packet's own time: a sound packet carries the first frame of its
// block and a picture its movie time, so each one's arrival minus its time, less the smallest such
// difference of its kind in the run, is how long it arrived behind the earliest (sound is sent up
// to 0.2 s ahead of its time, so up to about 0.2 s of the sound figure is that lead). The longest
// gap between two packets shows the heartbeat's cadence too.
//
// Run it in the release build, on the test services:
//   scripts/test-session build/default/bench/LongMovieFeedBench
// and on two busy cores: with --two-busy-cores it runs itself again under `taskset -c 0,1` beside
// `stress-ng --cpu 2` pinned to the same two cores, and stops them when it is done; --busy-workers
// N makes that N workers (3: one more busy process than there are cores).
// --movie PATH uses a movie made before instead of making one (it must be the same kind).
// --receiver-decodes-inline makes the receiver decode each picture on the thread that reads the
// connection, before it reads on: a receiver that stops reading for as long as a decode takes.
#include "WickCore/Feed/PresentationFeedClient.h"
#include "WickCore/Feed/PresentationFeedServer.h"
#include "WickCore/Feed/PresentationVideoDecoder.h"
#include "WickCore/Feed/PresentationVideoPump.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"

#include "BenchSupport.h"
#include "MainThreadWatchdog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sched.h>
#include <string>
#include <thread>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace wick;
using Kind = PresentationPacket::Kind;

namespace {

constexpr int kSeconds = 60;
// The joined movie: this many copies of the kSeconds clip.
constexpr int kJoinedClips = 10;
constexpr double kPictureInterval = 1.0 / 30;
constexpr const char* kPinnedVariable = "WICK_LONG_MOVIE_FEED_PINNED";

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QString uptimeLine()
{
    QProcess uptime;
    uptime.start(QStringLiteral("uptime"), {});
    uptime.waitForFinished(5000);
    return QString::fromUtf8(uptime.readAllStandardOutput()).trimmed();
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

void waitFor(qint64 milliseconds)
{
    bench::waitAsleepUntil([] { return false; }, milliseconds);
}

bool waitUntil(const std::function<bool()>& condition, qint64 limit)
{
    return bench::waitAsleepUntil(condition, limit);
}

// --- the receiver, in its own process --------------------------------------------------------------

// What the receiver saw; printed as one line of "key=value" pairs when asked on its standard input.
struct Seen {
    std::mutex mutex;
    bool connected = false;
    bool lost = false;
    quint64 pictures = 0;
    quint64 sound = 0;
    quint64 heartbeats = 0;
    quint64 packets = 0;
    double lastArrival = 0;
    double longestGap = 0;
    std::optional<double> soundEarliest;
    double soundLatest = 0;
    std::optional<double> pictureEarliest;
    double pictureLatest = 0;
};

// Decodes the newest picture that arrived on a thread of its own, as a receiving application that
// shows pictures does: the connection is read on, and a picture that arrives while another is
// being decoded replaces the one waiting.
class PictureShower {
public:
    PictureShower() : m_thread([this] { run(); }) {}
    ~PictureShower()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void show(QByteArray container, bool reset)
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting)
            ++m_replaced;
        m_waiting = std::move(container);
        m_reset = m_reset || reset;
        m_changed.notify_all();
    }
    void figures(quint64& decoded, quint64& replaced, quint64& undecodable)
    {
        std::lock_guard lock(m_mutex);
        decoded = m_decoded;
        replaced = m_replaced;
        undecodable = m_undecodable;
    }

private:
    void run()
    {
        PresentationVideoDecoder decoder;
        for (;;) {
            QByteArray container;
            bool reset = false;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_ending || m_waiting; });
                if (m_ending)
                    return;
                container = std::move(*m_waiting);
                m_waiting.reset();
                reset = std::exchange(m_reset, false);
            }
            if (reset)
                decoder.reset();
            bool decoded = false;
            try {
                decoded = !decoder.decode(container).isNull();
            } catch (...) {
            }
            std::lock_guard lock(m_mutex);
            ++(decoded ? m_decoded : m_undecodable);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<QByteArray> m_waiting;
    bool m_reset = false;
    bool m_ending = false;
    quint64 m_decoded = 0;
    quint64 m_replaced = 0;
    quint64 m_undecodable = 0;
    std::thread m_thread;
};

int receive(const QString& address, bool inlineDecoding)
{
    Seen seen;
    PictureShower shower;
    PresentationVideoDecoder inlineDecoder;
    bool resetPending = false;
    const std::shared_ptr<PresentationFeedClient> client = PresentationFeedClient::create();
    client->onStatus = [&](const QString&, bool connected) {
        std::lock_guard lock(seen.mutex);
        if (connected) {
            seen.connected = true;
            std::fputs("connected\n", stdout);
            std::fflush(stdout);
        } else {
            seen.lost = true;
        }
    };
    client->onPacket = [&](const PresentationPacket& packet) {
        const double now = monotonicSeconds();
        const bool movingPicture = packet.kind == Kind::picture && packet.payload.startsWith("SLKAVC02");
        if (movingPicture && !inlineDecoding)
            shower.show(packet.payload, std::exchange(resetPending, false));
        if (movingPicture && inlineDecoding) {
            // The other kind of receiver: it decodes each picture before it reads on.
            if (std::exchange(resetPending, false))
                inlineDecoder.reset();
            try {
                inlineDecoder.decode(packet.payload);
            } catch (...) {
            }
        }
        std::lock_guard lock(seen.mutex);
        ++seen.packets;
        if (seen.lastArrival > 0)
            seen.longestGap = std::max(seen.longestGap, now - seen.lastArrival);
        seen.lastArrival = now;
        switch (packet.kind) {
        case Kind::heartbeat:
            ++seen.heartbeats;
            break;
        case Kind::reset:
            resetPending = true;
            break;
        case Kind::audio: {
            ++seen.sound;
            const double behind = now - double(packet.firstFrame) / PresentationPacket::sampleRate;
            seen.soundEarliest = std::min(seen.soundEarliest.value_or(behind), behind);
            seen.soundLatest = std::max(seen.soundLatest, behind);
            break;
        }
        case Kind::picture: {
            if (!movingPicture)
                break;
            ++seen.pictures;
            const double behind = now - double(packet.pts) / 1e6;
            seen.pictureEarliest = std::min(seen.pictureEarliest.value_or(behind), behind);
            seen.pictureLatest = std::max(seen.pictureLatest, behind);
            break;
        }
        default:
            break;
        }
    };
    try {
        client->connect(address);
    } catch (...) {
        std::fputs("refused\n", stdout);
        return 1;
    }
    // Asked for its figures by a line on standard input; ends when it closes.
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        quint64 decoded = 0, replaced = 0, undecodable = 0;
        shower.figures(decoded, replaced, undecodable);
        std::lock_guard lock(seen.mutex);
        std::printf("figures connected=%d lost=%d packets=%llu heartbeats=%llu sound=%llu pictures=%llu decoded=%llu "
                    "replaced=%llu undecodable=%llu longest_gap_ms=%.1f sound_wait_ms=%.1f picture_wait_ms=%.1f\n",
                    seen.connected, seen.lost, (unsigned long long)seen.packets, (unsigned long long)seen.heartbeats,
                    (unsigned long long)seen.sound, (unsigned long long)seen.pictures, (unsigned long long)decoded,
                    (unsigned long long)replaced, (unsigned long long)undecodable, seen.longestGap * 1e3,
                    seen.soundEarliest ? (seen.soundLatest - *seen.soundEarliest) * 1e3 : -1.0,
                    seen.pictureEarliest ? (seen.pictureLatest - *seen.pictureEarliest) * 1e3 : -1.0);
        std::fflush(stdout);
    }
    client->stop();
    return 0;
}

// --- the sender, in the application's path ---------------------------------------------------------

QString makeMovie(const QString& path, bool joined)
{
    QElapsedTimer timer;
    timer.start();
    const QString clip = joined ? path + QStringLiteral(".clip.mp4") : path;
    int status = QProcess::execute(
        QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
         QStringLiteral("testsrc2=s=1920x1080:r=30:d=%1").arg(kSeconds), "-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(kSeconds), "-c:v", "libx264",
         "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-ac", "2", "-movflags",
         "+faststart", clip});
    if (status == 0 && joined) {
        QFile list(path + QStringLiteral(".txt"));
        if (!list.open(QIODevice::WriteOnly))
            return {};
        list.write("ffconcat version 1.0\n");
        for (int n = 0; n < kJoinedClips; ++n)
            list.write("file '" + QFile::encodeName(clip) + "'\n");
        list.close();
        status = QProcess::execute(QStringLiteral("ffmpeg"),
                                   {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "concat", "-safe", "0",
                                    "-i", list.fileName(), "-c", "copy", "-movflags", "+faststart", path});
        QFile::remove(clip);
    }
    std::fprintf(stderr, "movie made by ffmpeg in %.1f s (status %d)\n", double(timer.elapsed()) / 1e3, status);
    return status == 0 ? path : QString();
}

// How the player handed on its pictures, against its own clock.
struct Handing {
    quint64 pictures = 0;
    quint64 beyondInterval = 0;  // handed on more than one picture interval behind the clock
    double mostBehind = 0;
    double lastPicture = -1;
    std::optional<qint64> soundEnd;
};

// The receiver's figures line, asked for now.
QString figures(QProcess& receiver)
{
    receiver.write("figures\n");
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10'000) {
        if (receiver.canReadLine() || receiver.waitForReadyRead(100)) {
            while (receiver.canReadLine()) {
                const QString text = QString::fromUtf8(receiver.readLine()).trimmed();
                if (text.startsWith(QStringLiteral("figures ")))
                    return text.mid(8);
            }
        }
    }
    return QStringLiteral("(no answer)");
}

int send(const QString& givenMovie, bool inlineDecoding, bool joined)
{
    QTemporaryDir folder;
    const QString movie =
        givenMovie.isEmpty() ? makeMovie(folder.filePath(QStringLiteral("long.mp4")), joined) : givenMovie;
    if (movie.isEmpty())
        return 1;

    std::shared_ptr<PresentationFeedServer> feed;
    WickModelServices services;
    services.makeFeed = [&feed] {
        feed = PresentationFeedServer::create();
        return feed;
    };
    WickModel model(nullptr, false, folder.filePath(QStringLiteral("Media")), PresentationVideoPump::create(), services);
    model.importURLs({QUrl::fromLocalFile(movie)}, TimelineInsertion::end());
    // A long movie's import on two busy cores takes minutes (it is hashed, and its first and last
    // pictures decoded); what is measured is the playing.
    if (!waitUntil([&] { return !model.working(); }, 900'000) || model.error()) {
        std::fprintf(stderr, "import failed: %s\n", qPrintable(model.error().value_or(QString())));
        return 1;
    }
    model.startMediaFeed();
    if (!waitUntil([&] { return model.mediaAddress().has_value(); }, 10'000)) {
        std::fputs("the feed did not start\n", stderr);
        return 1;
    }

    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--receiver"), *model.mediaAddress()};
    if (inlineDecoding)
        arguments.append(QStringLiteral("--inline"));
    receiver.start(QCoreApplication::applicationFilePath(), arguments);
    if (!receiver.waitForStarted(10'000) || !waitUntil([&] { return model.mediaConnected(); }, 20'000)) {
        std::fputs("the receiver did not connect\n", stderr);
        return 1;
    }

    // The model's own hand-off, watched on its way.
    Handing handing;
    TimelineMoviePlayer* const player = model.movie();
    const TimelineMoviePlayer::SourceFrameCallback toModel = player->onSourceFrame();
    player->setOnSourceFrame([&handing, player, toModel](const platform::FeedPicture& picture, double seconds,
                                                         const platform::Uuid& token) {
        // The final frame comes after the clock has stopped, at the movie's end.
        if (player->playing()) {
            ++handing.pictures;
            const double behind = player->elapsed() - seconds;
            handing.mostBehind = std::max(handing.mostBehind, behind);
            handing.beyondInterval += behind > kPictureInterval ? 1 : 0;
            handing.lastPicture = std::max(handing.lastPicture, seconds);
        }
        toModel(picture, seconds, token);
    });
    const TimelineMoviePlayer::AudioEndCallback endToModel = player->onAudioEnd();
    player->setOnAudioEnd([&handing, endToModel](qint64 end, const platform::Uuid& token) {
        handing.soundEnd = end;
        endToModel(end, token);
    });

    const QList<TimelineItem> items = model.show().items();
    const auto video = std::find_if(items.begin(), items.end(),
                                    [](const TimelineItem& item) { return item.kind == TimelineItem::Kind::video; });
    if (video == items.end())
        return 1;
    const QString loadBefore = uptimeLine();
    model.select(video->id());
    // Prepared ahead in Preview, as an operator's movie is before its Take.
    waitUntil([&] { return model.movie()->aheadReady(); }, 20'000);
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    QElapsedTimer played;
    played.start();
    model.take();
    if (!waitUntil([&] { return model.status().startsWith(QStringLiteral("Showing ")); }, 20'000)) {
        std::fprintf(stderr, "the movie did not go on air: %s\n", qPrintable(model.status()));
        return 1;
    }
    // To its end, and a little beyond: the sender's heartbeat goes on over the held final frame.
    const double duration = player->duration();
    bool stayed = true;
    double lostAfter = 0;
    std::optional<double> endedAfter;
    platform::MovieEngine::Lateness lateness;
    auto total = [](const platform::MovieEngine::Lateness& late) {
        return late.droppedDecoded + late.droppedAtTap + late.convertedHeld + late.handedHeld + late.convertedLate;
    };
    while (played.elapsed() < qint64((duration + 3) * 1000)) {
        waitFor(100);
        if (stayed && !model.mediaConnected()) {
            stayed = false;
            lostAfter = double(played.elapsed()) / 1e3;
        }
        // The player forgets them once the movie has left.
        if (const platform::MovieEngine::Lateness now = player->lateness(); total(now) >= total(lateness))
            lateness = now;
        if (!endedAfter && !player->playing())
            endedAfter = double(played.elapsed()) / 1e3;
    }
    const double cpu = bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const QString loadAfter = uptimeLine();
    const QString seen = figures(receiver);
    const auto [coalesced, dropped] = feed ? feed->pictureStatistics() : std::pair<quint64, quint64>{0, 0};
    const QMap<QString, double> encoding = model.mediaVideoStatistics();

    std::printf("cores: %d; the receiver decodes %s\n", usableCores(),
                inlineDecoding ? "each picture before it reads on" : "the newest picture on a thread of its own");
    std::printf("load before: %s\n", qPrintable(loadBefore));
    std::printf("load after:  %s\n", qPrintable(loadAfter));
    std::printf("receiver stayed connected: %s%s\n", stayed ? "yes" : "no",
                stayed ? "" : qPrintable(QStringLiteral(" (lost after %1 s)").arg(lostAfter, 0, 'f', 1)));
    std::printf("pictures dropped by the sender: %llu, combined: %llu; pump encoded %.0f, combined %.0f, longest "
                "encode %.1f ms\n",
                (unsigned long long)dropped, (unsigned long long)coalesced, encoding.value("encoded_frames"),
                encoding.value("coalesced_frames"), encoding.value("maximum_encode_seconds") * 1e3);
    std::printf("receiver: %s\n", qPrintable(seen));
    std::printf("movie: %.1f s%s; stopped playing after %.1f s\n", duration, joined ? ", joined from clips" : "",
                endedAfter.value_or(-1));
    std::printf("player: %llu pictures handed on of %.0f due, %llu of them more than one interval (%.1f ms) behind "
                "the clock, the most %.1f ms; %llu dropped by the engine as late; last picture at %.3f s; sound "
                "ended at %.3f s\n",
                (unsigned long long)handing.pictures, duration / kPictureInterval,
                (unsigned long long)handing.beyondInterval, kPictureInterval * 1e3, handing.mostBehind * 1e3,
                (unsigned long long)(lateness.droppedDecoded + lateness.droppedAtTap), handing.lastPicture,
                handing.soundEnd ? double(*handing.soundEnd) / PresentationPacket::sampleRate : -1.0);
    std::printf("late pictures: %llu dropped unconverted at decoding, %llu dropped at the hand-off; %llu converted and "
                "%llu handed on late as the picture on screen was held too long; of those late at the hand-off, %llu "
                "converted after their successor was due\n",
                (unsigned long long)lateness.droppedDecoded, (unsigned long long)lateness.droppedAtTap,
                (unsigned long long)lateness.convertedHeld, (unsigned long long)lateness.handedHeld,
                (unsigned long long)lateness.convertedLate);
    std::printf("sender CPU: %.1f s over %.1f s of playing\n", cpu, double(played.elapsed()) / 1e3);
    std::printf("status: %s\n", qPrintable(model.status()));
    receiver.closeWriteChannel();
    receiver.waitForFinished(10'000);
    model.stopMediaFeed();
    return 0;
}

// Runs this program again pinned to cores 0 and 1, beside WORKERS busy workers of stress-ng pinned there.
int besideBusyCores(int argc, char** argv, int workers)
{
    const QByteArray count = QByteArray::number(workers);
    const pid_t stress = fork();
    if (stress == 0) {
        execlp("stress-ng", "stress-ng", "--quiet", "--cpu", count.constData(), "--taskset", "0,1",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    const int status = bench::runSelfPinned(argc, argv, "0,1", "--two-busy-cores", kPinnedVariable);
    if (stress > 0) {
        // stress-ng ends its workers when it is asked to end.
        kill(stress, SIGTERM);
        waitpid(stress, nullptr, 0);
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    QString movie;
    bool inlineDecoding = false;
    bool joined = false;
    int workers = 2;
    for (int n = 1; n + 1 < argc; ++n) {
        if (std::strcmp(argv[n], "--busy-workers") == 0)
            workers = std::clamp(std::atoi(argv[n + 1]), 1, 8);
    }
    for (int n = 1; n < argc; ++n) {
        if (std::strcmp(argv[n], "--two-busy-cores") == 0 && !qEnvironmentVariableIsSet(kPinnedVariable))
            return besideBusyCores(argc, argv, workers);
        if (std::strcmp(argv[n], "--joined") == 0)
            joined = true;
        if (std::strcmp(argv[n], "--receiver") == 0 && n + 1 < argc) {
            QCoreApplication application(argc, argv);
            return receive(QString::fromUtf8(argv[n + 1]), n + 2 < argc && std::strcmp(argv[n + 2], "--inline") == 0);
        }
        if (std::strcmp(argv[n], "--receiver-decodes-inline") == 0)
            inlineDecoding = true;
        if (std::strcmp(argv[n], "--movie") == 0 && n + 1 < argc)
            movie = QString::fromUtf8(argv[++n]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return send(movie, inlineDecoding, joined);
}
