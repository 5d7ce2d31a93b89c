// How fast the loopback output serves a browser: whole /frame exchanges (connect, request, the
// 1920 x 1080 PNG, close) and /state polls, each over a fresh loopback connection as the page
// makes them.
#include "WickCore/Output/LoopbackOutput.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace wick;

namespace {

// A slide-like picture: gradients, shapes and some grain, so the PNG is of a realistic size.
QByteArray slidePng()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, QColor(20, 40, 90));
    gradient.setColorAt(1, QColor(200, 120, 40));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(240, 240, 240));
    for (int i = 0; i < 12; ++i)
        painter.drawRoundedRect(100 + i * 140, 300 + (i % 3) * 180, 110, 140, 12, 12);
    painter.end();
    QRandomGenerator random(7);
    for (int y = 0; y < 1080; y += 2) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < 1920; x += 3)
            row[x] ^= random.generate() & 0x030303u;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return png;
}

struct Served {
    std::shared_ptr<LoopbackOutput> output;
    quint16 port = 0;
    QByteArray frameRequest;
    QByteArray stateRequest;
    qsizetype pngBytes = 0;
};

Served& served()
{
    static Served s = [] {
        Served result;
        const QByteArray png = slidePng();
        result.pngBytes = png.size();
        result.output = LoopbackOutput::create(CleanFrame{1, CleanFrame::Mode::slide, png, 1920, 1080});
        std::promise<quint16> ready;
        result.output->start([&ready](const LoopbackOutput::Readiness& readiness) {
            if (const quint16* port = std::get_if<quint16>(&readiness))
                ready.set_value(*port);
        });
        result.port = ready.get_future().get();
        const QString token = QUrlQuery(result.output->outputURL()->query()).queryItemValue(QStringLiteral("token"));
        const QByteArray head = " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(result.port) + "\r\n\r\n";
        result.frameRequest = "GET /frame?token=" + token.toUtf8() + "&sequence=1" + head;
        result.stateRequest = "GET /state?token=" + token.toUtf8() + head;
        return result;
    }();
    return s;
}

// One exchange; the number of bytes answered, or -1.
qint64 exchange(quint16 port, const QByteArray& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    qint64 total = -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        total = 0;
        static thread_local char buffer[1 << 20];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            total += n;
        if (n < 0)
            total = -1;
    }
    ::close(fd);
    return total;
}

void run(benchmark::State& state, const QByteArray& request, qint64 minimumBytes)
{
    Served& s = served();
    qint64 bytes = 0;
    for (auto _ : state) {
        const qint64 answered = exchange(s.port, request);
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
    state.counters["png_bytes"] = benchmark::Counter(double(served().pngBytes), benchmark::Counter::kAvgThreads);
}

void BM_StatePoll(benchmark::State& state)
{
    run(state, served().stateRequest, 1);
}

} // namespace

BENCHMARK(BM_FrameRequest1080p)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Several clients at once, never more than the output's connection limit.
BENCHMARK(BM_FrameRequest1080p)->UseRealTime()->Unit(benchmark::kMicrosecond)->Threads(4);
BENCHMARK(BM_StatePoll)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
