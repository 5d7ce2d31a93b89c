// Importing one 20-page PDF: DeckImporter::load (pages fitted into 1920 x 1080, normalised to PNG)
// against poppler's own pdftoppm writing 1920-pixel-wide PNGs of the same file, in the same run.
// Prints both times and their ratio.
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
    const QString prefix = QDir(workDir().path()).filePath("page");
    for (auto _ : state) {
        QProcess::execute("pdftoppm", {"-png", "-scale-to-x", "1920", "-scale-to-y", "-1", pdf, prefix});
    }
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

    // One timed run of each, side by side.
    const QString pdf = twentyPages();
    const double ours = secondsOf([&] { wick::DeckImporter::load(pdf); });
    const double peer = secondsOf([&] {
        QProcess::execute("pdftoppm", {"-png", "-scale-to-x", "1920", "-scale-to-y", "-1", pdf,
                                       QDir(workDir().path()).filePath("page")});
    });
    std::printf("20-page PDF: DeckImporter.load %.3f s, pdftoppm %.3f s, ratio %.2f\n", ours, peer, ours / peer);
    return 0;
}
