/*
 * Exercises GoogleWindowCapture, which lists browser windows, checks a chosen window against the
 * display again, starts a stream for it and turns its samples into PNG frames tagged with a
 * generation. Harness puts a fake directory, stream factory, picker, manual scheduler and manual
 * clock into a Setup, and records the status, diagnostic and frame callbacks as plain lists. Each
 * test drives the flow by hand: it lists or chooses through the picker, starts, answers the
 * stream, feeds samples and advances the scheduler to reach the ten-second start watchdog. Several
 * tests check that results arriving after stop() or after a replacement are dropped without a
 * word.
 */
#include "WickUI/Google/GoogleWindowCapture.h"

#include "Platform/Core/OperatorError.h"
#include "support/FakeCaptureParts.h"
#include "support/QtPrinters.h"
#include "support/RunningTask.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wick;
using platform::CapturableWindow;
using platform::CaptureSample;
using platform::Uuid;
using test::FakeWindowStream;

namespace {

// Ending of the status reported once a stream answers; tests rebuild the full sentence by putting
// the window's name in front of it.
const QString kPreviewTail = QStringLiteral(". Inspect the crop and contents, then approve clean output.");
// Failure of a start from the list when the display no longer shows the window as it was listed,
// or when its process is not trusted.
const QString kGone = QStringLiteral(
    "The selected Chrome window is no longer available. Refresh and select the intended slideshow again.");
// A process that declares the browser's class without being the browser.
constexpr int32_t kImpostor = 666;

// Status text for a suspended sample; the status callback reports it with the "FAIL " prefix.
const QString kBlank =
    QStringLiteral("Selected window is blank, suspended or stopped. Approve a fresh source before taking it again.");

// The defaults pass every list rule: class "Chromium", the trusted process 4242, a non-empty title
// and 1280 × 720, well above the 200 × 120 minimum that the list test shows. The application ID
// and name share one string, so the class checks and the names in statuses match.
CapturableWindow window(uint32_t id, QString application = QStringLiteral("Chromium"), int32_t pid = 4242,
                        QString title = QStringLiteral("Deck - Presenter"), int width = 1280, int height = 720)
{
    CapturableWindow w;
    w.id = id;
    w.processID = pid;
    w.applicationID = application;
    w.applicationName = application;
    w.title = title;
    w.width = width;
    w.height = height;
    w.mapped = true;
    return w;
}

// Gives the fields that chromeWindows() reports, so a test can hand back exactly what a caller
// would have been shown.
ChromePresentationWindow listed(const CapturableWindow& w)
{
    return {w.id, w.processID, w.title, w.width, w.height};
}

// An opaque 640 × 360 picture; with the crop {0.25, 0.25, 0, 0} the capture test expects it back
// as 640 × 180.
QImage solid(QRgb colour)
{
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Lets RunningTask, which runs a void task, run a value task: the result goes into a shared
// optional that outlives the coroutine frame. If the task throws, the optional stays empty and the
// exception leaves through this coroutine.
template <typename T>
QCoro::Task<void> into(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result)
{
    *result = co_await std::move(task);
}

// A listing that does not return until the test lets it, as on a display that stopped answering.
struct HeldListing {
    // The hook spins on whatever thread reads the list, so the test thread stays free to see
    // listing and set release. The hook captures this, so the object must outlive every listing it
    // holds.
    explicit HeldListing(test::FakeWindowDirectory& directory)
    {
        // listing is set on entry and returned after release, which lets a test wait for either
        // edge.
        directory.setOnList([this] {
            listing = true;
            while (!release)
                std::this_thread::yield();
            returned = true;
        });
    }
    // The flags are atomic because the listing thread and the test thread both touch them.
    std::atomic<bool> release = false;
    std::atomic<bool> listing = false;
    std::atomic<bool> returned = false;
};

class Harness {
public:
    // The fakes are the same shared objects the tests reach through the fields below, so a test
    // can change the directory or answer a stream after the capture holds them.
    Harness()
    {
        GoogleWindowCapture::Setup setup;
        setup.directory = directory;
        setup.streams = streams;
        setup.picker = picker;
        setup.scheduler = scheduler;
        // A raw pointer to the Harness's own clock; the capture field is declared after it and so
        // is destroyed first.
        setup.sinkClock = &clock;
        setup.ownApplicationID = QStringLiteral("lumenwick");
        setup.ownProcessID = 777;
        // The windows' processes here are made up: all count as the browser but the impostor.
        setup.trustedProcess = [](int32_t processID) { return processID != kImpostor; };
        capture = std::make_unique<GoogleWindowCapture>(std::move(setup));
        // Each status turns into one string with a "FAIL " or "ok " prefix, so a test compares
        // whole sequences in one EXPECT.
        capture->onStatus = [this](const QString& sentence, bool failure) {
            statuses.append((failure ? QStringLiteral("FAIL ") : QStringLiteral("ok ")) + sentence);
        };
        capture->onDiagnostics = [this](const QString& line) { diagnostics.append(line); };
        // A frame is kept with the generation it arrived with, so a test can tell which start
        // produced it.
        capture->onFrame = [this](const QByteArray& png, QSize size, const Uuid& generation) {
            // The size handed on is the PNG's own, whatever the crop.
            EXPECT_EQ(size, QImage::fromData(png, "PNG").size());
            frames.append({png, generation});
            sizes.append(size);
        };
    }

    // Runs chromeWindows() to the end; an empty optional, left when the listing fails or is
    // cancelled, comes back as an empty list.
    QList<ChromePresentationWindow> list()
    {
        auto result = std::make_shared<std::optional<QList<ChromePresentationWindow>>>();
        RunningTask task(into(capture->chromeWindows(), result));
        task.wait();
        return result->value_or(QList<ChromePresentationWindow>{});
    }

    // Starts the capture of a listed window; the task ends once the stream answers.
    std::unique_ptr<RunningTask> start(const CapturableWindow& w, Uuid generation = Uuid::random(),
                                       GoogleCaptureCrop crop = {})
    {
        // Counting the streams first means a second start is detected even when an older stream
        // already exists, as in the replacement test.
        const qsizetype before = streams->streams.size();
        auto task = std::make_unique<RunningTask>(capture->captureChromeWindow(listed(w), generation, crop));
        // Returns as soon as the start either ended without a stream, as on a refusal, or created
        // a new one; the returned task usually still waits for the stream's answer.
        test::waitUntil([&] { return task->done() || streams->streams.size() > before; });
        return task;
    }

    // The newest stream; only valid once at least one start created one.
    std::shared_ptr<FakeWindowStream> stream() const { return streams->streams.last(); }

    // Feeds a sample through the stream and lets the main thread deliver it.
    void feed(const std::shared_ptr<FakeWindowStream>& s, CaptureSample sample)
    {
        // The sink clock starts at 50 and moves 0.1 before every fed sample, so successive samples
        // never share a time.
        clock.advance(0.1);
        s->sample(sample);
        // A fixed three passes of the event loop; a delivery that needs more hops on the main
        // thread would not be seen by the test.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    std::shared_ptr<test::FakeWindowDirectory> directory = std::make_shared<test::FakeWindowDirectory>();
    std::shared_ptr<test::FakeWindowStreamFactory> streams = std::make_shared<test::FakeWindowStreamFactory>();
    std::shared_ptr<test::FakeWindowPicker> picker = std::make_shared<test::FakeWindowPicker>();
    std::shared_ptr<test::ManualCaptureScheduler> scheduler = std::make_shared<test::ManualCaptureScheduler>();
    platform::ManualClock clock{50};
    // Declared after the fakes and the clock so that the capture is destroyed before anything it
    // points at.
    std::unique_ptr<GoogleWindowCapture> capture;
    QStringList statuses;
    QStringList diagnostics;
    QList<std::pair<QByteArray, Uuid>> frames;
    QList<QSize> sizes;
};

// Forty-one windows qualify: the forty numbered ones plus window 20. Six others drop out for width
// 199, height 119, an empty title, class Firefox, class "chromium" and process 0. The result is
// capped at 32.
TEST(GoogleWindowCapture, ListsTheBrowserWindowsByTheListRules)
{
    Harness h;
    QList<CapturableWindow> windows;
    // Forty qualifying windows, numbered downwards so that the order must be made.
    for (uint32_t i = 0; i < 40; ++i)
        windows.append(window(5000 - i * 10));
    // Width 199 and height 119 sit one below the 200 × 120 of window 20, which passes, so the
    // limits are inclusive.
    windows.append(window(10, "Chromium", 4242, "Narrow", 199, 400));
    windows.append(window(11, "Chromium", 4242, "Low", 400, 119));
    // An empty title keeps a window off the list, though a picked window with no title is still
    // captured as "Untitled window".
    windows.append(window(12, "Chromium", 4242, ""));
    windows.append(window(13, "Firefox"));
    windows.append(window(14, "chromium"));   // the class is exact
    windows.append(window(15, "Chromium", 0)); // no process the server vouches for
    QString longTitle;
    for (int i = 0; i < 200; ++i)
        longTitle += QStringLiteral("e\u0301");  // one character of two code points
    // Another class and another process than the defaults, and exactly at the minimum size; it
    // still qualifies.
    windows.append(window(20, "Google-chrome", 99, longTitle, 200, 120));
    h.directory->setWindows(windows);

    const QList<ChromePresentationWindow> list = h.list();
    // Sorted by ascending id and cut to 32: id 20 first, then 4610 up to 4910, so the nine highest
    // ids, 4920 to 5000, fall away.
    ASSERT_EQ(list.size(), 32);
    EXPECT_EQ(list[0].id, 20u);
    EXPECT_EQ(list[0].processID, 99);
    // The title holds 200 two-code-point characters, or 400 UTF-16 units; cutting it to 160 whole
    // characters leaves 320 units and splits no pair.
    EXPECT_EQ(list[0].title.size(), 320) << "160 characters of two code points each";
    EXPECT_EQ(list[0].width, 200);
    EXPECT_EQ(list[0].height, 120);
    for (int i = 1; i < 32; ++i) {
        // For i = 1 this gives 5000 − 39 × 10 = 4610; for i = 31 it gives 4910.
        EXPECT_EQ(list[i].id, 5000 - uint32_t(39 - (i - 1)) * 10) << i;
    }
    EXPECT_TRUE(h.statuses.isEmpty()) << "listing reports nothing";
}

TEST(GoogleWindowCapture, ListingFailsWithTheDirectorySentence)
{
    Harness h;
    // A directory that throws on listing; the failure can only carry its sentence if windows() was
    // actually called.
    class Refusing final : public platform::WindowDirectory {
    public:
        platform::DisplayAccess access() override { return platform::DisplayAccess::unavailable; }
        QList<CapturableWindow> windows() override { throw WickError(QStringLiteral("No X11 here.")); }
    };
    GoogleWindowCapture::Setup setup;
    setup.directory = std::make_shared<Refusing>();
    setup.picker = h.picker;
    // Only the directory and picker are set, which is enough for chromeWindows().
    GoogleWindowCapture capture(std::move(setup));
    auto result = std::make_shared<std::optional<QList<ChromePresentationWindow>>>();
    RunningTask task(into(capture.chromeWindows(), result));
    EXPECT_EQ(task.failure(), "No X11 here.");
}

TEST(GoogleWindowCapture, CapturesAListedWindowAndDeliversItsFramesWithTheGeneration)
{
    Harness h;
    const CapturableWindow deck = window(300);
    h.directory->setWindows({window(299, "Firefox"), deck});
    const Uuid generation = Uuid::random();
    // The start keeps the generation so frames can be matched to it.
    auto task = h.start(deck, generation, {0.25, 0.25, 0, 0});
    ASSERT_EQ(h.streams->streams.size(), 1);
    EXPECT_EQ(h.stream()->window, 300u);
    EXPECT_FALSE(task->done()) << "it returns once the stream has started";
    EXPECT_EQ(h.statuses, QStringList{"ok Starting window capture: Chromium · Deck - Presenter."});
    // A start from the list takes the required application from the listed window's class.
    EXPECT_EQ(h.capture->requiredApplicationID(), QString("Chromium"));

    h.stream()->answer(true);
    task->wait();
    EXPECT_EQ(h.statuses.last(), "ok Window preview: Chromium · Deck - Presenter" + kPreviewTail);
    // The watchdog ends once the stream has answered.
    EXPECT_FALSE(h.capture->hasWatchdog());

    h.feed(h.stream(), {CaptureSample::Status::complete, solid(qRgb(10, 200, 30))});
    ASSERT_EQ(h.frames.size(), 1);
    EXPECT_EQ(h.frames[0].second, generation);
    QImage frame;
    ASSERT_TRUE(frame.loadFromData(h.frames[0].first, "PNG"));
    // 640 × 360 cropped to 640 × 180, the height halved by the two 0.25 values; the colour
    // survives the PNG round trip.
    EXPECT_EQ(frame.size(), QSize(640, 180));
    EXPECT_EQ(frame.pixel(5, 5), qRgb(10, 200, 30));
    EXPECT_EQ(h.diagnostics.last(), "Raw frame 640 × 360 · visible samples 256/256 · color samples 256/256");

    // An idle window keeps the frames coming with the same picture.
    h.feed(h.stream(), {CaptureSample::Status::idle, {}});
    ASSERT_EQ(h.frames.size(), 2);
    EXPECT_EQ(h.frames[1].first, h.frames[0].first);
    EXPECT_EQ(h.sizes, (QList<QSize>{{640, 180}, {640, 180}})) << "the repeat carries its picture's size";
    // Neither the frames nor the idle repeat add a status beyond starting and preview.
    EXPECT_EQ(h.statuses.size(), 2) << h.statuses.join("\n").toStdString();
}

TEST(GoogleWindowCapture, RefusesAListedWindowThatChangedSinceTheList)
{
    const CapturableWindow deck = window(300);
    struct Case {
        const char* name;
        QList<CapturableWindow> now;
    };
    const Case cases[] = {
        {"closed", {window(301)}},
        {"another process got the number", {window(300, "Chromium", 5000)}},
        {"another application got the number", {window(300, "Firefox")}},
        {"too narrow now", {window(300, "Chromium", 4242, "Deck", 199, 720)}},
        {"too low now", {window(300, "Chromium", 4242, "Deck", 1280, 119)}},
    };
    // Each case uses a fresh Harness so that no stream or status from an earlier case is carried
    // over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.directory->setWindows(c.now);
        RunningTask task(h.capture->captureChromeWindow(listed(deck), Uuid::random(), {}));
        EXPECT_EQ(task.failure(), kGone);
        EXPECT_TRUE(h.streams->streams.isEmpty());
        // Refusal is reported only through the task's failure; no status is sent and no stream is
        // made.
        EXPECT_TRUE(h.statuses.isEmpty());
    }

    Harness h;
    // An unavailable display gives a different sentence from kGone, asking for a refresh of the
    // list.
    h.directory->setAvailable(false);
    RunningTask task(h.capture->captureChromeWindow(listed(deck), Uuid::random(), {}));
    EXPECT_EQ(task.failure(),
              "Screen recording access is unavailable. Refresh the Chrome window list before selecting again.");
}

TEST(GoogleWindowCapture, AStopWhileTheListIsReadCancelsTheStart)
{
    Harness h;
    const CapturableWindow deck = window(300);
    h.directory->setWindows({deck});
    // Holds the check against the display inside the listing, so stop() lands between the choice
    // and any stream.
    HeldListing held(*h.directory);
    RunningTask task(h.capture->captureChromeWindow(listed(deck), Uuid::random(), {}));
    ASSERT_TRUE(test::waitUntil([&] { return held.listing.load(); }));
    h.capture->stop();
    held.release = true;
    // The start ends cancelled rather than failed, and it never asks the factory for a stream.
    EXPECT_TRUE(task.cancelled());
    EXPECT_TRUE(h.streams->streams.isEmpty());
}

TEST(GoogleWindowCapture, TheStartWatchdogFiresAtTenSecondsOnly)
{
    {
        Harness h;
        h.directory->setWindows({window(300)});
        auto task = h.start(window(300));
        // 9.999 s fires nothing; the extra 0.001 s reaches exactly 10 s and fires once.
        h.scheduler->advance(9.999);
        EXPECT_EQ(h.statuses.size(), 1);
        h.scheduler->advance(0.001);
        ASSERT_EQ(h.statuses.size(), 2);
        EXPECT_EQ(h.statuses[1], "FAIL The display did not start the selected window stream within 10 seconds. "
                                 "Sharing stopped; try a fresh selection.");
        // The owner stops the capture; a start answered afterwards says nothing.
        h.capture->stop();
        h.stream()->answer(true);
        task->wait();
        EXPECT_EQ(h.statuses.size(), 2);
    }
    {
        Harness h;
        h.directory->setWindows({window(300)});
        auto task = h.start(window(300));
        // Answering at 9 s ends the watchdog: pending() drops to 0 and sixty more seconds report
        // nothing.
        h.scheduler->advance(9);
        h.stream()->answer(true);
        task->wait();
        h.scheduler->advance(60);
        ASSERT_EQ(h.statuses.size(), 2);
        EXPECT_TRUE(h.statuses[1].startsWith("ok Window preview: "));
        EXPECT_EQ(h.scheduler->pending(), 0);
    }
}

// The display may stop right after the operator's choice, while the choice is checked against
// the display again and before any stream exists: the watchdog runs from the choice, and a check
// that comes back after it fired starts nothing.
TEST(GoogleWindowCapture, TheStartWatchdogRunsFromTheChoiceWhileItIsChecked)
{
    const QString notStarted = QStringLiteral(
        "FAIL The display did not start the selected window stream within 10 seconds. Sharing stopped; try a fresh "
        "selection.");
    // The watchdog starts from the choice in both paths, a picker choice and a start from the
    // list.
    for (const bool picked : {true, false}) {
        SCOPED_TRACE(picked ? "chosen in the picker" : "chosen from the list");
        Harness h;
        const CapturableWindow deck = window(300);
        h.directory->setWindows({deck});
        HeldListing held(*h.directory);
        std::unique_ptr<RunningTask> task;
        if (picked) {
            // The picker is shown from the event loop, so it must run once before the fake picker
            // can answer.
            h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
            QCoreApplication::processEvents();
            h.picker->choose({deck});
        } else {
            task = std::make_unique<RunningTask>(h.capture->captureChromeWindow(listed(deck), Uuid::random(), {}));
        }
        ASSERT_TRUE(test::waitUntil([&] { return held.listing.load(); }));
        // The listing is held, so the watchdog has already been armed before any stream exists.
        EXPECT_TRUE(h.capture->hasWatchdog());
        h.scheduler->advance(9.999);
        EXPECT_TRUE(h.statuses.isEmpty());
        h.scheduler->advance(0.001);
        EXPECT_EQ(h.statuses, QStringList{notStarted});

        // The display answers at last: too late to start anything.
        held.release = true;
        // The picker path has no task to wait on, so the test waits for the held listing to return
        // and pumps events for about 100 ms to let any late step run.
        if (task) {
            EXPECT_TRUE(task->cancelled());
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return held.returned.load(); }));
            for (int i = 0; i < 20; ++i) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        EXPECT_TRUE(h.streams->streams.isEmpty());
        EXPECT_EQ(h.statuses, QStringList{notStarted});
        // A fired watchdog leaves nothing scheduled.
        EXPECT_EQ(h.scheduler->pending(), 0);
    }

