// How fast the loopback output serves a browser: whole /frame exchanges (connect, request, the
// 1920 x 1080 PNG, close) and /state polls, each over a fresh loopback connection as the page
// makes them.
#include "WickCore/Output/LoopbackOutput.h"

#include "BenchSupport.h"

#include <QUrlQuery>
#include <benchmark/benchmark.h>
#include <future>

using namespace wick;

namespace {

// One output, its port and both requests, shared by every benchmark and every thread, so that each
// timed iteration is only the socket exchange.
struct Served {
    std::shared_ptr<LoopbackOutput> output;
    quint16 port = 0;
    QByteArray frameRequest;
    QByteArray stateRequest;
    qsizetype pngBytes = 0;
};

Served& served()
{
    // A function-local static is built once, even when four threads call served() together, so the
    // output is created and started only once.
    static Served s = [] {
        Served result;
        const QByteArray png = bench::qtPng(bench::gradientSlide(QColor(20, 40, 90), true));
        result.pngBytes = png.size();
        result.output = LoopbackOutput::create(CleanFrame{1, CleanFrame::Mode::slide, png, 1920, 1080});
        std::promise<quint16> ready;
        result.output->start([&ready](const LoopbackOutput::Readiness& readiness) {
            if (const quint16* port = std::get_if<quint16>(&readiness))
                ready.set_value(*port);
        });
        // Blocks until start reports a port; readiness of any other kind does not fulfil the
        // promise.
        result.port = ready.get_future().get();
        const QString token = QUrlQuery(result.output->outputURL()->query()).queryItemValue(QStringLiteral("token"));
        // The head ends with an empty line, so the request carries no body.
        const QByteArray head = " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(result.port) + "\r\n\r\n";
        // sequence=1 matches the sequence of the CleanFrame the output was created with.
        result.frameRequest = "GET /frame?token=" + token.toUtf8() + "&sequence=1" + head;
        result.stateRequest = "GET /state?token=" + token.toUtf8() + head;
        return result;
    }();
    return s;
}

void run(benchmark::State& state, const QByteArray& request, qint64 minimumBytes)
{
    Served& s = served();
    qint64 bytes = 0;
    for (auto _ : state) {
        const qint64 answered = bench::httpExchange(s.port, request);
        // A frame answer must be at least the PNG's size, and a state answer at least one byte; a
        // shorter one ends the run with an error.
        if (answered < minimumBytes) {
            state.SkipWithError("short answer");
            return;
        }
        bytes += answered;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

void BM_FrameRequest1080p(benchmark::State& state)
{
    run(state, served().frameRequest, served().pngBytes);
    // kAvgThreads divides the counter, which is summed over threads, by the thread count, so the
    // four-thread run reports one PNG's size.
    state.counters["png_bytes"] = benchmark::Counter(double(served().pngBytes), benchmark::Counter::kAvgThreads);
}

void BM_StatePoll(benchmark::State& state)
{
    run(state, served().stateRequest, 1);
}

} // namespace

// Wall time, because the exchange mostly waits on the socket rather than using the calling
// thread's CPU.
BENCHMARK(BM_FrameRequest1080p)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Several clients at once, never more than the output's connection limit.
BENCHMARK(BM_FrameRequest1080p)->UseRealTime()->Unit(benchmark::kMicrosecond)->Threads(4);
BENCHMARK(BM_StatePoll)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
