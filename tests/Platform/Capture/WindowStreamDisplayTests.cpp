// Streams of real X11 windows on an Xvfb server of the test's own: what the picture holds, when
// a tick is idle, and how the window's end, unmapping and resizing come out.

// Windows and servers are described with designated initializers naming only what differs from
// the defaults; the fields left out keep their default member initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "Platform/Capture/WindowStream.h"

#include "Platform/Capture/WindowDirectory.h"
#include "Platform/Capture/XcbConnection.h"

#include "Platform/Core/OperatorError.h"
#include "support/PrivateDisplay.h"
#include "support/X11TestClient.h"

#include <QImage>
#include <QPainter>

#include <xcb/composite.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace wick;
using platform::CaptureSample;
using Status = platform::CaptureSample::Status;
using namespace std::chrono_literals;

namespace {

test::PrivateDisplay& display()
{
    static test::PrivateDisplay server(test::PrivateDisplay::Options{});
    return server;
}

// Everything one stream reported, for waiting on from the test's thread.
class Recorder {
public:
    platform::WindowStreamCallbacks callbacks()
    {
        return {[this](const CaptureSample& sample) {
                    std::lock_guard lock(m_mutex);
                    m_samples.append(sample);
                    m_changed.notify_all();
                },
                [this] {
                    std::lock_guard lock(m_mutex);
                    ++m_ended;
                    m_changed.notify_all();
                }};
    }
    std::function<void(bool)> startedCallback()
    {
        return [this](bool ok) {
            std::lock_guard lock(m_mutex);
            m_started = ok;
            m_changed.notify_all();
        };
    }

