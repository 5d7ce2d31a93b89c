// Playback of H.264 movies through the movie player as in a Take: the engine, the picture tap, the
// reduced PNG hand-off, the sound blocks and one output surface (a 1280 x 720 window) showing the
// native picture, against the ffmpeg command decoding the same file to nothing in the same run.
//
// Both are run several times, in rounds: ffmpeg, the player, ffmpeg again, so that each round
// compares the player with ffmpeg under the same load (the mean of the two ffmpeg runs around
// it, each taken from that child's own resource usage, user plus system). The ratio printed is
// the median of the rounds' ratios, so one round slowed or sped by a change of load does not set
// it; the CPU figures are the medians of the player's and of ffmpeg's runs.
//
// Without a paired receiver nobody needs the full pictures (the surface is no larger than the
// reduced ones), so pictures_handed_on counts only the final frame there. Without a page watching
// the local test output nobody needs the clean frame's PNGs either: only the first picture's and
// the final frame's are made (pngs), as in the application while no page is open.
//
// Reports, per movie: CPU seconds per movie second for both and their ratio (with the least and
// the most of the rounds); the median round's pictures handed on to the feed and pictures painted
// on the surface, each of the pictures due; the main thread's longest holds of any round: the
// longest stretch of work between two waits of its event loop and how many exceeded 8 ms, both in
// wall time less the time the thread waited for a core, and in the main thread's own CPU time
// (see MainThreadWatchdog); and the tick rate while playing. The stretches are timed where the
// loop waits, not by a timer of the benchmark's: a 2 ms probe cost the player's process about
// 0.03 CPU seconds a second by its wake-ups alone, a tenth of what the player is measured at.
// For the two-core figures run it as `taskset -c 0,1 build/default/bench/MoviePlaybackBench`.

#include "Platform/Media/MovieAsset.h"
#include "WickUI/Movie/NativeMovieLayer.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"

#include "BenchSupport.h"
#include "MainThreadWatchdog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcorotask.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// The main thread counts as held when a stretch of work between two waits takes longer than this.
constexpr double kHoldMilliseconds = 8;
// How many rounds of ffmpeg, the player and ffmpeg again are run; the median round is reported.
constexpr int kRounds = 5;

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

