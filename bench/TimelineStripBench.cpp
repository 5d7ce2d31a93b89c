// The timeline strip at the timeline's limits: how long the strip takes from construction to its
// first picture (the pictures still decoding), until every card's picture is decoded in the
// background, and how long a Preview click takes to redraw once they are. A timeline holds at most 200 items and 32 million slide pixels, so the two ends
// are 200 small slides and 15 slides of 1920 x 1080. Goal: a Preview click redraws in well under
// 50 ms at either end (the row only restyles; nothing is decoded again).
#include "Platform/Imaging/Image.h"
#include "WickCore/Package/TimelinePackage.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/MagneticTimelineView.h"
#include "WickUI/Window/SlideThumbnailCache.h"
#include "WickUI/Window/TimelineClip.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

using namespace wick;
using platform::Uuid;

namespace {

QByteArray slidePng(int width, int height, int index)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv((index * 37) % 360, 160, 200));
    gradient.setColorAt(1, QColor(20, 20, 30));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(height / 8);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Slide %1").arg(index + 1));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return png;
}

// A model holding COUNT slides of WIDTH x HEIGHT in decks of ten, opened from a package.
struct Show {
    Show(int count, int width, int height)
    {
        QList<TimelineSection> decks;
        for (int n = 0; n < count; ++n) {
            if (n % 10 == 0)
                decks.append(TimelineSection(Uuid::random(), QStringLiteral("Deck %1").arg(n / 10 + 1),
                                             QStringLiteral("PDF"), {}, false));
            Slide slide;
            slide.id = Uuid::random();
            slide.title = QStringLiteral("Slide %1").arg(n + 1);
            slide.png = slidePng(width, height, n);
            slide.width = width;
            slide.height = height;
            decks.last().items.append(TimelineItem(slide, TimelineItem::Kind::slide, QStringLiteral("deck.pdf"),
                                                   TimelineAdvance::manual(), VideoEnding::hold));
        }
        const QString package = folder.filePath(QStringLiteral("bench.stagelarkshow"));
        TimelinePackage::save(TimelineDocument(QStringLiteral("Bench"), decks), folder.filePath("Media"), package);
        model = std::make_unique<WickModel>(nullptr, false, folder.filePath("Media"));
        model->open(package);
        while (model->working())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QTemporaryDir folder;
    std::unique_ptr<WickModel> model;
};

SlideThumbnailCache::Decoder countingDecoder(const std::shared_ptr<std::atomic<int>>& decoded)
{
    return [decoded](const QByteArray& png, QSize box) {
        auto image = SlideThumbnailCache::decode(png, box);
        ++*decoded;
        return image;
    };
}

// Asks for every card's picture, as scrolling through the row would, and runs the event loop
// until all are decoded.
void decodeAll(MagneticTimelineView& view, const std::atomic<int>& decoded, int count)
{
    const QSize box(qRound(144 * view.devicePixelRatioF()), qRound(81 * view.devicePixelRatioF()));
    for (const TimelineClip* clip : view.clips())
        view.thumbnails()->thumbnail(clip->item().slide, box);
    while (decoded.load() < count)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
}

// A strip over the show with its own counted cache, shown at the operator window's width.
struct Strip {
    explicit Strip(WickModel* model) : cache(countingDecoder(decoded)), view(model, &cache)
    {
        view.resize(1440, 300);
        view.show();
    }
    std::shared_ptr<std::atomic<int>> decoded = std::make_shared<std::atomic<int>>(0);
    SlideThumbnailCache cache;
    MagneticTimelineView view;
};

// From construction to the first picture of the strip as the operator window shows it, or
// (ALLDECODED) until every card's picture is decoded in the background.
void stripBuilt(benchmark::State& state, int count, int width, int height, bool allDecoded)
{
    Show show(count, width, height);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto strip = std::make_unique<Strip>(show.model.get());
        if (!allDecoded)
            strip->view.grab();
        else
            decodeAll(strip->view, *strip->decoded, count);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        decodeAll(strip->view, *strip->decoded, count);
    }
}

void stripPreviewClick(benchmark::State& state, int count, int width, int height)
{
    Show show(count, width, height);
    Strip strip(show.model.get());
    MagneticTimelineView& view = strip.view;
    decodeAll(view, *strip.decoded, count);
    const QList<TimelineItem> items = show.model->show().items();
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        show.model->select(items[n++ % items.size()].id());
        view.grab();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["decodes"] = strip.decoded->load();
}

void BM_StripFirstPaint200Small(benchmark::State& state) { stripBuilt(state, 200, 384, 216, false); }
void BM_StripFirstPaint15FullHD(benchmark::State& state) { stripBuilt(state, 15, 1920, 1080, false); }
void BM_StripAllDecoded200Small(benchmark::State& state) { stripBuilt(state, 200, 384, 216, true); }
void BM_StripAllDecoded15FullHD(benchmark::State& state) { stripBuilt(state, 15, 1920, 1080, true); }
void BM_StripPreviewClick200Small(benchmark::State& state) { stripPreviewClick(state, 200, 384, 216); }
void BM_StripPreviewClick15FullHD(benchmark::State& state) { stripPreviewClick(state, 15, 1920, 1080); }

} // namespace

BENCHMARK(BM_StripFirstPaint200Small)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StripFirstPaint15FullHD)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StripAllDecoded200Small)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StripAllDecoded15FullHD)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StripPreviewClick200Small)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_StripPreviewClick15FullHD)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::Image::setProcessAllocationLimit();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
