// Window capture end to end on an Xvfb server of the test's own, managed by openbox: real Chromium
// windows showing local pages, and raw X11 helper windows with chosen classes, sizes and depths.

// Windows and servers are described with designated initializers naming only what differs from
// the defaults; the fields left out keep their default member initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "WickUI/Google/GoogleWindowCapture.h"

#include "Platform/Core/OperatorError.h"
#include "support/CaptureTrust.h"
#include "support/ChromiumWindow.h"
#include "support/FakeCaptureParts.h"
#include "support/PrivateDisplay.h"
#include "support/QtPrinters.h"
#include "support/RunningTask.h"
#include "support/WaitUntil.h"
#include "support/X11TestClient.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QSet>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace wick;
using platform::Uuid;
using namespace std::chrono_literals;

namespace {

const QString kPreviewTail = QStringLiteral(". Inspect the crop and contents, then approve clean output.");

QString refused(const QString& application)
{
    return "FAIL Selected " + application +
           ", not the expected presentation application. Rejected before capture; that application is excluded "
           "from the next selection.";
}

test::PrivateDisplay& display()
{
    static test::PrivateDisplay server({.windowManager = true});
    return server;
}

// One helper client for the whole program: its window ids are never handed out twice, so the
// window manager cannot mistake a new helper window for one it is still letting go of.
test::X11TestClient& helperClient()
{
    static test::X11TestClient client(display().name());
    return client;
}

// The helper windows of one test, destroyed when it ends.
class HelperWindows {
public:
    ~HelperWindows()
    {
        for (uint32_t id : m_ids)
            helperClient().destroy(id);
    }
    uint32_t create(const test::X11TestClient::Window& window)
    {
        const uint32_t id = helperClient().create(window);
        m_ids.append(id);
        return id;
    }
    void unmap(uint32_t id) { helperClient().unmap(id); }
    void resize(uint32_t id, int width, int height) { helperClient().resize(id, width, height); }
    void destroy(uint32_t id)
    {
        m_ids.removeAll(id);
        helperClient().destroy(id);
    }

private:
    QList<uint32_t> m_ids;
};

QString page(const QString& name, const QString& html)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(html.toUtf8());
    return QUrl::fromLocalFile(path).toString();
}

// Four coloured quarters.
QString slidePage()
{
    return page("slide.html", R"html(<!doctype html><title>Static slide</title>
<style>html,body{margin:0;height:100%;overflow:hidden} div{position:absolute;width:50%;height:50%}</style>
<div style="left:0;top:0;background:rgb(200,30,40)"></div><div style="left:50%;top:0;background:rgb(20,180,60)"></div>
<div style="left:0;top:50%;background:rgb(30,60,200)"></div><div style="left:50%;top:50%;background:rgb(230,200,20)"></div>)html");
}

QString changingPage()
{
    return page("changing.html", R"html(<!doctype html><title>Changing slide</title>
<style>html,body{margin:0;height:100%}</style><body style="background:rgb(0,0,0)"><script>
let on = false;
setInterval(() => { on = !on; document.body.style.background = on ? 'rgb(250,250,250)' : 'rgb(0,0,0)'; }, 1000);
</script>)html");
}

// The display's streams, with a hook for the moment between a stream's making and its start, and
// one that sees each sample on the stream's queue before the capture does.
class StreamFactory final : public platform::WindowStreamFactory {
public:
    StreamFactory(std::shared_ptr<platform::WindowStreamFactory> real, std::function<void()> created,
                  std::function<void(const platform::CaptureSample&)> sampled)
        : m_real(std::move(real)), m_created(std::move(created)), m_sampled(std::move(sampled))
    {
    }
    std::shared_ptr<platform::WindowStream> create(uint32_t window, platform::WindowStreamCallbacks callbacks) override
    {
        if (m_sampled)
            callbacks.sample = [sampled = m_sampled, sample = std::move(callbacks.sample)](const auto& s) {
                sampled(s);
                sample(s);
            };
        auto stream = m_real->create(window, std::move(callbacks));
        if (m_created)
            m_created();
        return stream;
    }

private:
    std::shared_ptr<platform::WindowStreamFactory> m_real;
    std::function<void()> m_created;
    std::function<void(const platform::CaptureSample&)> m_sampled;
};