    // Waits for a sample after those seen so far that satisfies TEST; returns it.
    std::optional<CaptureSample> next(const std::function<bool(const CaptureSample&)>& test,
                                      std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_mutex);
        std::optional<CaptureSample> found;
        m_changed.wait_for(lock, timeout, [&] {
            while (m_seen < m_samples.size()) {
                const CaptureSample& sample = m_samples[m_seen++];
                if (test(sample)) {
                    found = sample;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<CaptureSample> next(Status status, std::chrono::milliseconds timeout = 5s)
    {
        return next([=](const auto& s) { return s.status == status; }, timeout);
    }

    bool waitEnded(std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_ended > 0; });
    }
    std::optional<bool> started(std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_started.has_value(); });
        return m_started;
    }
    int ended()
    {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    qsizetype count()
    {
        std::lock_guard lock(m_mutex);
        return m_samples.size();
    }
    qsizetype count(Status status)
    {
        std::lock_guard lock(m_mutex);
        return std::count_if(m_samples.cbegin(), m_samples.cend(), [&](const auto& s) { return s.status == status; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<CaptureSample> m_samples;
    qsizetype m_seen = 0;
    int m_ended = 0;
    std::optional<bool> m_started;
};

platform::X11WindowStreamFactory::Options streamOptions(
    std::chrono::milliseconds interval, std::chrono::milliseconds idleInterval,
    std::chrono::milliseconds unviewableLimit = platform::X11WindowStreamFactory::defaultUnviewableLimit,
    const QString& name = display().name())
{
    platform::X11WindowStreamFactory::Options options;
    options.displayName = name;
    options.interval = interval;
    options.idleInterval = idleInterval;
    options.unviewableLimit = unviewableLimit;
    return options;
}

platform::X11WindowStreamFactory factory(const QString& name = display().name())
{
    // Quicker than the product's, for a quick test.
    return platform::X11WindowStreamFactory(streamOptions(20ms, 100ms, 300ms, name));
}

QRgb centre(const QImage& image)
{
    return image.pixel(image.width() / 2, image.height() / 2);
}

TEST(WindowStream, AnOpaqueWindowIsReadWithFullAlphaAndUnchangedTicksAreIdle)
{
    test::X11TestClient client(display().name());
    const uint32_t window = client.create({.geometry = {40, 40, 480, 270}, .background = qRgb(200, 30, 40)});
    // The fourth byte of a depth-24 pixel is padding; make sure it is not taken for alpha.
    Recorder recorder;
    auto stream = factory().create(window, recorder.callbacks());
    stream->start(recorder.startedCallback());
    EXPECT_EQ(recorder.started(), true);

    auto first = recorder.next(Status::complete);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image.format(), QImage::Format_RGB32);
    EXPECT_EQ(first->image.size(), QSize(480, 270)) << "within the bounds: never scaled up";
    EXPECT_EQ(centre(first->image), qRgb(200, 30, 40));
    EXPECT_EQ(qAlpha(first->image.pixel(0, 0)), 255);
    ASSERT_TRUE(recorder.next(Status::idle)) << "nothing drawn, nothing read";

    // Drawing the same pixels again is no new picture; several ticks pass before the next drawing.
    client.fill(window, {0, 0, 480, 270}, qRgb(200, 30, 40));
    std::this_thread::sleep_for(150ms);

    // A drawing is seen, also while another window covers the captured one.
    const uint32_t cover = client.create({.geometry = {0, 0, 800, 600}, .background = qRgb(0, 0, 255)});
    client.fill(window, {0, 0, 480, 270}, qRgb(20, 180, 60));
    auto drawn = recorder.next(Status::complete);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(centre(drawn->image), qRgb(20, 180, 60)) << "the covered window's own content is read, and the "
                                                          "repainted unchanged one gave no picture";
    client.destroy(cover);

    // Unmapped: suspended ticks; mapped again: pictures.
    client.unmap(window);
    ASSERT_TRUE(recorder.next(Status::suspended));
    client.map(window);
    ASSERT_TRUE(recorder.next(Status::complete));

    // Resized: the next picture has the new shape; beyond the bounds, fitted to them without bars.
    client.resize(window, 800, 200);
    auto wide = recorder.next([](const CaptureSample& s) {
        return s.status == Status::complete && s.image.size() == QSize(800, 200);
    });
    EXPECT_TRUE(wide);
    client.resize(window, 2400, 600);
    auto wider = recorder.next([](const CaptureSample& s) {
        return s.status == Status::complete && s.image.size() == QSize(1920, 480);
    });
    EXPECT_TRUE(wider);

    client.destroy(window);
    EXPECT_TRUE(recorder.waitEnded());
    const qsizetype after = recorder.count();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.count(), after) << "no samples after the end";
    EXPECT_EQ(recorder.ended(), 1);
}

TEST(WindowStream, AWindowWithAlphaKeepsIt)
{
    test::X11TestClient client(display().name());
    const uint32_t window = client.create({.geometry = {0, 0, 1920, 1080}, .depth = 32, .background = qRgba(0, 0, 0, 0)});
    Recorder recorder;
    auto stream = factory().create(window, recorder.callbacks());
    stream->start(recorder.startedCallback());
    auto clear = recorder.next(Status::complete);
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(clear->image.size(), QSize(1920, 1080)) << "already fits: not scaled";
    EXPECT_EQ(qAlpha(centre(clear->image)), 0);

    client.fill(window, {0, 0, 1920, 1080}, qRgba(255, 0, 0, 255));
    auto opaque = recorder.next([](const CaptureSample& s) {
        return s.status == Status::complete && qAlpha(centre(s.image)) == 255;
    });
    ASSERT_TRUE(opaque);
    EXPECT_EQ(qRed(centre(opaque->image)), 255);
    // The window's size needs no scaling, so samples carry the picture the stream reads into.
    EXPECT_EQ(qAlpha(centre(clear->image)), 0) << "a picture kept by its receiver keeps its pixels";
    stream->stop();
}

// Displays of other depths store other pixels: 5-6-5 bits in two bytes at depth 16, 10 bits a
// channel at depth 30. Their windows are read as what they show; windows whose colours go through
// adjustable ramps are refused before anything is read, with a sentence that says why.
TEST(WindowStream, WindowsOfSixteenAndThirtyBitDisplaysAreReadInTheirColours)
{
    // Colours each of those channels holds exactly, so the picture must give them back unchanged.
    const QRgb left = qRgb(132, 134, 255);
    const QRgb right = qRgb(255, 0, 132);
    for (const char* depth : {"16", "30"}) {
        SCOPED_TRACE(depth);
        test::PrivateDisplay deep({.serverArguments = {"-screen", "0", QStringLiteral("800x600x%1").arg(depth)}});
        test::X11TestClient client(deep.name());
        // An odd width: rows of two-byte pixels are padded to four bytes.
        const uint32_t window = client.create({.geometry = {10, 10, 301, 150}, .background = left});
        client.fill(window, {200, 0, 101, 150}, right);
        Recorder recorder;
        auto stream = factory(deep.name()).create(window, recorder.callbacks());
        stream->start(recorder.startedCallback());
        EXPECT_EQ(recorder.started(), true);
        auto first = recorder.next(Status::complete);
        ASSERT_TRUE(first) << "a picture, not a blank";
        EXPECT_EQ(first->image.format(), QImage::Format_RGB32);
        EXPECT_EQ(first->image.size(), QSize(301, 150));
        EXPECT_EQ(first->image.pixel(5, 75), left);
        EXPECT_EQ(first->image.pixel(199, 149), left);
        EXPECT_EQ(first->image.pixel(200, 0), right);
        EXPECT_EQ(first->image.pixel(300, 149), right);
        ASSERT_TRUE(recorder.next(Status::idle)) << "unchanged pixels are no new picture";
        // The picker's small picture of it too.
        const QImage thumbnail = platform::X11WindowDirectory(deep.name(), {}).thumbnail(window, {301, 150});
        ASSERT_EQ(thumbnail.size(), QSize(301, 150));
        EXPECT_EQ(thumbnail.pixel(5, 75), left);
        EXPECT_EQ(thumbnail.pixel(300, 149), right);

        client.fill(window, {0, 0, 301, 150}, right);
        auto drawn = recorder.next(Status::complete);
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->image.pixel(5, 75), right);

        // Larger than the bounds: fitted, in the same colours.
        client.resize(window, 2400, 600);
        client.fill(window, {0, 0, 2400, 600}, left);
        auto large = recorder.next([&](const CaptureSample& s) {
            return s.status == Status::complete && s.image.size() == QSize(1920, 480) && centre(s.image) == left;
        });
        EXPECT_TRUE(large);
        stream->stop();
    }

    // Colours through ramps a program may change at will (Xvfb has no Composite at depth 8, so
    // no palette display can be tried).
    test::PrivateDisplay ramps({.serverArguments = {"-cc", "5"}});
    test::X11TestClient client(ramps.name());
    const uint32_t window = client.create({.geometry = {10, 10, 300, 150}});
    Recorder recorder;
    try {
        factory(ramps.name()).create(window, recorder.callbacks());
        ADD_FAILURE() << "a window of colour ramps was accepted";
    } catch (const platform::UnreadableWindowError& error) {
        EXPECT_EQ(error.description(),
                  "The selected window's colours cannot be read: it is drawn at 32 bits a pixel with adjustable "
                  "colour ramps, and window capture reads true colour at 16 or 32 bits a pixel only. Output "
                  "remains disabled.");
    }
}

// A display whose server is stopped (SIGSTOP) answers nobody: setting a stream up, listing the
// windows, reading a thumbnail and any question on a connection made before each give up within
// their limit instead of waiting for good.
TEST(WindowStream, AStoppedDisplayHoldsNoCallerForGood)
{
    test::PrivateDisplay stopping(test::PrivateDisplay::Options{});
    test::X11TestClient client(stopping.name());
    const uint32_t window = client.create({.geometry = {10, 10, 320, 200}});
    const uint32_t other = client.create({.geometry = {10, 10, 320, 200}});
    platform::X11WindowStreamFactory::Options options;
    options.displayName = stopping.name();
    options.interval = 20ms;
    platform::X11WindowStreamFactory streams(options);
    platform::xcb::Connection early(stopping.name(), 300ms);
    ASSERT_TRUE(early.usable());

    stopping.pause();
    // Each call runs on a thread of the test's own, so that one that waits for good fails the
    // test rather than hanging it (the server is let go on again for it to end).
    auto returns = [&](const char* what, std::function<void()> call) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::thread caller([call = std::move(call), done] {
            call();
            done->set_value();
        });
        const bool inTime = finished.wait_for(20s) == std::future_status::ready;
        if (!inTime)
            stopping.resume();
        caller.join();
        EXPECT_TRUE(inTime) << what << " waited for the stopped display";
    };
    // Told as what it is: not a display that lacks what capture needs.
    auto saysItDoesNotAnswer = [](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const WickError& error) {
            EXPECT_EQ(error.description(), "The display does not answer, so no window can be listed or captured. "
                                           "Refresh the window list once it answers again.");
        }
    };
    returns("setting a stream up", [&] {
        Recorder recorder;
        saysItDoesNotAnswer([&] { streams.create(other, recorder.callbacks()); });
    });
    platform::X11WindowDirectory directory(stopping.name(), {});
    returns("listing the windows", [&] { saysItDoesNotAnswer([&] { directory.windows(); }); });
    returns("reading a thumbnail", [&] { EXPECT_TRUE(directory.thumbnail(window, {160, 90}).isNull()); });
    returns("asking whether windows can be captured",
            [&] { EXPECT_EQ(directory.access(), platform::DisplayAccess::notAnswering); });
    returns("asking on a connection made before", [&] {
        EXPECT_EQ(early.atom("WM_STATE"), uint32_t(XCB_NONE));
        EXPECT_TRUE(early.stalled());
        EXPECT_FALSE(early.succeeded(xcb_map_window_checked(early.get(), window))) << "and at once from then on";
    });