    // A choice refused by the check ends its watchdog with it.
    Harness h;
    // The display shows window 300 owned by the impostor, so the check refuses the choice.
    h.directory->setWindows({window(300, "Chromium", kImpostor)});
    h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
    QCoreApplication::processEvents();
    h.picker->choose({window(300)});
    ASSERT_TRUE(test::waitUntil([&] { return !h.statuses.isEmpty(); }));
    // The refusal ends the watchdog as well, so sixty seconds later there is still only one
    // status.
    EXPECT_EQ(h.scheduler->pending(), 0);
    h.scheduler->advance(60);
    EXPECT_EQ(h.statuses.size(), 1);
}

// A window whose pixels cannot be read is refused with the stream's own sentence.
TEST(GoogleWindowCapture, AnUnreadableWindowIsRefusedWithItsReason)
{
    Harness h;
    h.directory->setWindows({window(300)});
    // The fake factory reports this sentence as the stream's reason; the status repeats it
    // unchanged.
    h.streams->unreadable = QStringLiteral("The selected window's colours cannot be read.");
    auto task = h.start(window(300));
    task->wait();
    EXPECT_EQ(h.statuses, QStringList{"FAIL The selected window's colours cannot be read."});
    // A refused stream is not kept, and its watchdog is gone.
    EXPECT_FALSE(h.capture->hasStream());
    EXPECT_EQ(h.scheduler->pending(), 0);
}

