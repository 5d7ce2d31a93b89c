#include "WickCore/Output/LoopbackOutput.h"

#include "support/HeadlessBrowser.h"
#include "support/LoopbackSocket.h"
#include "support/RawLoopbackClient.h"
#include "support/SilentCrowd.h"
#include "support/StalledReader.h"
#include "support/ImageFixtures.h"
#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <atomic>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace wick;
using namespace wick::test;
using namespace std::chrono_literals;

namespace {

// What a screenshot of the output page shows, judged over every pixel.
enum class Shown { Transparent, Black, Red, Blue, Green, Mixed };

const char* name(Shown shown)
{
    switch (shown) {
    case Shown::Transparent: return "transparent";
    case Shown::Black: return "black";
    case Shown::Red: return "red";
    case Shown::Blue: return "blue";
    case Shown::Green: return "green";
    case Shown::Mixed: return "mixed";
    }
    return "?";
}

Shown classify(const QImage& shot)
{
    std::optional<Shown> seen;
    for (int y = 0; y < shot.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = row[x];
            const int r = qRed(p), g = qGreen(p), b = qBlue(p), a = qAlpha(p);
            Shown pixel = Shown::Mixed;
            if (a == 0)
                pixel = Shown::Transparent;
            else if (a < 250)
                pixel = Shown::Mixed;
            else if (r < 12 && g < 12 && b < 12)
                pixel = Shown::Black;
            else if (r > 240 && g < 12 && b < 12)
                pixel = Shown::Red;
            else if (r < 12 && g < 12 && b > 240)
                pixel = Shown::Blue;
            else if (r < 12 && g > 180 && b < 12)
                pixel = Shown::Green;
            if (pixel == Shown::Mixed || (seen && *seen != pixel))
                return Shown::Mixed;
            seen = pixel;
        }
    }
    return seen.value_or(Shown::Mixed);
}

QByteArray solidPng(QColor colour)
{
    return encode(solidImage({32, 18}, colour), "png");
}

// A picture of one colour whose three channels carry random low bits (as many as NOISE lets
// through), so that it hardly compresses.
QByteArray noisyPng(QSize size, QRgb base, quint32 noise, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = base + (random.generate() & noise);
    }
    return encode(image, "png");
}

// A large picture that takes a while to arrive: green with random low bits, so a partly loaded
// picture would show as a band.
QByteArray largeGreenPng()
{
    return noisyPng({1920, 1080}, qRgb(0, 200, 0), 0x00071f07, 11);
}

// A blue picture of many megabytes in the page's own proportions: more than the system buffers
// between the output and a reader that never reads.
QByteArray largeBluePng()
{
    return noisyPng({3840, 2160}, qRgb(0, 0, 241), 0x00070707, 13);
}

quint16 startAndWait(LoopbackOutput& output)
{
    auto ready = std::make_shared<std::promise<quint16>>();
    output.start([ready](const LoopbackOutput::Readiness& readiness) {
        if (const quint16* port = std::get_if<quint16>(&readiness))
            ready->set_value(*port);
    });
    auto future = ready->get_future();
    return future.wait_for(5s) == std::future_status::ready ? future.get() : 0;
}

// Holds every one of the output's eight connection places with readers that ask for the picture
// (larger than the system buffers) and never read it, so that whatever the page asks meanwhile
// is refused, as it is when other viewers fill them. Places that free up (at the output's
// three-second limit) are taken again at once.
class ConnectionHog {
public:
    ConnectionHog(quint16 port, QByteArray request)
        : m_port(port), m_request(std::move(request)), m_thread([this] { hold(); })
    {
    }
    ~ConnectionHog()
    {
        m_stop = true;
        m_thread.join();
    }