    stopping.resume();
    EXPECT_TRUE(directory.available()) << "a display going on again is asked afresh";
}

// A receiver slow to take the report that the stream has started (the first sample brings it)
// still has its idle samples after it: the next one is timed from the sample, however long the
// receiver held the stream's queue meanwhile. Were the tick armed before the sample's time was
// taken, it would come before the idle sample is due, arm nothing, and leave an unchanged window
// silent for good.
TEST(WindowStream, AnUnchangedWindowKeepsItsIdleSamplesAfterASlowStartReport)
{
    test::X11TestClient client{display().name()};
    const uint32_t window = client.create({.geometry = {40, 40, 320, 200}, .background = qRgb(20, 90, 160)});
    client.sync();
    platform::X11WindowStreamFactory::Options options;
    options.displayName = display().name();
    options.idleInterval = 300ms;
    Recorder recorder;
    auto stream = platform::X11WindowStreamFactory(options).create(window, recorder.callbacks());
    stream->start([report = recorder.startedCallback()](bool ok) {
        std::this_thread::sleep_for(200ms);
        report(ok);
    });
    ASSERT_TRUE(recorder.next(Status::complete, 20s));
    for (int idle = 0; idle < 3; ++idle)
        EXPECT_TRUE(recorder.next(Status::idle, 10s)) << "idle sample " << idle;
    stream->stop();
    client.destroy(window);
}

