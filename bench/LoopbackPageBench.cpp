// The loopback output page in real headless Chromium: from update() of the output to the page
// showing the new slide (the new picture in place and one frame painted after it). The row is a
// 1920 x 1080 slide drawn by the rasterizer (a photograph, text, a coloured background); the peers
// in the same run are the same page and output with a 32 x 18 picture, which shows what the page's
// polling and the browser cost without the picture, and with a 1920 x 1080 picture of one colour
// (a few kilobytes of PNG), which shows what the browser costs for a picture of that many pixels
// whatever its file: what the slide costs beyond it is what its PNG's bytes cost to fetch and
// inflate. Prints the medians in milliseconds and the ratios to the slide, and the page's own
// polling cycle, which sets how long the page takes to learn of a change.
#include "WickCore/Import/Rasterizer.h"
#include "WickCore/Output/LoopbackOutput.h"

#include "support/HeadlessBrowser.h"
#include "support/SamplePictures.h"

#include "BenchSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <vector>

using namespace wick;

namespace {

constexpr int Slides = 8;
constexpr int Updates = 40;

using wick::bench::qtPng;

// Slides as the importer makes them: each with its own words, so every picture differs.
QList<QByteArray> drawnSlides()
{
    const QByteArray photo = qtPng(SamplePictures::photo({1200, 800}));
    QList<QByteArray> slides;
    for (int index = 0; index < Slides; ++index) {
        DrawingLayer picture;
        picture.image = photo;
        picture.rect = QRectF(640, 140, 1200, 800);
        DrawingLayer title;
        title.text = QStringLiteral("Speaker %1\nA shared experience").arg(index + 1);
        title.rect = QRectF(80, 160, 520, 600);
        title.fontSize = 72;
        slides.append(Rasterizer::render(1920, 1080, QStringLiteral("102723"), {picture, title}));
    }
    return slides;
}

QList<QByteArray> flatPictures(QSize size)
{
    QList<QByteArray> pictures;
    for (int index = 0; index < Slides; ++index)
        pictures.append(qtPng(SamplePictures::flat(size, qRgb(20 * index, 200, 40))));
    return pictures;
}

enum Kind { DrawnSlide, SmallPicture, FlatPicture };

struct Row {
    std::vector<double> ms;
    // The page's own stages: until the picture is asked for (the next poll and its answer),
    // fetching it, decoding and putting it in place, and until the next frame begins.
    std::vector<double> untilRequested, fetching, decoding, toFrame;
    qint64 pngBytes = 0;
    // The page's /state polls after the updates: from one request's start to the next one's, and
    // each request's round trip.
    double pollCycle = 0, pollRoundTrip = 0;
};
std::map<int, Row> g_rows;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The medians of the page's /state polls over two seconds, from its own resource timing.
void measurePolling(test::HeadlessBrowser& browser, Row& row)
{
    const QJsonObject polls = browser.evaluate(QStringLiteral(R"js(new Promise(resolve => {
  performance.clearResourceTimings();
  setTimeout(() => {
    const polls = performance.getEntriesByType("resource").filter(e => e.name.includes("/state?"));
    const median = values => { values.sort((a, b) => a - b); return values.length ? values[values.length >> 1] : -1; };
    resolve({cycle: median(polls.slice(1).map((e, i) => e.startTime - polls[i].startTime)),
             roundTrip: median(polls.map(e => e.responseEnd - e.startTime))});
  }, 2000);
}))js")).toObject();
    row.pollCycle = polls.value(QStringLiteral("cycle")).toDouble();
    row.pollRoundTrip = polls.value(QStringLiteral("roundTrip")).toDouble();
}