class Capture {
public:
    struct Options {
        QString display;  // empty: the program's managed display
        // Default: the installed browsers and this test's own helper windows.
        std::function<bool(int32_t)> trustedProcess = test::trustedInTests;
        std::shared_ptr<CaptureScheduler> scheduler;  // default: Qt timers
        // Called with each stream once it is made, before it starts.
        std::function<void()> onStreamCreated;
        // Called on the stream's queue with each sample, before the capture has it.
        std::function<void(const platform::CaptureSample&)> onSample;
        std::chrono::milliseconds idleInterval{0};  // 0: the product's
    };

    Capture() : Capture(Options{}) {}
    explicit Capture(Options options)
    {
        const QString name = options.display.isEmpty() ? display().name() : options.display;
        GoogleWindowCapture::Setup setup;
        // No desktop entries: sentences name the window's class, whatever this machine has installed.
        setup.directory = std::make_shared<platform::X11WindowDirectory>(name, QStringList{});
        platform::X11WindowStreamFactory::Options streamOptions;
        streamOptions.displayName = name;
        if (options.idleInterval.count() > 0)
            streamOptions.idleInterval = options.idleInterval;
        setup.streams =
            std::make_shared<StreamFactory>(std::make_shared<platform::X11WindowStreamFactory>(streamOptions),
                                            std::move(options.onStreamCreated), std::move(options.onSample));
        setup.picker = picker;
        setup.scheduler = std::move(options.scheduler);
        setup.trustedProcess = std::move(options.trustedProcess);
        controller = std::make_unique<GoogleWindowCapture>(std::move(setup));
        controller->onStatus = [this](const QString& sentence, bool failure) {
            statuses.append((failure ? QStringLiteral("FAIL ") : QStringLiteral("ok ")) + sentence);
        };
        controller->onFrame = [this](const QByteArray& png, QSize size, const Uuid& g) {
            // The size handed on with a real window's frame is the PNG's own.
            EXPECT_EQ(size, QImage::fromData(png, "PNG").size());
            frames.append(png);
            EXPECT_EQ(g, generation);
        };
    }

    QList<ChromePresentationWindow> list()
    {
        auto result = std::make_shared<std::optional<QList<ChromePresentationWindow>>>();
        auto collect = [](QCoro::Task<QList<ChromePresentationWindow>> task,
                          std::shared_ptr<std::optional<QList<ChromePresentationWindow>>> into) -> QCoro::Task<void> {
            *into = co_await std::move(task);
        };
        RunningTask task(collect(controller->chromeWindows(), result));
        task.wait();
        return result->value_or(QList<ChromePresentationWindow>{});
    }

    std::optional<ChromePresentationWindow> listed(uint32_t id)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            for (const ChromePresentationWindow& w : list())
                if (w.id == id)
                    return w;
            QThread::msleep(20);
        }
        return std::nullopt;
    }

    // Captures the listed window; "" when its stream started, else the failure thrown.
    QString start(const ChromePresentationWindow& window, GoogleCaptureCrop crop = {})
    {
        RunningTask task(controller->captureChromeWindow(window, generation, crop));
        return task.failure();
    }

    // Offers WINDOW through the picker as the choice for REQUIRED and waits for the first answer.
    void pick(const platform::CapturableWindow& window, const QString& required = QStringLiteral("Chromium"))
    {
        const int shown = picker->presentations;
        controller->choose(generation, {}, required);
        ASSERT_TRUE(test::waitUntil([&] { return picker->presentations == shown + 1; }));
        picker->choose({window});
        ASSERT_TRUE(test::waitUntil([&] { return !statuses.isEmpty(); }));
    }

    QImage lastFrame() const
    {
        QImage image;
        if (!frames.isEmpty())
            image.loadFromData(frames.last(), "PNG");
        return image;
    }

    std::shared_ptr<test::FakeWindowPicker> picker = std::make_shared<test::FakeWindowPicker>();
    std::unique_ptr<GoogleWindowCapture> controller;
    Uuid generation = Uuid::random();
    QStringList statuses;
    QList<QByteArray> frames;
};

QRgb at(const QImage& image, double x, double y)
{
    return image.pixel(int(image.width() * x), int(image.height() * y)) | 0xff000000u;
}