    // Waits until the output refuses a well-formed request outright.
    bool full() const
    {
        const QByteArray request = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n\r\n";
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const RawLoopbackClient::Received probe = RawLoopbackClient::exchange(m_port, request, 1s);
            if (probe.bytes.isEmpty() && probe.ending != RawLoopbackClient::Ending::Open)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    void hold()
    {
        // A new reader every few milliseconds; the output closes those it has no place for at
        // once. Each is kept well past the output's lifetime of a connection, so that none
        // gives up a place before the output does.
        using Clock = std::chrono::steady_clock;
        std::deque<std::pair<Clock::time_point, std::unique_ptr<StalledReader>>> readers;
        while (!m_stop) {
            readers.emplace_back(Clock::now(), std::make_unique<StalledReader>(m_port, m_request));
            while (Clock::now() - readers.front().first > 5s)
                readers.pop_front();
            std::this_thread::sleep_for(10ms);
        }
    }

    quint16 m_port;
    QByteArray m_request;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class OutputPage : public testing::Test {
protected:
    void SetUp() override
    {
        output = LoopbackOutput::create(CleanFrame{1, CleanFrame::Mode::disabled, std::nullopt, 0, 0});
        ASSERT_NE(startAndWait(*output), 0);
        browser = std::make_unique<HeadlessBrowser>(320, 180);
        // Before the page's own script runs: record every change of the page's mode (with its
        // time), to see any flicker between screenshots, and the outcome of every poll, through
        // the fetch the page calls.
        browser->command(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"), {{QStringLiteral("source"), QStringLiteral(R"js(
            window.modes = []; window.modeTimes = [];
            window.goodPolls = 0; window.failedPolls = 0; window.lastGoodPoll = -1;
            // Every request for a picture, by picture load or by fetch, as its address.
            window.frameRequests = [];
            var imageSource = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");
            Object.defineProperty(HTMLImageElement.prototype, "src", {
                configurable: true,
                get: function () { return imageSource.get.call(this); },
                set: function (value) {
                    if (String(value).indexOf("/frame?") === 0) window.frameRequests.push(String(value));
                    imageSource.set.call(this, value);
                }
            });
            new MutationObserver(function () {
                window.modes.push(document.body.dataset.mode);
                window.modeTimes.push(performance.now());
            }).observe(document, {attributes: true, subtree: true, attributeFilter: ["data-mode"]});
            var pageFetch = window.fetch;
            window.fetch = function (resource, options) {
                var poll = String(resource).indexOf("/state?") === 0;
                if (String(resource).indexOf("/frame?") >= 0) window.frameRequests.push(String(resource));
                return pageFetch.call(this, resource, options).then(function (response) {
                    if (poll && response.ok) { window.goodPolls++; window.lastGoodPoll = performance.now(); }
                    else if (poll) window.failedPolls++;
                    return response;
                }, function (error) {
                    if (poll) window.failedPolls++;
                    throw error;
                });
            };
        )js")}});
        browser->navigate(output->outputURL()->toString());
        // The first poll adopts the disabled frame; only what follows is of interest. A poll
        // starts only after the previous one was handled, so a second answer means the first
        // was.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (browser->evaluate(QStringLiteral("window.goodPolls")).toInt() < 2) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page does not poll";
            std::this_thread::sleep_for(20ms);
        }
        browser->evaluate(QStringLiteral("window.modes = []; window.modeTimes = []; window.failedPolls = 0; true"));
    }

    // Takes screenshots until `wanted` shows; every one before must show a state of `allowed`.
    void expectTransition(Shown wanted, std::set<Shown> allowed, std::chrono::milliseconds timeout = 20s)
    {
        allowed.insert(wanted);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const Shown shown = classify(browser->screenshot());
            ASSERT_TRUE(allowed.count(shown)) << "the page showed " << name(shown) << " on its way to " << name(wanted);
            if (shown == wanted)
                return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the page still shows " << name(shown) << " instead of " << name(wanted);
        }
    }

    // Takes screenshots for DURATION; every one must show SHOWN.
    void expectSteady(Shown shown, std::chrono::milliseconds duration)
    {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            ASSERT_EQ(classify(browser->screenshot()), shown) << "the page let go of its picture";
            std::this_thread::sleep_for(50ms);
        }
    }

    QStringList modes() const
    {
        QStringList list;
        for (const QJsonValue& mode : browser->evaluate(QStringLiteral("window.modes")).toArray())
            list.append(mode.toString());
        return list;
    }

