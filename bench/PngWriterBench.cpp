// The shared PNG writer against Qt's writer as the system called it before (QImageWriter: the
// default zlib level for normalised and drawn pictures, quality 0, zlib's level 9, for feed
// pictures), over the picture kinds the system writes. Prints per picture and use the bytes and
// milliseconds of both and their ratios (ours / Qt's): a size ratio above 1.05 is a regression.
#include "Platform/Imaging/PngWriter.h"

#include "support/SamplePictures.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <benchmark/benchmark.h>

#include <cstdio>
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
};
const Use uses[] = {
    {"normalised", -1, PngWriter::Alpha::DropWhenOpaque, PngWriter::Effort::Quick, false},
    {"drawn slide", -1, PngWriter::Alpha::AsFormat, PngWriter::Effort::Quick, false},
    {"feed picture", 0, PngWriter::Alpha::DropWhenOpaque, PngWriter::Effort::Smallest, true},
};

struct Figures {
    double qtMs = 0;
    qint64 qtBytes = 0;
    double oursMs = 0;
    qint64 oursBytes = 0;
};
std::map<std::pair<int, int>, Figures> g_figures;  // (sample, use)
QList<SamplePictures::Sample>* g_samples = nullptr;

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

void QtWriter(benchmark::State& state, int sample, int use)
{
    const QImage& image = (*g_samples)[sample].image;
    Figures& figures = g_figures[{sample, use}];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QByteArray png = qtPng(image, uses[use].qtQuality);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / 1e3);
        keepBest(figures.qtMs, took.count());
        figures.qtBytes = png.size();
    }
    state.counters["bytes"] = double(figures.qtBytes);
}

void Ours(benchmark::State& state, int sample, int use)
{
    const QImage& image = (*g_samples)[sample].image;
    Figures& figures = g_figures[{sample, use}];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<QByteArray> png = PngWriter::encode(image, uses[use].alpha, uses[use].effort);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (!png) {
            state.SkipWithError("encode failed");
            return;
        }
        state.SetIterationTime(took.count() / 1e3);
        keepBest(figures.oursMs, took.count());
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
    g_samples = &samples;
    for (int sample = 0; sample < int(samples.size()); ++sample) {
        const QImage& image = samples[sample].image;
        const bool large = qint64(image.width()) * image.height() > 4'000'000;
        for (int use = 0; use < int(std::size(uses)); ++use) {
            if (uses[use].feedSized && (image.width() > 3840 || image.height() > 2160))
                continue;
            const std::string name = samples[sample].name.toStdString() + " / " + uses[use].name;
            // Qt's level 9 on a large photograph takes half a minute: once is enough.
            const int qtRuns = large && uses[use].qtQuality == 0 ? 1 : 3;
            benchmark::RegisterBenchmark(("Qt " + name).c_str(), QtWriter, sample, use)
                ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(qtRuns);
            benchmark::RegisterBenchmark(("Ours " + name).c_str(), Ours, sample, use)
                ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nPNG writing, best run each: bytes and milliseconds; ratios are ours / Qt's writer as called before.\n");
    std::printf("%-36s %-13s %12s %9s %12s %9s %11s %11s\n", "picture", "use", "Qt bytes", "Qt ms", "our bytes",
                "our ms", "size ratio", "time ratio");
    for (const auto& [key, figures] : g_figures) {
        if (figures.qtBytes == 0 || figures.oursBytes == 0)
            continue;
        std::printf("%-36s %-13s %12lld %9.1f %12lld %9.1f %11.3f %11.3f\n",
                    samples[key.first].name.toUtf8().constData(), uses[key.second].name, (long long)figures.qtBytes,
                    figures.qtMs, (long long)figures.oursBytes, figures.oursMs,
                    double(figures.oursBytes) / double(figures.qtBytes), figures.oursMs / figures.qtMs);
    }
    return 0;
}