TEST(GoogleWindowCaptureDisplay, ListsTheBrowserWindowsOfTheDisplayByTheListRules)
{
    test::ChromiumWindow chromium(display().name(), slidePage(), "Static slide", {960, 540});
    HelperWindows client;
    QList<uint32_t> qualifying{chromium.window()};
    for (int i = 0; i < 40; ++i)
        qualifying.append(client.create({.title = QByteArray("Helper ") + QByteArray::number(i),
                                         .geometry = {i * 5, i * 5, 300, 200}}));
    client.create({.title = "Too narrow", .geometry = {0, 0, 199, 400}});
    qualifying.append(client.create({.title = "Smallest", .geometry = {0, 0, 200, 120}}));
    client.create({.title = "", .geometry = {0, 0, 400, 300}});
    client.create({.applicationID = "Firefox", .title = "Other browser"});
    QByteArray longTitle;
    for (int i = 0; i < 200; ++i)
        longTitle += "a\xcc\x88";  // a with a combining diaeresis: one character
    const uint32_t longWindow = client.create({.title = longTitle, .geometry = {0, 0, 400, 300}});
    qualifying.append(longWindow);
    std::sort(qualifying.begin(), qualifying.end());

    Capture capture;
    // The window manager takes the windows on in its own time.
    QList<ChromePresentationWindow> list;
    QList<uint32_t> ids;
    for (int attempt = 0; attempt < 200 && ids != qualifying.first(32); ++attempt) {
        QThread::msleep(20);
        list = capture.list();
        ids.clear();
        for (const ChromePresentationWindow& w : list)
            ids.append(w.id);
    }
    EXPECT_EQ(ids, qualifying.first(32));

    for (const ChromePresentationWindow& w : list) {
        if (w.id == chromium.window()) {
            EXPECT_EQ(w.processID, chromium.pid()) << "Chromium's own process";
            EXPECT_EQ(w.title, "Static slide");
            EXPECT_GE(w.width, 200);
        } else {
            EXPECT_EQ(w.processID, int32_t(::getpid()));
        }
        if (w.id == longWindow) {
            EXPECT_EQ(w.title, QString::fromUtf8(longTitle.left(160 * 3)));
        }
    }
}

TEST(GoogleWindowCaptureDisplay, CapturesAChromiumWindowEvenWhileItIsCovered)
{
    test::ChromiumWindow chromium(display().name(), slidePage(), "Static slide", {960, 540});
    Capture capture;
    const auto window = capture.listed(chromium.window());
    ASSERT_TRUE(window);
    EXPECT_EQ(capture.start(*window), "");
    ASSERT_GE(capture.statuses.size(), 2);
    EXPECT_EQ(capture.statuses[0], "ok Starting window capture: Chromium · Static slide.");
    EXPECT_EQ(capture.statuses[1], "ok Window preview: Chromium · Static slide" + kPreviewTail);

    // The quarters at their places, at the window's own size (Chromium's own title bar, if it
    // draws one, sits above the page and is avoided by the sampling points).
    auto quarters = [&] {
        const QImage frame = capture.lastFrame();
        return !frame.isNull() && at(frame, 0.25, 0.3) == qRgb(200, 30, 40) &&
               at(frame, 0.75, 0.3) == qRgb(20, 180, 60) && at(frame, 0.25, 0.8) == qRgb(30, 60, 200) &&
               at(frame, 0.75, 0.8) == qRgb(230, 200, 20);
    };
    ASSERT_TRUE(test::waitUntil(quarters, 15s)) << capture.statuses.join("\n").toStdString();
    const QImage frame = capture.lastFrame();
    EXPECT_EQ(frame.size(), QSize(window->width, window->height)) << "never scaled up";

    HelperWindows client;
    client.create({.applicationID = "Cover", .title = "Cover", .geometry = {0, 0, 1920, 1080},
                   .background = qRgb(255, 0, 255)});
    const qsizetype before = capture.frames.size();
    ASSERT_TRUE(test::waitUntil([&] { return capture.frames.size() > before + 5; }));
    EXPECT_TRUE(quarters()) << "the covered window is read from its own pixmap";
    EXPECT_EQ(capture.statuses.size(), 2) << capture.statuses.join("\n").toStdString();
    capture.controller->stop();
}