    // Lets the test hold the page's picture loads (window.holdFrames) and polls
    // (window.holdPolls) in the browser and release them with window.release("heldFrames") or
    // window.release("heldPolls"), to put a change of the output exactly between two requests.
    void holdRequests()
    {
        browser->evaluate(QStringLiteral(R"js(
            window.holdFrames = false; window.heldFrames = [];
            window.holdPolls = false; window.heldPolls = [];
            var source = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");
            var decode = HTMLImageElement.prototype.decode;
            Object.defineProperty(HTMLImageElement.prototype, "src", {
                configurable: true,
                get: function () { return source.get.call(this); },
                set: function (value) {
                    if (!window.holdFrames || String(value).indexOf("/frame?") !== 0) { source.set.call(this, value); return; }
                    var image = this, release;
                    image.held = new Promise(function (resolve) { release = resolve; })
                        .then(function () { source.set.call(image, value); });
                    window.heldFrames.push(release);
                }
            });
            HTMLImageElement.prototype.decode = function () {
                var image = this;
                if (!image.held) return decode.call(image);
                return image.held.then(function () { image.held = null; return decode.call(image); });
            };
            var pollFetch = window.fetch;
            window.fetch = function (resource, options) {
                var self = this;
                if (!window.holdPolls || String(resource).indexOf("/state?") !== 0) return pollFetch.call(self, resource, options);
                return new Promise(function (resolve) { window.heldPolls.push(resolve); })
                    .then(function () { return pollFetch.call(self, resource, options); });
            };
            window.release = function (held) { var waiting = window[held]; window[held] = []; waiting.forEach(function (go) { go(); }); return waiting.length; };
            true
        )js"));
    }

    void waitFor(const QString& expression)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!browser->evaluate(expression).toBool()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << expression.toStdString();
            std::this_thread::sleep_for(10ms);
        }
    }

    void expectNoPolicyViolations()
    {
        for (const QString& message : browser->messages()) {
            EXPECT_FALSE(message.contains(QStringLiteral("Content Security Policy"))) << message.toStdString();
            EXPECT_FALSE(message.startsWith(QStringLiteral("exception"))) << message.toStdString();
        }
    }

    std::shared_ptr<LoopbackOutput> output;
    std::unique_ptr<HeadlessBrowser> browser;
};

} // namespace

TEST_F(OutputPage, ShowsEveryStateOfTheFrameAndNeverAHalfLoadedPicture)
{
    expectTransition(Shown::Transparent, {});
    struct Step {
        CleanFrame frame;
        Shown shown;
    };
    const QByteArray red = solidPng(Qt::red);
    const Step steps[] = {
        {{2, CleanFrame::Mode::slide, red, 32, 18}, Shown::Red},
        {{3, CleanFrame::Mode::slide, solidPng(Qt::blue), 32, 18}, Shown::Blue},
        {{4, CleanFrame::Mode::slide, largeGreenPng(), 1920, 1080}, Shown::Green},
        {{5, CleanFrame::Mode::clear, std::nullopt, 0, 0}, Shown::Transparent},
        {{6, CleanFrame::Mode::blackout, std::nullopt, 0, 0}, Shown::Black},
        {{7, CleanFrame::Mode::slide, red, 32, 18}, Shown::Red},
        {{8, CleanFrame::Mode::disabled, std::nullopt, 0, 0}, Shown::Transparent},
        {{9, CleanFrame::Mode::slide, red, 32, 18}, Shown::Red},
        // A picture the browser cannot decode clears the output rather than keeping the old one.
        {{10, CleanFrame::Mode::slide, QByteArray("not a picture"), 32, 18}, Shown::Transparent},
    };
    Shown before = Shown::Transparent;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "sequence " << step.frame.sequence);
        output->update(step.frame);
        expectTransition(step.shown, {before});
        before = step.shown;
    }
    // The broken picture is asked for once to show it and once to look at its bytes, and not
    // again while the state still names it, however many polls pass.
    std::this_thread::sleep_for(1500ms);
    const auto requestsFor = [&](int sequence) {
        int count = 0;
        for (const QJsonValue& address : browser->evaluate(QStringLiteral("window.frameRequests")).toArray())
            count += address.toString().endsWith("&sequence=" + QString::number(sequence));
        return count;
    };
    EXPECT_EQ(requestsFor(10), 2);
    EXPECT_EQ(modes(), (QStringList{"slide", "slide", "slide", "clear", "blackout", "slide", "disabled", "slide", "clear"}));
    // A newer picture is fetched and shown at once.
    output->update(CleanFrame{11, CleanFrame::Mode::slide, red, 32, 18});
    expectTransition(Shown::Red, {Shown::Transparent});
    EXPECT_EQ(requestsFor(11), 1);
    expectNoPolicyViolations();
}

