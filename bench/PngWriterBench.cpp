// The shared PNG writer against Qt's writer as the system called it before (QImageWriter: the
// default zlib level for normalised and drawn pictures, quality 0, zlib's level 9, for feed
// pictures), over the picture kinds the system writes, and a playing movie's picture at the live
// effort (15 a second while a movie plays). Prints per picture and use the bytes, the wall-clock
// and the CPU milliseconds of both (ours spread over the band threads) and their ratios (ours /
// Qt's): a size ratio above 1.05 is a regression.
#include "Platform/Imaging/PngWriter.h"

#include "support/SamplePictures.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

namespace PngWriter = wick::platform::PngWriter;

namespace {

struct Use {
    const char* name;
    int qtQuality;  // what the call site gave Qt's writer (-1: its default)
    PngWriter::Alpha alpha;
    PngWriter::Effort effort;
    bool feedSized;  // only pictures the feed carries (at most 3840 x 2160)
    bool movie;      // only the movie picture, which is written this way alone
};
const Use uses[] = {
    {"normalised", -1, PngWriter::Alpha::DropWhenOpaque, PngWriter::Effort::Quick, false, false},
    {"drawn slide", -1, PngWriter::Alpha::AsFormat, PngWriter::Effort::Quick, false, false},
    {"feed picture", 0, PngWriter::Alpha::DropWhenOpaque, PngWriter::Effort::Smallest, true, false},
    {"movie picture", -1, PngWriter::Alpha::DropWhenOpaque, PngWriter::Effort::Live, false, true},
};
// Playback writes its pictures at 1280 x 720: a test pattern movie's (ffmpeg's testsrc2, the
// playback benchmark's movie, through H.264 at 1080p and scaled as playback does) and a camera
// movie's, grain and all.
const QString testPatternMovie = QStringLiteral("movie, test pattern 1280x720");
const QString cameraMovie = QStringLiteral("movie, camera 1280x720");

struct Figures {
    double qtMs = 0;
    double qtCpuMs = 0;
    qint64 qtBytes = 0;
    double oursMs = 0;
    double oursCpuMs = 0;
    qint64 oursBytes = 0;
};
std::map<std::pair<int, int>, Figures> g_figures;  // (sample, use)
QList<SamplePictures::Sample>* g_samples = nullptr;

// One picture from the middle of a second of ffmpeg's test pattern, encoded and decoded again;
// a null image when ffmpeg is not there.
QImage testPatternPicture()
{
    QTemporaryDir folder;
    const QString movie = folder.filePath(QStringLiteral("pattern.mp4"));
    if (QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=s=1920x1080:r=30:d=1", "-c:v", "libx264", "-preset", "veryfast",
                                     "-pix_fmt", "yuv420p", movie})
        != 0)
        return {};
    QProcess decode;
    decode.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-ss", "0.5", "-i", movie, "-frames:v", "1", "-vf",
                            "scale=1280:720:flags=bilinear", "-pix_fmt", "bgra", "-f", "rawvideo", "-"});
    if (!decode.waitForFinished(60000))
        return {};
    const QByteArray raw = decode.readAllStandardOutput();
    if (raw.size() != 1280 * 720 * 4)
        return {};
    // BGRA bytes with an opaque alpha are RGB32's pixels.
    return QImage(reinterpret_cast<const uchar*>(raw.constData()), 1280, 720, QImage::Format_RGB32).copy();
}

QByteArray qtPng(const QImage& image, int quality)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (quality >= 0)
        writer.setQuality(quality);
    writer.write(image);
    return png;
}

void keepBest(double& best, double ms)
{
    if (best == 0 || ms < best)
        best = ms;
}