TEST(GoogleWindowCaptureDisplay, AChangingPageIsFollowedAndAKilledBrowserEndsTheCapture)
{
    test::ChromiumWindow chromium(display().name(), changingPage(), "Changing slide", {640, 360});
    Capture capture;
    const auto window = capture.listed(chromium.window());
    ASSERT_TRUE(window);
    ASSERT_EQ(capture.start(*window), "");
    QSet<QRgb> seen;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QImage frame = capture.lastFrame();
            if (!frame.isNull())
                seen.insert(at(frame, 0.5, 0.6));
            return seen.contains(qRgb(0, 0, 0)) && seen.contains(qRgb(250, 250, 250));
        },
        10s));

    chromium.kill();
    ASSERT_TRUE(test::waitUntil([&] { return capture.statuses.size() >= 3; }, 10s));
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(capture.statuses.size(), 3) << capture.statuses.join("\n").toStdString();
    EXPECT_EQ(capture.statuses.last(), "FAIL Window sharing ended. Online output has been cleared.");
}

TEST(GoogleWindowCaptureDisplay, AStaticWindowKeepsDeliveringWithoutNewEncodesUntilItIsMinimised)
{
    HelperWindows client;
    const uint32_t id = client.create({.title = "Solid", .geometry = {100, 100, 640, 360},
                                       .background = qRgb(40, 90, 160)});
    Capture capture;
    const auto window = capture.listed(id);
    ASSERT_TRUE(window);
    ASSERT_EQ(capture.start(*window), "");
    ASSERT_TRUE(test::waitUntil([&] { return !capture.frames.isEmpty(); }));
    EXPECT_EQ(at(capture.lastFrame(), 0.5, 0.5), qRgb(40, 90, 160)) << "depth 24: opaque, not transparent";

    // Idle ticks keep coming for as long as the window stays (how fast a busy machine turns them
    // is its load: 16 s for these on a quiet one, the bound only the test's patience), and each
    // repeats the first picture itself: the same bytes, not a fresh encoding of them.
    ASSERT_TRUE(test::waitUntil([&] { return capture.frames.size() >= 32; }, 120s))
        << capture.frames.size() << " deliveries";
    for (const QByteArray& png : capture.frames) {
        EXPECT_EQ(png.constData(), capture.frames.first().constData());
    }
    EXPECT_EQ(capture.statuses.size(), 2);

    client.unmap(id);
    ASSERT_TRUE(test::waitUntil([&] { return capture.statuses.size() == 3; }));
    EXPECT_EQ(capture.statuses.last(),
              "FAIL Selected window is blank, suspended or stopped. Approve a fresh source before taking it again.");
}

TEST(GoogleWindowCaptureDisplay, ATransparentWindowIsRefusedAndExcluded)
{
    HelperWindows client;
    const uint32_t id = client.create({.title = "Clear", .geometry = {0, 0, 640, 360}, .depth = 32,
                                       .background = qRgba(0, 0, 0, 0)});
    Capture capture;
    const auto window = capture.listed(id);
    ASSERT_TRUE(window);
    ASSERT_EQ(capture.start(*window), "");
    ASSERT_TRUE(test::waitUntil([&] { return capture.statuses.size() == 3; }));
    EXPECT_EQ(capture.statuses.last(),
              "FAIL The selected window is completely transparent and cannot be approved. Its window is excluded "
              "from the next selection. Select the presentation window again.");
    EXPECT_TRUE(capture.frames.isEmpty());
    EXPECT_EQ(capture.controller->rejectedWindowIDs(), QList<uint32_t>{id});
}

TEST(GoogleWindowCaptureDisplay, AListedWindowThatClosedOrShrankIsNoLongerAvailable)
{
    HelperWindows client;
    const uint32_t closing = client.create({.title = "Closing"});
    const uint32_t shrinking = client.create({.title = "Shrinking"});
    Capture capture;
    const auto closed = capture.listed(closing);
    const auto shrunk = capture.listed(shrinking);
    ASSERT_TRUE(closed && shrunk);
    client.destroy(closing);
    client.resize(shrinking, 199, 300);
    const QString gone =
        "The selected Chrome window is no longer available. Refresh and select the intended slideshow again.";
    EXPECT_EQ(capture.start(*closed), gone);
    EXPECT_EQ(capture.start(*shrunk), gone);
    EXPECT_FALSE(capture.controller->hasStream());
}

