// Importing one 20-page PDF: DeckImporter::load (pages drawn by the PDF worker, fitted into
// 1920 x 1080, normalised to PNG) against poppler's own pdftoppm writing PNGs of the same file at
// the same pixel size as the importer's slides, in the same run. Prints both times and their
// ratio. A one-page import shows what starting a worker per import costs.
#include "WickCore/Import/DeckImporter.h"

#include "BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// PAGES pages of a typical exported talk, written to NAME.
QString talk(const QString& name, int pages)
{
    const QString file = QDir(workDir().path()).filePath(name);
    wick::bench::writeTalk(file, pages);
    return file;
}

// Twenty pages of the talk. (Twenty 16:9 pages at 1920 x 1080 would exceed the importer's
// 32,000,000-pixel budget; 4:3 pages come to 1440 x 1080 each.)
QString twentyPages()
{
    static const QString path = talk("talk.pdf", 20);
    return path;
}

// The talk's first page alone.
QString onePage()
{
    static const QString path = talk("one.pdf", 1);
    return path;
}

// The pixel size of the importer's slides for the talk (1440 x 1080), which pdftoppm is given.
QSize importedPageSize()
{
    static const QSize size = [] {
        const wick::ImportResult result = wick::DeckImporter::load(twentyPages());
        return QSize(int(result.slides.value(0).width), int(result.slides.value(0).height));
    }();
    return size;
}

void runPdftoppm(const QString& pdf)
{
    const QSize size = importedPageSize();
    QProcess::execute("pdftoppm", {"-png", "-scale-to-x", QString::number(size.width()), "-scale-to-y",
                                   QString::number(size.height()), pdf, QDir(workDir().path()).filePath("page")});
}

void DeckImporterLoad(benchmark::State& state, QString (*document)())
{
    const QString pdf = document();
    for (auto _ : state) {
        const wick::ImportResult result = wick::DeckImporter::load(pdf);
        benchmark::DoNotOptimize(result.slides.size());
    }
}
BENCHMARK_CAPTURE(DeckImporterLoad, onePage, onePage)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(DeckImporterLoad, twentyPages, twentyPages)->Unit(benchmark::kMillisecond)->Iterations(3);

void Pdftoppm(benchmark::State& state)
{
    const QString pdf = twentyPages();
    importedPageSize();
    for (auto _ : state)
        runPdftoppm(pdf);
}
BENCHMARK(Pdftoppm)->Unit(benchmark::kMillisecond)->Iterations(3);

double secondsOf(const std::function<void()>& run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Three runs of each, taken in turns at the same output size; the best of each is compared.
    const QString pdf = twentyPages();
    const QSize size = importedPageSize();
    double ours = 1e9;
    double peer = 1e9;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, secondsOf([&] { wick::DeckImporter::load(pdf); }));
        peer = std::min(peer, secondsOf([&] { runPdftoppm(pdf); }));
    }
    std::printf("20-page PDF at %dx%d pixels a page, best of 3: DeckImporter.load %.3f s, pdftoppm -png %.3f s, "
                "ratio %.2f (ours / pdftoppm)\n",
                size.width(), size.height(), ours, peer, ours / peer);
    return 0;
}
