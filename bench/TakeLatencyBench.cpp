// How long a Take of a 1920 x 1080 still takes to reach the outputs: from take() to the new
// sequence on the loopback output's /state, and to the picture decoded by an independent feed
// receiver. Goals: median at most 30 ms to /state and at most 60 ms to the receiver's picture.
//
// Beside them, in the same run: how long take() itself holds the main thread, and the feed
// picture of the same slide made alone (decoding it and writing the feed's PNG), which is what a
// Take used to do on the main thread before anything else reached an output: the ratio of the
// hold to it shows what the Take no longer waits for.
#include "Platform/Imaging/Image.h"
#include "WickCore/Feed/PresentationFeedClient.h"
#include "WickCore/Feed/PresentationFeedImage.h"
#include "WickUI/Model/WickModel.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>

using namespace wick;
using platform::Uuid;

namespace {

QByteArray slidePng(QColor tint)
{
    return bench::qtPng(bench::gradientSlide(tint, false));
}

// One whole HTTP exchange on a fresh loopback connection.
QByteArray exchange(quint16 port, const QByteArray& request)
{
    QByteArray reply;
    bench::httpExchange(port, request, &reply);
    return reply;
}

template <typename Condition>
bool spinUntil(Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 10'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

struct Rig {
    QTemporaryDir folder;
    std::unique_ptr<WickModel> model;
    std::shared_ptr<PresentationFeedClient> receiver;
    std::atomic<int> decoded{0};
    QByteArray stateRequest;
    quint16 port = 0;

    Rig()
    {
        model = std::make_unique<WickModel>(nullptr, false, folder.filePath("Media"));
        QList<QUrl> urls;
        for (const QColor tint : {QColor(20, 40, 90), QColor(90, 20, 40)}) {
            const QString path = folder.filePath(tint.name().mid(1) + ".png");
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(slidePng(tint));
            file.close();
            urls.append(QUrl::fromLocalFile(path));
        }
        model->importURLs(urls, TimelineInsertion::end());
        spinUntil([&] { return !model->working(); });
        model->startServer();
        model->startMediaFeed();
        spinUntil([&] { return model->serving() && model->mediaAddress(); });
        receiver = PresentationFeedClient::create();
        receiver->onPacket = [this](const PresentationPacket& packet) {
            if (packet.kind != PresentationPacket::Kind::picture)
                return;
            if (!PresentationFeedImage::decode(packet.payload).isNull())
                ++decoded;
        };
        receiver->connect(*model->mediaAddress());
        spinUntil([&] { return model->mediaConnected(); });
        const QUrl url = *model->outputURL();
        port = quint16(url.port());
        stateRequest = "GET /state?" + url.query(QUrl::FullyEncoded).toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                       QByteArray::number(port) + "\r\nConnection: close\r\n\r\n";
    }
    ~Rig()
    {
        receiver->stop();
        model.reset();
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

void takeStill(benchmark::State& state, bool toReceiver)
{
    Rig& r = rig();
    int index = 0;
    for (auto _ : state) {
        const Uuid id = r.model->show().items().at(index++ % 2).id();
        r.model->select(id);
        const int before = r.decoded.load();
        QElapsedTimer timer;
        timer.start();
        r.model->take();
        const QByteArray expected = "\"sequence\":" + QByteArray::number(r.model->outputSequence());
        const bool arrived = toReceiver ? spinUntil([&] { return r.decoded.load() > before; })
                                        : spinUntil([&] { return exchange(r.port, r.stateRequest).contains(expected); });
        if (!arrived) {
            state.SkipWithError("the output never showed the Take");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!toReceiver)
            spinUntil([&] { return r.decoded.load() > before; });
    }
}

void BM_TakeStillToLoopbackState(benchmark::State& state) { takeStill(state, false); }
void BM_TakeStillToReceiverPicture(benchmark::State& state) { takeStill(state, true); }

// The main thread's part of a Take, and the feed picture it once made there.
void BM_TakeStillMainThreadHold(benchmark::State& state)
{
    Rig& r = rig();
    int index = 0;
    double held = 0;
    double picture = 0;
    double decoding = 0;
    int count = 0;
    for (auto _ : state) {
        const TimelineItem item = r.model->show().items().at(index++ % 2);
        r.model->select(item.id());
        const int before = r.decoded.load();
        QElapsedTimer timer;
        timer.start();
        r.model->take();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        spinUntil([&] { return r.decoded.load() > before; });
        timer.restart();
        benchmark::DoNotOptimize(PresentationFeedImage::bounded(item.slide.png));
        held += seconds;
        picture += double(timer.nsecsElapsed()) / 1e9;
        // Its first half alone: reading the slide's PNG.
        timer.restart();
        benchmark::DoNotOptimize(platform::Image::decodeStoredFitted(item.slide.png, PresentationFeedImage::boundedSize));
        decoding += double(timer.nsecsElapsed()) / 1e9;
        ++count;
    }
    state.counters["feed_picture_ms"] = picture / count * 1e3;
    state.counters["of_which_decode_ms"] = decoding / count * 1e3;
    state.counters["hold_to_picture"] = picture > 0 ? held / picture : 0;
}

} // namespace

// Each repetition is one Take; the median over them is the figure to hold against the goal.
BENCHMARK(BM_TakeStillToLoopbackState)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(40)->ReportAggregatesOnly(true);
BENCHMARK(BM_TakeStillToReceiverPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(40)->ReportAggregatesOnly(true);
BENCHMARK(BM_TakeStillMainThreadHold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(4)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    return wick::bench::runInApplication<QApplication>(argc, argv);
}