TEST(GoogleWindowCaptureDisplay, APickedWindowOfAnotherApplicationIsRefusedBeforeCapture)
{
    HelperWindows client;
    client.create({.applicationID = "Firefox", .title = "Mail"});
    // No desktop entries: the sentence names the class, whatever this machine has installed.
    platform::X11WindowDirectory directory(display().name(), {});
    std::optional<platform::CapturableWindow> mail;
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& w : directory.windows())
            if (w.applicationID == "Firefox" && w.title == "Mail")
                mail = w;
        return mail.has_value();
    }));
    Capture capture;
    capture.pick(*mail);
    EXPECT_EQ(capture.statuses, QStringList{refused("Firefox")});
    EXPECT_FALSE(capture.controller->hasStream());
    EXPECT_TRUE(capture.frames.isEmpty());
}

TEST(GoogleWindowCaptureDisplay, TheStartWatchdogFiresWhenTheDisplayStopsBeforeTheFirstPicture)
{
    test::PrivateDisplay own(test::PrivateDisplay::Options{});
    test::X11TestClient client(own.name());
    const uint32_t id = client.create({.title = "Deck"});
    auto scheduler = std::make_shared<test::ManualCaptureScheduler>();
    // The server stops once the stream is made: the stream never reads a pixel.
    Capture capture({.display = own.name(), .scheduler = scheduler, .onStreamCreated = [&] { own.pause(); }});
    const auto window = capture.listed(id);
    ASSERT_TRUE(window);
    RunningTask task(capture.controller->captureChromeWindow(*window, capture.generation, {}));
    ASSERT_TRUE(test::waitUntil([&] { return !capture.statuses.isEmpty(); }));
    // Time enough for a stream that counted itself started without reading anything to say so.
    test::waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(capture.statuses, QStringList{"ok Starting window capture: Chromium · Deck."});
    EXPECT_TRUE(capture.controller->hasWatchdog());

    scheduler->advance(GoogleWindowCapture::startTimeoutSeconds);
    EXPECT_EQ(capture.statuses.last(), "FAIL The display did not start the selected window stream within 10 "
                                       "seconds. Sharing stopped; try a fresh selection.");
    capture.controller->stop();
    own.resume();
    task.wait();
    EXPECT_TRUE(capture.frames.isEmpty());
    EXPECT_EQ(capture.statuses.size(), 2) << capture.statuses.join("\n").toStdString();
}

