// Importing the largest committed PowerPoint fixture deck: PowerPointImporter::load (screening,
// translation and one 1920-wide PNG per slide), reported per slide, and, where LibreOffice is
// installed, `soffice --headless --convert-to pdf` of the same deck in the same run, with the ratio.
// Then a deck at every limit the importer enforces (tests/support/PowerPointLimitDeck) through
// DeckImporter::load, with its time and the peak resident memory of the import.
#include "WickCore/Import/BoundedArchive.h"
#include "WickCore/Import/BoundedXML.h"
#include "WickCore/Import/DeckImporter.h"
#include "WickCore/Import/PowerPointImporter.h"
#include "WickCore/Import/Rasterizer.h"
#include "support/PowerPointLimitDeck.h"

#include "Platform/Imaging/Image.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Walks tests/fixtures and all its subfolders for .pptx files and returns the path of the biggest
// one by file size. Because the test is a strict "greater than", the first file found wins when
// two have the same size. If there are no fixtures it returns an empty string, which main rejects.
QString largestFixtureDeck()
{
    QString largest;
    // Starting at -1 means even a zero-byte deck is taken over the empty result.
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
    // A function-local static, so the directory is searched only once, on the first call. Every
    // benchmark iteration and main then reuse the same path.
    static const QString path = largestFixtureDeck();
    return path;
}

