// Window capture beside the X server's own grab, in the same run on the same window:
// - live capture CPU (CPU seconds per second) of a Chromium window at 15 pictures a second through
//   the window stream and the capture sink (read, check, crop, PNG), for a static slide and for a
//   page that changes at every frame (flat, and at 3000x1500 also over a gradient), at 1280x720,
//   1920x1080 and 3000x1500, beside
//   `ffmpeg -f x11grab -framerate 15` of the same region to `-f null`, plain and with PNG at zlib
//   level 1 (for a window larger than the stream's bounds, also scaled to the size of our pictures
//   first); prints the ratios, and pictures per second on each side;
// - the latency from a colour change of a Chromium page (a key press) to the frame the sink hands
//   on, beside the screen's own paint of it (the server's pixel, polled), median and 90th
//   percentile, and of what the capture adds to the paint change by change;
// - the first picture of a window of 1280x720, 3000x1500 and 8192x1000: from the stream's start
//   to the first PNG handed on, beside ffmpeg's first grabbed PNG of the same region;
// - the crop and PNG encoding of one slide-like 1920x1080 frame alone, beside Qt's PNG writer.
// - the scaling of one picture larger than the bounds alone, beside Qt's smooth scaling of it.
//
// It starts its own Xvfb server (a screen large enough for every window here) and a real
// Chromium (tests/support), so it needs neither a display nor the test session.
#include "Platform/Capture/WindowDirectory.h"
#include "Platform/Capture/WindowPictureScaler.h"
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

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include <xcb/xcb.h>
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

