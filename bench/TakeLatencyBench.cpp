// How long a Take takes to reach the outputs: from take() to the new sequence on the loopback
// output's /state, and to the picture decoded by an independent feed receiver, for a 1920 x 1080
// still and for the first picture of a 1080p movie. Goals: median at most 30 ms to /state and at
// most 60 ms to the receiver's picture.
//
// The still is taken the way an operator takes it: some time after it came into Preview, which is
// when the model makes its feed picture. A still taken the instant it is selected (as Next does)
// makes its own at the quick effort; its figure is shown beside, with that picture made alone in
// the same run.
//
// Then how long the main thread is held while the model imports images, a PDF, a movie and a
// PowerPoint deck (the largest committed fixture), saves and opens a package, on a show that is
// on air with the feed and the loopback output connected: the longest stretch of main-thread work
// between two waits of the event loop, less the time the thread waited for a CPU (goal: never
// over 8 ms), beside a 1 ms timer's lateness, which has the machine's scheduling in it. The same
// watch on an idle main thread shows what the watch itself sees with nothing to do.
//
// Last, a Take, Next, Blackout and Clear with the operator window shown and the local test output
// running, on a show of 4 and of 100 stills in the same process: the main thread's CPU time from
// the command until the events it left behind (the window's repaint, the monitors' pictures
// decoded on the pool and drawn) are done, and the wall time until then, when the test output's
// /state must show the command's sequence; the median of each beside the other (goal: the long
// show at most 1.1 x the short one). CPU time
// scatters with the machine's load; a count that does not is each command's instructions, for
// which every command of each show runs in a function of its own (countedCommand<items, command>):
//   valgrind --tool=callgrind --separate-threads=yes --collect-atstart=no
//     --toggle-collect='*countedCommand*' TakeLatencyBench --benchmark_filter=LongShow
//   callgrind_annotate --inclusive=yes callgrind.out.<pid>-01 | grep countedCommand
// gives the main thread's instructions of each over the 31 iterations.
#include "WickCore/Feed/PresentationFeedClient.h"
#include "WickCore/Feed/PresentationFeedImage.h"
#include "WickCore/Feed/PresentationVideoDecoder.h"
#include "WickCore/Feed/PresentationVideoPump.h"
#include "WickUI/Model/WickModel.h"
#include "WickCore/Package/TimelinePackage.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"
#include "WickUI/Window/OperatorWindow.h"

#include "BenchSupport.h"
#include "MainThreadWatchdog.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <benchmark/benchmark.h>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

using namespace wick;
using platform::Uuid;
using Kind = PresentationPacket::Kind;

namespace {

template <typename Condition>
bool spinUntil(Condition condition, qint64 limit = 20'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void spinFor(int milliseconds)
{
    spinUntil([] { return false; }, milliseconds);
}

// A 1080p movie of SECONDS made by the ffmpeg command, as the tests make theirs.
QString movie(const QTemporaryDir& folder, const QString& name, int seconds)
{
    const QString path = folder.filePath(name);
    QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 QStringLiteral("testsrc2=s=1920x1080:r=30:d=%1").arg(seconds), "-c:v", "libx264",
                                 "-preset", "veryfast", "-pix_fmt", "yuv420p", path});
    return path;
}

bool isPng(const QByteArray& payload) { return payload.startsWith("\x89PNG"); }