TEST(GoogleWindowCapture, AStreamThatStartsAfterItWasReplacedIsStoppedSilently)
{
    Harness h;
    h.directory->setWindows({window(300), window(400)});
    // The first start is never answered before the second start replaces it.
    auto first = h.start(window(300));
    const std::shared_ptr<FakeWindowStream> old = h.stream();
    auto second = h.start(window(400));
    ASSERT_EQ(h.streams->streams.size(), 2);
    // Replacing stops the old stream once before the new one is created.
    EXPECT_EQ(old->stops, 1) << "the new start stops the old stream";
    h.statuses.clear();

    old->answer(true);
    first->wait();
    EXPECT_TRUE(h.statuses.isEmpty()) << h.statuses.join("\n").toStdString();
    // The late answer makes the capture stop the old stream a second time, with no status.
    EXPECT_EQ(old->stops, 2) << "a stream that starts late is stopped again";

    // Its end and its frames count for nothing either; the current stream's do.
    old->end();
    h.feed(old, {CaptureSample::Status::blank, {}});
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.statuses.isEmpty());
    // Ten seconds fire one watchdog, the second start's, which is still waiting for its answer.
    h.scheduler->advance(10);
    EXPECT_EQ(h.statuses, QStringList{"FAIL The display did not start the selected window stream within 10 seconds. "
                                      "Sharing stopped; try a fresh selection."})
        << "only the current start's watchdog fires";
    h.statuses.clear();
    // Without stop(), an answer after that watchdog still yields the preview status.
    h.stream()->answer(true);
    second->wait();
    EXPECT_TRUE(h.statuses.last().startsWith("ok Window preview: "));
    h.stream()->end();
    ASSERT_TRUE(test::waitUntil([&] { return h.statuses.size() == 2; }));
    // The end of the current stream is reported, unlike the old stream's end above.
    EXPECT_EQ(h.statuses[1], "FAIL Window sharing ended. Online output has been cleared.");
}