// The peer's CPU seconds for decoding PATH to nothing; negative when it could not be run.
double ffmpegCpu(const QString& path)
{
    return childCpuSeconds({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "null", "-"});
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

void runUntil(const bool& flag)
{
    // Blocking for the next event: a loop that polls would spend a core of its own and count it
    // as the player's.
    while (!flag)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// What one playing of the movie cost and showed.
struct PlayerRun {
    double cpu = 0;  // CPU seconds from the start to the end
    int handedOn = 0;
    quint64 painted = 0;
    int pngs = 0;
    double longest = 0;
    int held = 0;
    double longestCpu = 0;
    int heldCpu = 0;
    double longestPlayingCpu = 0;
    double longestEndingCpu = 0;
    double ticksPerSecond = 0;
};

// The longest of STRETCHES (nanoseconds) in milliseconds, and how many exceed the hold limit.
std::pair<double, int> longestAndHeld(std::vector<qint64>::const_iterator begin,
                                      std::vector<qint64>::const_iterator end)
{
    double longest = 0;
    int held = 0;
    for (auto it = begin; it != end; ++it) {
        const double ms = double(*it) / 1e6;
        longest = std::max(longest, ms);
        held += ms > kHoldMilliseconds ? 1 : 0;
    }
    return {longest, held};
}

// Plays PATH through a fresh player to its end, as in a Take.
PlayerRun playOnce(const QString& path, double duration, bool paired, bool watched)
{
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

    // Set once the movie stops playing (its natural end), with how many stretches of the main
    // thread's work had ended by then.
    double playedSeconds = 0;
    size_t stretchesPlaying = 0;
    QElapsedTimer wall;
    // Timed from just after the start: the Take's own hold is TakeLatencyBench's to time.
    std::optional<wick::bench::MainThreadWatchdog> watching;
    // Ticks are counted while the movie plays, not while its final frame is fetched.
    int ticks = 0;
    QObject::connect(&player, &wick::TimelineMoviePlayer::elapsedChanged, [&] { ticks += player.playing() ? 1 : 0; });
    QObject::connect(&player, &wick::TimelineMoviePlayer::playingChanged, [&] {
        if (!player.playing() && playedSeconds == 0) {
            playedSeconds = wall.nsecsElapsed() / 1e9;
            stretchesPlaying = watching->cpuStretches().size();
        }
    });
    const double before = cpuSeconds(RUSAGE_SELF);
    player.start(wick::platform::Uuid::random());
    wall.start();
    layer->setKey(player.nativeOutput()->key());
    watching.emplace(wick::bench::MainThreadWatchdog::Ticks::None);
    const wick::bench::MainThreadWatchdog& watchdog = *watching;
    runUntil(ended);
    if (playedSeconds == 0) {
        playedSeconds = wall.nsecsElapsed() / 1e9;
        stretchesPlaying = watchdog.cpuStretches().size();
    }
    const double playerCpu = cpuSeconds(RUSAGE_SELF) - before;
    const quint64 painted = layer->view() ? layer->view()->paintedPictures() : 0;

    PlayerRun run;
    run.cpu = playerCpu;
    run.handedOn = int(handedOn.size());
    run.painted = painted;
    run.pngs = pngs;
    const std::vector<qint64>& held = watchdog.heldStretches();
    const std::vector<qint64>& cpu = watchdog.cpuStretches();
    if (cpu.empty())
        fprintf(stderr, "the main loop never waited in a timed poll (not GLib's?): no holds measured\n");
    std::tie(run.longest, run.held) = longestAndHeld(held.begin(), held.end());
    std::tie(run.longestCpu, run.heldCpu) = longestAndHeld(cpu.begin(), cpu.end());
    run.longestPlayingCpu = longestAndHeld(cpu.begin(), cpu.begin() + qsizetype(stretchesPlaying)).first;
    run.longestEndingCpu = longestAndHeld(cpu.begin() + qsizetype(stretchesPlaying), cpu.end()).first;
    run.ticksPerSecond = playedSeconds > 0 ? ticks / playedSeconds : 0;
    return run;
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
        struct Round {
            PlayerRun player;
            double peer = 0;
            double ratio = 0;
        };
        std::vector<Round> rounds;
        std::vector<double> players;
        std::vector<double> peers;
        for (int r = 0; r < kRounds; ++r) {
            // The peer, ffmpeg decoding the same file to nothing, just before and just after.
            const double before = ffmpegCpu(path);
            Round round{playOnce(path, duration, paired, watched), 0, 0};
            const double after = ffmpegCpu(path);
            if (before < 0 || after < 0)
                continue;
            round.peer = (before + after) / 2;
            round.ratio = round.peer > 0 ? round.player.cpu / round.peer : 0;
            players.push_back(round.player.cpu);
            peers.push_back(before);
            peers.push_back(after);
            rounds.push_back(round);
        }
        if (rounds.empty()) {
            state.SkipWithError("ffmpeg could not be run");
            break;
        }
        std::sort(rounds.begin(), rounds.end(), [](const Round& x, const Round& y) { return x.ratio < y.ratio; });
        // The median round's figures; the holds are the longest of any round.
        const Round& middle = rounds[rounds.size() / 2];
        const PlayerRun& run = middle.player;
        auto most = [&](auto field) {
            double value = 0;
            for (const Round& round : rounds)
                value = std::max(value, double(round.player.*field));
            return value;
        };
        state.counters["player_cpu_s_per_movie_s"] = median(players) / duration;
        state.counters["ffmpeg_cpu_s_per_movie_s"] = median(peers) / duration;
        state.counters["ffmpeg_least_cpu_s_per_movie_s"] = *std::min_element(peers.begin(), peers.end()) / duration;
        state.counters["ffmpeg_most_cpu_s_per_movie_s"] = *std::max_element(peers.begin(), peers.end()) / duration;
        state.counters["cpu_ratio_player_to_ffmpeg"] = middle.ratio;
        state.counters["cpu_ratio_least"] = rounds.front().ratio;
        state.counters["cpu_ratio_most"] = rounds.back().ratio;
        state.counters["pictures_due"] = due;
        state.counters["pictures_handed_on"] = run.handedOn;
        state.counters["pictures_painted"] = double(run.painted);
        state.counters["pngs"] = run.pngs;
        state.counters["main_longest_hold_ms"] = most(&PlayerRun::longest);
        state.counters["main_holds_over_8ms"] = most(&PlayerRun::held);
        state.counters["main_longest_hold_cpu_ms"] = most(&PlayerRun::longestCpu);
        state.counters["main_holds_over_8ms_cpu"] = most(&PlayerRun::heldCpu);
        state.counters["main_longest_hold_cpu_ms_playing"] = most(&PlayerRun::longestPlayingCpu);
        state.counters["main_longest_hold_cpu_ms_ending"] = most(&PlayerRun::longestEndingCpu);
        state.counters["ticks_per_s"] = run.ticksPerSecond;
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