TEST(GoogleWindowCaptureDisplay, ADisplayThatGoesAwayMidCaptureEndsTheSharing)
{
    struct Case {
        const char* name;
        bool windowManager;
        bool chromium;
        bool killed;  // SIGKILL; else ended as usual (SIGTERM)
        // The server unmaps the window on its way out and then answers no more: the stream sees
        // the unmapping before it sees the connection break.
        bool unmappedOnTheWay = false;
    };
    const Case cases[] = {
        {"bare server, helper window, ended", false, false, false},
        {"bare server, helper window, killed", false, false, true},
        {"bare server, helper window unmapped on the way, killed", false, false, true, true},
        {"managed, helper window, ended", true, false, false},
        {"managed, Chromium, ended", true, true, false},
        {"managed, Chromium, killed", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto own = std::make_unique<test::PrivateDisplay>(test::PrivateDisplay::Options{.windowManager = c.windowManager});
        std::optional<test::X11TestClient> client;
        std::optional<test::ChromiumWindow> chromium;
        uint32_t id = 0;
        if (c.chromium) {
            chromium.emplace(own->name(), slidePage(), "Static slide", QSize(640, 360));
            id = chromium->window();
        } else {
            client.emplace(own->name());
            id = client->create({.title = "Deck"});
        }
        Capture capture({.display = own->name()});
        const auto window = capture.listed(id);
        ASSERT_TRUE(window);
        ASSERT_EQ(capture.start(*window), "");
        ASSERT_TRUE(test::waitUntil([&] { return capture.frames.size() > 3; }));
        ASSERT_EQ(capture.statuses.size(), 2) << capture.statuses.join("\n").toStdString();

        if (c.unmappedOnTheWay) {
            client->unmap(id);
            client->sync();
            own->pause();
            test::waitUntil([] { return false; }, 500ms);
        }
        if (c.killed)
            own->kill();
        else
            own.reset();
        const QString ended = "FAIL Window sharing ended. Online output has been cleared.";
        ASSERT_TRUE(test::waitUntil([&] { return capture.statuses.contains(ended); }))
            << capture.statuses.join("\n").toStdString();
        test::waitUntil([] { return false; }, 300ms);
        // A stream that looked at the unmapped window before the server stopped answering was
        // told, truthfully, that the window is there but blank; the broken connection still has
        // the last word. A display ended as usual stops its window manager first, which gives
        // the window back to the root window: a look in between may see it unmapped as well.
        const qsizetype blank = c.unmappedOnTheWay || (c.windowManager && !c.killed)
            ? capture.statuses.count("FAIL Selected window is blank, suspended or stopped. Approve a fresh source before taking it again.")
            : 0;
        EXPECT_EQ(capture.statuses.size(), 3 + blank) << capture.statuses.join("\n").toStdString();
        EXPECT_LE(blank, 1);
        EXPECT_EQ(capture.statuses.last(), ended);
        capture.controller->stop();
    }
}

// A resized window's first picture shows what its application had not drawn yet (a browser's
// grey), and its repaint follows within milliseconds. The first picture takes long to read
// (fresh buffers, every row), the small repaint little: the repaint reaches the owner, although
// the capture takes at most one sample per 60 ms and the next sample of an unchanged window comes
// only an idle interval (here a minute) later.
TEST(GoogleWindowCaptureDisplay, TheRepaintAfterAResizeIsHandedOn)
{
    test::PrivateDisplay own(test::PrivateDisplay::Options{});
    test::X11TestClient client(own.name());
    const QString ownName = own.name();
    const uint32_t id = client.create({.title = "Deck", .geometry = {0, 0, 3000, 1500}, .background = qRgb(128, 128, 128)});
    // The repaint is drawn as soon as the grey picture after the resize is handed on, so that it
    // is there to be read at the next read's due time: the stream's queue only tells a painter
    // thread, and goes on at once to the capture's sink, which times the picture as it has it.
    std::mutex mutex;
    std::condition_variable told;
    std::optional<QRgb> toPaint;
    bool finished = false;
    std::thread painter([&] {
        test::X11TestClient drawing(ownName);
        std::unique_lock lock(mutex);
        while (true) {
            told.wait(lock, [&] { return toPaint || finished; });
            if (finished)
                return;
            const QRgb colour = *std::exchange(toPaint, std::nullopt);
            lock.unlock();
            drawing.fill(id, {0, 0, 200, 200}, colour);
            lock.lock();
        }
    });
    // After a resize the whole window is its background until it is drawn again.
    std::atomic<bool> resized = false;
    std::atomic<uint32_t> repaint = 0;
    auto onSample = [&](const platform::CaptureSample& sample) {
        if (sample.status != platform::CaptureSample::Status::complete || !resized ||
            sample.image.pixel(20, 20) != qRgb(128, 128, 128))
            return;
        resized = false;
        std::lock_guard lock(mutex);
        toPaint = repaint.load();
        told.notify_all();
    };
    Capture capture({.display = own.name(), .onSample = onSample, .idleInterval = 60s});
    const auto window = capture.listed(id);
    ASSERT_TRUE(window);
    ASSERT_EQ(capture.start(*window), "");
    ASSERT_TRUE(test::waitUntil([&] { return !capture.frames.isEmpty(); }, 30s));
    const QSize sizes[] = {{3200, 1600}, {3000, 1500}, {3200, 1600}, {3000, 1500}, {3200, 1600}, {3000, 1500}};
    int n = 0;
    for (const QSize size : sizes) {
        SCOPED_TRACE(size.width());
        const QRgb colour = qRgb(40 * (n % 6), 200, 255 - 40 * (n % 6));
        ++n;
        repaint = colour;
        resized = true;
        client.resize(id, size.width(), size.height());
        EXPECT_TRUE(test::waitUntil([&] { return capture.lastFrame().pixel(20, 20) == colour; }, 20s))
            << "the repaint was passed over";
    }
    EXPECT_EQ(capture.statuses.size(), 2) << capture.statuses.join("\n").toStdString();
    capture.controller->stop();
    {
        std::lock_guard lock(mutex);
        finished = true;
        told.notify_all();
    }
    painter.join();
}

// A display whose server has stopped is told as a display that does not answer, not as one that
// cannot capture.
TEST(GoogleWindowCaptureDisplay, AStoppedDisplayIsToldAsNotAnswering)
{
    test::PrivateDisplay own(test::PrivateDisplay::Options{});
    test::X11TestClient client(own.name());
    const uint32_t id = client.create({.title = "Deck"});
    Capture capture({.display = own.name()});
    const auto window = capture.listed(id);
    ASSERT_TRUE(window);
    own.pause();
    const QString sentence = QStringLiteral(
        "The display does not answer, so no window can be listed or captured. Refresh the window list once it "
        "answers again.");
    EXPECT_EQ(capture.start(*window), sentence);
    auto listing = [](QCoro::Task<QList<ChromePresentationWindow>> task) -> QCoro::Task<void> {
        co_await std::move(task);
    };
    RunningTask listed(listing(capture.controller->chromeWindows()));
    EXPECT_EQ(listed.failure(), sentence);
    EXPECT_TRUE(capture.statuses.isEmpty());
    own.resume();
}

// A window manager that restarts, hands over to another or ends takes each window out of its
// frame (into a new one, or onto the root window); the captured window is the same window all
// along, and its share goes on.
TEST(GoogleWindowCaptureDisplay, AWindowManagersRestartEndsNoShare)
{
    using Change = test::PrivateDisplay::ManagerChange;
    struct Case {
        const char* name;
        Change change;
        bool managedAfter;  // the window ends up in a frame of a window manager
    };
    const Case cases[] = {
        {"another manager replaces it", Change::replace, true},
        {"it restarts", Change::restart, true},
        {"it ends", Change::end, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateDisplay own({.windowManager = true});
        test::X11TestClient client(own.name());
        const uint32_t id = client.create({.title = "Deck", .geometry = {100, 100, 640, 360},
                                           .background = qRgb(40, 90, 160)});
        Capture capture({.display = own.name()});
        const auto window = capture.listed(id);
        ASSERT_TRUE(window);
        ASSERT_EQ(capture.start(*window), "");
        ASSERT_TRUE(test::waitUntil([&] { return capture.frames.size() > 2; }));
        const uint32_t frame = client.parentOf(id);
        ASSERT_NE(frame, client.root()) << "managed: in a frame";

        own.changeWindowManager(c.change);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const uint32_t parent = client.parentOf(id);
                const bool moved = c.managedAfter ? parent != frame && parent != client.root() : parent == client.root();
                return moved && client.viewable(id);
            },
            30s));
        // Pictures of the window go on: a drawing after the move is handed on.
        client.fill(id, {0, 0, 640, 360}, qRgb(230, 200, 20));
        EXPECT_TRUE(test::waitUntil(
            [&] { return !capture.frames.isEmpty() && at(capture.lastFrame(), 0.5, 0.5) == qRgb(230, 200, 20); }, 30s));
        EXPECT_EQ(capture.statuses.size(), 2) << capture.statuses.join("\n").toStdString();
        capture.controller->stop();
    }
}