// Xvfb takes the last size given for a screen: room for the widest window here.
test::PrivateDisplay& display()
{
    static test::PrivateDisplay server({.serverArguments = {"-screen", "0", "8192x1600x24"}});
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

// The same, over a diagonal gradient: no two rows of a picture alike, as in a photograph or a
// movie, where a flat background's repeated rows cost nothing to scale and encode.
const char* kChangingGradient = R"html(<!doctype html><title>Bench slide</title><style>html,body{margin:0;height:100%;
color:#f1faee;font:64px sans-serif}</style><body><h1 style="padding:80px" id=t>Quarterly review</h1><script>
let n = 0;
function step() { n++; document.body.style.background =
    `linear-gradient(${n % 360}deg, hsl(${n % 360},60%,20%), hsl(${(n + 120) % 360},60%,45%))`;
  t.textContent = 'Frame ' + n; requestAnimationFrame(step); }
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

// The window stream of WINDOW through one capture sink; SAMPLE (optional) sees each sample on
// the stream's queue before the sink does, HANDED each result the sink hands on.
class OurCapture {
public:
    OurCapture(uint32_t window, std::function<void(const platform::CaptureSample&)> sample,
               std::function<void(const GoogleCaptureResult&)> handed)
        : m_sink(platform::Uuid::random(), {}, [this](GoogleCaptureResult result) {
              m_pictures += result.png.has_value();
              m_encodes += result.png && result.diagnostic;  // a repeat carries no diagnostic line
              if (m_handed)
                  m_handed(result);
          }),
          m_sample(std::move(sample)), m_handed(std::move(handed))
    {
        platform::X11WindowStreamFactory::Options options;
        options.displayName = display().name();
        m_stream = platform::X11WindowStreamFactory(options).create(
            window, {[this](const platform::CaptureSample& s) {
                         if (m_sample)
                             m_sample(s);
                         m_sink.handle(s);
                     },
                     [] {}});
    }
    ~OurCapture()
    {
        m_stream->stop();
        QThread::msleep(200);  // the queue lets go of the window
    }
    void start() { m_stream->start([](bool) {}); }
    int pictures() const { return m_pictures; }
    int encodes() const { return m_encodes; }

private:
    GoogleCaptureSink m_sink;
    std::function<void(const platform::CaptureSample&)> m_sample;
    std::function<void(const GoogleCaptureResult&)> m_handed;
    std::shared_ptr<platform::WindowStream> m_stream;
    std::atomic<int> m_pictures = 0;
    std::atomic<int> m_encodes = 0;
};

// ffmpeg grabbing REGION of the display at 15 pictures a second for SECONDS after its first
// second; with PNG at zlib level 1 (its quickest level that compresses) or without encoding, and
// with FITTED (not null) each picture first scaled to that size by its area filter, as ours are.
struct PeerFigures {
    double cpuPerSecond = 0;
    double serverCpuPerSecond = 0;  // the X server's meanwhile: it copies every grabbed picture
    double framesPerSecond = 0;
};
PeerFigures peerGrab(QTemporaryDir& folder, QRect region, bool png, QSize fitted = {})
{
    const QString progress =
        folder.filePath(!png ? "progress-plain.txt" : fitted.isValid() ? "progress-fitted.txt" : "progress-png.txt");
    QStringList arguments{"-hide_banner", "-loglevel", "error", "-nostats", "-progress", progress, "-stats_period",
                          "0.1", "-f", "x11grab", "-framerate", "15", "-video_size",
                          QStringLiteral("%1x%2").arg(region.width()).arg(region.height()), "-draw_mouse", "0",
                          "-t", QString::number(kSeconds + 2), "-i",
                          display().name() + QStringLiteral("+%1,%2").arg(region.x()).arg(region.y())};
    if (fitted.isValid())
        arguments << "-vf" << QStringLiteral("scale=%1:%2:flags=area").arg(fitted.width()).arg(fitted.height());
    if (png)
        arguments << "-c:v" << "png" << "-compression_level" << "1";
    arguments << "-f" << "null" << "-";
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start("ffmpeg", arguments);
    ffmpeg.waitForStarted();
    QThread::msleep(kWarmUpMilliseconds);
    const double warm = processCpuSeconds(ffmpeg.processId());
    const double serverWarm = processCpuSeconds(display().serverProcess());
    const int framesWarm = progressFrames(progress);
    QThread::sleep(kSeconds);
    PeerFigures figures;
    figures.cpuPerSecond = (processCpuSeconds(ffmpeg.processId()) - warm) / kSeconds;
    figures.serverCpuPerSecond = (processCpuSeconds(display().serverProcess()) - serverWarm) / kSeconds;
    figures.framesPerSecond = double(progressFrames(progress) - framesWarm) / kSeconds;
    ffmpeg.waitForFinished(-1);
    return figures;
}

// A Chromium window of exactly SIZE at the screen's top left showing HTML.
std::unique_ptr<test::ChromiumWindow> chromiumShowing(QTemporaryDir& folder, const char* html, QSize size)
{
    const QString url = writePage(folder, "page.html", html);
    auto chromium = std::make_unique<test::ChromiumWindow>(display().name(), url, "Bench slide", size);
    // Asked for a size, Chromium may keep its window a pixel short on either side: set the size
    // this benchmark is about.
    test::X11TestClient client(display().name());
    client.resize(chromium->window(), size.width(), size.height());
    client.sync();
    QThread::sleep(1);  // the first paint settles
    return chromium;
}

// A case whose window cannot be captured is reported as failed, and the cases after it still
// run: at a high load the X server may not answer a stream's set-up within its limit (create()
// throws), or Chromium may not show its window in time. The case's browser and window are gone
// by then (their owners' destructors have run), and the private server ends with the program.
void failed(benchmark::State& state, const std::exception& error)
{
    state.SkipWithError(error.what());
}

void BM_WindowCaptureBesideX11Grab(benchmark::State& state)
try {
    const int page = int(state.range(0));  // 0 static, 1 changing, 2 changing over a gradient
    const bool changing = page != 0;
    const QSize size(int(state.range(1)), int(state.range(2)));
    const char* what = page == 2 ? "changing gradient page" : changing ? "changing page" : "static slide";
    state.SetLabel(QStringLiteral("%1 %2x%3").arg(what).arg(size.width()).arg(size.height()).toStdString());
    QTemporaryDir folder;
    auto chromium = chromiumShowing(folder, page == 2 ? kChangingGradient : changing ? kChanging : kStatic, size);

    for (auto _ : state) {
        // Ours: the stream on its queue, each sample through the sink.
        OurCapture ours(chromium->window(), {}, {});
        const double before = cpuSeconds(RUSAGE_SELF);
        QElapsedTimer started;
        started.start();
        ours.start();
        while ((ours.pictures() == 0 || started.elapsed() < kWarmUpMilliseconds) &&
               started.elapsed() < kFirstPictureMilliseconds)
            QThread::msleep(10);
        const double warm = cpuSeconds(RUSAGE_SELF);
        const double serverWarm = processCpuSeconds(display().serverProcess());
        const int picturesWarm = ours.pictures();
        const int encodesWarm = ours.encodes();
        QThread::sleep(kSeconds);
        const double cpu = (cpuSeconds(RUSAGE_SELF) - warm) / kSeconds;
        const double serverCpu = (processCpuSeconds(display().serverProcess()) - serverWarm) / kSeconds;
        const int pictures = ours.pictures() - picturesWarm;
        const int encodes = ours.encodes() - encodesWarm;

        // The peers: the same region at the same rate, to nothing, measured over the same span
        // after their first second.
        const QRect region(QPoint(0, 0), size);
        const PeerFigures plain = peerGrab(folder, region, false);
        const PeerFigures png = peerGrab(folder, region, true);
        // Ours hands on pictures fitted to the stream's bounds: for a larger window, the peer that
        // writes pictures of that same size scales each one to it first.
        const QSize fitted =
            size.width() > 1920 || size.height() > 1080 ? size.scaled(QSize(1920, 1080), Qt::KeepAspectRatio) : size;
        const PeerFigures pngFitted = fitted == size ? png : peerGrab(folder, region, true, fitted);

        state.counters["ours_cpu_s_per_s"] = cpu;
        state.counters["grab_cpu_s_per_s"] = plain.cpuPerSecond;
        state.counters["grab_png_cpu_s_per_s"] = png.cpuPerSecond;
        state.counters["ratio_to_grab"] = plain.cpuPerSecond > 0 ? cpu / plain.cpuPerSecond : 0;
        state.counters["ratio_to_grab_png"] = png.cpuPerSecond > 0 ? cpu / png.cpuPerSecond : 0;
        // With the X server's CPU over the same span on either side (it copies each picture read;
        // it also serves the page's own drawing, alike for both).
        const double oursWithServer = cpu + serverCpu;
        state.counters["ours_with_server_cpu_s_per_s"] = oursWithServer;
        state.counters["grab_with_server_cpu_s_per_s"] = plain.cpuPerSecond + plain.serverCpuPerSecond;
        state.counters["grab_png_with_server_cpu_s_per_s"] = png.cpuPerSecond + png.serverCpuPerSecond;
        state.counters["ratio_to_grab_with_server"] =
            oursWithServer / std::max(1e-9, plain.cpuPerSecond + plain.serverCpuPerSecond);
        state.counters["ratio_to_grab_png_with_server"] =
            oursWithServer / std::max(1e-9, png.cpuPerSecond + png.serverCpuPerSecond);
        state.counters["ours_start_cpu_s"] = warm - before;
        state.counters["frames_handed_on_per_s"] = double(pictures) / kSeconds;
        state.counters["encodes_per_s"] = double(encodes) / kSeconds;
        state.counters["grab_png_frames_per_s"] = png.framesPerSecond;
        // Per picture encoded: a loaded machine slows the page's own drawing, and a page that
        // draws fewer pictures costs us fewer encodes, while the peer encodes at its rate anyway.
        const double oursPerPicture = encodes > 0 ? cpu * kSeconds * 1e3 / encodes : 0;
        const double peerPerPicture = png.framesPerSecond > 0 ? png.cpuPerSecond * 1e3 / png.framesPerSecond : 0;
        state.counters["ours_cpu_ms_per_encode"] = oursPerPicture;
        state.counters["grab_png_cpu_ms_per_frame"] = peerPerPicture;
        state.counters["cpu_per_picture_ratio"] = peerPerPicture > 0 ? oursPerPicture / peerPerPicture : 0;
        // The same, against the peer whose pictures are the size of ours.
        const double fittedPerPicture =
            pngFitted.framesPerSecond > 0 ? pngFitted.cpuPerSecond * 1e3 / pngFitted.framesPerSecond : 0;
        state.counters["grab_png_same_size_cpu_ms_per_frame"] = fittedPerPicture;
        state.counters["cpu_per_picture_ratio_same_size"] = fittedPerPicture > 0 ? oursPerPicture / fittedPerPicture : 0;
        // The counters are printed in the order of their names: the rate, the peer's rate and the
        // machine's load go beside the case's name, where the ratios are read.
        state.SetLabel(QStringLiteral("%1 %2x%3 | ours %4 pictures/s, grab PNG %5/s, load %6")
                           .arg(what)
                           .arg(size.width())
                           .arg(size.height())
                           .arg(double(pictures) / kSeconds, 0, 'f', 1)
                           .arg(png.framesPerSecond, 0, 'f', 1)
                           .arg(bench::loadAverage(), 0, 'f', 1)
                           .toStdString());
    }
} catch (const std::exception& error) {
    failed(state, error);
}
BENCHMARK(BM_WindowCaptureBesideX11Grab)
    ->ArgNames({"changing", "width", "height"})
    ->Args({0, 1920, 1080})
    ->Args({1, 1280, 720})
    ->Args({1, 1920, 1080})
    ->Args({0, 3000, 1500})
    ->Args({1, 3000, 1500})
    ->Args({2, 3000, 1500})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A page that turns from black to white and back at every key press.
const char* kKeyed = R"html(<!doctype html><title>Bench slide</title><style>html,body{margin:0;height:100%;
background:rgb(0,0,0)}</style><body><script>
let on = false;
document.addEventListener('keydown', () => {
  on = !on; document.body.style.background = on ? 'rgb(255,255,255)' : 'rgb(0,0,0)'; });
