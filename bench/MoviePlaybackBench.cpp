// Playback of H.264 movies through the movie player as in a Take: the engine, the picture tap, the
// reduced PNG hand-off, the sound blocks and one output surface (a 1280 x 720 window) showing the
// native picture, against the ffmpeg command decoding the same file to nothing in the same run.
//
// Reports, per movie: CPU seconds per movie second for both and their ratio; pictures handed on to
// the feed and pictures painted on the surface, each of the pictures due; the main thread's holds:
// the longest gap between two turns of its event loop and how many gaps exceeded 8 ms, both in wall
// time (which on a loaded machine includes the time the thread waited for a core) and in the main
// thread's own CPU time (the work that really held it); and the tick rate. For the two-core figures run it as `taskset -c 0,1 build/default/bench/MoviePlaybackBench`.

#include "Platform/Media/MovieAsset.h"
#include "WickUI/Movie/NativeMovieLayer.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <qcorotask.h>

#include <sys/resource.h>
#include <time.h>

namespace {

// The main thread counts as held when a turn of its event loop takes longer than this.
constexpr double kHoldMilliseconds = 8;

using wick::bench::cpuSeconds;

QString makeMovie(const QTemporaryDir& folder, int width, int height, double seconds)
{
    const QString path = folder.filePath(QString("movie-%1x%2.mp4").arg(width).arg(height));
    QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 QString("testsrc2=s=%1x%2:r=30:d=%3").arg(width).arg(height).arg(seconds), "-f",
                                 "lavfi", "-i", QString("sine=frequency=1000:sample_rate=48000:duration=%1").arg(seconds),
                                 "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", path});
    return path;
}

QCoro::Task<void> prepare(wick::TimelineMoviePlayer& player, QString path, double duration, bool& ready)
{
    wick::TimelineVideo video;
    video.duration = duration;
    co_await player.prepare(path, video);
    ready = true;
}

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void runUntil(const bool& flag)
{
    // Blocking for the next event: a loop that polls would spend a core of its own and count it
    // as the player's.
    while (!flag)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void BM_MoviePlayback(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const double seconds = double(state.range(2));
    QTemporaryDir folder;
    const QString path = makeMovie(folder, width, height, seconds);
    const double duration = wick::platform::MovieAsset::probe(path).duration;
    const int due = int(std::lround(duration * 30));
    for (auto _ : state) {
        // The peer: ffmpeg decoding the same file to nothing, its CPU time taken from the child.
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", path, "-f", "null", "-"});
        const double ffmpegCpu = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;

        wick::TimelineMoviePlayer player;
        QWidget window;
        window.resize(1280, 720);
        auto* layer = new wick::NativeMovieLayer(player.nativeOutput(), true, &window);
        layer->setGeometry(window.rect());
        window.show();

        QSet<qint64> handedOn;
        int pngs = 0;
        bool ended = false;
        player.setOnFrame([&](const QByteArray&, const wick::platform::Uuid&) { ++pngs; });
        player.setOnSourceFrame([&](const wick::platform::FeedPicture&, double time, const wick::platform::Uuid&) {
            handedOn.insert(std::llround(time * 1e6));
        });
        player.setOnAudio([](const QByteArray&, qint64, const wick::platform::Uuid&) {});
        player.setOnEnd([&](const std::optional<QByteArray>&, const wick::platform::Uuid&) { ended = true; });
        player.setOnError([&](const QString&, const wick::platform::Uuid&) { ended = true; });
        bool ready = false;
        auto preparing = prepare(player, path, duration, ready);
        runUntil(ready);

        // The gaps between the main loop's turns while playing are its holds.
        QElapsedTimer gap;
        double longest = 0;
        int held = 0;
        double cpuAt = 0;
        double longestCpu = 0;
        int heldCpu = 0;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const double ms = gap.nsecsElapsed() / 1e6;
            longest = std::max(longest, ms);
            held += ms > kHoldMilliseconds ? 1 : 0;
            gap.restart();
            const double cpu = threadCpuMilliseconds();
            longestCpu = std::max(longestCpu, cpu - cpuAt);
            heldCpu += cpu - cpuAt > kHoldMilliseconds ? 1 : 0;
            cpuAt = cpu;
        });
        int ticks = 0;
        QObject::connect(&player, &wick::TimelineMoviePlayer::elapsedChanged, [&] { ++ticks; });
        QElapsedTimer wall;
        const double before = cpuSeconds(RUSAGE_SELF);
        player.start(wick::platform::Uuid::random());
        wall.start();
        layer->setKey(player.nativeOutput()->key());
        gap.start();
        cpuAt = threadCpuMilliseconds();
        probe.start();
        runUntil(ended);
        probe.stop();
        const double playedSeconds = wall.nsecsElapsed() / 1e9;
        const double playerCpu = cpuSeconds(RUSAGE_SELF) - before;
        const quint64 painted = layer->view() ? layer->view()->paintedPictures() : 0;

        state.counters["player_cpu_s_per_movie_s"] = playerCpu / duration;
        state.counters["ffmpeg_cpu_s_per_movie_s"] = ffmpegCpu / duration;
        state.counters["cpu_ratio_player_to_ffmpeg"] = ffmpegCpu > 0 ? playerCpu / ffmpegCpu : 0;
        state.counters["pictures_due"] = due;
        state.counters["pictures_handed_on"] = handedOn.size();
        state.counters["pictures_painted"] = double(painted);
        state.counters["pngs"] = pngs;
        state.counters["main_longest_gap_wall_ms"] = longest;
        state.counters["main_gaps_over_8ms_wall"] = held;
        state.counters["main_longest_hold_cpu_ms"] = longestCpu;
        state.counters["main_holds_over_8ms_cpu"] = heldCpu;
        state.counters["ticks_per_s"] = playedSeconds > 0 ? ticks / playedSeconds : 0;
    }
}
// Width, height, seconds: 1080p30 and the feed's paired 4K format.
BENCHMARK(BM_MoviePlayback)
    ->Args({1920, 1080, 6})
    ->Args({3840, 2160, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return wick::bench::runInApplication<QApplication>(argc, argv);
}