void measure(benchmark::State& state, Kind kind)
{
    const QList<QByteArray> pictures = kind == DrawnSlide        ? drawnSlides()
                                       : kind == SmallPicture ? flatPictures({32, 18})
                                                              : flatPictures({1920, 1080});
    Row& row = g_rows[kind];
    row.pngBytes = 0;
    for (const QByteArray& png : pictures)
        row.pngBytes += png.size();
    row.pngBytes /= pictures.size();

    std::shared_ptr<LoopbackOutput> output = LoopbackOutput::create(CleanFrame{0, CleanFrame::Mode::clear, {}, 0, 0});
    std::promise<bool> ready;
    output->start([&ready](const LoopbackOutput::Readiness& readiness) {
        ready.set_value(std::holds_alternative<quint16>(readiness));
    });
    if (!ready.get_future().get()) {
        state.SkipWithError("the output did not start");
        return;
    }
    try {
        test::HeadlessBrowser browser(1920, 1080);
        browser.navigate(output->outputURL()->toString());
        QRandomGenerator random(11);
        quint64 sequence = 0;
        for (auto _ : state) {
            for (int update = 0; update < Updates; ++update) {
                ++sequence;
                const QByteArray& png = pictures[int(sequence % pictures.size())];
                // Updates fall anywhere in the page's polling cycle.
                QThread::msleep(random.bounded(20, 120));
                // Resolves, one frame after the new picture is in place, with the page's own
                // times (ms from the script's start): when the picture's request started, when
                // its last byte arrived, when it was in place and when the frame after it began.
                const QString shown = QStringLiteral(R"js(new Promise(resolve => {
  const start = performance.now();
  const address = "sequence=%1";
  const shown = () => { const f = document.getElementById("frame");
    return f && f.style.display === "block" && f.src.endsWith(address); };
  const painted = () => { const inPlace = performance.now(); requestAnimationFrame(() => {
    const frame = performance.getEntriesByType("resource").find(e => e.name.endsWith(address));
    performance.clearResourceTimings();
    resolve({requested: frame ? frame.startTime - start : -1, received: frame ? frame.responseEnd - start : -1,
             inPlace: inPlace - start, painted: performance.now() - start}); }); };
  if (shown()) { painted(); return; }
  const watch = new MutationObserver(() => { if (shown()) { watch.disconnect(); painted(); } });
  watch.observe(document.body, {childList: true, subtree: true, attributes: true});
}))js")
                                          .arg(sequence);
                QElapsedTimer timer;
                timer.start();
                output->update(CleanFrame{sequence, CleanFrame::Mode::slide, png, 1920, 1080});
                const QJsonObject times = browser.evaluate(shown).toObject();
                if (times.isEmpty()) {
                    state.SkipWithError("the page did not show the slide");
                    return;
                }
                const double ms = double(timer.nsecsElapsed()) / 1e6;
                row.ms.push_back(ms);
                const double requested = times.value(QStringLiteral("requested")).toDouble();
                const double received = times.value(QStringLiteral("received")).toDouble();
                const double inPlace = times.value(QStringLiteral("inPlace")).toDouble();
                if (requested >= 0) {
                    row.untilRequested.push_back(requested);
                    row.fetching.push_back(received - requested);
                    row.decoding.push_back(inPlace - received);
                }
                row.toFrame.push_back(times.value(QStringLiteral("painted")).toDouble() - inPlace);
            }
            state.SetIterationTime(median(row.ms) / 1e3);
        }
        measurePolling(browser, row);
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
    }
    output->stop();
    state.counters["png_bytes"] = double(row.pngBytes);
}

void LoopbackPage1080pSlide(benchmark::State& state) { measure(state, DrawnSlide); }
void LoopbackPageSmallPicture(benchmark::State& state) { measure(state, SmallPicture); }
void LoopbackPage1080pFlatPicture(benchmark::State& state) { measure(state, FlatPicture); }

BENCHMARK(LoopbackPage1080pSlide)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(LoopbackPageSmallPicture)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(LoopbackPage1080pFlatPicture)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    wick::bench::runInApplication<QGuiApplication>(argc, argv);

    const Row& slide = g_rows[DrawnSlide];
    const Row& small = g_rows[SmallPicture];
    const Row& flat = g_rows[FlatPicture];
    const std::pair<const char*, const Row*> rows[] = {
        {"1920x1080 slide  ", &slide}, {"32x18 picture    ", &small}, {"1920x1080 flat   ", &flat}};
    std::printf("\nLoopback page, from update() to the new picture painted, median of %d updates each:\n", Updates);
    for (const auto& [name, row] : rows)
        std::printf("  %s %7.1f ms  (PNG %lld bytes)\n", name, median(row->ms), (long long)row->pngBytes);
    std::printf("  where the time goes, medians in ms (until asked for / fetch / decode and swap / to the frame):\n");
    for (const auto& [name, row] : rows)
        std::printf("    %s %6.1f / %6.1f / %6.1f / %6.1f\n", name, median(row->untilRequested), median(row->fetching),
                    median(row->decoding), median(row->toFrame));
    // A change falls anywhere in the cycle, so the page learns of it half a cycle later on
    // average, and asks for the picture once that poll's answer is back.
    std::printf("  the page's polling, medians in ms (cycle / round trip of one /state):\n");
    for (const auto& [name, row] : rows)
        std::printf("    %s %6.1f / %6.1f\n", name, row->pollCycle, row->pollRoundTrip);
    if (median(small.ms) > 0)
        std::printf("  ratio (slide / small picture) %.2f\n", median(slide.ms) / median(small.ms));
    if (median(flat.ms) > 0)
        std::printf("  ratio (slide / flat picture of the same size) %.2f\n", median(slide.ms) / median(flat.ms));
    return 0;
}