</script>)html";

QProcessEnvironment onDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display().name());
    return environment;
}

// xdotool on the benchmark's display.
void xdotool(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(onDisplay());
    process.start("xdotool", arguments);
    process.waitForFinished(5000);
}

// One xdotool that runs each command as it is written to it: a key press then costs a line on a
// pipe, not the start of a process (tens of milliseconds, more on a busy machine), which would
// otherwise count as part of the page's latency and ours.
class KeyPresser {
public:
    KeyPresser()
    {
        m_process.setProcessEnvironment(onDisplay());
        m_process.start("xdotool", {"-"});
        m_process.waitForStarted();
    }
    ~KeyPresser()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(5000);
    }
    void press(const char* key)
    {
        m_process.write(QByteArray("key ") + key + "\n");
        m_process.waitForBytesWritten(1000);
    }

private:
    QProcess m_process;
};

double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size() - 1) + 0.5))];
}

// The centre pixel of WINDOW as the server holds it, polled every millisecond on a thread of its
// own connection: when the screen's own paint of a change is there.
class PaintWatch {
public:
    explicit PaintWatch(uint32_t window, QSize size) : m_window(window), m_centre(size.width() / 2, size.height() / 2)
    {
        m_connection = xcb_connect(display().name().toLocal8Bit().constData(), nullptr);
        m_thread = std::thread([this] { run(); });
    }
    ~PaintWatch()
    {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_connection);
    }
    // Milliseconds since the clock's start at which the pixel was first seen bright (or dark)
    // since the last reset(); negative when not yet.
    double seen(bool bright) const { return bright ? m_bright.load() : m_dark.load(); }
    void reset()
    {
        m_bright = -1;
        m_dark = -1;
    }
    QElapsedTimer clock;