TEST(GoogleWindowCapture, StreamSetUpAndStartFailures)
{
    {
        Harness h;
        h.directory->setWindows({window(300)});
        // The factory refuses to create a stream, so there is nothing to keep and nothing
        // scheduled.
        h.streams->refuse = true;
        auto task = h.start(window(300));
        task->wait();
        EXPECT_EQ(h.statuses, QStringList{"FAIL Window capture failed. No online output is enabled."});
        EXPECT_FALSE(h.capture->hasStream());
        EXPECT_EQ(h.scheduler->pending(), 0);
    }
    {
        Harness h;
        h.directory->setWindows({window(300)});
        auto task = h.start(window(300));
        // The stream answers that it could not start.
        h.stream()->answer(false);
        task->wait();
        EXPECT_EQ(h.statuses.last(), "FAIL Window capture failed. No online output is enabled.");
        // Unlike a refused creation, this stream stays held, and stop() stops it exactly once.
        EXPECT_TRUE(h.capture->hasStream()) << "kept until the owner stops";
        h.capture->stop();
        EXPECT_FALSE(h.capture->hasStream());
        EXPECT_EQ(h.streams->streams[0]->stops, 1);
    }
}

TEST(GoogleWindowCapture, FramePathFailuresAndStaleResults)
{
    Harness h;
    h.directory->setWindows({window(300)});
    auto task = h.start(window(300));
    h.stream()->answer(true);
    task->wait();
    const auto s = h.stream();

    // Fully transparent and premultiplied: the capture finds no visible pixel.
    QImage clear(320, 200, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    h.feed(s, {CaptureSample::Status::complete, clear});
    EXPECT_EQ(h.statuses.last(),
              "FAIL The selected window is completely transparent and cannot be approved. Its window is excluded "
              "from the next selection. Select the presentation window again.");
    EXPECT_TRUE(h.diagnostics.last().startsWith("Transparent frame · no visible pixels · Raw frame 320 × 200"));
    // The transparent window is added to the rejected window ids, which the next picker
    // presentation excludes.
    EXPECT_EQ(h.capture->rejectedWindowIDs(), QList<uint32_t>{300});

    h.feed(s, {CaptureSample::Status::suspended, {}});
    // A suspended sample gives the blank status.
    EXPECT_EQ(h.statuses.last(), "FAIL " + kBlank);
    h.feed(s, {CaptureSample::Status::complete, solid(qRgb(0, 0, 0))});
    // Only the black picture became a frame; the transparent one did not.
    EXPECT_EQ(h.frames.size(), 1) << "opaque black is a picture";

    // After stop() the old generation's results are dropped without a word.
    const qsizetype statuses = h.statuses.size();
    h.capture->stop();
    h.feed(s, {CaptureSample::Status::complete, solid(qRgb(0, 0, 200))});
    h.feed(s, {CaptureSample::Status::blank, {}});
    EXPECT_EQ(h.frames.size(), 1);
    EXPECT_EQ(h.statuses.size(), statuses);
}

TEST(GoogleWindowCapture, ThePickerRefusesOtherApplicationsBeforeCaptureAndHidesThemNextTime)
{
    Harness h;
    const Uuid generation = Uuid::random();
    // The generation given to choose() becomes current at once, before the picker is shown.
    h.capture->choose(generation, {}, QStringLiteral("Chromium"));
    EXPECT_EQ(h.capture->generation(), generation);
    ASSERT_TRUE(h.picker->exclusions);
    // The picker always excludes the capture's own application ID and process ID.
    EXPECT_EQ(h.picker->exclusions->applicationIDs, QStringList{"lumenwick"});
    EXPECT_EQ(h.picker->exclusions->processID, 777);
    EXPECT_EQ(h.picker->presentations, 0) << "presented later, from the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(h.picker->presentations, 1);

    // A window of another application, which the picker returns before any stream is made.
    h.picker->choose({window(900, "Firefox", 31)});
    ASSERT_TRUE(test::waitUntil([&] { return !h.statuses.isEmpty(); }));
    EXPECT_EQ(h.statuses, QStringList{"FAIL Selected Firefox, not the expected presentation application. Rejected "
                                      "before capture; that application is excluded from the next selection."});
    EXPECT_TRUE(h.streams->streams.isEmpty()) << "no pixel is read";
    EXPECT_TRUE(h.frames.isEmpty());

    h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
    // The rejected application and its window are both excluded from the next presentation.
    EXPECT_EQ(h.picker->exclusions->applicationIDs, (QStringList{"lumenwick", "Firefox"}));
    EXPECT_EQ(h.picker->exclusions->windowIDs, QList<uint32_t>{900});

    // Sixteen more rejected applications push the first out again; a repeat is not listed twice.
    for (int i = 0; i < 16; ++i) {
        h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
        h.picker->choose({window(1000 + i, QStringLiteral("App%1").arg(i), 31)});
        QCoreApplication::processEvents();
    }
    h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
    h.picker->choose({window(1000, "App0", 31)});
    QCoreApplication::processEvents();
    EXPECT_EQ(h.capture->rejectedApplicationIDs().size(), 16);
    EXPECT_FALSE(h.capture->rejectedApplicationIDs().contains("Firefox"));
    EXPECT_EQ(h.capture->rejectedApplicationIDs().first(), "App0");
    // Window ids follow the same rule: 900 and 1000 to 1015 are 17, 900 drops out, and the
    // repeated 1000 leads.
    EXPECT_EQ(h.capture->rejectedWindowIDs().size(), 16);
    EXPECT_EQ(h.capture->rejectedWindowIDs().first(), 1000u);
}

TEST(GoogleWindowCapture, PickerChoicesThatCannotPass)
{
    struct Case {
        const char* name;
        QString required;
        QList<CapturableWindow> chosen;
        QString status;
    };
    CapturableWindow classless = window(5, "");
    CapturableWindow unverified = window(6, "Chromium", 0);
    // An empty class and process 0 are both reported as "Unknown application"; an empty required
    // application rejects even a normal Chromium window; zero or two windows ask for exactly one.
    const Case cases[] = {
        {"no class", "Chromium", {classless},
         "FAIL Selected Unknown application, not the expected presentation application. Rejected before capture; "
         "that application is excluded from the next selection."},
        {"no process the server vouches for", "Chromium", {unverified},
         "FAIL Selected Unknown application, not the expected presentation application. Rejected before capture; "
         "that application is excluded from the next selection."},
        {"no required application", "", {window(7)},
         "FAIL Selected Chromium, not the expected presentation application. Rejected before capture; that "
         "application is excluded from the next selection."},
        {"two windows", "Chromium", {window(8), window(9)}, "FAIL Select exactly one window. Output remains disabled."},
        {"none", "Chromium", {}, "FAIL Select exactly one window. Output remains disabled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.capture->choose(Uuid::random(), {}, c.required);
        h.picker->choose(c.chosen);
        ASSERT_TRUE(test::waitUntil([&] { return !h.statuses.isEmpty(); }));
        EXPECT_EQ(h.statuses, QStringList{c.status});
        EXPECT_TRUE(h.streams->streams.isEmpty());
    }
}

TEST(GoogleWindowCapture, PickerCancellationFailureAndStalePresentations)
{
    Harness h;
    h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
    // Cancellation and failure of the picker each send one FAIL status.
    h.picker->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return !h.statuses.isEmpty(); }));
    EXPECT_EQ(h.statuses.last(), "FAIL Window selection cancelled. Output remains disabled.");

    h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
    h.picker->fail();
    ASSERT_TRUE(test::waitUntil([&] { return h.statuses.size() == 2; }));
    EXPECT_TRUE(h.statuses.last().startsWith("FAIL Window sharing could not start."));

    // A presentation scheduled before stop() (or before a newer choice) is never shown.
    const int shown = h.picker->presentations;
    h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
    h.capture->stop();
    // stop() leaves the picker inactive.
    EXPECT_FALSE(h.picker->active);
    h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
    // Two choices in a row leave only the later one to be presented, so shown rises by exactly
    // one.
    h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(h.picker->presentations, shown + 1);

    // A choice that arrives after stop() starts nothing.
    auto chosen = h.picker->observer.chosen;
    h.capture->stop();
    chosen({window(300)});
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(h.streams->streams.isEmpty());
    // No stream is made and the status count stays at the two earlier failures.
    EXPECT_EQ(h.statuses.size(), 2);
}