// A stream of one plain window with the given spacing, started, its first picture seen.
struct SpacedStream {
    SpacedStream(std::chrono::milliseconds interval, std::chrono::milliseconds idleInterval)
    {
        platform::X11WindowStreamFactory::Options options;
        options.displayName = display().name();
        options.interval = interval;
        options.idleInterval = idleInterval;
        stream = platform::X11WindowStreamFactory(options).create(window, recorder.callbacks());
        stream->start(recorder.startedCallback());
        EXPECT_TRUE(recorder.next(Status::complete, 20s));
    }
    ~SpacedStream() { stream->stop(); }

    // The next sample of any kind.
    std::optional<CaptureSample> next() { return recorder.next([](const CaptureSample&) { return true; }, 20s); }
    // Fills the window with COLOUR: the next sample must be the picture of it.
    void drawAndSee(QRgb colour)
    {
        client.fill(window, {0, 0, 320, 200}, colour);
        const std::optional<CaptureSample> seen = next();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->status, Status::complete) << "the change, not an idle sample";
        EXPECT_EQ(centre(seen->image), colour);
    }

    test::X11TestClient client{display().name()};
    const uint32_t window = client.create({.geometry = {40, 40, 320, 200}, .background = qRgb(200, 30, 40)});
    Recorder recorder;
    std::shared_ptr<platform::WindowStream> stream;
};

// A change is read when the display reports it, not at the next sample: with idle samples a
// minute apart, a drawing after the first picture arrives long before the next idle sample.
TEST(WindowStream, AChangeIsReadWhenTheDisplayReportsIt)
{
    SpacedStream s(50ms, 60s);
    std::this_thread::sleep_for(300ms);  // past one interval
    const auto drawn = std::chrono::steady_clock::now();
    s.drawAndSee(qRgb(20, 180, 60));
    EXPECT_LT(std::chrono::steady_clock::now() - drawn, 20s) << "read at the report, not at the next sample";
}

// Whoever takes one sample per interval would hold back a picture that follows any sample sooner:
// a change just after an idle sample is read one interval after that sample, and pictures stay
// one interval apart however often the window changes.
TEST(WindowStream, APictureComesOneIntervalAfterTheSampleBeforeIt)
{
    SpacedStream s(3s, 2s);
    // Two seconds later, an idle sample; the next read may come a second after it by the read
    // before, but not by the sample.
    auto idle = s.next();
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->status, Status::idle);
    const auto idled = std::chrono::steady_clock::now();
    s.drawAndSee(qRgb(20, 180, 60));
    const auto read = std::chrono::steady_clock::now();
    EXPECT_GE(read - idled, 1500ms) << "no sooner than one interval after the idle sample";
    s.drawAndSee(qRgb(0, 0, 200));
    EXPECT_GE(std::chrono::steady_clock::now() - read, 1500ms) << "no sooner than one interval after the last";
}

