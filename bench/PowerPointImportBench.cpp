// Importing the largest committed PowerPoint fixture deck: PowerPointImporter::load (screening,
// translation and one 1920-wide PNG per slide), reported per slide, and, where LibreOffice is
// installed, `soffice --headless --convert-to pdf` of the same deck in the same run, with the ratio.
#include "WickCore/PowerPointImporter.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

namespace {

QString largestFixtureDeck()
{
    QString largest;
    qint64 bytes = -1;
    QDirIterator it(QStringLiteral(WICK_SOURCE_DIR "/tests/fixtures"), {QStringLiteral("*.pptx")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        if (file.size() > bytes) {
            bytes = file.size();
            largest = file.filePath();
        }
    }
    return largest;
}

const QString& deckPath()
{
    static const QString path = largestFixtureDeck();
    return path;
}

void PowerPointImport(benchmark::State& state)
{
    qsizetype slides = 0;
    for (auto _ : state) {
        const wick::ImportResult result = wick::PowerPointImporter::load(deckPath());
        slides = result.slides.size();
        benchmark::DoNotOptimize(result.slides.constData());
    }
    state.counters["slides"] = double(slides);
    state.counters["per_slide"] = benchmark::Counter(double(slides) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PowerPointImport)->Unit(benchmark::kMillisecond)->MinTime(2);

double secondsOf(const std::function<bool()>& run, bool* ok)
{
    QElapsedTimer timer;
    timer.start();
    *ok = run();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (deckPath().isEmpty()) {
        std::fprintf(stderr, "no .pptx fixture under %s/tests/fixtures\n", WICK_SOURCE_DIR);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool ok = false;
    qsizetype slides = 0;
    const double ours = secondsOf(
        [&] {
            slides = wick::PowerPointImporter::load(deckPath()).slides.size();
            return true;
        },
        &ok);
    std::printf("%s (%lld slides): PowerPointImporter.load %.3f s, %.1f ms per slide\n",
                qPrintable(QFileInfo(deckPath()).fileName()), qlonglong(slides), ours,
                ours * 1000 / double(std::max<qsizetype>(1, slides)));

    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        std::printf("LibreOffice (soffice) is not installed: no comparison.\n");
        return 0;
    }
    QTemporaryDir work;
    const QStringList arguments{QStringLiteral("-env:UserInstallation=file://") + work.filePath(QStringLiteral("profile")),
                                QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                                QStringLiteral("--outdir"), work.path(), deckPath()};
    // The first run creates LibreOffice's profile; time the second.
    QProcess::execute(soffice, arguments);
    const double peer = secondsOf([&] { return QProcess::execute(soffice, arguments) == 0; }, &ok);
    if (!ok) {
        std::printf("soffice failed to convert the deck.\n");
        return 0;
    }
    std::printf("soffice --convert-to pdf %.3f s; ratio (ours / soffice) %.2f\n", peer, ours / peer);
    return 0;
}
