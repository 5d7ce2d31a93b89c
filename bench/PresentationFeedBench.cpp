// Throughput and added latency of the paired feed: framing and decoding a 2 MiB picture alone (the
// fast path, the general JSON path, and the peer: strict Base64 plus one copy, in the same run),
// decoding the same picture laid out as another writer would (members in another order, white
// space, slashes unescaped) and as only the general reader reads it (one member more, an escape),
// then a real sender and receiver paired over loopback. Each timed packet is sent once the
// previous one has arrived, so the numbers are per-packet latency (no picture is coalesced) and
// the rates follow from it. At the end the ratios to the peer are printed, and each picture not
// in the fast form beside the fast form.
#include "WickCore/Feed/PresentationFeedClient.h"
#include "WickCore/Feed/PresentationFeedServer.h"
#include "WickCore/Feed/PresentationPacketDecoder.h"

#include "Platform/Core/Base64.h"
#include "Platform/Core/Json.h"

#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto sent = std::chrono::steady_clock::now();
        pair.sendAndWait(kind, payload);
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * payload.size());
    std::sort(latencies.begin(), latencies.end());
    // Milliseconds from sending to delivery, the middle one and the worst tenth.
    state.counters["median_latency_ms"] = latencies[latencies.size() / 2];
    state.counters["p90_latency_ms"] = latencies[latencies.size() * 9 / 10];
    // Packets per second, one after the other.
    state.counters["per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

QByteArray framedPicture()
{
    return PresentationPacket(Kind::picture, 1, 1, 0, pictureBytes()).wire();
}

// The same picture as a writer with other habits frames it: members sorted by name, a blank after
// every colon and comma, slashes as they are.
QByteArray framedPictureOtherLayout()
{
    QByteArray json = platform::writeJson(PresentationPacket(Kind::picture, 1, 1, 0, pictureBytes()).toJson(),
                                          platform::JsonKeyOrder::Sorted);
    json.replace("\\/", "/").replace("\":", "\": ").replace(",\"", ", \"");
    QByteArray framed(4, Qt::Uninitialized);
    qToBigEndian(quint32(json.size()), framed.data());
    return framed + json;
}

// The same picture as only the general reader reads it: one member more than the eight and the
// payload's first character written as a \u escape.
QByteArray framedPictureTurnedDown()
{
    QByteArray json = platform::writeJson(PresentationPacket(Kind::picture, 1, 1, 0, pictureBytes()).toJson());
    const qsizetype payload = json.indexOf("\"payload\":\"") + qsizetype(std::strlen("\"payload\":\""));
    json.replace(payload, 1, "\\u00" + QByteArray::number(int(json.at(payload)), 16));
    json.insert(1, "\"note\":\"from another writer\",");
    QByteArray framed(4, Qt::Uninitialized);
    qToBigEndian(quint32(json.size()), framed.data());
    return framed + json;
}

// A framed 2 MiB picture, read in the 64 KiB pieces the receiver reads.
void decodeInPieces(benchmark::State& state, const QByteArray& framed, bool generalOnly)
{
    for (auto _ : state) {
        PresentationPacketDecoder decoder;
        decoder.generalOnly = generalOnly;
        for (qsizetype at = 0; at < framed.size(); at += 65'536)
            benchmark::DoNotOptimize(decoder.append(QByteArrayView(framed).sliced(at, std::min<qsizetype>(65'536, framed.size() - at))));
    }
    state.SetBytesProcessed(state.iterations() * PresentationPacket::maximumPictureBytes);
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

static void BM_FramePictureGeneral(benchmark::State& state)
{
    const PresentationPacket packet(Kind::picture, 1, 1, 0, pictureBytes());
    for (auto _ : state)
        benchmark::DoNotOptimize(packet.generalWire());
    state.SetBytesProcessed(state.iterations() * packet.payload.size());
}
BENCHMARK(BM_FramePictureGeneral)->Unit(benchmark::kMillisecond);

// The peer of framing: the payload to Base64, and the text copied into a buffer of its own.
static void BM_FramePicturePeer(benchmark::State& state)
{
    const QByteArray payload = pictureBytes();
    for (auto _ : state) {
        const QByteArray text = platform::Base64::encode(payload);
        QByteArray framed(text.size() + 4, Qt::Uninitialized);
        std::memcpy(framed.data() + 4, text.constData(), size_t(text.size()));
        benchmark::DoNotOptimize(framed);
    }
    state.SetBytesProcessed(state.iterations() * payload.size());
}
BENCHMARK(BM_FramePicturePeer)->Unit(benchmark::kMillisecond);

static void BM_DecodePicture(benchmark::State& state)
{
    decodeInPieces(state, framedPicture(), false);
}
BENCHMARK(BM_DecodePicture)->Unit(benchmark::kMillisecond);

static void BM_DecodePictureGeneral(benchmark::State& state)
{
    decodeInPieces(state, framedPicture(), true);
}
BENCHMARK(BM_DecodePictureGeneral)->Unit(benchmark::kMillisecond);

// What the receiver does with the picture of another writer.
static void BM_DecodePictureOtherLayout(benchmark::State& state)
{
    decodeInPieces(state, framedPictureOtherLayout(), false);
}
BENCHMARK(BM_DecodePictureOtherLayout)->Unit(benchmark::kMillisecond);

// What the receiver does with a picture only the general reader reads.
static void BM_DecodePictureTurnedDown(benchmark::State& state)
{
    const QByteArray framed = framedPictureTurnedDown();
    PresentationPacketDecoder check;
    const QList<PresentationPacket> packets = check.append(framed);
    if (packets.size() != 1 || packets.first().payload != pictureBytes()) {
        state.SkipWithError("the picture did not read back");
        return;
    }
    decodeInPieces(state, framed, false);
}
BENCHMARK(BM_DecodePictureTurnedDown)->Unit(benchmark::kMillisecond);

// The peer of decoding: the text gathered from the same pieces, then strict Base64 back to bytes.
static void BM_DecodePicturePeer(benchmark::State& state)
{
    const QByteArray text = platform::Base64::encode(pictureBytes());
    for (auto _ : state) {
        QByteArray gathered;
        for (qsizetype at = 0; at < text.size(); at += 65'536)
            gathered.append(QByteArrayView(text).sliced(at, std::min<qsizetype>(65'536, text.size() - at)));
        benchmark::DoNotOptimize(platform::Base64::decode(gathered));
    }
    state.SetBytesProcessed(state.iterations() * PresentationPacket::maximumPictureBytes);
}
BENCHMARK(BM_DecodePicturePeer)->Unit(benchmark::kMillisecond);

static void BM_FeedPictures(benchmark::State& state)
{
    feedOverLoopback(state, Kind::picture, pictureBytes());
}
BENCHMARK(BM_FeedPictures)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

static void BM_FeedSoundBlocks(benchmark::State& state)
{
    feedOverLoopback(state, Kind::audio, soundBlock());
}
BENCHMARK(BM_FeedSoundBlocks)->Unit(benchmark::kMicrosecond)->UseRealTime();

namespace {

// Keeps each run's bytes per second for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end())
                rates[run.benchmark_name()] = double(found->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ratio = [&](const char* ours, const char* peer) {
        const auto a = reporter.rates.find(ours), b = reporter.rates.find(peer);
        if (a == reporter.rates.end() || b == reporter.rates.end() || b->second <= 0)
            return;
        std::printf("%-24s %8.0f MB/s, peer (Base64 plus a copy) %8.0f MB/s: ratio ours / peer %.2f\n", ours,
                    a->second / 1e6, b->second / 1e6, a->second / b->second);
    };
    ratio("BM_FramePicture", "BM_FramePicturePeer");
    ratio("BM_FramePictureGeneral", "BM_FramePicturePeer");
    ratio("BM_DecodePicture", "BM_DecodePicturePeer");
    ratio("BM_DecodePictureGeneral", "BM_DecodePicturePeer");
    ratio("BM_DecodePictureOtherLayout", "BM_DecodePicturePeer");
    ratio("BM_DecodePictureTurnedDown", "BM_DecodePicturePeer");
    // A picture not in the fast form, beside the fast form; the goal is at most 20 ms for each.
    const auto beside = [&](const char* ours, const char* fast) {
        const auto a = reporter.rates.find(ours), b = reporter.rates.find(fast);
        if (a == reporter.rates.end() || b == reporter.rates.end() || a->second <= 0 || b->second <= 0)
            return;
        const auto ms = [](double rate) { return 1e3 * double(PresentationPacket::maximumPictureBytes) / rate; };
        std::printf("%-28s %6.1f CPU ms, the fast form %6.1f: ratio %.1f (goal: at most 20 ms)\n", ours, ms(a->second),
                    ms(b->second), b->second / a->second);
    };
    beside("BM_FramePictureGeneral", "BM_FramePicture");
    beside("BM_DecodePictureGeneral", "BM_DecodePicture");
    beside("BM_DecodePictureOtherLayout", "BM_DecodePicture");
    beside("BM_DecodePictureTurnedDown", "BM_DecodePicture");
    return 0;
}