// The sequence on a /state answer, or -1.
qint64 sequenceOf(const QByteArray& reply)
{
    static const QRegularExpression pattern(QStringLiteral("\"sequence\":([0-9]+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(reply));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The request for the test output's /state at URL, its page's address.
QByteArray stateRequestFor(const QUrl& url)
{
    return "GET /state?" + url.query(QUrl::FullyEncoded).toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
           QByteArray::number(url.port()) + "\r\nConnection: close\r\n\r\n";
}

struct Rig {
    QTemporaryDir folder;
    // Feed pictures the model has made ahead (at the smallest effort), and the source of the latest.
    std::atomic<int> made{0};
    std::mutex mutex;
    QByteArray lastMade;
    std::unique_ptr<WickModel> model;
    // The feed's encoder, which the model readies for the movie in Preview.
    std::shared_ptr<PresentationVideoPump> pump = PresentationVideoPump::create();
    std::shared_ptr<PresentationFeedClient> receiver;
    // Pictures the receiver decoded: stills (PNG) and movie pictures (H.264).
    std::atomic<int> stills{0};
    std::atomic<int> moviePictures{0};
    // When the latest still picture reached the receiver, before its decoding, on CLOCK.
    QElapsedTimer clock;
    std::atomic<qint64> stillArrived{0};
    // When the latest movie picture reached the receiver, and when it was decoded, on CLOCK.
    std::atomic<qint64> movieArrived{0};
    std::atomic<qint64> movieDecoded{0};
    PresentationVideoDecoder decoder;  // on the receiver's queue only
    QByteArray stateRequest;
    quint16 port = 0;
    QString moviePath;

    Rig()
    {
        clock.start();
        WickModelServices services;
        services.makeFeedPicture = [this](QByteArrayView png, platform::PngWriter::Effort effort) {
            QByteArray picture = PresentationFeedImage::bounded(png, effort);
            if (effort != platform::PngWriter::Effort::Smallest)
                return picture;
            std::lock_guard lock(mutex);
            lastMade = png.toByteArray();
            ++made;
            return picture;
        };
        model = std::make_unique<WickModel>(nullptr, false, folder.filePath("Media"), pump, services);
        QList<QUrl> urls;
        for (const QColor tint : {QColor(20, 40, 90), QColor(90, 20, 40)})
            urls.append(QUrl::fromLocalFile(
                bench::writeFile(folder, tint.name().mid(1) + ".png", bench::qtPng(bench::gradientSlide(tint, false)))));
        moviePath = movie(folder, "movie.mp4", 3);
        urls.append(QUrl::fromLocalFile(moviePath));
        model->importURLs(urls, TimelineInsertion::end());
        spinUntil([&] { return !model->working(); });
        model->startServer();
        model->startMediaFeed();
        spinUntil([&] { return model->serving() && model->mediaAddress(); });
        receiver = PresentationFeedClient::create();
        receiver->onPacket = [this](const PresentationPacket& packet) {
            if (packet.kind == Kind::reset)
                decoder.reset();
            if (packet.kind != Kind::picture)
                return;
            try {
                if (isPng(packet.payload)) {
                    stillArrived = clock.nsecsElapsed();
                    if (!PresentationFeedImage::decode(packet.payload).isNull())
                        ++stills;
                } else {
                    const qint64 arrived = clock.nsecsElapsed();
                    if (!decoder.decode(packet.payload).isNull()) {
                        movieArrived = arrived;
                        movieDecoded = clock.nsecsElapsed();
                        ++moviePictures;
                    }
                }
            } catch (const std::exception&) {
            }
        };
        receiver->connect(*model->mediaAddress());
        spinUntil([&] { return model->mediaConnected(); });
        const QUrl url = *model->outputURL();
        port = quint16(url.port());
        stateRequest = stateRequestFor(url);
    }
    ~Rig()
    {
        receiver->stop();
        model.reset();
    }

    TimelineItem item(TimelineItem::Kind kind, int index) const
    {
        QList<TimelineItem> found;
        for (const TimelineItem& item : model->show().items()) {
            if ((kind == TimelineItem::Kind::video) == (item.kind == TimelineItem::Kind::video))
                found.append(item);
        }
        return found.at(index % found.size());
    }
    qint64 stateSequence() const
    {
        QByteArray reply;
        bench::httpExchange(port, stateRequest, &reply);
        return sequenceOf(reply);
    }
    // Puts ITEM into Preview and, when PREPARED, waits as the operator would until the model has
    // made its feed picture.
    void preview(const TimelineItem& item, bool prepared)
    {
        model->select(item.id());
        if (!prepared)
            return;
        spinUntil([&] {
            std::lock_guard lock(mutex);
            return lastMade == item.slide.png;
        });
        spinFor(20);
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

// One Take per repetition of a still, timed until the receiver decoded its picture or /state
// shows its sequence.
void takeStill(benchmark::State& state, bool toReceiver, bool prepared)
{
    Rig& r = rig();
    static int index = 0;
    double arrival = 0;
    for (auto _ : state) {
        const TimelineItem item = r.item(TimelineItem::Kind::slide, index++);
        r.preview(item, prepared);
        const int before = r.stills.load();
        QElapsedTimer timer;
        timer.start();
        const qint64 taken = r.clock.nsecsElapsed();
        r.model->take();
        const qint64 expected = qint64(r.model->outputSequence());
        const bool arrived = toReceiver ? spinUntil([&] { return r.stills.load() > before; })
                                        : spinUntil([&] { return r.stateSequence() == expected; });
        if (!arrived) {
            state.SkipWithError("the output never showed the Take");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        spinUntil([&] { return r.stills.load() > before; });
        arrival = double(r.stillArrived.load() - taken) / 1e6;
    }
    // Of it, until the picture's packet had arrived, before the receiver decoded it.
    if (toReceiver)
        state.counters["packet_arrived_ms"] = arrival;
}

void BM_TakeStillToLoopbackState(benchmark::State& state) { takeStill(state, false, true); }
void BM_TakeStillToReceiverPicture(benchmark::State& state) { takeStill(state, true, true); }

// Selected and taken at once: the Take makes its own feed picture at the quick effort instead of
// waiting for the one Preview is making. Beside it, both pictures made alone from the same slide
// in the same run.
void BM_TakeJustSelectedStillToReceiverPicture(benchmark::State& state)
{
    takeStill(state, true, false);
    const QByteArray png = rig().item(TimelineItem::Kind::slide, 0).slide.png;
    for (const auto& [name, effort] : {std::pair{"quick_picture_alone_ms", platform::PngWriter::Effort::Live},
                                       std::pair{"feed_picture_alone_ms", platform::PngWriter::Effort::Smallest}}) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(PresentationFeedImage::bounded(png, effort));
        state.counters[name] = double(timer.nsecsElapsed()) / 1e6;
    }
}

// A movie Take after a still: timed until the receiver decoded the movie's first picture or
// /state shows the Take's sequence. The movie is taken as an operator takes it, some time after it
// came into Preview, which is when the model prepares it (PREPARED: the test waits until the
// player has it and the feed's first picture of it is encoded), or the instant it is selected.
void takeMovie(benchmark::State& state, bool toReceiver, bool prepared = true)
{
    Rig& r = rig();
    double arrival = 0;
    double decoding = 0;
    for (auto _ : state) {
        const TimelineItem still = r.item(TimelineItem::Kind::slide, 0);
        r.preview(still, true);
        const int stills = r.stills.load();
        r.model->take();
        spinUntil([&] { return r.stills.load() > stills; });
        const TimelineItem movie = r.item(TimelineItem::Kind::video, 0);
        r.model->select(movie.id());
        if (prepared)
            spinUntil([&] { return r.model->movie()->aheadReady() && r.pump->firstReady(); });
        spinFor(20);
        const int before = r.moviePictures.load();
        const qint64 sequence = qint64(r.model->outputSequence());
        QElapsedTimer timer;
        timer.start();
        const qint64 taken = r.clock.nsecsElapsed();
        r.model->take();
        const bool arrived = toReceiver ? spinUntil([&] { return r.moviePictures.load() > before; })
                                        : spinUntil([&] { return r.stateSequence() > sequence; });
        if (!arrived) {
            state.SkipWithError("the output never showed the movie");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        arrival = double(r.movieArrived.load() - taken) / 1e6;
        decoding = double(r.movieDecoded.load() - r.movieArrived.load()) / 1e6;
        r.model->clear();
        spinFor(50);
    }
    // Of it, until the picture's packet had arrived (the sender's part), and the receiver's own
    // decoding of it.
    if (toReceiver) {
        state.counters["packet_arrived_ms"] = arrival;
        state.counters["receiver_decode_ms"] = decoding;
    }
}

void BM_TakeMovieToLoopbackState(benchmark::State& state) { takeMovie(state, false); }

// The main thread's part of a still Take (its feed picture made in Preview), and that picture
// made alone from the same slide, which a Take once made on the main thread before anything
// reached an output.
void BM_TakeStillMainThreadHold(benchmark::State& state)
{
    Rig& r = rig();
    int index = 0;
    double held = 0;
    double picture = 0;
    int count = 0;
    for (auto _ : state) {
        const TimelineItem item = r.item(TimelineItem::Kind::slide, index++);
        r.preview(item, true);
        const int before = r.stills.load();
        QElapsedTimer timer;
        timer.start();
        r.model->take();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        spinUntil([&] { return r.stills.load() > before; });
        timer.restart();
        benchmark::DoNotOptimize(PresentationFeedImage::bounded(item.slide.png));
        held += seconds;
        picture += double(timer.nsecsElapsed()) / 1e9;
        ++count;
    }
    state.counters["feed_picture_ms"] = picture / count * 1e3;
    state.counters["hold_to_picture"] = picture > 0 ? held / picture : 0;
}
void BM_TakeMovieToReceiverPicture(benchmark::State& state) { takeMovie(state, true); }
void BM_TakeJustSelectedMovieToReceiverPicture(benchmark::State& state) { takeMovie(state, true, false); }

// Runs COMMAND on the main thread under the watchdog until DONE holds (and a little after, for
// what the model does once it is done), and records the worst hold as the iteration's time, the
// worst lateness with the machine's scheduling in it as "late_ms" and the main thread's own worst
// stretch of CPU time as "busy_ms".
//
// Meanwhile the main thread waits for events as the application's does, asleep until the next
// one (the watchdog's tick at the latest): a loop that polled instead would keep it on a CPU,
// spend its share of the machine and be put back on the run queue, and the watchdog would time
// the benchmark's own polling.
void hold(benchmark::State& state, const std::function<void()>& command, const std::function<bool()>& done)
{
    // The watchdog times the waits of Qt's GLib event loop; another loop would go unwatched.
    if (!QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib")) {
        state.SkipWithError("the main thread does not run Qt's GLib event loop");
        return;
    }
    spinFor(20);
    std::optional<bench::MainThreadWatchdog> watchdog;
    watchdog.emplace();
    const auto waitUntil = [](const std::function<bool()>& condition, qint64 limit) {
        return bench::waitAsleepUntil(condition, limit);
    };
    const auto waitFor = [&](qint64 milliseconds) { waitUntil([] { return false; }, milliseconds); };
    waitFor(20);
    bench::TimedApplication::get().worst = {};
    QElapsedTimer timer;
    timer.start();
    command();
    const double commandMilliseconds = double(timer.nsecsElapsed()) / 1e6;
    const bool finished = waitUntil(done, 120'000);
    waitFor(100);
    const double worst = watchdog->worstHeldMilliseconds();
    const double late = watchdog->worstLateMilliseconds();
    const double busy = watchdog->worstBusyMilliseconds();
    watchdog.reset();
    if (!finished) {
        state.SkipWithError("the command never finished");
        return;
    }
    state.SetIterationTime(worst / 1e3);
    state.counters["late_ms"] = late;
    state.counters["busy_ms"] = busy;
    // The longest single piece of main-thread work: the command's own call or one event.
    const bench::TimedApplication::Worst event = bench::TimedApplication::get().worst;
    state.counters["command_ms"] = commandMilliseconds;
    state.counters["worst_event_ms"] = double(event.nanoseconds) / 1e6;
    fprintf(stderr, "hold: command %.2f ms, worst event %.2f ms (%s, type %d)\n", commandMilliseconds,
            double(event.nanoseconds) / 1e6, event.receiver.constData(), event.type);
}

// What is imported: files made once.
QList<QUrl> importSources(const QString& kind)
{
    static QTemporaryDir folder;
    static QMap<QString, QList<QUrl>> made;
    if (!made.contains(kind)) {
        QList<QUrl> urls;
        if (kind == "images") {
            for (int n = 0; n < 6; ++n)
                urls.append(QUrl::fromLocalFile(bench::writeFile(folder, QStringLiteral("photo%1.png").arg(n),
                                                          bench::qtPng(bench::gradientSlide(QColor::fromHsv(n * 50, 160, 120), true)))));
        } else if (kind == "pdf") {
            const QString path = folder.filePath("talk.pdf");
            bench::writeTalk(path, 10);
            urls.append(QUrl::fromLocalFile(path));
        } else if (kind == "powerpoint") {
            urls.append(QUrl::fromLocalFile(QStringLiteral(WICK_SOURCE_DIR "/tests/fixtures/powerpoint/generated-deck.pptx")));
        } else {
            urls.append(QUrl::fromLocalFile(movie(folder, "clip.mp4", 5)));
        }
        made.insert(kind, urls);
    }
    return made.value(kind);
}

// On air: a still taken with the feed and the loopback output connected.
void onAir()
{
    Rig& r = rig();
    if (r.model->show().mode() != CleanFrame::Mode::slide) {
        r.preview(r.item(TimelineItem::Kind::slide, 0), true);
        r.model->take();
        spinFor(50);
    }
}

// Each import is undone after it was measured, so that the timeline stays within its limits.
void importing(benchmark::State& state, const QString& kind)
{
    Rig& r = rig();
    onAir();
    const QList<QUrl> urls = importSources(kind);
    for (auto _ : state) {
        QSet<Uuid> before;
        for (const TimelineSection& section : r.model->show().document().sections)
            before.insert(section.id);
        hold(state, [&] { r.model->importURLs(urls, TimelineInsertion::end()); }, [&] { return !r.model->working(); });
        QList<Uuid> added;
        for (const TimelineSection& section : r.model->show().document().sections) {
            if (!before.contains(section.id))
                added.append(section.id);
        }
        if (added.isEmpty()) {
            state.SkipWithError(qPrintable(QStringLiteral("not imported: %1").arg(r.model->error().value_or(""))));
            return;
        }
        for (const Uuid& id : added)
            r.model->removeGroup(id);
        spinFor(50);
    }
}

void BM_MainThreadHoldImportingImages(benchmark::State& state) { importing(state, "images"); }
void BM_MainThreadHoldImportingPdf(benchmark::State& state) { importing(state, "pdf"); }
void BM_MainThreadHoldImportingMovie(benchmark::State& state) { importing(state, "movie"); }
void BM_MainThreadHoldImportingPowerPoint(benchmark::State& state) { importing(state, "powerpoint"); }

// The Nth package saved; opening reads the first.
QString packagePath(int n = 0)
{
    static QTemporaryDir folder;
    return folder.filePath(QStringLiteral("show%1.stagelarkshow").arg(n));
}

void BM_MainThreadHoldSaving(benchmark::State& state)
{
    Rig& r = rig();
    onAir();
    static int saves = 0;
    for (auto _ : state) {
        bool saved = false;
        const QString target = packagePath(saves++);
        hold(state, [&] { r.model->save(target, [&](bool ok) { saved = true; if (!ok) state.SkipWithError("not saved"); }); },
             [&] { return saved; });
    }
}

void BM_MainThreadHoldOpening(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state) {
        onAir();
        hold(state, [&] { r.model->open(packagePath()); }, [&] { return !r.model->working(); });
    }
}

void BM_MainThreadHoldIdle(benchmark::State& state)
{
    for (auto _ : state)
        hold(state, [] {}, [] { return true; });
}

double maximum(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// A model over COUNT stills in decks of ten, opened from a package, with the operator window shown.
struct WindowedShow {
    explicit WindowedShow(int count)
    {
        QList<TimelineSection> decks;
        for (int n = 0; n < count; ++n) {
            if (n % 10 == 0)
                decks.append(TimelineSection(Uuid::random(), QStringLiteral("Deck %1").arg(n / 10 + 1),
                                             QStringLiteral("PDF"), {}, false));
            QImage picture(480, 270, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv((n * 37) % 360, 160, 200));
            Slide slide;
            slide.id = Uuid::random();
            slide.title = QStringLiteral("Slide %1").arg(n + 1);
            slide.png = bench::qtPng(picture);
            slide.width = picture.width();
            slide.height = picture.height();
            decks.last().items.append(TimelineItem(slide, TimelineItem::Kind::slide, QStringLiteral("deck.pdf"),
                                                   TimelineAdvance::manual(), VideoEnding::hold));
        }
        const QString package = folder.filePath(QStringLiteral("show.stagelarkshow"));
        TimelinePackage::save(TimelineDocument(QStringLiteral("Long show"), decks), folder.filePath("Media"), package);
        model = std::make_unique<WickModel>(nullptr, false, folder.filePath("Opened"));
        model->open(package);
        spinUntil([&] { return !model->working(); });
        model->startServer();
        spinUntil([&] { return model->serving() && model->outputURL(); });
        const QUrl url = *model->outputURL();
        port = quint16(url.port());
        stateRequest = stateRequestFor(url);
        window = std::make_unique<OperatorWindow>(*model);
        window->resize(OperatorWindow::kDefaultWidth, OperatorWindow::kDefaultHeight);
        window->show();
        spinFor(300);
    }
    qint64 stateSequence() const
    {
        QByteArray reply;
        bench::httpExchange(port, stateRequest, &reply);
        return sequenceOf(reply);
    }
    QTemporaryDir folder;
    std::unique_ptr<WickModel> model;
    std::unique_ptr<OperatorWindow> window;
    quint16 port = 0;
    QByteArray stateRequest;
};

double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct CommandCost {
    double cpu = 0;  // the main thread's CPU milliseconds
    double wall = 0; // milliseconds on the clock, until the test output showed the command too
    bool shown = false;
};

// Runs the events left behind by a command until the main thread has had nothing to do for
// quietMilliseconds(), asleep while it waits: pictures decoded on the pool come back in that time
// and are drawn. Returns when the last of that work ended, on CLOCK, in nanoseconds.
// Under valgrind everything takes some fifty times as long.
int quietMilliseconds()
{
#if __has_include(<valgrind/valgrind.h>)
    if (RUNNING_ON_VALGRIND)
        return 300;
#endif
    return 50;
}

qint64 settle(const QElapsedTimer& clock)
{
    bool quiet = false;
    QTimer guard;
    guard.setSingleShot(true);
    guard.setTimerType(Qt::PreciseTimer);
    QObject::connect(&guard, &QTimer::timeout, [&] { quiet = true; });
    qint64 lastWork = clock.nsecsElapsed();
    for (;;) {
        quiet = false;
        guard.start(quietMilliseconds());
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (quiet)
            return lastWork;
        lastWork = clock.nsecsElapsed();
    }
}

// The main thread's CPU time for COMMAND and the events it left behind, the repaint and the
// pictures decoded for it among them: CPU time rather than the clock, so that waiting for a busy
// machine's CPUs is not counted. Beside it the clock's time until that work ended, when SHOW's
// test output must answer with the command's sequence.
CommandCost commandCost(WindowedShow& show, const std::function<void()>& command)
{
    QElapsedTimer clock;
    clock.start();
    settle(clock);
    CommandCost cost;
    clock.restart();
    const double start = threadMilliseconds();
    command();
    const qint64 done = settle(clock);
    cost.cpu = threadMilliseconds() - start;
    cost.wall = double(done) / 1e6;
    cost.shown = show.stateSequence() == qint64(show.model->outputSequence());
    return cost;
}

// One function of its own per show and command, for callgrind to count apart (see the top).
template <int Items, int Command>
[[gnu::noinline]] CommandCost countedCommand(WindowedShow& show, const std::function<void()>& command)
{
    return commandCost(show, command);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Each iteration takes an item of each show (from Preview, as the operator does), then Next,
// Blackout and Clear on each.
void BM_CommandsOnALongShow(benchmark::State& state)
{
    WindowedShow shows[2] = {WindowedShow(4), WindowedShow(100)};
    const int sizes[] = {4, 100};
    const char* const names[] = {"take", "next", "blackout", "clear"};
    using Counted = CommandCost (*)(WindowedShow&, const std::function<void()>&);
    const Counted counted[2][4] = {
        {countedCommand<4, 0>, countedCommand<4, 1>, countedCommand<4, 2>, countedCommand<4, 3>},
        {countedCommand<100, 0>, countedCommand<100, 1>, countedCommand<100, 2>, countedCommand<100, 3>}};
    std::vector<double> cpu[2][4];
    std::vector<double> wall[2][4];
    int round = 0;
    for (auto _ : state) {
        for (int s = 0; s < 2; ++s) {
            WickModel& model = *shows[s].model;
            const QList<TimelineItem> items = model.show().items();
            model.select(items[round % (items.size() - 1)].id());
            QElapsedTimer clock;
            clock.start();
            settle(clock);
            const std::function<void()> commands[] = {[&] { model.take(); }, [&] { model.next(); },
                                                      [&] { model.blackout(); }, [&] { model.clear(); }};
            for (int c = 0; c < 4; ++c) {
                const CommandCost cost = counted[s][c](shows[s], commands[c]);
                if (!cost.shown) {
                    state.SkipWithError("the test output did not show the command");
                    return;
                }
                cpu[s][c].push_back(cost.cpu);
                wall[s][c].push_back(cost.wall);
            }
        }
        ++round;
    }
    for (int c = 0; c < 4; ++c) {
        const std::string name = names[c];
        for (const auto& [kind, values] : {std::pair{"", &cpu}, std::pair{"wall_", &wall}}) {
            const double small = median((*values)[0][c]), large = median((*values)[1][c]);
            for (int s = 0; s < 2; ++s)
                state.counters[kind + name + "_" + std::to_string(sizes[s]) + "_ms"] = s ? large : small;
            state.counters[kind + name + "_ratio"] = small > 0 ? large / small : 0;
            std::printf("%-9s %-20s median: 100 items %6.2f ms, 4 items %6.2f ms: ratio %.2f (goal: at most 1.1)\n",
                        names[c], *kind ? "wall, to the output" : "main-thread CPU", large, small,
                        small > 0 ? large / small : 0);
        }
    }
}

} // namespace

// Each repetition is one Take; the median over them is the figure to hold against the goal.
#define WICK_TAKE(name, repetitions)                                                                                  \
    BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions)         \
        ->ReportAggregatesOnly(true)
WICK_TAKE(BM_TakeStillToLoopbackState, 30);
WICK_TAKE(BM_TakeStillToReceiverPicture, 30);
WICK_TAKE(BM_TakeJustSelectedStillToReceiverPicture, 8);
WICK_TAKE(BM_TakeMovieToLoopbackState, 12);
WICK_TAKE(BM_TakeMovieToReceiverPicture, 12);
WICK_TAKE(BM_TakeJustSelectedMovieToReceiverPicture, 6);
BENCHMARK(BM_TakeStillMainThreadHold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);
// Each repetition is one command; its time is the worst hold of the main thread, and "max" over
// the repetitions is the figure to hold against the goal.
#define WICK_HOLD(name, repetitions)                                                                                  \
    BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions)         \
        ->ComputeStatistics("max", maximum)->ReportAggregatesOnly(true)
WICK_HOLD(BM_MainThreadHoldIdle, 5);
WICK_HOLD(BM_MainThreadHoldImportingImages, 5);
WICK_HOLD(BM_MainThreadHoldImportingPdf, 3);
WICK_HOLD(BM_MainThreadHoldImportingMovie, 5);
WICK_HOLD(BM_MainThreadHoldImportingPowerPoint, 3);
WICK_HOLD(BM_MainThreadHoldSaving, 3);
WICK_HOLD(BM_MainThreadHoldOpening, 3);
BENCHMARK(BM_CommandsOnALongShow)->Unit(benchmark::kMillisecond)->Iterations(31);

int main(int argc, char** argv)
{
    return wick::bench::runInApplication<bench::TimedApplication>(argc, argv);
}
