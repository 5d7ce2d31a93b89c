// Encode time per picture at 1920x1080 and 3840x2160 through PresentationVideoEncoder (BGRA in,
// picture container out), and in the same run the ffmpeg command encoding the same frames with
// the same x264 settings. Prints both per-picture times, their ratio and the bytes per picture.
#include "WickCore/Feed/PresentationVideoEncoder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

using namespace wick;

namespace {

// The number of pictures per run. It is also the frame rate implied by the index / 30.0 timestamps
// and by ffmpeg's -r 30.
constexpr int Frames = 30;

// The best seconds per picture and the bytes per picture, for each side, kept for the table main
// prints.
struct Result {
    double oursSeconds = 0;
    double oursBytes = 0;
    double peerSeconds = 0;
    double peerBytes = 0;
    // ffmpeg's run over the first picture alone: its start-up, reading and encoder set-up.
    double peerOneSeconds = 0;
};
// Keyed by picture height (1080 or 2160). The map is ordered, so main prints 1080 before 2160.
std::map<int, Result> g_results;
// main sets this before any benchmark runs. It points at main's own QTemporaryDir, which lives
// until main returns.
QTemporaryDir* g_dir = nullptr;

// A moving gradient with detail, so that every picture differs like movie frames do.
QList<QImage> frames(int width, int height)
{
    QList<QImage> list;
    for (int index = 0; index < Frames; ++index) {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = qRgb((x + index * 8) & 0xFF, (y * 3 + index) & 0xFF, ((x ^ y) + index * 4) & 0xFF);
        }
        list.append(image);
    }
    return list;
}

void BM_PresentationVideoEncoder(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    // The pictures are generated before the loop, so making them is never timed.
    const QList<QImage> pictures = frames(width, height);
    Result& result = g_results[height];
    for (auto _ : state) {
        // A new encoder for each iteration puts the opening of the session inside the timed span.
        PresentationVideoEncoder encoder;
        qint64 bytes = 0;
        QElapsedTimer timer;
        timer.start();
        for (int index = 0; index < Frames; ++index)
            bytes += encoder.encode(platform::FeedPicture(pictures[index]), index / 30.0).size();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // With UseManualTime, this reported time becomes seconds per picture instead of the wall
        // time of the loop.
        state.SetIterationTime(seconds / Frames);
        // Zero means no run has been recorded yet. After that only a faster run replaces the
        // value.
        if (result.oursSeconds == 0 || seconds / Frames < result.oursSeconds)
            result.oursSeconds = seconds / Frames;
        result.oursBytes = double(bytes) / Frames;
    }
}

void BM_FfmpegX264(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    // The raw file and the output are named by height, so the two sizes do not overwrite each
    // other.
    const QString raw = g_dir->filePath(QStringLiteral("frames-%1.bgra").arg(height));
    const QString output = g_dir->filePath(QStringLiteral("frames-%1.h264").arg(height));
    {
        QFile file(raw);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write frames");
            return;
        }
        for (const QImage& picture : frames(width, height))
            file.write(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
    }
    // Every picture is an IDR key frame (-g 1, keyint=1, forced IDR) with no B-frames and no
    // lookahead. The pictures are converted to BT.709 limited-range 4:2:0 and written as a raw
    // H.264 stream.
    const QStringList settings = {
        "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
        QStringLiteral("%1x%2").arg(width).arg(height), "-r", "30", "-i", raw, "-vf",
        "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-c:v", "libx264", "-preset", "superfast",
        "-tune", "zerolatency", "-profile:v", "high", "-level", "5.1", "-g", "1", "-bf", "0", "-forced-idr", "1",
        "-b:v", "40M", "-maxrate", "60M", "-bufsize", "16M", "-x264-params",
        "keyint=1:min-keyint=1:scenecut=0:rc-lookahead=0:sync-lookahead=0", "-f", "h264"};
    // Seconds for one ffmpeg run over the first FRAMES pictures, or a negative number on failure.
    const auto run = [&](int frames) {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral("ffmpeg"),
                      QStringList(settings) << "-frames:v" << QString::number(frames) << output);
        // waitForFinished(-1) waits without a timeout. A crash or a nonzero exit is reported as
        // -1.
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return -1.0;
        return double(timer.nsecsElapsed()) / 1e9;
    };
    Result& result = g_results[height];
    for (auto _ : state) {
        // The one-picture run measures ffmpeg's fixed start-up cost, which main subtracts to get
        // the steady figure.
        const double one = run(1);
        const double seconds = run(Frames);
        if (one < 0 || seconds < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(seconds / Frames);
        if (result.peerSeconds == 0 || seconds / Frames < result.peerSeconds)
            result.peerSeconds = seconds / Frames;
        if (result.peerOneSeconds == 0 || one < result.peerOneSeconds)
            result.peerOneSeconds = one;
        // The output file was last written by the 30-picture run, so this size is per picture of
        // that run.
        result.peerBytes = double(QFileInfo(output).size()) / Frames;
    }
}

// Three fixed iterations per size. Each iteration reports its own manual per-picture time.
BENCHMARK(BM_PresentationVideoEncoder)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegX264)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    // Without a usable temporary folder the program exits with 1 before any benchmark runs.
    if (!dir.isValid())
        return 1;
    g_dir = &dir;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nH.264 picture encode, best run of %d pictures each. Ours includes opening the session;"
                " ffmpeg is shown with its start-up and, below it, without (its %d-picture run less a"
                " 1-picture run, over %d pictures):\n",
                Frames, Frames, Frames - 1);
    for (const auto& [height, result] : g_results) {
        // Sizes where either side has no result, for example because ffmpeg was skipped, are left
        // out.
        if (result.oursSeconds <= 0 || result.peerSeconds <= 0)
            continue;
        // The 30-picture total less the 1-picture run, spread over the remaining 29 pictures. For
        // example, 50 ms per picture gives 1.5 s; less 0.3 s that is 1.2 s, or about 41.4 ms per
        // picture.
        const double steady = (result.peerSeconds * Frames - result.peerOneSeconds) / (Frames - 1);
        // A ratio above 1 means our encoder is faster than ffmpeg.
        std::printf("  %4dp  ours %7.1f ms/picture %9.0f bytes/picture | ffmpeg %7.1f ms/picture %9.0f bytes/picture"
                    " | ratio (ffmpeg time / ours) %.2f\n",
                    height, result.oursSeconds * 1e3, result.oursBytes, result.peerSeconds * 1e3, result.peerBytes,
                    result.peerSeconds / result.oursSeconds);
        std::printf("         without ffmpeg's start-up: ffmpeg %7.1f ms/picture | ratio (ffmpeg time / ours) %.2f\n",
                    steady * 1e3, steady / result.oursSeconds);
    }
    return 0;
}