TEST(GoogleWindowCapture, APickedBrowserWindowIsCaptured)
{
    Harness h;
    const Uuid generation = Uuid::random();
    h.capture->choose(generation, {}, QStringLiteral("Chromium"));
    QCoreApplication::processEvents();
    // An empty title fails the list rules but not a picker choice; the status names the window
    // "Untitled window".
    h.directory->setWindows({window(300, "Chromium", 4242, "")});
    h.picker->choose({window(300, "Chromium", 4242, "")});
    ASSERT_TRUE(test::waitUntil([&] { return !h.streams->streams.isEmpty(); }));
    EXPECT_EQ(h.statuses, QStringList{"ok Starting window capture: Chromium · Untitled window."});
    // The first diagnostic marks that the picked window is being checked.
    EXPECT_EQ(h.diagnostics.first(), "Native sharing selection received. Validating source.");
    h.stream()->answer(true);
    ASSERT_TRUE(test::waitUntil([&] { return h.statuses.size() == 2; }));
    h.feed(h.stream(), {CaptureSample::Status::complete, solid(qRgb(1, 2, 3))});
    ASSERT_EQ(h.frames.size(), 1);
    // Frames carry the generation passed to choose().
    EXPECT_EQ(h.frames[0].second, generation);
}

TEST(GoogleWindowCapture, AWindowWhoseProcessIsNotTheBrowserIsNeitherListedNorCaptured)
{
    Harness h;
    const CapturableWindow impostor = window(300, "Chromium", kImpostor);
    h.directory->setWindows({impostor, window(301)});
    const QList<ChromePresentationWindow> list = h.list();
    // The impostor is left off the list while window 301 of the same class stays on it.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].id, 301u);

    RunningTask task(h.capture->captureChromeWindow(listed(impostor), Uuid::random(), {}));
    // Starting it from a stale list entry gives the same failure as a window that changed.
    EXPECT_EQ(task.failure(), kGone);
    EXPECT_TRUE(h.streams->streams.isEmpty());

    h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
    h.picker->choose({impostor});
    ASSERT_TRUE(test::waitUntil([&] { return !h.statuses.isEmpty(); }));
    EXPECT_EQ(h.statuses, QStringList{"FAIL Selected Chromium, not the expected presentation application. Rejected "
                                      "before capture; that application is excluded from the next selection."});
    EXPECT_TRUE(h.streams->streams.isEmpty()) << "no pixel is read";
    // Only the impostor's window id is rejected; its class stays allowed, so the real browser's
    // windows are still offered.
    EXPECT_EQ(h.capture->rejectedWindowIDs(), QList<uint32_t>{300});
    EXPECT_TRUE(h.capture->rejectedApplicationIDs().isEmpty()) << "the real browser's windows stay offered";
}

