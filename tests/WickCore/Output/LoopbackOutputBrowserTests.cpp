#include "WickCore/Output/LoopbackOutput.h"

#include "support/HeadlessBrowser.h"
#include "support/ImageFixtures.h"
#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <thread>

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

// A large picture that takes a while to arrive: green with random low bits, so it hardly
// compresses and a partly loaded picture would show as a band.
QByteArray largeGreenPng()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const quint32 noise = random.generate();
            row[x] = qRgb(int(noise & 7), 200 + int((noise >> 8) & 31), int((noise >> 16) & 7));
        }
    }
    return encode(image, "png");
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
            new MutationObserver(function () {
                window.modes.push(document.body.dataset.mode);
                window.modeTimes.push(performance.now());
            }).observe(document, {attributes: true, subtree: true, attributeFilter: ["data-mode"]});
            var pageFetch = window.fetch;
            window.fetch = function (resource, options) {
                var poll = String(resource).indexOf("/state?") === 0;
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

    QStringList modes() const
    {
        QStringList list;
        for (const QJsonValue& mode : browser->evaluate(QStringLiteral("window.modes")).toArray())
            list.append(mode.toString());
        return list;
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
    // The broken picture is asked for again at every poll, and clears again each time it fails.
    const QStringList expected{"slide", "slide", "slide", "clear", "blackout", "slide", "disabled", "slide", "clear"};
    const QStringList seen = modes();
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(seen.first(expected.size()), expected);
    EXPECT_EQ(seen.mid(expected.size()), QStringList(seen.size() - expected.size(), QStringLiteral("clear")));
    expectNoPolicyViolations();
}

TEST_F(OutputPage, ClearsOnlyAfterASecondWithoutAnswers)
{
    output->update(CleanFrame{2, CleanFrame::Mode::slide, solidPng(Qt::blue), 32, 18});
    expectTransition(Shown::Blue, {Shown::Transparent});
    output->stop();
    expectTransition(Shown::Transparent, {Shown::Blue});
    // Every failed poll after that clears again; nothing else happens.
    const QStringList seen = modes();
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen.front(), QStringLiteral("slide"));
    EXPECT_EQ(seen.mid(1), QStringList(seen.size() - 1, QStringLiteral("clear")));
    // Measured in the page: the first clear came more than a second after the last good answer,
    // and not much later, since failed polls follow each other every 50 ms.
    const double cleared = browser->evaluate(QStringLiteral("window.modeTimes[1]")).toDouble();
    const double lastGood = browser->evaluate(QStringLiteral("window.lastGoodPoll")).toDouble();
    EXPECT_GT(cleared - lastGood, 1000.0);
    EXPECT_LT(cleared - lastGood, 5000.0);
    EXPECT_GT(browser->evaluate(QStringLiteral("window.failedPolls")).toInt(), 0);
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
    auto waitFor = [&](const QString& expression) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!browser->evaluate(expression).toBool()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << expression.toStdString();
            std::this_thread::sleep_for(10ms);
        }
    };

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
    const auto shownUntil = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < shownUntil) {
        ASSERT_EQ(classify(browser->screenshot()), Shown::Red) << "the page let go of its picture";
        std::this_thread::sleep_for(50ms);
    }
    browser->evaluate(QStringLiteral("window.holdPolls = false; window.release('heldPolls')"));
    expectTransition(Shown::Green, {Shown::Red});
    EXPECT_EQ(modes(), QStringList{QStringLiteral("slide")});
    expectNoPolicyViolations();
}
