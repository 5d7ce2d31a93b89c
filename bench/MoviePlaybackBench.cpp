// Playback of H.264 movies through the movie player as in a Take: the engine, the picture tap, the
// reduced PNG hand-off, the sound blocks and one output surface (a 1280 x 720 window) showing the
// native picture, against the ffmpeg command decoding the same file to nothing in the same run.
//
// ffmpeg's CPU is the median of several runs on the same file, each taken from that child's own
// resource usage (user plus system), so one run slowed or sped by the load does not set the ratio.
//
// Without a paired receiver nobody needs the full pictures (the surface is no larger than the
// reduced ones), so pictures_handed_on counts only the final frame there. Without a page watching
// the local test output nobody needs the clean frame's PNGs either: only the first picture's and
// the final frame's are made (pngs), as in the application while no page is open.
//
// Reports, per movie: CPU seconds per movie second for both and their ratio; pictures handed on to
// the feed and pictures painted on the surface, each of the pictures due; the main thread's holds:
// the longest gap between two turns of its event loop and how many gaps exceeded 8 ms, both in wall
// time (which on a loaded machine includes the time the thread waited for a core) and in the main
// thread's own CPU time (the work that really held it); and the tick rate while playing. For the
// two-core figures run it as `taskset -c 0,1 build/default/bench/MoviePlaybackBench`.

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

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <vector>

extern char** environ;

