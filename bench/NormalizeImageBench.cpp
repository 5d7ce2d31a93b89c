// Normalising a 24-megapixel camera JPEG (6000 x 4000) into a bounded PNG of 4096 x 2731: the cost
// every photo import pays. In the same run ImageMagick's `convert photo.jpg -resize 4096x4096
// out.png` makes the same picture from the same file (it is skipped when ImageMagick is not
// installed). Prints both times in milliseconds, the ratio (ours / ImageMagick's) and both sizes.
#include "WickCore/Import/Rasterizer.h"

#include "Platform/Imaging/Image.h"
#include "support/SamplePictures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const QByteArray& jpeg()
{
    // Built once, on the first call, and then shared by both benchmarks and main. That first call
    // falls inside the first timed iteration of NormalizeCameraJpeg.
    static const QByteArray bytes = SamplePictures::cameraJpeg({6000, 4000});
    return bytes;
}

// The figures main prints after the benchmarks. Each time holds the fastest run and each size the
// latest; a time of 0 means no run finished.
struct Figures {
    double oursMs = 0;
    qint64 oursBytes = 0;
    double peerMs = 0;
    qint64 peerBytes = 0;
    QSize peerSize;
};
Figures g_figures;
// Set by main before the benchmarks run, and dereferenced by ImageMagickConvert.
QTemporaryDir* g_dir = nullptr;

void keepBest(double& best, double ms)
{
    // Zero counts as no run yet: from 0, runs of 812, 790 and 805 ms leave 790.
    if (best == 0 || ms < best)
        best = ms;
}

void NormalizeCameraJpeg(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray png = wick::Rasterizer::normalizeImage(jpeg());
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // Manual time wants seconds, so 790 ms is given as 0.79.
        state.SetIterationTime(ms / 1e3);
        keepBest(g_figures.oursMs, ms);
        g_figures.oursBytes = png.size();
    }
    // The counters are set once, after all five iterations.
    state.counters["input_MB"] = double(jpeg().size()) / 1e6;
    state.counters["megapixels"] = 24;
}
BENCHMARK(NormalizeCameraJpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Debian installs ImageMagick 6's convert as convert-im6.q16 (and "convert" through alternatives).
QString imageMagick()
{
    // The first name found on PATH wins, so the Debian binary comes before the generic names.
    for (const char* name : {"convert-im6.q16", "magick", "convert"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

void ImageMagickConvert(benchmark::State& state)
{
    const QString convert = imageMagick();
    if (convert.isEmpty()) {
        state.SkipWithError("ImageMagick is not installed");
        return;
    }
    const QString input = g_dir->filePath(QStringLiteral("photo.jpg"));
    const QString output = g_dir->filePath(QStringLiteral("out.png"));
    QFile file(input);
    // The photo is written once, before the loop, so file writing stays out of the timed runs.
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg()) != jpeg().size()) {
        state.SkipWithError("cannot write the photo");
        return;
    }
    file.close();
    for (auto _ : state) {
        // Removing the old output means the sizes read below can only come from this run's file.
        QFile::remove(output);
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        // -resize 4096x4096 fits the picture inside that box and keeps its aspect: 6000 x 4000
        // becomes 4096 x 2731.
        process.start(convert, {input, QStringLiteral("-resize"), QStringLiteral("4096x4096"), output});
        // With -1 the wait has no timeout. A crash or a non-zero exit ends the benchmark and
        // leaves peerMs as it was.
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            state.SkipWithError("convert failed");
            return;
        }
        // The time includes starting the process and ImageMagick reading and writing files.
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        keepBest(g_figures.peerMs, ms);
        g_figures.peerBytes = QFile(output).size();
        // QImageReader reads only the header to get the size.
        g_figures.peerSize = QImageReader(output).size();
    }
}
BENCHMARK(ImageMagickConvert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Set before QGuiApplication is made, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    wick::platform::Image::setProcessAllocationLimit();
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The directory lives until main returns, after all the benchmarks.
    g_dir = &dir;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nNormalising a %.1f MB 6000x4000 camera JPEG to a 4096x2731 PNG, best run each:\n",
                double(jpeg().size()) / 1e6);
    std::printf("  ours        %8.1f ms  %10lld bytes\n", g_figures.oursMs, (long long)g_figures.oursBytes);
    // Large decodes ask for transparent huge pages, which the kernel grants only in some modes.
    QFile hugePages(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (hugePages.open(QIODevice::ReadOnly))
        std::printf("  transparent huge pages: %s\n", hugePages.readAll().trimmed().constData());
    // peerMs stays 0 when ImageMagick was skipped or failed, which also keeps the ratio from
    // dividing by zero.
    if (g_figures.peerMs > 0) {
        std::printf("  ImageMagick %8.1f ms  %10lld bytes (%dx%d)\n", g_figures.peerMs, (long long)g_figures.peerBytes,
                    g_figures.peerSize.width(), g_figures.peerSize.height());
        // For example, 900 ms against 1200 ms prints 0.75.
        std::printf("  ratio (our time / ImageMagick's) %.2f\n", g_figures.oursMs / g_figures.peerMs);
    } else {
        std::printf("  ImageMagick not run (not installed): no ratio\n");
    }
    return 0;
}