// The CPU time of every thread of the process, the band pool's among them.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void QtWriter(benchmark::State& state, int sample, int use)
{
    const QImage& image = (*g_samples)[sample].image;
    Figures& figures = g_figures[{sample, use}];
    for (auto _ : state) {
        const double cpuStart = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        const QByteArray png = qtPng(image, uses[use].qtQuality);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / 1e3);
        keepBest(figures.qtMs, took.count());
        keepBest(figures.qtCpuMs, processCpuMs() - cpuStart);
        figures.qtBytes = png.size();
    }
    state.counters["bytes"] = double(figures.qtBytes);
}

void Ours(benchmark::State& state, int sample, int use)
{
    const QImage& image = (*g_samples)[sample].image;
    Figures& figures = g_figures[{sample, use}];
    for (auto _ : state) {
        const double cpuStart = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        const std::optional<QByteArray> png = PngWriter::encode(image, uses[use].alpha, uses[use].effort);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        const double cpuMs = processCpuMs() - cpuStart;
        if (!png) {
            state.SkipWithError("encode failed");
            return;
        }
        state.SetIterationTime(took.count() / 1e3);
        keepBest(figures.oursMs, took.count());
        keepBest(figures.oursCpuMs, cpuMs);
        figures.oursBytes = png->size();
    }
    state.counters["bytes"] = double(figures.oursBytes);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QList<SamplePictures::Sample> samples = SamplePictures::table(true);
    // Decoded movie pictures as playback hands them over: opaque RGB32.
    const QImage pattern = testPatternPicture();
    if (pattern.isNull())
        std::fprintf(stderr, "ffmpeg made no test pattern picture: its movie row is left out\n");
    else
        samples.append({testPatternMovie, pattern});
    samples.append({cameraMovie, SamplePictures::photo({1280, 720}).convertToFormat(QImage::Format_RGB32)});
    g_samples = &samples;
    for (int sample = 0; sample < int(samples.size()); ++sample) {
        const QImage& image = samples[sample].image;
        const bool large = qint64(image.width()) * image.height() > 4'000'000;
        for (int use = 0; use < int(std::size(uses)); ++use) {
            if (uses[use].feedSized && (image.width() > 3840 || image.height() > 2160))
                continue;
            const bool moviePicture = samples[sample].name == testPatternMovie || samples[sample].name == cameraMovie;
            if (uses[use].movie != moviePicture)
                continue;
            const std::string name = samples[sample].name.toStdString() + " / " + uses[use].name;
            // Qt's level 9 on a large photograph takes half a minute: once is enough.
            const int qtRuns = large && uses[use].qtQuality == 0 ? 1 : (uses[use].movie ? 10 : 3);
            benchmark::RegisterBenchmark(("Qt " + name).c_str(), QtWriter, sample, use)
                ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(qtRuns);
            // A movie picture takes a few milliseconds: more runs for a steadier best on a loaded machine.
            benchmark::RegisterBenchmark(("Ours " + name).c_str(), Ours, sample, use)
                ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(uses[use].movie ? 60 : 5);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nPNG writing, best run each: bytes, wall-clock and CPU milliseconds (CPU of all threads); ratios are "
                "ours / Qt's writer as called before.\n");
    std::printf("%-36s %-13s %12s %9s %9s %12s %9s %9s %11s %11s %11s\n", "picture", "use", "Qt bytes", "Qt ms",
                "Qt CPU ms", "our bytes", "our ms", "our CPU ms", "size ratio", "time ratio", "CPU ratio");
    for (const auto& [key, figures] : g_figures) {
        if (figures.qtBytes == 0 || figures.oursBytes == 0)
            continue;
        std::printf("%-36s %-13s %12lld %9.1f %9.1f %12lld %9.1f %9.1f %11.3f %11.3f %11.3f\n",
                    samples[key.first].name.toUtf8().constData(), uses[key.second].name, (long long)figures.qtBytes,
                    figures.qtMs, figures.qtCpuMs, (long long)figures.oursBytes, figures.oursMs, figures.oursCpuMs,
                    double(figures.oursBytes) / double(figures.qtBytes), figures.oursMs / figures.qtMs,
                    figures.oursCpuMs / figures.qtCpuMs);
    }
    return 0;
}