TEST(GoogleWindowCapture, APickedWindowIsCheckedAgainWhenTheChoiceTakesEffect)
{
    const CapturableWindow picked = window(300);
    const QString wrong = QStringLiteral("Rejected before capture; that application is excluded from the next "
                                         "selection.");
    // Each case changes the display between the picker's presentation and the choice, so only a
    // check made when the choice arrives can see it.
    struct Case {
        const char* name;
        QList<CapturableWindow> now;
        QString status;
    };
    const Case cases[] = {
        {"taken over by a process that is not the browser", {window(300, "Chromium", kImpostor)},
         "FAIL Selected Chromium, not the expected presentation application. " + wrong},
        {"taken over by another process", {window(300, "Chromium", 5000)},
         "FAIL Selected Chromium, not the expected presentation application. " + wrong},
        {"declares another class now", {window(300, "Firefox")},
         "FAIL Selected Firefox, not the expected presentation application. " + wrong},
        {"gone", {window(301)}, "FAIL Window capture failed. No online output is enabled."},
        {"unchanged", {picked}, "ok Starting window capture: Chromium · Deck - Presenter."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.directory->setWindows({picked});
        h.capture->choose(Uuid::random(), {}, QStringLiteral("Chromium"));
        QCoreApplication::processEvents();
        // The picker showed the window as it was; it changed before the operator's choice arrived.
        h.directory->setWindows(c.now);
        h.picker->choose({picked});
        ASSERT_TRUE(test::waitUntil([&] { return !h.statuses.isEmpty(); }));
        EXPECT_EQ(h.statuses, QStringList{c.status});
        // A stream exists only when the check lets the choice through.
        EXPECT_EQ(h.streams->streams.isEmpty(), c.status.startsWith("FAIL"));
        // Stops the capture so that the started case leaves no watchdog or stream running.
        h.capture->stop();
    }
}

} // namespace
