// Throughput and added latency of the paired feed: framing and decoding alone, then a real sender
// and receiver paired over loopback. Each timed packet is sent once the previous one has arrived,
// so the numbers are per-packet latency (no picture is coalesced) and the rates follow from it.
#include "WickCore/Feed/PresentationFeedClient.h"
#include "WickCore/Feed/PresentationFeedServer.h"
#include "WickCore/Feed/PresentationPacketDecoder.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace wick;
using Kind = PresentationPacket::Kind;

namespace {

QByteArray pictureBytes()
{
    QByteArray bytes(PresentationPacket::maximumPictureBytes, Qt::Uninitialized);
    quint32 state = 12345;
    for (char& b : bytes) {
        state = state * 1'103'515'245u + 12'345u;
        b = char(state >> 24);
    }
    return bytes;
}

QByteArray soundBlock()
{
    // 50 ms at 48 kHz, stereo.
    QList<float> samples(2'400 * 2);
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(i % 200) / 200.0f - 0.5f;
    return PresentationPacket::pcm(samples);
}

// A sender and a receiver paired over loopback, with a counter of delivered packets.
struct Pair {
    std::shared_ptr<PresentationFeedServer> server = PresentationFeedServer::create({.handshake = std::chrono::seconds(2), .heartbeat = std::chrono::hours(1)});
    std::shared_ptr<PresentationFeedClient> client = PresentationFeedClient::create();
    std::mutex mutex;
    std::condition_variable arrived;
    quint64 delivered = 0;
    bool connected = false;

    bool open()
    {
        std::promise<QString> address;
        server->start([&](const PresentationFeedServer::StartResult& result) { address.set_value(result.address); });
        client->onStatus = [this](const QString&, bool up) {
            std::lock_guard lock(mutex);
            connected = up;
            arrived.notify_all();
        };
        client->onPacket = [this](const PresentationPacket&) {
            std::lock_guard lock(mutex);
            ++delivered;
            arrived.notify_all();
        };
        client->connect(address.get_future().get());
        std::unique_lock lock(mutex);
        // The disabled packet that follows the handshake.
        return arrived.wait_for(lock, std::chrono::seconds(5), [this] { return connected && delivered >= 1; });
    }

    void sendAndWait(Kind kind, const QByteArray& payload)
    {
        std::unique_lock lock(mutex);
        const quint64 target = delivered + 1;
        lock.unlock();
        server->send(kind, 0, 0, payload);
        lock.lock();
        arrived.wait(lock, [&] { return delivered >= target; });
    }

    ~Pair()
    {
        client->stop();
        server->stop();
    }
};

void feedOverLoopback(benchmark::State& state, Kind kind, const QByteArray& payload)
{
    Pair pair;
    if (!pair.open()) {
        state.SkipWithError("the feed did not pair");
        return;
    }
    for (auto _ : state)
        pair.sendAndWait(kind, payload);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * payload.size());
    // Seconds per packet, from sending to delivery (shown with its unit, for example "2.5ms").
    state.counters["latency"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

static void BM_FramePicture(benchmark::State& state)
{
    const PresentationPacket packet(Kind::picture, 1, 1, 0, pictureBytes());
    for (auto _ : state)
        benchmark::DoNotOptimize(packet.wire());
    state.SetBytesProcessed(state.iterations() * packet.payload.size());
}
BENCHMARK(BM_FramePicture)->Unit(benchmark::kMillisecond);

static void BM_DecodePicture(benchmark::State& state)
{
    const QByteArray framed = PresentationPacket(Kind::picture, 1, 1, 0, pictureBytes()).wire();
    for (auto _ : state) {
        PresentationPacketDecoder decoder;
        for (qsizetype at = 0; at < framed.size(); at += 65'536)
            benchmark::DoNotOptimize(decoder.append(QByteArrayView(framed).sliced(at, std::min<qsizetype>(65'536, framed.size() - at))));
    }
    state.SetBytesProcessed(state.iterations() * PresentationPacket::maximumPictureBytes);
}
BENCHMARK(BM_DecodePicture)->Unit(benchmark::kMillisecond);

static void BM_FeedPictures(benchmark::State& state)
{
    feedOverLoopback(state, Kind::picture, pictureBytes());
}
BENCHMARK(BM_FeedPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_FeedSoundBlocks(benchmark::State& state)
{
    feedOverLoopback(state, Kind::audio, soundBlock());
}
BENCHMARK(BM_FeedSoundBlocks)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