TEST(GoogleWindowCaptureDisplay, OnlyTheInstalledBrowsersOwnWindowsAreOfferedAndCaptured)
{
    test::ChromiumWindow chromium(display().name(), slidePage(), "Static slide", {960, 540});
    HelperWindows client;
    // This test program is no browser, whatever class its window declares.
    const uint32_t impostor = client.create({.title = "Impostor slide", .geometry = {0, 0, 640, 360}});
    Capture capture({.trustedProcess = {}});  // the product's own rule
    const auto real = capture.listed(chromium.window());
    ASSERT_TRUE(real);
    for (const ChromePresentationWindow& w : capture.list())
        EXPECT_NE(w.id, impostor) << "offered";

    // Not captured from a list record made up for it, nor through the picker.
    const ChromePresentationWindow forged{impostor, int32_t(::getpid()), "Impostor slide", 640, 360};
    EXPECT_EQ(capture.start(forged),
              "The selected Chrome window is no longer available. Refresh and select the intended slideshow again.");
    platform::X11WindowDirectory directory(display().name(), {});
    std::optional<platform::CapturableWindow> picked;
    for (const auto& w : directory.windows())
        if (w.id == impostor)
            picked = w;
    ASSERT_TRUE(picked);
    capture.pick(*picked);
    EXPECT_EQ(capture.statuses, QStringList{refused("Chromium")});
    EXPECT_FALSE(capture.controller->hasStream());
    EXPECT_TRUE(capture.frames.isEmpty());

    // The browser itself is.
    capture.statuses.clear();
    EXPECT_EQ(capture.start(*real), "");
    EXPECT_TRUE(test::waitUntil([&] { return !capture.frames.isEmpty(); }));
    EXPECT_EQ(capture.statuses.size(), 2) << capture.statuses.join("\n").toStdString();
    capture.controller->stop();
}

} // namespace