// Nothing blank was published, so the page keeps its picture however long the output stays
// silent, and asks again less and less often.
TEST_F(OutputPage, KeepsItsPictureWhileTheOutputDoesNotAnswer)
{
    output->update(CleanFrame{2, CleanFrame::Mode::slide, solidPng(Qt::blue), 32, 18});
    expectTransition(Shown::Blue, {Shown::Transparent});
    output->stop();
    expectSteady(Shown::Blue, 3s);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(modes(), QStringList{QStringLiteral("slide")});
    const int failed = browser->evaluate(QStringLiteral("window.failedPolls")).toInt();
    EXPECT_GT(failed, 0);
    // Polls every 50 ms would fail some 60 times in these three seconds; waits that grow to
    // about a second leave far fewer.
    EXPECT_LT(failed, 25);
}

// The operator stops the output: it tells the page "disabled" before it closes, so the page
// clears and stays clear, though its owner let it go at once.
TEST_F(OutputPage, ClearsWhenTheOutputSignsOff)
{
    output->update(CleanFrame{2, CleanFrame::Mode::slide, solidPng(Qt::blue), 32, 18});
    expectTransition(Shown::Blue, {Shown::Transparent});
    browser->evaluate(QStringLiteral("window.modes = []; true"));
    output->signOff();
    output.reset();
    expectTransition(Shown::Transparent, {Shown::Blue}, 10s);
    ASSERT_TRUE(LoopbackOutput::awaitSignOffs(10s));
    expectSteady(Shown::Transparent, 1500ms);
    EXPECT_EQ(modes(), QStringList{QStringLiteral("disabled")});
    expectNoPolicyViolations();
}

TEST_F(OutputPage, KeepsFollowingTheFrameWithoutLosingAConnectionSlot)
{
    // Half a minute of polling every 50 ms: if the browser's connections exhausted the output's
    // eight slots, polls would fail and the page would flicker to clear.
    const QByteArray red = solidPng(Qt::red);
    const QByteArray blue = solidPng(Qt::blue);
    const auto end = std::chrono::steady_clock::now() + 30s;
    quint64 sequence = 1;
    int changes = 0;
    while (std::chrono::steady_clock::now() < end) {
        ++sequence;
        const bool isRed = sequence % 2 == 0;
        output->update(CleanFrame{sequence, CleanFrame::Mode::slide, isRed ? red : blue, 32, 18});
        const Shown now = isRed ? Shown::Red : Shown::Blue;
        const Shown was = isRed ? Shown::Blue : Shown::Red;
        expectTransition(now, {was, Shown::Transparent});
        if (HasFatalFailure())
            return;
        ++changes;
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(classify(browser->screenshot()), now);
    }
    EXPECT_GE(changes, 10);
    EXPECT_EQ(modes(), QStringList(changes, QStringLiteral("slide")));
    // Not one poll went unanswered in all that time.
    EXPECT_EQ(browser->evaluate(QStringLiteral("window.failedPolls")).toInt(), 0);
    EXPECT_GT(browser->evaluate(QStringLiteral("window.goodPolls")).toInt(), 100);
    expectNoPolicyViolations();
}

// The picture changes between the poll that announced it and the fetch of its bytes: the fetch
// gets 409. The page keeps what it shows (it never goes blank for a picture nobody cleared) and
// asks for the state again, which leads it to the newer picture. The test holds the page's
// picture loads and polls in the browser to put the change exactly there.
TEST_F(OutputPage, APictureThatChangedBeforeItsFetchKeepsTheShownOneUntilTheNewerArrives)
{
    holdRequests();
    output->update(CleanFrame{2, CleanFrame::Mode::slide, solidPng(Qt::red), 32, 18});
    expectTransition(Shown::Red, {Shown::Transparent});
    browser->evaluate(QStringLiteral("window.modes = []; window.holdFrames = true; true"));
    output->update(CleanFrame{3, CleanFrame::Mode::slide, solidPng(Qt::blue), 32, 18});
    // The page has adopted picture 3 and waits for its bytes; its next poll is held too.
    waitFor(QStringLiteral("window.heldFrames.length === 1"));
    browser->evaluate(QStringLiteral("window.holdPolls = true; true"));
    waitFor(QStringLiteral("window.heldPolls.length === 1"));
    // Picture 4 replaces 3 before its bytes were fetched: that fetch gets 409.
    output->update(CleanFrame{4, CleanFrame::Mode::slide, solidPng(Qt::green), 32, 18});
    browser->evaluate(QStringLiteral("window.holdFrames = false; window.release('heldFrames')"));
    expectSteady(Shown::Red, 1s);
    if (HasFatalFailure())
        return;
    browser->evaluate(QStringLiteral("window.holdPolls = false; window.release('heldPolls')"));
    expectTransition(Shown::Green, {Shown::Red});
    EXPECT_EQ(modes(), QStringList{QStringLiteral("slide")});
    expectNoPolicyViolations();
}