namespace {

// The main thread counts as held when a turn of its event loop takes longer than this.
constexpr double kHoldMilliseconds = 8;
// How often the peer decodes the movie; its median run is the one compared.
constexpr int kPeerRuns = 5;

using wick::bench::cpuSeconds;

// User plus system CPU seconds of one run of COMMAND, from the resource usage of that very child;
// negative when it could not be run or failed.
double childCpuSeconds(const QStringList& command)
{
    std::vector<QByteArray> words;
    for (const QString& word : command)
        words.push_back(word.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peer's CPU seconds for decoding PATH to nothing: the median of kPeerRuns runs, with the
// smallest and largest beside it.
struct PeerCpu {
    double median = 0, least = 0, most = 0;
};
PeerCpu ffmpegCpu(const QString& path)
{
    std::vector<double> runs;
    for (int i = 0; i < kPeerRuns; ++i) {
        const double cpu = childCpuSeconds(
            {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "null", "-"});
        if (cpu >= 0)
            runs.push_back(cpu);
    }
    if (runs.empty())
        return {};
    std::sort(runs.begin(), runs.end());
    return {runs[runs.size() / 2], runs.front(), runs.back()};
}

// A test pattern with sound; a ROTATION in degrees marks its track to be shown turned, as phones
// record upright movies.
QString makeMovie(const QTemporaryDir& folder, int width, int height, double seconds, int rotation)
{
    const QString path = folder.filePath(QString("movie-%1x%2-%3.mp4").arg(width).arg(height).arg(rotation));
    QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 QString("testsrc2=s=%1x%2:r=30:d=%3").arg(width).arg(height).arg(seconds), "-f",
                                 "lavfi", "-i", QString("sine=frequency=1000:sample_rate=48000:duration=%1").arg(seconds),
                                 "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                 "-metadata:s:v:0", QString("rotate=%1").arg(rotation), path});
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
    const int rotation = int(state.range(3));
    // Whether a feed receiver is paired: only then are the full pictures wanted.
    const bool paired = state.range(4) != 0;
    // Whether a page watches the clean frame: only then are the playing pictures' PNGs made.
    const bool watched = state.range(5) != 0;
    QTemporaryDir folder;
    const QString path = makeMovie(folder, width, height, seconds, rotation);
    const double duration = wick::platform::MovieAsset::probe(path).duration;
    const int due = int(std::lround(duration * 30));
    for (auto _ : state) {
        // The peer: ffmpeg decoding the same file to nothing.
        const PeerCpu peer = ffmpegCpu(path);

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
        player.setSourceFramesWanted(paired);
        player.setFrameDemand([watched] { return watched; });
        player.setOnSourceFrame([&](const wick::platform::FeedPicture&, double time, const wick::platform::Uuid&) {
            handedOn.insert(std::llround(time * 1e6));
        });
        player.setOnAudio([](const QByteArray&, qint64, const wick::platform::Uuid&) {});
        player.setOnEnd([&](const std::optional<QByteArray>&, const wick::platform::Uuid&) { ended = true; });
        player.setOnError([&](const QString&, const wick::platform::Uuid&) { ended = true; });
        bool ready = false;
        auto preparing = prepare(player, path, duration, ready);
        runUntil(ready);

        // Set once the movie stops playing (its natural end).
        double playedSeconds = 0;
        QElapsedTimer wall;
        // The gaps between the main loop's turns while playing are its holds.
        QElapsedTimer gap;
        double longest = 0;
        int held = 0;
        double cpuAt = 0;
        double longestCpu = 0;
        int heldCpu = 0;
        // The same longest holds split by phase: while the movie plays, and from its end on (the
        // final frame fetched, held and painted).
        double longestPlayingCpu = 0;
        double longestEndingCpu = 0;
        // Every 2 ms, a quarter of the hold limit: each probe wakes the main thread, and at 1 ms the
        // probing alone cost the player's process several percent of its CPU.
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(2);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const double ms = gap.nsecsElapsed() / 1e6;
            longest = std::max(longest, ms);
            held += ms > kHoldMilliseconds ? 1 : 0;
            gap.restart();
            const double cpu = threadCpuMilliseconds();
            longestCpu = std::max(longestCpu, cpu - cpuAt);
            heldCpu += cpu - cpuAt > kHoldMilliseconds ? 1 : 0;
            double& phase = playedSeconds == 0 ? longestPlayingCpu : longestEndingCpu;
            phase = std::max(phase, cpu - cpuAt);
            cpuAt = cpu;
        });
        // Ticks are counted while the movie plays, not while its final frame is fetched.
        int ticks = 0;
        QObject::connect(&player, &wick::TimelineMoviePlayer::elapsedChanged, [&] { ticks += player.playing() ? 1 : 0; });
        QObject::connect(&player, &wick::TimelineMoviePlayer::playingChanged, [&] {
            if (!player.playing() && playedSeconds == 0)
                playedSeconds = wall.nsecsElapsed() / 1e9;
        });
        const double before = cpuSeconds(RUSAGE_SELF);
        player.start(wick::platform::Uuid::random());
        wall.start();
        layer->setKey(player.nativeOutput()->key());
        gap.start();
        cpuAt = threadCpuMilliseconds();
        probe.start();
        runUntil(ended);
        probe.stop();
        if (playedSeconds == 0)
            playedSeconds = wall.nsecsElapsed() / 1e9;
        const double playerCpu = cpuSeconds(RUSAGE_SELF) - before;
        const quint64 painted = layer->view() ? layer->view()->paintedPictures() : 0;

        state.counters["player_cpu_s_per_movie_s"] = playerCpu / duration;
        state.counters["ffmpeg_cpu_s_per_movie_s"] = peer.median / duration;
        state.counters["ffmpeg_least_cpu_s_per_movie_s"] = peer.least / duration;
        state.counters["ffmpeg_most_cpu_s_per_movie_s"] = peer.most / duration;
        state.counters["cpu_ratio_player_to_ffmpeg"] = peer.median > 0 ? playerCpu / peer.median : 0;
        state.counters["pictures_due"] = due;
        state.counters["pictures_handed_on"] = handedOn.size();
        state.counters["pictures_painted"] = double(painted);
        state.counters["pngs"] = pngs;
        state.counters["main_longest_gap_wall_ms"] = longest;
        state.counters["main_gaps_over_8ms_wall"] = held;
        state.counters["main_longest_hold_cpu_ms"] = longestCpu;
        state.counters["main_holds_over_8ms_cpu"] = heldCpu;
        state.counters["main_longest_hold_cpu_ms_playing"] = longestPlayingCpu;
        state.counters["main_longest_hold_cpu_ms_ending"] = longestEndingCpu;
        state.counters["ticks_per_s"] = playedSeconds > 0 ? ticks / playedSeconds : 0;
    }
}
// Width, height, seconds, rotation, paired, watched: 1080p30 alone, with a page watching and with
// a feed receiver too, the feed's paired 4K format, and a 4K movie shown turned.
BENCHMARK(BM_MoviePlayback)
    ->Args({1920, 1080, 6, 0, 0, 0})
    ->Args({1920, 1080, 6, 0, 0, 1})
    ->Args({1920, 1080, 6, 0, 1, 1})
    ->Args({3840, 2160, 4, 0, 1, 1})
    ->Args({3840, 2160, 4, 90, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return wick::bench::runInApplication<QApplication>(argc, argv);
}
