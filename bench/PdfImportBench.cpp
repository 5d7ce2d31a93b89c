// Importing one 20-page PDF: DeckImporter::load (pages drawn by the PDF worker, fitted into
// 1920 x 1080, normalised to PNG) against poppler's own pdftoppm writing PNGs of the same file at
// the same pixel size as the importer's slides, in the same run. Prints both times and their
// ratio. A one-page import shows what starting a worker per import costs.
#include "WickCore/Import/DeckImporter.h"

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

// Twenty 4:3 pages with text, shapes and a gradient, as a typical exported talk. (Twenty 16:9
// pages at 1920 x 1080 would exceed the importer's 32,000,000-pixel budget; 4:3 pages come to
// 1440 x 1080 each.)
QString twentyPages()
{
    static const QString path = [] {
        const QString file = QDir(workDir().path()).filePath("talk.pdf");
        QPdfWriter writer(file);
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(720, 540), QPageSize::Point, {}, QPageSize::ExactMatch),
                                         QPageLayout::Portrait, QMarginsF()));
        QPainter painter(&writer);
        for (int page = 0; page < 20; ++page) {
            if (page > 0)
                writer.newPage();
            QLinearGradient gradient(0, 0, 720, 540);
            gradient.setColorAt(0, QColor::fromHsv((page * 18) % 360, 120, 90));
            gradient.setColorAt(1, QColor(20, 30, 40));
            painter.fillRect(QRectF(0, 0, 720, 540), gradient);
            painter.setPen(Qt::white);
            painter.setFont(QFont("Liberation Sans", 32));
            painter.drawText(QRectF(40, 50, 640, 80), QString("Section %1: the quarterly review").arg(page + 1));
            painter.setFont(QFont("Liberation Sans", 16));
            for (int line = 0; line < 8; ++line)
                painter.drawText(QPointF(50, 170 + line * 36), QString("• Point %1 with supporting detail and numbers %2").arg(line + 1).arg(page * 100 + line));
            painter.setBrush(QColor(200, 120, 40));
            painter.drawEllipse(QRectF(520, 330, 160, 160));
        }
        return file;
    }();
    return path;
}

// A one-page PDF like the talk's pages.
QString onePage()
{
    static const QString path = [] {
        const QString file = QDir(workDir().path()).filePath("one.pdf");
        QPdfWriter writer(file);
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(720, 540), QPageSize::Point, {}, QPageSize::ExactMatch),
                                         QPageLayout::Portrait, QMarginsF()));
        QPainter painter(&writer);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(40, 80), "One slide");
        return file;
    }();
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

void DeckImporterLoadOnePage(benchmark::State& state)
{
    const QString pdf = onePage();
    for (auto _ : state) {
        const wick::ImportResult result = wick::DeckImporter::load(pdf);
        benchmark::DoNotOptimize(result.slides.size());
    }
}
BENCHMARK(DeckImporterLoadOnePage)->Unit(benchmark::kMillisecond)->Iterations(10);

void DeckImporterLoad(benchmark::State& state)
{
    const QString pdf = twentyPages();
    for (auto _ : state) {
        const wick::ImportResult result = wick::DeckImporter::load(pdf);
        benchmark::DoNotOptimize(result.slides.size());
    }
}
BENCHMARK(DeckImporterLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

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
