// Playback of a 1080p30 H.264 movie through the movie player and its engine, with the picture tap
// and the PNG hand-off running as in a Take, against the ffmpeg command decoding the same file.
// Reports CPU seconds per movie second for both and the longest time the main thread was held.

#include "Platform/Media/MovieAsset.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <qcorotask.h>

#include <sys/resource.h>
#include <sys/wait.h>

namespace {

constexpr double kSeconds = 6.0;

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString makeMovie(const QTemporaryDir& folder)
{
    const QString path = folder.filePath("hd.mp4");
    QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 QString("testsrc2=s=1920x1080:r=30:d=%1").arg(kSeconds), "-f", "lavfi", "-i",
                                 QString("sine=frequency=1000:duration=%1").arg(kSeconds), "-c:v", "libx264",
                                 "-preset", "medium", "-pix_fmt", "yuv420p", "-c:a", "aac", path});
    return path;
}

QCoro::Task<void> prepareAndPlay(wick::TimelineMoviePlayer& player, QString path, double duration, bool& ready)
{
    wick::TimelineVideo video;
    video.duration = duration;
    co_await player.prepare(path, video);
    ready = true;
}

void BM_MoviePlayback(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = makeMovie(folder);
    const double duration = wick::platform::MovieAsset::probe(path).duration;
    for (auto _ : state) {
        // The peer: ffmpeg decoding the same file to nothing, its CPU time taken from the child.
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", path, "-f", "null", "-"});
        const double ffmpegCpu = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;

        wick::TimelineMoviePlayer player;
        int pngs = 0;
        int pictures = 0;
        bool ended = false;
        player.setOnFrame([&](const QByteArray&, const wick::platform::Uuid&) { ++pngs; });
        player.setOnSourceFrame([&](const wick::platform::FeedPicture&, double, const wick::platform::Uuid&) { ++pictures; });
        player.setOnAudio([](const QByteArray&, qint64, const wick::platform::Uuid&) {});
        player.setOnEnd([&](const std::optional<QByteArray>&, const wick::platform::Uuid&) { ended = true; });
        player.setOnError([&](const QString&, const wick::platform::Uuid&) { ended = true; });
        bool ready = false;
        auto preparing = prepareAndPlay(player, path, duration, ready);
        // Blocking for the next event: a loop that polls would spend a core of its own and count it
        // as the player's.
        while (!ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);

        // The longest gap between the main loop's turns while playing is the longest tick.
        QElapsedTimer gap;
        double longest = 0;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longest = std::max(longest, gap.nsecsElapsed() / 1e6);
            gap.restart();
        });
        const double before = cpuSeconds(RUSAGE_SELF);
        player.start(wick::platform::Uuid::random());
        gap.start();
        probe.start();
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        probe.stop();
        const double playerCpu = cpuSeconds(RUSAGE_SELF) - before;

        state.counters["player_cpu_s_per_movie_s"] = playerCpu / duration;
        state.counters["ffmpeg_cpu_s_per_movie_s"] = ffmpegCpu / duration;
        state.counters["cpu_ratio_player_to_ffmpeg"] = ffmpegCpu > 0 ? playerCpu / ffmpegCpu : 0;
        state.counters["longest_main_thread_ms"] = longest;
        state.counters["pictures"] = pictures;
        state.counters["pngs"] = pngs;
    }
}
BENCHMARK(BM_MoviePlayback)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