// The output's eight connections are taken (by other viewers, here by the test's readers, which
// ask for the new picture and do not read it) just as the page asks for a new picture: the picture, the look at its bytes and the polls are all refused. The
// page keeps what it shows, nothing blank having been published, and shows the new picture once
// its requests are answered again.
TEST_F(OutputPage, RefusedRequestsKeepTheShownPictureAndAreTriedAgain)
{
    holdRequests();
    output->update(CleanFrame{2, CleanFrame::Mode::slide, solidPng(Qt::red), 32, 18});
    expectTransition(Shown::Red, {Shown::Transparent});
    browser->evaluate(QStringLiteral("window.modes = []; window.failedPolls = 0; window.holdFrames = true; true"));
    output->update(CleanFrame{3, CleanFrame::Mode::slide, largeBluePng(), 3840, 2160});
    waitFor(QStringLiteral("window.heldFrames.length === 1"));
    {
        const quint16 port = quint16(output->outputURL()->port());
        const QUrlQuery query(output->outputURL()->query());
        const QByteArray picture = "GET /frame?token=" + query.queryItemValue(QStringLiteral("token")).toUtf8()
            + "&sequence=3 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
        const ConnectionHog hog(port, picture);
        ASSERT_TRUE(hog.full());
        browser->evaluate(QStringLiteral("window.holdFrames = false; window.release('heldFrames')"));
        // Longer than the second after which a page used to give up on a silent output.
        expectSteady(Shown::Red, 1500ms);
        if (HasFatalFailure())
            return;
        EXPECT_GT(browser->evaluate(QStringLiteral("window.failedPolls")).toInt(), 0);
    }
    expectTransition(Shown::Blue, {Shown::Red});
    EXPECT_EQ(modes(), QStringList{QStringLiteral("slide")});
    expectNoPolicyViolations();
}

// A local program holds a thousand connections to the output that send nothing, opening a new one
// for each the output closes. A watching page keeps following the frame, and a page opened
// meanwhile shows the output, not the browser's error page.
TEST_F(OutputPage, AThousandSilentConnectionsFreezeNoPage)
{
    SilentCrowd crowd(quint16(output->outputURL()->port()));
    ASSERT_TRUE(crowd.gathered());
    ASSERT_TRUE(crowd.renewsAnother(2 * LoopbackOutput::maximumConnections));
    const QByteArray red = solidPng(Qt::red);
    const QByteArray blue = solidPng(Qt::blue);
    expectTransition(Shown::Transparent, {});
    output->update(CleanFrame{2, CleanFrame::Mode::slide, red, 32, 18});
    expectTransition(Shown::Red, {Shown::Transparent});
    if (HasFatalFailure())
        return;
    output->update(CleanFrame{3, CleanFrame::Mode::slide, blue, 32, 18});
    expectTransition(Shown::Blue, {Shown::Red});
    if (HasFatalFailure())
        return;

    browser->navigate(output->outputURL()->toString());
    EXPECT_EQ(browser->evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("Clean presentation output"));
    expectTransition(Shown::Blue, {Shown::Transparent});
    for (quint64 sequence = 4; sequence < 8 && !HasFatalFailure(); ++sequence) {
        const bool isRed = sequence % 2 == 0;
        output->update(CleanFrame{sequence, CleanFrame::Mode::slide, isRed ? red : blue, 32, 18});
        expectTransition(isRed ? Shown::Red : Shown::Blue, {isRed ? Shown::Blue : Shown::Red});
    }
    EXPECT_TRUE(crowd.renewsAnother(LoopbackOutput::maximumConnections));
    expectNoPolicyViolations();
}
