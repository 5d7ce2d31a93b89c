// The longest main-thread hold, and the 99th percentile of all of them, while the real model runs
// a scripted show on the test display with the item inspector shown: stills and a movie with sound
// imported, Takes of stills and of the movie (selected into Preview with the inspector showing
// it), edits, a save and an open of the package, and a movie Take on the opened show, with the
// loopback output serving and a real feed receiver connected. Goal: at most 8 ms at a load of at
// most 2, at most 50 ms on two cores at load 4.
//
// A hold is a stretch of main-thread work between two waits of the event loop, less the time the
// thread waited for a CPU (see MainThreadWatchdog). The machine's load (the one-minute average of
// /proc/loadavg) is shown before and after the show; the figure is only worth its load.
//
// Run it on the test display: scripts/test-session build/default/bench/ScriptedShowHoldBench.
// With --two-busy-cores it runs itself again under `taskset -c 0,1` beside two busy loops on the
// same two cores (what "two busy cores" means in the goal), and stops them when it is done.
#include "WickCore/Feed/PresentationFeedClient.h"
#include "WickCore/Feed/PresentationVideoPump.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"
#include "WickUI/Window/TimelineInspector.h"

#include "BenchSupport.h"
#include "MainThreadWatchdog.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace wick;
using Kind = TimelineItem::Kind;

namespace {

constexpr const char* kPinnedVariable = "WICK_SCRIPTED_SHOW_PINNED";

bool waitUntil(const std::function<bool()>& condition, qint64 limit = 30'000)
{
    return bench::waitAsleepUntil(condition, limit);
}

void waitFor(qint64 milliseconds)
{
    waitUntil([] { return false; }, milliseconds);
}

// A 720p movie with a stereo sine, made by the ffmpeg command as the tests make theirs.
QString movieWithSound(const QTemporaryDir& folder, int seconds)
{
    const QString path = folder.filePath(QStringLiteral("clip.mp4"));
    QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 QStringLiteral("testsrc2=s=1280x720:r=30:d=%1").arg(seconds), "-f", "lavfi", "-i",
                                 QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(seconds),
                                 "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac",
                                 "2", path});
    return path;
}

bool showing(const WickModel& model)
{
    return model.status().startsWith(QStringLiteral("Showing "));
}

std::optional<TimelineItem> nth(const WickModel& model, Kind kind, int index)
{
    int seen = 0;
    for (const TimelineItem& item : model.show().items()) {
        if (item.kind == kind && seen++ == index)
            return item;
    }
    return std::nullopt;
}

// One step of the show, the longest hold while it ran and its longest single event.
struct Step {
    const char* name;
    qint64 worst = 0;
    qint64 worstEvent = 0;
    QByteArray receiver;
    int type = 0;
};