// An unchanged window is neither read again nor sampled at every interval, yet its idle samples
// keep coming, each one idle interval after the sample before it.
TEST(WindowStream, AnUnchangedWindowIsSampledEveryIdleInterval)
{
    SpacedStream s(10ms, 300ms);
    const auto first = std::chrono::steady_clock::now();
    const qsizetype before = s.recorder.count();
    for (int sample = 0; sample < 3; ++sample)
        ASSERT_TRUE(s.recorder.next(Status::idle, 20s)) << "idle samples keep coming";
    std::this_thread::sleep_for(1s);
    const qsizetype samples = s.recorder.count() - before;
    const auto elapsed = std::chrono::steady_clock::now() - first;
    // Fewer on a busy machine, never more: one per idle interval, and one for rounding.
    EXPECT_LE(samples, elapsed / 300ms + 1) << samples << " samples in "
                                            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                                            << " ms";
}

// A stream stopped while its window is being drawn lets go of the window: the watcher that has
// just asked the queue to read what arrived does not keep the queue, which is ending the stream
// and will not run that read, waiting for it.
TEST(WindowStream, AStreamStoppedWhileItsWindowIsDrawnLetsGoOfIt)
{
    test::X11TestClient client(display().name());
    const uint32_t window = client.create({.geometry = {40, 40, 320, 200}});
    platform::xcb::Connection look(display().name(), 5s);
    ASSERT_TRUE(look.usable());
    std::free(xcb_composite_query_version_reply(look.get(), xcb_composite_query_version(look.get(), 0, 4), nullptr));
    // Only while a stream holds it: no compositor runs on the test's display.
    auto redirected = [&] {
        const xcb_pixmap_t pixmap = xcb_generate_id(look.get());
        const bool named = look.succeeded(xcb_composite_name_window_pixmap_checked(look.get(), window, pixmap));
        if (named)
            xcb_free_pixmap(look.get(), pixmap);
        return named;
    };
    std::atomic<bool> drawing = true;
    std::thread painter([&] {
        test::X11TestClient own(display().name());
        for (int n = 0; drawing; ++n)
            own.fill(window, {0, 0, 320, 200}, n % 2 ? qRgb(20, 180, 60) : qRgb(200, 30, 40));
    });
    for (int attempt = 0; attempt < 50; ++attempt) {
        SCOPED_TRACE(attempt);
        Recorder recorder;
        auto stream = factory().create(window, recorder.callbacks());
        stream->start(recorder.startedCallback());
        ASSERT_TRUE(recorder.next(Status::complete));
        EXPECT_TRUE(redirected());
        stream->stop();
        const auto stopped = std::chrono::steady_clock::now();
        while (redirected() && std::chrono::steady_clock::now() - stopped < 20s)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(redirected()) << "the stream's queue never let go of the window";
    }
    drawing = false;
    painter.join();
}

// A receiver takes at most one sample per interval (the capture sink passes over one that comes
// sooner than 60 ms until its next sample, an idle interval later). A resized window's first picture takes
// long to read (fresh buffers, every row scaled), the small repaint after it little: were pictures
// handed on as soon as read, the repaint would follow the first picture sooner than one interval.
TEST(WindowStream, PicturesAreHandedOnAtLeastTheMinimumSpacingApart)
{
    test::X11TestClient client(display().name());
    const uint32_t window = client.create({.geometry = {0, 0, 3000, 1500}, .background = qRgb(128, 128, 128)});
    // Only the window's changes make samples here.
    const platform::X11WindowStreamFactory::Options options = streamOptions(80ms, 60s);
    constexpr int pictures = 12;
    std::mutex mutex;
    std::condition_variable done;
    QList<std::chrono::steady_clock::time_point> handedOn;
    QList<QRgb> colours;
    // Drawn from the stream's own queue as each picture is handed on, so that every read after a
    // resize is followed by a read of a small repaint.
    test::X11TestClient painter(display().name());
    platform::WindowStreamCallbacks callbacks;
    callbacks.sample = [&](const CaptureSample& sample) {
        const auto now = std::chrono::steady_clock::now();
        if (sample.status != Status::complete)
            return;
        std::lock_guard lock(mutex);
        if (handedOn.size() >= pictures)
            return;
        handedOn.append(now);
        colours.append(sample.image.pixel(10, 10));
        const int n = int(handedOn.size());
        if (n % 2)
            painter.resize(window, n % 4 == 1 ? 3200 : 3000, n % 4 == 1 ? 1600 : 1500);
        else
            painter.fill(window, {0, 0, 40, 40}, qRgb(n * 10, 200, 40));
        done.notify_all();
    };
    auto stream = platform::X11WindowStreamFactory(options).create(window, std::move(callbacks));
    stream->start([](bool) {});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 120s, [&] { return handedOn.size() >= pictures; }))
            << handedOn.size() << " pictures";
    }
    stream->stop();
    for (int n = 1; n < pictures; ++n) {
        SCOPED_TRACE(n);
        // Less the few milliseconds a busy machine may take between the stream's look at its
        // clock and this one's.
        EXPECT_GE(handedOn[n] - handedOn[n - 1], platform::X11WindowStreamFactory::minimumSpacing(options.interval) - 5ms);
    }
    EXPECT_NE(colours[2], colours[1]) << "the repaint after the resize was handed on";
}

