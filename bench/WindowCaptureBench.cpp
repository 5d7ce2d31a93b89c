// CPU seconds per second of capturing a 1920x1080 Chromium window at 15 pictures a second through
// the window stream and the capture sink (read, check, crop, PNG), for a static slide and for a
// page that changes at every frame, beside `ffmpeg -f x11grab` grabbing the same region at the
// same rate and encoding PNG at zlib level 1, in the same run; prints the ratio. Also the crop and
// PNG encoding of one slide-like 1920x1080 frame alone, beside Qt's PNG writer.
//
// It starts its own Xvfb server and a real Chromium (tests/support), so it needs neither a
// display nor the test session.
#include "Platform/Capture/WindowDirectory.h"
#include "Platform/Capture/WindowStream.h"
#include "WickCore/Google/GoogleCaptureSink.h"
#include "support/ChromiumWindow.h"
#include "support/PrivateDisplay.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <sys/resource.h>

using namespace wick;

namespace {

constexpr int kSeconds = 5;

using wick::bench::cpuSeconds;

test::PrivateDisplay& display()
{
    static test::PrivateDisplay server(test::PrivateDisplay::Options{});
    return server;
}

QString writePage(QTemporaryDir& folder, const QString& name, const QString& html)
{
    QFile file(folder.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(html.toUtf8());
    return QUrl::fromLocalFile(file.fileName()).toString();
}

const char* kStatic = R"html(<!doctype html><title>Bench slide</title><style>html,body{margin:0;height:100%;
background:#1d3557;color:#f1faee;font:64px sans-serif}</style><body><h1 style="padding:80px">Quarterly review</h1>
<p style="padding:0 80px;font-size:40px">Revenue grew in every region; costs held flat.</p>)html";

const char* kChanging = R"html(<!doctype html><title>Bench slide</title><style>html,body{margin:0;height:100%;
color:#f1faee;font:64px sans-serif}</style><body><h1 style="padding:80px" id=t>Quarterly review</h1><script>
let n = 0;
function step() { n++; document.body.style.background = `hsl(${n % 360},60%,30%)`; t.textContent = 'Frame ' + n;
  requestAnimationFrame(step); }
requestAnimationFrame(step);
</script>)html";

void BM_WindowCaptureBesideX11Grab(benchmark::State& state)
{
    const bool changing = state.range(0) != 0;
    state.SetLabel(changing ? "changing page" : "static slide");
    QTemporaryDir folder;
    const QString url = writePage(folder, "page.html", changing ? kChanging : kStatic);
    test::ChromiumWindow chromium(display().name(), url, "Bench slide", {1920, 1080});
    QThread::sleep(1);  // the first paint settles

    for (auto _ : state) {
        // Ours: the stream on its queue, each sample through the sink.
        std::atomic<int> pictures = 0;
        GoogleCaptureSink sink(platform::Uuid::random(), {}, [&](GoogleCaptureResult result) {
            if (result.png)
                ++pictures;
        });
        platform::X11WindowStreamFactory::Options options;
        options.displayName = display().name();
        platform::X11WindowStreamFactory factory(options);
        auto stream = factory.create(chromium.window(), {[&](const platform::CaptureSample& s) { sink.handle(s); }, [] {}});
        const double before = cpuSeconds(RUSAGE_SELF);
        stream->start([](bool) {});
        QThread::sleep(kSeconds);
        stream->stop();
        const double ours = cpuSeconds(RUSAGE_SELF) - before;
        QThread::msleep(100);
        const int encodes = sink.encodedFrames();

        // The peer: the same region at the same rate, PNG at zlib level 1 (its quickest level that
        // compresses; our writer's run-length bands are about as quick), to nothing.
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "x11grab", "-framerate", "15",
                                     "-video_size", "1920x1080", "-draw_mouse", "0", "-t", QString::number(kSeconds),
                                     "-i", display().name() + "+0,0", "-c:v", "png", "-compression_level",
                                     "1", "-f", "null", "-"});
        const double peer = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;

        state.counters["ours_cpu_s_per_s"] = ours / kSeconds;
        state.counters["ffmpeg_cpu_s_per_s"] = peer / kSeconds;
        state.counters["cpu_ratio_ours_to_ffmpeg"] = peer > 0 ? ours / peer : 0;
        state.counters["frames_handed_on_per_s"] = double(pictures) / kSeconds;
        state.counters["encodes_per_s"] = double(encodes) / kSeconds;
    }
}
BENCHMARK(BM_WindowCaptureBesideX11Grab)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A slide-like frame: flat colours, a few shapes and text.
QImage slideFrame()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(0x1d, 0x35, 0x57));
    QPainter painter(&image);
    painter.setPen(QColor(0xf1, 0xfa, 0xee));
    QFont font = painter.font();
    font.setPixelSize(72);
    painter.setFont(font);
    painter.drawText(QRect(120, 100, 1680, 200), Qt::AlignLeft, "Quarterly review");
    font.setPixelSize(40);
    painter.setFont(font);
    for (int line = 0; line < 6; ++line)
        painter.drawText(QRect(120, 360 + line * 80, 1680, 80), Qt::AlignLeft,
                         QStringLiteral("Point %1: revenue grew in every region; costs held flat.").arg(line + 1));
    painter.fillRect(QRect(1400, 700, 300, 250), QColor(0xe6, 0x39, 0x46));
    return image;
}

// The crop and PNG of one frame through the encoder, beside Qt's PNG writer as the encoder used it
// before (quality 80, zlib level 1) on the same cropped picture, in the same run: wall and CPU
// milliseconds per frame (the shared writer deflates on a few threads), bytes, and the ratios.
void BM_CropAndEncodeSlideFrameBesideQtWriter(benchmark::State& state)
{
    const QImage frame = slideFrame();
    const GoogleCaptureFrameEncoder encoder{};
    const GoogleCaptureCrop crop{0.05, 0.05, 0, 0};
    const QImage cropped = frame.copy(GoogleCaptureFrameEncoder::cropRectangle(frame.size(), crop));
    qsizetype bytes = 0;
    qsizetype qtBytes = 0;
    double wall = 0, cpu = 0, qtWall = 0, qtCpu = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        double cpuBefore = cpuSeconds(RUSAGE_SELF);
        timer.start();
        const auto png = encoder.encode(frame, crop);
        wall += timer.nsecsElapsed() / 1e6;
        cpu += (cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1e3;
        bytes = png ? png->size() : 0;

        cpuBefore = cpuSeconds(RUSAGE_SELF);
        timer.start();
        QByteArray qt;
        QBuffer buffer(&qt);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setQuality(80);
        writer.write(cropped);
        qtWall += timer.nsecsElapsed() / 1e6;
        qtCpu += (cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1e3;
        qtBytes = qt.size();
    }
    const double n = double(state.iterations());
    state.counters["ours_wall_ms"] = wall / n;
    state.counters["ours_cpu_ms"] = cpu / n;
    state.counters["qt_wall_ms"] = qtWall / n;
    state.counters["qt_cpu_ms"] = qtCpu / n;
    state.counters["wall_ratio_ours_to_qt"] = qtWall > 0 ? wall / qtWall : 0;
    state.counters["cpu_ratio_ours_to_qt"] = qtCpu > 0 ? cpu / qtCpu : 0;
    state.counters["ours_png_bytes"] = double(bytes);
    state.counters["qt_png_bytes"] = double(qtBytes);
}
BENCHMARK(BM_CropAndEncodeSlideFrameBesideQtWriter)->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return wick::bench::runInApplication<QApplication>(argc, argv);
}