void BM_ScriptedShowMainThreadHold(benchmark::State& state)
{
    if (!QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib")) {
        state.SkipWithError("the main thread does not run Qt's GLib event loop");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir folder;
        const std::shared_ptr<PresentationVideoPump> pump = PresentationVideoPump::create();
        WickModel model(nullptr, false, folder.filePath(QStringLiteral("Media")), pump);
        TimelineInspector inspector(&model);
        inspector.resize(300, 900);
        inspector.show();
        QList<QUrl> sources;
        for (const QColor tint : {QColor(20, 40, 90), QColor(90, 20, 40)})
            sources.append(QUrl::fromLocalFile(
                bench::writeFile(folder, tint.name().mid(1) + ".png", bench::qtPng(bench::gradientSlide(tint, true)))));
        sources.append(QUrl::fromLocalFile(movieWithSound(folder, 4)));
        const QString package = folder.filePath(QStringLiteral("show.stagelarkshow"));
        const std::shared_ptr<PresentationFeedClient> receiver = PresentationFeedClient::create();
        receiver->onPacket = [](const PresentationPacket&) {};
        waitFor(200);

        const double loadBefore = bench::loadAverage();
        std::optional<bench::MainThreadWatchdog> watchdog;
        watchdog.emplace();
        std::vector<Step> steps;
        bool failed = false;
        const auto step = [&](const char* name, const std::function<void()>& command,
                              const std::function<bool()>& done, qint64 limit = 30'000) {
            if (failed)
                return;
            const qint64 before = qint64(watchdog->heldStretches().size());
            bench::TimedApplication::get().worst = {};
            command();
            if (!waitUntil(done, limit)) {
                failed = true;
                state.SkipWithError((std::string("the show stopped at: ") + name).c_str());
                return;
            }
            // The command's own stretch ends at the loop's next wait.
            waitFor(20);
            const std::vector<qint64>& held = watchdog->heldStretches();
            qint64 worst = 0;
            for (size_t n = size_t(before); n < held.size(); ++n)
                worst = std::max(worst, held[n]);
            const bench::TimedApplication::Worst event = bench::TimedApplication::get().worst;
            steps.push_back(Step{name, worst, event.nanoseconds, event.receiver, event.type});
        };
        const auto takeItem = [&](const char* name, Kind kind, int index, qint64 settle) {
            step(name, [&] {
                if (const auto item = nth(model, kind, index)) {
                    model.select(item->id());
                    waitFor(settle);
                    model.take();
                }
            }, [&] { return showing(model) && model.show().liveItem() && model.show().liveItem()->kind == kind; });
            waitFor(300);
        };

        step("import", [&] { model.importURLs(sources, TimelineInsertion::end()); }, [&] { return !model.working(); });
        step("outputs", [&] {
            model.startServer();
            model.startMediaFeed();
        }, [&] { return model.serving() && model.mediaAddress(); });
        step("receiver", [&] { receiver->connect(*model.mediaAddress()); }, [&] { return model.mediaConnected(); });
        takeItem("take a still", Kind::photo, 0, 200);
        // The movie is selected with the inspector showing it, prepared ahead, then taken.
        takeItem("take the movie", Kind::video, 0, 1500);
        waitFor(1500);
        step("edits", [&] {
            if (const auto still = nth(model, Kind::photo, 1)) {
                model.select(still->id());
                TimelineItem changed = *still;
                changed.advance = TimelineAdvance::after(5);
                model.update(changed);
                model.notes(QStringLiteral("Welcome everybody; the movie follows."));
                model.moveSelected(-1);
            }
        }, [] { return true; });
        takeItem("take another still", Kind::photo, 0, 200);
        bool saved = false;
        step("save", [&] { model.save(package, [&](bool) { saved = true; }); }, [&] { return saved; });
        step("open", [&] { model.open(package); }, [&] { return !model.working(); });
        step("receiver again", [&] {
            if (!model.mediaConnected() && model.mediaAddress())
                receiver->connect(*model.mediaAddress());
        }, [&] { return true; });
        takeItem("take the opened movie", Kind::video, 0, 1500);
        waitFor(1000);
        step("clear", [&] { model.clear(); }, [] { return true; });
        waitFor(300);

        const double loadAfter = bench::loadAverage();
        const double longest = watchdog->worstHeldMilliseconds();
        const double p99 = watchdog->heldPercentileMilliseconds(0.99);
        const double stretches = double(watchdog->heldStretches().size());
        const double late = watchdog->worstLateMilliseconds();
        watchdog.reset();
        receiver->stop();
        if (failed)
            return;
        state.SetIterationTime(longest / 1e3);
        state.counters["longest_ms"] = longest;
        state.counters["p99_ms"] = p99;
        state.counters["holds"] = stretches;
        state.counters["late_ms"] = late;
        state.counters["load_before"] = loadBefore;
        state.counters["load_after"] = loadAfter;
        state.counters["cores"] = bench::usableCores();
        for (const Step& s : steps)
            fprintf(stderr, "  %-22s longest hold %8.2f ms, longest event %8.2f ms (%s, type %d)\n", s.name,
                    double(s.worst) / 1e6, double(s.worstEvent) / 1e6, s.receiver.constData(), s.type);
    }
}

BENCHMARK(BM_ScriptedShowMainThreadHold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Runs this program again pinned to cores 0 and 1, beside two busy loops pinned there too.
int besideBusyLoops(int argc, char** argv)
{
    std::vector<pid_t> hogs;
    for (int n = 0; n < 2; ++n) {
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("taskset", "taskset", "-c", "0,1", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0)
            hogs.push_back(pid);
    }
    const int status = bench::runSelfPinned(argc, argv, "0,1", "--two-busy-cores", kPinnedVariable);
    for (const pid_t hog : hogs) {
        kill(hog, SIGKILL);
        waitpid(hog, nullptr, 0);
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    for (int n = 1; n < argc; ++n) {
        if (std::strcmp(argv[n], "--two-busy-cores") == 0 && !qEnvironmentVariableIsSet(kPinnedVariable))
            return besideBusyLoops(argc, argv);
    }
    // The inspector is shown on a display, as the operator's is (the test session's Xvfb); with
    // none, it is drawn off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    return wick::bench::runInApplication<wick::bench::TimedApplication>(argc, argv);
}