// A window manager that restarts or hands over to another takes the window out of its frame and
// puts it into a new one; the server unmaps the window on the way. The stream is of the window:
// it follows it into each frame and back to the root, holding its last picture meanwhile, and
// tells of nothing but the pictures.
TEST(WindowStream, AWindowMovedFromFrameToFrameIsFollowed)
{
    test::X11TestClient application(display().name());
    test::X11TestClient manager(display().name());
    const uint32_t window = application.create({.geometry = {40, 40, 320, 200}, .background = qRgb(200, 30, 40)});
    // Held longer than any step below may take on a busy machine: nothing here is to end the share.
    Recorder recorder;
    auto stream = platform::X11WindowStreamFactory(streamOptions(20ms, 100ms, 60s)).create(window, recorder.callbacks());
    stream->start(recorder.startedCallback());
    ASSERT_TRUE(recorder.next(Status::complete));

    auto frame = [&](bool shown) {
        return manager.create({.applicationID = "Frame", .geometry = {30, 30, 340, 220},
                               .background = qRgb(90, 90, 90), .map = shown});
    };
    const uint32_t first = frame(true);
    uint32_t second = 0;
    struct Step {
        const char* name;
        std::function<void()> act;
        QRgb colour;
    };
    const Step steps[] = {
        {"into a first frame", [&] { manager.reparent(window, first, 10, 10); }, qRgb(20, 180, 60)},
        {"into a second frame, the first destroyed",
         [&] {
             second = frame(false);
             manager.reparent(window, second, 10, 10);
             manager.destroy(first);
             // Held while its new frame is not shown yet: the last picture stands for it.
             recorder.next([](const CaptureSample&) { return false; }, 0ms);  // what came before
             int idle = 0;
             EXPECT_TRUE(recorder.next([&](const CaptureSample& s) { return s.status == Status::idle && ++idle == 2; },
                                       20s));
             manager.map(second);
         },
         qRgb(30, 60, 200)},
        {"back to the root", [&] { manager.reparent(window, manager.root(), 40, 40); }, qRgb(230, 200, 20)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(manager.viewable(window));
        application.fill(window, {0, 0, 320, 200}, step.colour);
        EXPECT_TRUE(recorder.next([&](const CaptureSample& s) {
            return s.status == Status::complete && centre(s.image) == step.colour;
        }, 20s));
    }
    EXPECT_EQ(recorder.count(Status::suspended), 0);
    EXPECT_EQ(recorder.count(Status::blank), 0);
    EXPECT_EQ(recorder.ended(), 0);

    // Only the window's own end ends the stream, not its frame's.
    const uint32_t third = frame(true);
    manager.reparent(window, third, 10, 10);
    manager.destroy(third);
    EXPECT_TRUE(recorder.waitEnded());
}

TEST(WindowStream, AWindowTooLargeToReadGivesBlankSamples)
{
    test::X11TestClient client(display().name());
    const uint32_t window = client.create({.geometry = {0, 0, 8193, 64}});
    Recorder recorder;
    auto stream = factory().create(window, recorder.callbacks());
    stream->start(recorder.startedCallback());
    ASSERT_TRUE(recorder.next(Status::blank));
    stream->stop();
}

TEST(WindowStream, NoCallbacksAfterStopAndMissingWindowsAreRefused)
{
    test::X11TestClient client(display().name());
    const uint32_t window = client.create({});
    {
        Recorder recorder;
        auto stream = factory().create(window, recorder.callbacks());
        stream->start(recorder.startedCallback());
        ASSERT_TRUE(recorder.next(Status::complete));
        stream->stop();
        std::this_thread::sleep_for(60ms);
        const qsizetype stopped = recorder.count();
        client.destroy(window);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(recorder.count(), stopped);
        EXPECT_EQ(recorder.ended(), 0);
    }
    Recorder recorder;
    try {
        factory().create(window, recorder.callbacks());
        ADD_FAILURE() << "a destroyed window was accepted";
    } catch (const WickError& error) {
        EXPECT_EQ(error.description(), "Window capture failed. No online output is enabled.");
    }
}

TEST(WindowStream, ADisplayThatGoesAwayEndsTheStream)
{
    auto own = std::make_unique<test::PrivateDisplay>(test::PrivateDisplay::Options{});
    test::X11TestClient client(own->name());
    const uint32_t window = client.create({});
    Recorder recorder;
    auto stream = factory(own->name()).create(window, recorder.callbacks());
    stream->start(recorder.startedCallback());
    ASSERT_TRUE(recorder.next(Status::complete));
    own.reset();
    EXPECT_TRUE(recorder.waitEnded());
}

TEST(WindowStream, NoCaptureWithoutCompositeOrWithoutADisplay)
{
    test::PrivateDisplay bare({.serverArguments = {"-extension", "Composite"}});
    test::X11TestClient client(bare.name());
    const uint32_t window = client.create({});
    Recorder recorder;
    for (const QString& name : {bare.name(), QStringLiteral(":4093")}) {
        SCOPED_TRACE(name.toStdString());
        try {
            factory(name).create(window, recorder.callbacks());
            ADD_FAILURE() << "capture started";
        } catch (const WickError& error) {
            EXPECT_EQ(error.description(), "Window capture needs an X11 session with the Composite extension. Log in "
                                           "to an X11 session, then refresh the window list.");
        }
    }
}

TEST(WindowStream, AStreamHasStartedOnlyOnceItHasReadASample)
{
    struct Case {
        const char* name;
        bool mapped;
        Status first;
    };
    const Case cases[] = {
        {"shown", true, Status::complete},
        {"not shown", false, Status::suspended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateDisplay own(test::PrivateDisplay::Options{});
        test::X11TestClient client(own.name());
        const uint32_t window = client.create({.map = c.mapped});
        client.sync();
        Recorder recorder;
        auto stream = factory(own.name()).create(window, recorder.callbacks());
        // A server that answers nothing: the stream cannot read anything, so it has not started.
        own.pause();
        stream->start(recorder.startedCallback());
        EXPECT_FALSE(recorder.started(1500ms).has_value());
        EXPECT_EQ(recorder.count(), 0);
        own.resume();
        EXPECT_EQ(recorder.started(), true);
        EXPECT_TRUE(recorder.next(c.first));
        stream->stop();
    }
}

// Starts STREAM and waits for its first sample that is not idle; the first picture of a large
// window may take a while on a busy machine.
std::optional<CaptureSample> firstSample(platform::WindowStream& stream, Recorder& recorder)
{
    stream.start(recorder.startedCallback());
    return recorder.next([](const CaptureSample& s) { return s.status != Status::idle; }, 30s);
}

TEST(WindowStream, TheFirstPictureOfALargeWindowArrivesWholeAndInPlace)
{
    struct Case {
        QSize window;
        QSize picture;  // fitted within 1920 x 1080, the aspect kept
    };
    const Case cases[] = {
        {{3000, 1500}, {1920, 960}},
        {{8192, 1000}, {1920, 234}},
    };
    // A screen that holds the whole window: the parts of a window beyond the screen have no pixels
    // until its client paints them again, which these helper windows never do.
    test::PrivateDisplay wide({.serverArguments = {"-screen", "0", "8192x1600x24"}});
    test::X11TestClient client(wide.name());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window.width());
        const int w = c.window.width();
        const int h = c.window.height();
        const uint32_t window = client.create({.geometry = {0, 0, w, h}, .background = qRgb(30, 60, 200)});
        client.fill(window, {0, 0, w / 2, h / 2}, qRgb(200, 30, 40));
        client.fill(window, {w / 2, 0, w - w / 2, h / 2}, qRgb(20, 180, 60));
        client.fill(window, {w / 2, h / 2, w - w / 2, h - h / 2}, qRgb(230, 200, 20));
        client.sync();
        Recorder recorder;
        auto stream = factory(wide.name()).create(window, recorder.callbacks());
        auto first = firstSample(*stream, recorder);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, Status::complete);
        EXPECT_EQ(first->image.size(), c.picture);
        const QImage& image = first->image;
        auto at = [&](double x, double y) { return image.pixel(int(image.width() * x), int(image.height() * y)); };
        EXPECT_EQ(at(0.25, 0.25), qRgb(200, 30, 40));
        EXPECT_EQ(at(0.75, 0.25), qRgb(20, 180, 60));
        EXPECT_EQ(at(0.25, 0.75), qRgb(30, 60, 200));
        EXPECT_EQ(at(0.75, 0.75), qRgb(230, 200, 20));
        // Pixel for pixel what scaling the whole window's own picture gives.
        auto scaledWhole = [&](QRgb topLeft) {
            QImage whole(w, h, QImage::Format_RGB32);
            whole.fill(qRgb(30, 60, 200));
            QPainter painter(&whole);
            painter.fillRect(QRect(0, 0, w / 2, h / 2), topLeft);
            painter.fillRect(QRect(w / 2, 0, w - w / 2, h / 2), qRgb(20, 180, 60));
            painter.fillRect(QRect(w / 2, h / 2, w - w / 2, h - h / 2), qRgb(230, 200, 20));
            painter.end();
            return whole.scaled(c.picture, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        };
        EXPECT_TRUE(image == scaledWhole(qRgb(200, 30, 40)));

        // Drawn again the same: no new picture; drawn anew: one, whole again, and again after
        // that (a large window is read in bands, larger ones from one picture to the next).
        client.fill(window, {0, 0, w / 2, h / 2}, qRgb(200, 30, 40));
        client.sync();
        // An 8192-pixel window read again on a busy machine may take its time: only the test's
        // patience.
        ASSERT_TRUE(recorder.next(Status::idle, 30s));
        for (const QRgb colour : {qRgb(250, 250, 250), qRgb(10, 10, 10), qRgb(120, 0, 120)}) {
            client.fill(window, {0, 0, w / 2, h / 2}, colour);
            auto drawn = recorder.next(Status::complete, 30s);
            ASSERT_TRUE(drawn);
            EXPECT_TRUE(drawn->image == scaledWhole(colour));
        }
        stream->stop();
        client.destroy(window);
    }
}

} // namespace

