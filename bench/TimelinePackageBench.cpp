// Package save and open of a full-size event (200 items, two 512 MiB movies: the 1 GiB limit), and
// the movie measure against sha256sum on the same 512 MiB file in the same run.
//
//   build/default/bench/TimelinePackageBench            (set WICK_BENCH_DIR to choose the disk)

#include "Platform/Core/Uuid.h"
#include "WickCore/Package/TimelinePackage.h"

#include "Platform/Imaging/Image.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace wick;

namespace {

// Each movie is the largest size a package allows, so every byte count reported below is a
// multiple of this.
constexpr qint64 kMovieBytes = TimelinePackage::kMaxMovieBytes;

QString benchFolder()
{
    const QByteArray chosen = qgetenv("WICK_BENCH_DIR");
    // An unset or empty WICK_BENCH_DIR falls back to the system temporary folder; a set value is
    // decoded with the local 8-bit encoding.
    return chosen.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(chosen);
}

// A movie-sized file of random bytes (not sparse, so both tools read real data), with its record.
TimelineVideo writeMovie(const QString& folder)
{
    TimelineVideo video;
    video.filename = platform::Uuid::random().text() + QStringLiteral(".mp4");
    video.bytes = kMovieBytes;
    video.duration = 60;
    QFile file(folder + QLatin1Char('/') + video.filename);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the benchmark movie");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // One 1 MiB block is refilled each pass; fillRange writes block.size() / 4 random 32-bit
    // words, which covers the whole block.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < kMovieBytes; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        // The digest is taken over the same bytes as they are written, so the record's sha256
        // matches the file without reading it back.
        hash.addData(block);
        file.write(block);
    }
    video.sha256 = QString::fromLatin1(hash.result().toHex());
    return video;
}

QByteArray pngOf(int width, int height, int shade)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Red and green move in opposite directions with the shade; index % 256 keeps it in 0 to 255,
    // so index 300 gives shade 44.
    image.fill(QColor(shade, 255 - shade, 128));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

TimelineItem itemOf(int index, std::optional<TimelineVideo> video)
{
    TimelineItem item;
    item.slide.id = platform::Uuid::random();
    item.slide.title = QStringLiteral("Slide %1").arg(index);
    item.slide.png = pngOf(400, 225, index % 256);
    item.slide.width = 400;
    item.slide.height = 225;
    item.kind = video ? TimelineItem::Kind::video : TimelineItem::Kind::slide;
    item.sourceName = QStringLiteral("deck.pdf");
    item.video = std::move(video);
    return item;
}

// The event of the benchmarks: 200 items in 10 decks, two of them playing the two movies.
struct Event {
    // QTemporaryDir removes this folder, movies and saved packages included, when the shared Event
    // is destroyed at exit.
    QTemporaryDir root{benchFolder() + QStringLiteral("/wick-package-bench-XXXXXX")};
    QString media = root.path() + QStringLiteral("/Media");
    TimelineDocument document;

    Event()
    {
        QDir().mkpath(media);
        const TimelineVideo first = writeMovie(media);
        const TimelineVideo second = writeMovie(media);
        document.title = QStringLiteral("Benchmark event");
        for (int deck = 0; deck < 10; ++deck) {
            TimelineSection section;
            section.id = platform::Uuid::random();
            section.title = QStringLiteral("Deck %1").arg(deck);
            section.format = QStringLiteral("Static PDF pages");
            for (int i = 0; i < 20; ++i) {
                const int index = deck * 20 + i;
                // Only index 0 (the first item of deck 0) and index 199 (the last item of deck 9)
                // carry a movie; the other 198 items are plain slides.
                section.items.append(itemOf(index, index == 0 ? std::optional(first) : index == 199 ? std::optional(second) : std::nullopt));
            }
            document.sections.append(section);
        }
    }
};

Event& event()
{
    // The function-local static builds the event once, on the first benchmark that runs, before
    // its timed loop. Later benchmarks reuse it, so the 1 GiB of movies is written only once per
    // process.
    static Event shared;
    return shared;
}

void BM_SavePackage(benchmark::State& state)
{
    Event& e = event();
    const QString target = e.root.path() + QStringLiteral("/Saved.stagelarkshow");
    for (auto _ : state) {
        // The previous iteration's package is removed first, so each save writes a fresh package
        // instead of writing over the last one.
        QDir(target).removeRecursively();
        TimelinePackage::save(e.document, e.media, target);
    }
    // Only the two movies are counted as processed bytes; the 200 slide pictures and the document
    // are left out.
    state.SetBytesProcessed(state.iterations() * 2 * kMovieBytes);
}
BENCHMARK(BM_SavePackage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpenPackage(benchmark::State& state)
{
    Event& e = event();
    const QString target = e.root.path() + QStringLiteral("/Opened.stagelarkshow");
    // A package already saved at this path is reused, so saving it stays outside the timed loop.
    if (!QFileInfo::exists(target))
        TimelinePackage::save(e.document, e.media, target);
    for (auto _ : state)
        benchmark::DoNotOptimize(TimelinePackage::load(target));
    state.SetBytesProcessed(state.iterations() * 2 * kMovieBytes);
}
BENCHMARK(BM_OpenPackage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Ours against sha256sum on the same file; "ratio" above 1 means ours is slower.
void BM_HashMovieAgainstSha256sum(benchmark::State& state)
{
    Event& e = event();
    // The first item of the first section is the first movie, as Event's constructor places it.
    const QString movie = e.media + QLatin1Char('/') + e.document.sections[0].items[0].video->filename;
    double ours = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(TimelinePackage::hashMovie(movie));
        ours += timer.nsecsElapsed() / 1e9;
    }
    double peer = 0;
    // sha256sum runs as many times as the timed loop did, and its time includes starting the
    // process.
    for (qint64 run = 0; run < state.iterations(); ++run) {
        QElapsedTimer timer;
        timer.start();
        QProcess tool;
        tool.start(QStringLiteral("sha256sum"), {movie});
        tool.waitForFinished(-1);
        peer += timer.nsecsElapsed() / 1e9;
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["sha256sum_s"] = peer / double(state.iterations());
    // Both totals cover the same number of runs, so the ratio of totals equals the ratio of means:
    // 10 s against 8 s gives 1.25.
    state.counters["ratio"] = ours / peer;
    state.SetBytesProcessed(state.iterations() * kMovieBytes);
}
BENCHMARK(BM_HashMovieAgainstSha256sum)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is set only when the caller has not chosen one, so the bench runs
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the slide pictures are decoded and encoded with Qt Gui
    // The limit is set after the application exists and before any benchmark encodes or decodes a
    // picture.
    wick::platform::Image::setProcessAllocationLimit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
