// CPU seconds per second of capturing a 1920x1080 Chromium window at 15 pictures a second through
// the window stream and the capture sink (read, check, crop, PNG), for a static slide and for a
// page that changes at every frame, beside `ffmpeg -f x11grab` grabbing the same region at the
// same rate and encoding PNG at zlib level 1, in the same run; prints the ratio per second and
// per picture encoded, and how many pictures each side encoded. Also the crop and
// PNG encoding of one slide-like 1920x1080 frame alone, beside Qt's PNG writer.
//
// It starts its own Xvfb server and a real Chromium (tests/support), so it needs neither a
// display nor the test session.
#include "Platform/Capture/WindowDirectory.h"
#include "Platform/Capture/WindowStream.h"
#include "WickCore/Google/GoogleCaptureSink.h"
#include "support/ChromiumWindow.h"
#include "support/PrivateDisplay.h"
#include "support/X11TestClient.h"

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
#include <unistd.h>

using namespace wick;

namespace {

// Measured after the start of either side, which is paid once (the first picture, fresh buffers,
// for the peer its own process) and reported on its own: the first second, and for us at least
// until the first picture was handed on.
constexpr int kWarmUpMilliseconds = 1000;
constexpr int kFirstPictureMilliseconds = 10000;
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

// CPU seconds of a running process, all its threads, from /proc; 0 when it is gone.
double processCpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces: utime and
    // stime are the 12th and 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The frame count of ffmpeg's last progress report in PATH.
int progressFrames(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray progress = file.readAll();
    const qsizetype at = progress.lastIndexOf("frame=");
    return at < 0 ? 0 : progress.mid(at + 6, progress.indexOf('\n', at) - at - 6).toInt();
}

void BM_WindowCaptureBesideX11Grab(benchmark::State& state)
{
    const bool changing = state.range(0) != 0;
    state.SetLabel(changing ? "changing page" : "static slide");
    QTemporaryDir folder;
    const QString url = writePage(folder, "page.html", changing ? kChanging : kStatic);
    test::ChromiumWindow chromium(display().name(), url, "Bench slide", {1920, 1080});
    // Asked for the screen's size, Chromium keeps its window a pixel short on either side, which
    // the stream would scale up to fit 1920 x 1080: set the size this benchmark is about.
    test::X11TestClient(display().name()).resize(chromium.window(), 1920, 1080);
    QThread::sleep(1);  // the first paint settles

    for (auto _ : state) {
        // Ours: the stream on its queue, each sample through the sink.
        std::atomic<int> pictures = 0;
        std::atomic<int> encodes = 0;
        GoogleCaptureSink sink(platform::Uuid::random(), {}, [&](GoogleCaptureResult result) {
            pictures += result.png.has_value();
            encodes += result.png && result.diagnostic;  // a repeat carries no diagnostic line
        });
        platform::X11WindowStreamFactory::Options options;
        options.displayName = display().name();
        platform::X11WindowStreamFactory factory(options);
        auto stream = factory.create(chromium.window(), {[&](const platform::CaptureSample& s) { sink.handle(s); }, [] {}});
        const double before = cpuSeconds(RUSAGE_SELF);
        QElapsedTimer started;
        started.start();
        stream->start([](bool) {});
        while ((pictures == 0 || started.elapsed() < kWarmUpMilliseconds) && started.elapsed() < kFirstPictureMilliseconds)
            QThread::msleep(10);
        const double warm = cpuSeconds(RUSAGE_SELF);
        const int picturesWarm = pictures;
        const int encodesWarm = encodes;
        QThread::sleep(kSeconds);
        const double ours = cpuSeconds(RUSAGE_SELF) - warm;
        const int ourPictures = pictures - picturesWarm;
        const int ourEncodes = encodes - encodesWarm;
        stream->stop();
        QThread::msleep(100);

        // The peer: the same region at the same rate, PNG at zlib level 1 (its quickest level that
        // compresses; our writer's run-length bands are about as quick), to nothing. Measured over
        // the same span after its first second.
        const QString progress = folder.filePath("progress.txt");
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostats", "-progress", progress,
                                "-stats_period", "0.1", "-f", "x11grab", "-framerate", "15", "-video_size",
                                "1920x1080", "-draw_mouse", "0", "-t", QString::number(kSeconds + 2), "-i",
                                display().name() + "+0,0", "-c:v", "png", "-compression_level", "1", "-f", "null",
                                "-"});
        ffmpeg.waitForStarted();
        QThread::msleep(kWarmUpMilliseconds);
        const double peerWarm = processCpuSeconds(ffmpeg.processId());
        const int peerFramesWarm = progressFrames(progress);
        QThread::sleep(kSeconds);
        const double peer = processCpuSeconds(ffmpeg.processId()) - peerWarm;
        const int peerFrames = progressFrames(progress) - peerFramesWarm;
        ffmpeg.waitForFinished(-1);

        state.counters["ours_cpu_s_per_s"] = ours / kSeconds;
        state.counters["ffmpeg_cpu_s_per_s"] = peer / kSeconds;
        state.counters["cpu_ratio_ours_to_ffmpeg"] = peer > 0 ? ours / peer : 0;
        state.counters["ours_start_cpu_s"] = warm - before;
        state.counters["ffmpeg_start_cpu_s"] = peerWarm;
        state.counters["frames_handed_on_per_s"] = double(ourPictures) / kSeconds;
        state.counters["encodes_per_s"] = double(ourEncodes) / kSeconds;
        state.counters["ffmpeg_frames_per_s"] = double(peerFrames) / kSeconds;
        // Per picture encoded: a loaded machine slows the page's own drawing, and a page that
        // draws fewer pictures costs us fewer encodes, while the peer encodes at its rate anyway.
        const double oursPerPicture = ourEncodes > 0 ? ours * 1e3 / ourEncodes : 0;
        const double peerPerPicture = peerFrames > 0 ? peer * 1e3 / peerFrames : 0;
        state.counters["ours_cpu_ms_per_encode"] = oursPerPicture;
        state.counters["ffmpeg_cpu_ms_per_frame"] = peerPerPicture;
        state.counters["cpu_per_picture_ratio"] = peerPerPicture > 0 ? oursPerPicture / peerPerPicture : 0;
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
