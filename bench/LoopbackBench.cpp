// Throughput of the loopback layer that the HTTP output and the paired feed stand on: sends of
// picture-sized messages through LoopbackConnection, received on the other end with bounded
// receives, and the cost of one hop through a SerialQueue.

#include "Platform/Network/LoopbackConnection.h"
#include "Platform/Network/LoopbackListener.h"
#include "Platform/Threads/SerialQueue.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using namespace wick::platform;

namespace {

// A connected pair: `client` sends, `server` is the accepted end.
struct Pair {
    // One queue serves the listener and both connections, so the destructor can drain all their
    // pending work with a single sync.
    std::shared_ptr<SerialQueue> queue = SerialQueue::create("bench.loopback");
    std::shared_ptr<LoopbackListener> listener = LoopbackListener::create(queue);
    std::shared_ptr<LoopbackConnection> client;
    std::shared_ptr<LoopbackConnection> server;

    // Blocks until the accept callback has stored `server`, so every benchmark starts with both
    // ends connected and started.
    Pair()
    {
        std::mutex mutex;
        std::condition_variable changed;
        listener->start({{}, {}, [&](std::shared_ptr<LoopbackConnection> accepted) {
                             accepted->start({});
                             std::lock_guard lock(mutex);
                             server = std::move(accepted);
                             changed.notify_all();
                         }});
        client = LoopbackConnection::connect(queue, listener->port());
        client->start({});
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return server != nullptr; });
    }
    ~Pair()
    {
        listener->cancel();
        client->cancel();
        server->cancel();
        // An empty sync returns only once the queue has reached it, so work queued by the cancels
        // has run before the members are destroyed.
        queue->sync([] {});
    }
};

void BM_LoopbackSend(benchmark::State& state)
{
    const qsizetype size = state.range(0);
    Pair pair;
    const QByteArray message(size, 'p');
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        qsizetype received = 0;
        bool finished = false;
        std::function<void()> receiveMore;
        // Each call asks for 1 byte to 1 MiB and re-arms until `size` bytes have arrived or an
        // error ends it; a 2097152-byte message therefore takes at least two receives.
        receiveMore = [&] {
            pair.server->receive(1, 1 << 20, [&](QByteArray data, bool, const std::optional<NetworkError>& error) {
                received += data.size();
                if (received < size && !error) {
                    receiveMore();
                    return;
                }
                std::lock_guard lock(mutex);
                finished = true;
                done.notify_all();
            });
        };
        // The first receive is armed before the send, so each iteration times the whole delivery
        // of one message.
        receiveMore();
        pair.client->send(message);
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return finished; });
    }
    state.SetBytesProcessed(state.iterations() * size);
}
// Real time is used because the sending and receiving happen on the queue's thread, not the timed
// one.
BENCHMARK(BM_LoopbackSend)->Arg(64 * 1024)->Arg(2 * 1024 * 1024)->UseRealTime();

void BM_SerialQueueHop(benchmark::State& state)
{
    auto queue = SerialQueue::create("bench.hop");
    // Each iteration is one round trip to the queue's thread and back.
    for (auto _ : state)
        queue->sync([] {});
}
BENCHMARK(BM_SerialQueueHop)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