// The first picture of a window larger than the bounds is read in bands that the server writes
// while the bands before them are put together: every row must land where it belongs, whatever
// band, part of the segment or last short band it came through. Stripes a few rows high, each
// of its own colour, make a row out of place a pixel out of place in the scaled picture.
TEST(WindowStream, AFirstPictureReadInBandsHasEveryRowInItsPlace)
{
    const QSize windows[] = {{3000, 1500}, {8192, 1000}, {2400, 1600}};
    constexpr int stripe = 7;
    test::PrivateDisplay wide({.serverArguments = {"-screen", "0", "8192x1600x24"}});
    test::X11TestClient client(wide.name());
    for (const QSize size : windows) {
        SCOPED_TRACE(size.width());
        const int w = size.width();
        const int h = size.height();
        auto colourOf = [](int index) { return qRgb(index * 37 % 256, index * 91 % 256, index * 13 % 256); };
        QImage expected(size, QImage::Format_RGB32);
        const uint32_t window = client.create({.geometry = {0, 0, w, h}, .background = qRgb(0, 0, 0)});
        QPainter painter(&expected);
        for (int row = 0, index = 0; row < h; row += stripe, ++index) {
            const QRect band(0, row, w, std::min(stripe, h - row));
            client.fill(window, band, colourOf(index));
            painter.fillRect(band, QColor(colourOf(index)));
        }
        painter.end();
        client.sync();
        Recorder recorder;
        auto stream = factory(wide.name()).create(window, recorder.callbacks());
        auto first = firstSample(*stream, recorder);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->status, Status::complete);
        const QImage scaled = expected.scaled(size.scaled(1920, 1080, Qt::KeepAspectRatio), Qt::IgnoreAspectRatio,
                                              Qt::SmoothTransformation);
        ASSERT_EQ(first->image.size(), scaled.size());
        EXPECT_TRUE(first->image == scaled);
        stream->stop();
        client.destroy(window);
    }
}
