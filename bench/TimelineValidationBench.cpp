// Validation runs again on every edit of the timeline, so its cost on the largest event the limits
// allow is what the operator feels: 200 items with 20,000-character notes, titles at their limits
// and a few issues each. Also measured: the whole edit path (copy, validate, install) of one
// rename, and decoding the same document from its saved text.
#include "Platform/Core/Json.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Show/MagneticTimeline.h"
#include "WickCore/Show/TimelineDocument.h"

#include <benchmark/benchmark.h>

using namespace wick;

namespace {

TimelineDocument largestDocument(bool multiByteNotes)
{
    const QString notes = multiByteNotes
        ? QString::fromUtf8(u8"\U0001F469\u200D\U0001F469\u200D\U0001F467").repeated(20000)
        : QString(20000, u'n');
    QList<TimelineSection> sections;
    for (int s = 0; s < 100; ++s) {
        QList<TimelineItem> items;
        for (int i = 0; i < 2; ++i) {
            QList<CompatibilityIssue> issues;
            for (int k = 0; k < 5; ++k)
                issues.append(CompatibilityIssue{"unsupported-effect", "slide 1", QString(2000, u'm'),
                                                 CompatibilityIssue::Severity::warning});
            Slide slide{platform::Uuid::random(), QString(1000, u't'), notes, QByteArray(1024, 'p'), 400, 300, issues,
                        false};
            items.append(TimelineItem(slide, TimelineItem::Kind::slide, QString(1000, u's'),
                                      TimelineAdvance::after(5), VideoEnding::hold));
        }
        sections.append(TimelineSection(platform::Uuid::random(), QString(500, u'd'), QString(200, u'f'), items, false));
    }
    return TimelineDocument(QString(500, u'e'), sections);
}

void validateLargest(benchmark::State& state)
{
    const TimelineDocument document = largestDocument(state.range(0) != 0);
    document.validate();
    for (auto _ : state)
        document.validate();
    state.SetLabel(state.range(0) ? "notes of emoji families" : "ASCII notes");
}
BENCHMARK(validateLargest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void renameLargest(benchmark::State& state)
{
    MagneticTimeline timeline(largestDocument(false));
    int n = 0;
    for (auto _ : state)
        timeline.rename(QString::number(++n));
}
BENCHMARK(renameLargest)->Unit(benchmark::kMillisecond);

void decodeLargest(benchmark::State& state)
{
    const QByteArray text = platform::writeJson(largestDocument(false).toJson(), platform::JsonKeyOrder::Sorted);
    for (auto _ : state)
        benchmark::DoNotOptimize(TimelineDocument::fromJson(platform::parseJson(text)));
    state.SetBytesProcessed(qint64(state.iterations()) * text.size());
}
BENCHMARK(decodeLargest)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