private:
    void run()
    {
        while (!m_stop) {
            std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
                xcb_get_image_reply(m_connection,
                                    xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window,
                                                  int16_t(m_centre.x()), int16_t(m_centre.y()), 1, 1, ~0u),
                                    nullptr),
                &std::free);
            if (reply && xcb_get_image_data_length(reply.get()) >= 4) {
                const uint8_t green = xcb_get_image_data(reply.get())[1];
                const double now = clock.nsecsElapsed() / 1e6;
                std::atomic<double>& slot = green > 128 ? m_bright : m_dark;
                if (slot.load() < 0)
                    slot = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    xcb_connection_t* m_connection = nullptr;
    uint32_t m_window;
    QPoint m_centre;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<double> m_bright = -1;
    std::atomic<double> m_dark = -1;
};

// From a key press that turns the page to the other colour: when the server has the new pixel (the
// screen's own paint) and when the sink hands on a fresh picture showing it, 20 changes 1 to 1.5 s
// apart with the capture running throughout.
void BM_ColourChangeToFrameHandedOnBesideThePaint(benchmark::State& state)
try {
    const QSize size(1920, 1080);
    QTemporaryDir folder;
    auto chromium = chromiumShowing(folder, kKeyed, size);
    xdotool({"windowfocus", QString::number(chromium->window())});
    KeyPresser keys;
    // Changes at uneven spacing, so that they keep no fixed phase to the stream's own timers (a
    // change every whole second meets the same moment of any timer whose period divides it).
    std::mt19937 spacing(39);
    std::uniform_int_distribution<int> gap(1000, 1500);
    for (auto _ : state) {
        PaintWatch paint(chromium->window(), size);
        paint.clock.start();
        // Ours: the colour of the picture of each sample, remembered on the stream's queue, and
        // the time the sink hands on a fresh encode of it.
        std::atomic<int> sampleColour = -1;
        std::atomic<double> oursBright = -1;
        std::atomic<double> oursDark = -1;
        OurCapture ours(
            chromium->window(),
            [&](const platform::CaptureSample& s) {
                if (s.status == platform::CaptureSample::Status::complete && !s.image.isNull())
                    sampleColour = qGreen(s.image.pixel(s.image.width() / 2, s.image.height() / 2)) > 128;
            },
            [&](const GoogleCaptureResult& result) {
                if (!result.png || !result.diagnostic)
                    return;
                const double now = paint.clock.nsecsElapsed() / 1e6;
                std::atomic<double>& slot = sampleColour.load() == 1 ? oursBright : oursDark;
                if (slot.load() < 0)
                    slot = now;
            });
        ours.start();
        QThread::sleep(1);
        QList<double> oursLatency;
        QList<double> paintLatency;
        bool bright = false;
        for (int change = 0; change < 20; ++change) {
            bright = !bright;
            paint.reset();
            oursBright = -1;
            oursDark = -1;
            const double pressed = paint.clock.nsecsElapsed() / 1e6;
            keys.press("space");
            QElapsedTimer waited;
            waited.start();
            std::atomic<double>& oursSeen = bright ? oursBright : oursDark;
            while ((oursSeen.load() < 0 || paint.seen(bright) < 0) && waited.elapsed() < 3000)
                QThread::msleep(1);
            if (oursSeen.load() >= 0 && paint.seen(bright) >= 0) {
                oursLatency.append(oursSeen.load() - pressed);
                paintLatency.append(paint.seen(bright) - pressed);
            }
            QThread::msleep(gap(spacing) - std::min<qint64>(waited.elapsed(), 900));
        }
        state.counters["changes_seen"] = double(oursLatency.size());
        state.counters["ours_median_ms"] = percentile(oursLatency, 0.5);
        state.counters["ours_p90_ms"] = percentile(oursLatency, 0.9);
        state.counters["paint_median_ms"] = percentile(paintLatency, 0.5);
        state.counters["paint_p90_ms"] = percentile(paintLatency, 0.9);
        // What the capture adds to the page's own paint, change by change: at a high load the
        // browser alone may take longer than the whole goal.
        QList<double> added;
        for (qsizetype i = 0; i < oursLatency.size(); ++i)
            added.append(oursLatency[i] - paintLatency[i]);
        state.counters["ours_minus_paint_median_ms"] = percentile(added, 0.5);
        state.counters["ours_minus_paint_p90_ms"] = percentile(added, 0.9);
        state.counters["median_ratio"] =
            percentile(paintLatency, 0.5) > 0 ? percentile(oursLatency, 0.5) / percentile(paintLatency, 0.5) : 0;
    }
} catch (const std::exception& error) {
    failed(state, error);
}
BENCHMARK(BM_ColourChangeToFrameHandedOnBesideThePaint)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// From the stream's start to the first PNG the sink hands on, for a window of our own of the given
// size (four coloured quarters) at the screen's top left, beside ffmpeg grabbing the first picture
// of the same region to a PNG file; the median of three of each.
void BM_FirstPictureBesideX11Grab(benchmark::State& state)
try {
    const QSize size(int(state.range(0)), int(state.range(1)));
    const bool browser = state.range(2) != 0;
    state.SetLabel(QStringLiteral("%1 %2x%3").arg(browser ? "Chromium" : "plain window").arg(size.width())
                       .arg(size.height()).toStdString());
    QTemporaryDir folder;
    test::X11TestClient client(display().name());
    std::unique_ptr<test::ChromiumWindow> chromium;
    uint32_t window = 0;
    if (browser) {
        chromium = chromiumShowing(folder, kStatic, size);
        window = chromium->window();
    } else {
        window = client.create({.title = "Bench window", .geometry = QRect(QPoint(0, 0), size),
                                .background = qRgb(30, 60, 200)});
        client.fill(window, QRect(0, 0, size.width() / 2, size.height() / 2), qRgb(200, 30, 40));
        client.fill(window, QRect(size.width() / 2, size.height() / 2, size.width() / 2, size.height() / 2),
                    qRgb(20, 180, 60));
        client.sync();
    }
    for (auto _ : state) {
        QList<double> oursTimes;
        QList<double> peerTimes;
        for (int attempt = 0; attempt < 3; ++attempt) {
            QElapsedTimer clock;
            std::atomic<double> first = -1;
            // Only a picture of the whole window counts: parts of a window beyond the screen have
            // no pixels until its client paints them again.
            std::atomic<bool> whole = false;
            {
                OurCapture ours(
                    window,
                    [&](const platform::CaptureSample& s) {
                        if (s.status != platform::CaptureSample::Status::complete || s.image.isNull())
                            return;
                        auto at = [&](double x, double y) {
                            return s.image.pixel(int(s.image.width() * x), int(s.image.height() * y)) | 0xff000000u;
                        };
                        const QRgb page = qRgb(0x1d, 0x35, 0x57);
                        whole = browser ? at(0.9, 0.9) == page && at(0.1, 0.9) == page
                                        : at(0.25, 0.25) == qRgb(200, 30, 40) && at(0.75, 0.75) == qRgb(20, 180, 60);
                    },
                    [&](const GoogleCaptureResult& result) {
                        if (result.png && result.diagnostic && whole && first.load() < 0)
                            first = clock.nsecsElapsed() / 1e6;
                    });
                clock.start();
                ours.start();
                while (first.load() < 0 && clock.elapsed() < 30000)
                    QThread::msleep(1);
            }
            oursTimes.append(first.load());

            clock.start();
            QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                                         QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), "-draw_mouse",
                                         "0", "-i", display().name() + "+0,0", "-frames:v", "1", "-c:v", "png",
                                         "-compression_level", "1", folder.filePath("first.png")});
            peerTimes.append(clock.nsecsElapsed() / 1e6);
        }
        state.counters["ours_first_picture_ms"] = percentile(oursTimes, 0.5);
        state.counters["grab_first_picture_ms"] = percentile(peerTimes, 0.5);
        state.counters["ratio_to_grab"] =
            percentile(peerTimes, 0.5) > 0 ? percentile(oursTimes, 0.5) / percentile(peerTimes, 0.5) : 0;
    }
    if (!browser)
        client.destroy(window);
} catch (const std::exception& error) {
    failed(state, error);
}
BENCHMARK(BM_FirstPictureBesideX11Grab)
    ->ArgNames({"width", "height", "chromium"})
    ->Args({1280, 720, 0})
    ->Args({3000, 1500, 0})
    ->Args({8192, 1000, 0})
    ->Args({1280, 720, 1})
    ->Args({3000, 1500, 1})
    ->Args({8192, 1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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

// What fitting a window larger than 1920 x 1080 costs on its own: Qt's smooth (area-averaging)
// downscale of one slide-like frame, wall and CPU milliseconds, beside the PNG encoding of the
// fitted picture, so the live capture's figure for large windows can be read apart.
void BM_FitAndEncodeLargeFrame(benchmark::State& state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    state.SetLabel(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    const QImage frame = slideFrame().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QSize fitted = size.scaled(QSize(1920, 1080), Qt::KeepAspectRatio);
    double scaleCpu = 0, scaleWall = 0, encodeCpu = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        double before = cpuSeconds(RUSAGE_SELF);
        timer.start();
        const QImage small = frame.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaleWall += timer.nsecsElapsed() / 1e6;
        scaleCpu += (cpuSeconds(RUSAGE_SELF) - before) * 1e3;
        before = cpuSeconds(RUSAGE_SELF);
        benchmark::DoNotOptimize(GoogleCaptureFrameEncoder::png(small));
        encodeCpu += (cpuSeconds(RUSAGE_SELF) - before) * 1e3;
    }
    const double n = double(state.iterations());
    state.counters["scale_cpu_ms"] = scaleCpu / n;
    state.counters["scale_wall_ms"] = scaleWall / n;
    state.counters["encode_cpu_ms"] = encodeCpu / n;
}
BENCHMARK(BM_FitAndEncodeLargeFrame)->ArgNames({"width", "height"})->Args({3000, 1500})->Args({8192, 1000})
    ->Iterations(20)->Unit(benchmark::kMillisecond);

// The stream's scaler of a picture larger than the bounds beside Qt's smooth scaling of the same
// picture to the same size, in the same run: CPU and wall milliseconds per picture and their
// ratios, for a picture that changed whole since the one before, in one row, or not at all (Qt
// scales the whole picture every time either way; its CPU time counts its pool's threads).
void BM_ScaleLargePictureBesideQtSmoothScale(benchmark::State& state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const int change = int(state.range(2));
    const char* changes[] = {"changed whole", "one row changed", "unchanged"};
    state.SetLabel(QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(changes[change]).toStdString());
    QImage one = slideFrame().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage other = one.copy();
    other.invertPixels();
    const QSize fitted = size.scaled(QSize(1920, 1080), Qt::KeepAspectRatio);
    platform::WindowPictureScaler scaler;
    // The first picture, and enough after it that what is measured is the stream's steady state
    // (a picture changed whole is followed by a few scaled whole).
    scaler.scale(other.constBits(), other.bytesPerLine(), size, other.format(), fitted);
    for (int warm = 0; warm < 10; ++warm)
        scaler.scale(one.constBits(), one.bytesPerLine(), size, one.format(), fitted);
    double oursCpu = 0, oursWall = 0, qtCpu = 0, qtWall = 0;
    int round = 0;
    for (auto _ : state) {
        const QImage* source = &one;
        if (change == 0 && round % 2)
            source = &other;
        if (change == 1)
            std::fill_n(reinterpret_cast<QRgb*>(one.scanLine(size.height() / 2)), size.width(), qRgb(round % 256, 0, 0));
        ++round;
        QElapsedTimer timer;
        double before = cpuSeconds(RUSAGE_SELF);
        timer.start();
        {
            const platform::WindowPictureScaler::Picture picture =
                scaler.scale(source->constBits(), source->bytesPerLine(), size, source->format(), fitted);
            benchmark::DoNotOptimize(picture.image.constBits());
        }
        oursWall += timer.nsecsElapsed() / 1e6;
        oursCpu += (cpuSeconds(RUSAGE_SELF) - before) * 1e3;
        before = cpuSeconds(RUSAGE_SELF);
        timer.start();
        {
            const QImage picture = source->scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            benchmark::DoNotOptimize(picture.constBits());
        }
        qtWall += timer.nsecsElapsed() / 1e6;
        qtCpu += (cpuSeconds(RUSAGE_SELF) - before) * 1e3;
    }
    const double n = double(state.iterations());
    state.counters["ours_cpu_ms"] = oursCpu / n;
    state.counters["ours_wall_ms"] = oursWall / n;
    state.counters["qt_cpu_ms"] = qtCpu / n;
    state.counters["qt_wall_ms"] = qtWall / n;
    state.counters["cpu_ratio_ours_to_qt"] = qtCpu > 0 ? oursCpu / qtCpu : 0;
    state.counters["wall_ratio_ours_to_qt"] = qtWall > 0 ? oursWall / qtWall : 0;
}
BENCHMARK(BM_ScaleLargePictureBesideQtSmoothScale)
    ->ArgNames({"width", "height", "change"})
    ->Args({3000, 1500, 0})
    ->Args({3000, 1500, 1})
    ->Args({3000, 1500, 2})
    ->Args({8192, 1000, 0})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return wick::bench::runInApplication<QApplication>(argc, argv);
}