// Each iteration is one full load of the deck. Only the slide count of the last load is kept for
// the counters.
void PowerPointImport(benchmark::State& state)
{
    qsizetype slides = 0;
    for (auto _ : state) {
        const wick::ImportResult result = wick::PowerPointImporter::load(deckPath());
        slides = result.slides.size();
        // Keeps the compiler from dropping the load as unused work.
        benchmark::DoNotOptimize(result.slides.constData());
    }
    state.counters["slides"] = double(slides);
    // kIsRate divides by the elapsed time and kInvert turns that into seconds per slide. For
    // example, 20 slides times 10 iterations in 4 s is 50 slides per second, which is reported as
    // 0.02 s per slide.
    state.counters["per_slide"] = benchmark::Counter(double(slides) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The benchmark keeps iterating until at least 2 seconds have been spent.
BENCHMARK(PowerPointImport)->Unit(benchmark::kMillisecond)->MinTime(2);

// One 4096 x 4096 picture part drawn by N small picture shapes of one slide (a small deck can hold
// thousands): the render decodes it once, so the time per shape is its drawing alone.
void OnePictureDrawnByManyShapes(benchmark::State& state)
{
    // The picture is built and encoded to PNG once, outside the timed loop.
    QImage image(4096, 4096, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray picture;
    QBuffer buffer(&picture);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    QList<wick::DrawingLayer> layers;
    for (int64_t i = 0; i < state.range(0); ++i) {
        wick::DrawingLayer layer;
        // Every layer is given the same PNG bytes. Under Qt's implicit sharing they share one
        // buffer.
        layer.image = picture;
        // The shapes are 24 px squares on a 30 px grid of 64 columns by 36 rows. That grid spans
        // exactly 1920 by 1080, and it wraps back to the top after 2304 shapes. For example, i =
        // 1000 gives column 40 (x = 1200) and row 15 (y = 450).
        layer.rect = QRectF(double(i % 64) * 30, double(i / 64 % 36) * 30, 24, 24);
        layers.append(layer);
    }
    // Only the render is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(wick::Rasterizer::render(1920, 1080, QStringLiteral("FFFFFF"), layers));
    // Inverted rate, as in PowerPointImport: seconds per drawn shape.
    state.counters["per_shape"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Shape counts of 1, 100 and 1000 show how the time grows with the number of shapes drawn.
BENCHMARK(OnePictureDrawnByManyShapes)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// VmRSS or VmHWM of this process in MiB, or -1.
double statusMiB(const char* field)
{
    // This is Linux only. If the file cannot be opened, getline fails at once and the function
    // returns -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        // rfind with position 0 is a starts-with test. The colon in the prefix stops one field
        // name matching a longer one. std::stod skips the leading blanks and stops at the " kB"
        // unit.
        if (line.rfind(prefix, 0) == 0)
            return std::stod(line.substr(prefix.size())) / 1024;  // the kernel gives kB
    }
    return -1;
}

// Makes VmHWM start again from the current resident size, so that it shows the next step's peak.
bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    // On Linux, writing "5" to clear_refs resets the process's peak resident size.
    clear << "5";
    // The flush forces the write now, so a refused write shows up in the stream state that is
    // returned.
    clear.flush();
    return bool(clear);
}

// Times one call of run and stores its result through ok, which must not be null. The time is
// returned even when run reports failure.
double secondsOf(const std::function<bool()>& run, bool* ok)
{
    QElapsedTimer timer;
    timer.start();
    *ok = run();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Builds the limit deck in memory, writes it to a temporary file, and prints each measured size
// beside its limit. It then frees the bytes and times DeckImporter::load while tracking the peak
// resident memory.
void importDeckAtEveryLimit()
{
    std::printf("\nBuilding a deck at every limit...\n");
    std::fflush(stdout);
    // The temporary folder, and the deck file in it, are removed when this function returns.
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("At every limit.pptx"));
    PowerPointLimitDeck deck = PowerPointLimitDeck::build();
    {
        QFile file(path);
        // A short write counts as a failure, just like a failed open.
        if (!file.open(QIODevice::WriteOnly) || file.write(deck.bytes) != deck.bytes.size()) {
            std::printf("cannot write %s\n", qPrintable(path));
            return;
        }
    }
    const double mib = 1024.0 * 1024.0;
    using wick::BoundedArchive;
    std::printf("  archive       %.1f MiB of %.0f, %lld entries of %lld, %.1f MiB expanded of %.0f, largest entry %.2f MiB of %.0f\n",
                double(deck.bytes.size()) / mib, double(BoundedArchive::maxArchive) / mib, qlonglong(deck.entries),
                qlonglong(BoundedArchive::maxEntries), double(deck.expandedTotal) / mib,
                double(BoundedArchive::maxExpandedTotal) / mib, double(deck.largestEntry) / mib,
                double(BoundedArchive::maxEntry) / mib);
    // The pixel figure is slides times 1920 times the canvas height.
    std::printf("  slides        %d of %d on 1920 x %.4f: %.0f pixels of a budget of %.0f\n", deck.slides,
                wick::PowerPointImporter::maxSlides, deck.canvasHeight, deck.slides * 1920 * deck.canvasHeight,
                wick::PowerPointImporter::pixelBudget);
    std::printf("  XML           %d slide parts and the shared notes part at %lld bytes of %lld, %lld elements of %lld, "
                "%d deep of %lld\n",
                deck.largeSlideParts, qlonglong(deck.largestXmlBytes), qlonglong(wick::BoundedXML::maxBytes),
                qlonglong(deck.xmlElements), qlonglong(wick::BoundedXML::maxElements), deck.xmlDepth,
                qlonglong(wick::BoundedXML::maxDepth));
    std::printf("  pictures      %d parts of %d x %d (%lld pixels of %lld), %.2f MiB of %.0f; %d picture shapes drawn\n",
                deck.pictures, deck.pictureSize.width(), deck.pictureSize.height(),
                qlonglong(deck.pictureSize.width()) * deck.pictureSize.height(),
                qlonglong(wick::Rasterizer::maxImagePixels), double(deck.pictureBytes) / mib,
                double(wick::Rasterizer::maxImageBytes) / mib, deck.pictureLayers);
    // clear() followed by squeeze() releases the in-memory copy of the archive. That way it does
    // not count in the resident size measured before and during the import.
    deck.bytes.clear();
    deck.bytes.squeeze();

    const double before = statusMiB("VmRSS");
    // The reset comes after freeing and just before the timer starts, so VmHWM then covers only
    // the import.
    const bool reset = resetPeakResident();
    QElapsedTimer timer;
    timer.start();
    qsizetype slides = 0;
    qint64 notes = 0;
    qint64 pictures = 0;
    // If the importer throws, its message is printed and nothing is timed.
    try {
        const wick::ImportResult result = wick::DeckImporter::load(path);
        slides = result.slides.size();
        for (const wick::Slide& slide : result.slides) {
            notes += slide.notes.size();
            pictures += slide.png.size();
        }
    } catch (const std::exception& error) {
        std::printf("  the import refused the deck: %s\n", error.what());
        return;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // The peak is only reported when the reset succeeded. Otherwise VmHWM could hold an earlier
    // peak.
    const double peak = reset ? statusMiB("VmHWM") : -1;
    // Each unit of the notes size is counted as two bytes. Dividing by at least 1 avoids a
    // division by zero when there are no slides.
    std::printf("  import        %lld slides in %.2f s (%.0f ms per slide); result holds %.1f MiB of notes text "
                "and %.1f MiB of slide PNGs\n",
                qlonglong(slides), seconds, seconds * 1000 / double(std::max<qsizetype>(1, slides)),
                double(notes) * 2 / mib, double(pictures) / mib);
    if (peak >= 0)
        std::printf("  peak resident %.0f MiB during the import (%.0f MiB before it, %.0f MiB added)\n", peak, before,
                    peak - before);
    else
        std::printf("  peak resident unknown: /proc/self/clear_refs cannot be written\n");
}

} // namespace

int main(int argc, char** argv)
{
    // This must be set before QGuiApplication is constructed, so that the benchmark runs without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    wick::platform::Image::setProcessAllocationLimit();
    if (deckPath().isEmpty()) {
        std::fprintf(stderr, "no .pptx fixture under %s/tests/fixtures\n", WICK_SOURCE_DIR);
        return 1;
    }
    // The Google Benchmark runs go first. The single timed load and the LibreOffice comparison
    // follow them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool ok = false;
    qsizetype slides = 0;
    // The lambda always returns true, so ok ends up true here. This is one load, not the best of
    // several.
    const double ours = secondsOf(
        [&] {
            slides = wick::PowerPointImporter::load(deckPath()).slides.size();
            return true;
        },
        &ok);
    std::printf("%s (%lld slides): PowerPointImporter.load %.3f s, %.1f ms per slide\n",
                qPrintable(QFileInfo(deckPath()).fileName()), qlonglong(slides), ours,
                ours * 1000 / double(std::max<qsizetype>(1, slides)));

    // LibreOffice is looked up on PATH. If it is missing, the limit deck still runs before
    // exiting.
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        std::printf("LibreOffice (soffice) is not installed: no comparison.\n");
        importDeckAtEveryLimit();
        return 0;
    }
    QTemporaryDir work;
    // UserInstallation points LibreOffice at a new profile inside the temporary folder. The PDF is
    // written to the same folder.
    const QStringList arguments{QStringLiteral("-env:UserInstallation=file://") + work.filePath(QStringLiteral("profile")),
                                QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                                QStringLiteral("--outdir"), work.path(), deckPath()};
    // The first run creates LibreOffice's profile; time the second.
    QProcess::execute(soffice, arguments);
    // QProcess::execute returns the exit code, so only exit code 0 counts as a successful
    // conversion.
    const double peer = secondsOf([&] { return QProcess::execute(soffice, arguments) == 0; }, &ok);
    if (!ok)
        std::printf("soffice failed to convert the deck.\n");
    else
        std::printf("soffice --convert-to pdf %.3f s; ratio (ours / soffice) %.2f\n", peer, ours / peer);
    importDeckAtEveryLimit();
    return 0;
}
