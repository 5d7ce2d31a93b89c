/*
 * Covers the live path of GoogleSlidesModel: choosing or listing a capture window, previews,
 * approval, taking on air, pausing, expiry by heartbeat and capture failure. LiveRig stores three
 * sources and records each call of the online-frame callback. Each record holds the PNG, the onAir
 * flag, what the live state said during the call and the size handed on. Frames reach the model
 * through the fake capture tagged with the live state's generation; one with another generation,
 * an earlier time or too many bytes is ignored. The manual clock decides freshness, so tests set
 * it to step across the 1.5 s limit exactly.
 */
#include "WickUI/Google/GoogleSlidesModel.h"

#include "support/GoogleSlidesRig.h"
#include "support/QtPrinters.h"
#include "support/SignalCounter.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace wick;
using namespace std::chrono_literals;
using test::GoogleSlidesRig;
using Mode = GooglePlaybackMode;
using platform::Uuid;

namespace {

// Resolver answering one fixed application ID for every link, or nothing when built with nullopt,
// which lets a test stand for a machine with no known browser.
class FixedBrowser final : public DefaultBrowserResolver {
public:
    explicit FixedBrowser(std::optional<QString> id) : m_id(std::move(id)) { }
    std::optional<QString> applicationID(const QUrl&) const override { return m_id; }

private:
    std::optional<QString> m_id;
};

// One call of the online-frame callback; png is nullopt when the output is cleared.
struct Call {
    std::optional<QByteArray> png;
    bool onAir;
    bool stateOnAir;  // what the model's state said while the call ran
    QSize size{};     // the size handed on with the frame
    bool operator==(const Call&) const = default;
};

// A model whose selected source is an online registration, with the browser named "Chromium",
// the fake capture and the manual clock at 100 s; the online-frame calls are recorded.
struct LiveRig : GoogleSlidesRig {
    explicit LiveRig(std::optional<QString> browser = QStringLiteral("Chromium"))
        : GoogleSlidesRig(options(std::move(browser)))
    {
        const GoogleDeckID deck = *GoogleDeckID::fromRawValue(deckID);
        // Index 0 is an online source of the rig's deck, 1 an online source of another deck, 2 an
        // offline source of the rig's deck; tests select by these indexes.
        stored = {{Uuid::random(), deck, Mode::online, std::nullopt},
                  {Uuid::random(), *GoogleDeckID::fromRawValue(u"AnotherDeck_0123456789"), Mode::online, std::nullopt},
                  {Uuid::random(), deck, Mode::offline, std::nullopt}};
        store->saveSources(stored);
        make();
        // Reading liveState() inside the callback records whether the state had already changed
        // when the call ran, which is how the order of leaving the air is checked.
        model->setOnOnlineFrame([this](const std::optional<QByteArray>& png, QSize size, bool onAir) {
            calls.append({png, onAir, model->liveState().isOnAir(), size});
        });
    }

    static Options options(std::optional<QString> browser)
    {
        Options options;
        options.browser = std::make_shared<FixedBrowser>(std::move(browser));
        return options;
    }

    // Generation of the current capture; only frames tagged with it are taken by the live state.
    Uuid generation() const { return model->liveState().generation(); }
    // An empty size is passed unless a test checks frame sizes.
    void frame(const QByteArray& png, QSize size = QSize()) { capture->frame(png, generation(), size); }

    // Chosen, one fresh frame, approved and taken at the current time.
    void onAir(const QByteArray& png = "frame-0")
    {
        model->chooseWindow();
        frame(png);
        model->approve();
        model->takeOnline();
        if (!model->liveState().isOnAir())
            throw std::runtime_error("not on air");
    }

    QList<GooglePresentationSource> stored;
    QList<Call> calls;
};

// The single call expected when the window leaves the air: no frame, the flag false, and the state
// already off air.
const Call offAir{std::nullopt, false, false};

} // namespace

TEST(GoogleSlidesModelLive, GoesOnAirPausesAndExpiresHandingEachFrameOnExactlyAsPromised)
{
    LiveRig rig;
    rig->chooseWindow();
    // Choosing asks the capture for a window exactly once, tagged with the current generation and
    // restricted to the resolved browser's application ID.
    ASSERT_EQ(rig.capture->choices.size(), 1);
    EXPECT_EQ(rig.capture->choices[0].generation, rig.generation());
    EXPECT_EQ(rig.capture->choices[0].requiredApplicationID, "Chromium");
    // The capture is attributed to the selected source, index 0.
    EXPECT_EQ(rig->captureSourceID(), rig.stored[0].id);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::chooseStatus);
    EXPECT_EQ(rig->captureDiagnostics(), GoogleSlidesModel::waitingDiagnostics);
    // Diagnostics text from the capture replaces the waiting placeholder word for word.
    rig.capture->diagnostics("Window 7: 1280 x 720, 15 frames a second.");
    EXPECT_EQ(rig->captureDiagnostics(), "Window 7: 1280 x 720, 15 frames a second.");

    // Previews and approval never reach the output.
    rig.frame("frame-1");
    EXPECT_EQ(rig->liveState().frame(), QByteArray("frame-1"));
    rig->approve();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::approvedStatus);
    EXPECT_TRUE(rig.calls.isEmpty());

    rig->takeOnline();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::onAirStatus);
    // Take hands on the frame already held, once, with both the flag and the state on air.
    EXPECT_EQ(rig.calls, (QList<Call>{{QByteArray("frame-1"), true, true}}));
    // Five more frames 0.1 s apart, each newer than the last and each handed on, making six calls
    // in all.
    for (int i = 2; i <= 6; ++i) {
        rig.clock.advance(0.1);
        rig.frame("frame-" + QByteArray::number(i));
    }
    EXPECT_EQ(rig.calls.size(), 6);
    EXPECT_EQ(rig.calls.last(), (Call{QByteArray("frame-6"), true, true}));

    rig.calls.clear();
    rig->pauseOnline();
    EXPECT_EQ(rig.calls, QList<Call>{offAir}) << "called once, after the state left the air";
    EXPECT_EQ(rig->status(), GoogleSlidesModel::pausedStatus);
    EXPECT_EQ(rig->liveState().frame(), QByteArray("frame-6")) << "the preview stays";
    rig.frame("frame-7");
    EXPECT_EQ(rig.calls.size(), 1) << "frames after the pause are previews again";

    // Approved and taken again without choosing the window again.
    rig->approve();
    rig->takeOnline();
    EXPECT_EQ(rig.calls.last(), (Call{QByteArray("frame-7"), true, true}));

    // The frames stop: still on air up to 1.5 s after the last one, off at the next tick.
    rig.calls.clear();
    // Exactly 1.5 s after the last frame is still fresh, so the heartbeat changes nothing; 0.5 s
    // more and it expires, clearing approval and the frame but keeping the last frame's time.
    rig.clock.advance(1.5);
    rig->heartbeatCheck();
    EXPECT_TRUE(rig->liveState().isOnAir());
    EXPECT_TRUE(rig.calls.isEmpty());
    rig.clock.advance(0.5);
    rig->heartbeatCheck();
    EXPECT_FALSE(rig->liveState().isOnAir());
    EXPECT_FALSE(rig->liveState().approved());
    EXPECT_EQ(rig->liveState().frame(), std::nullopt);
    EXPECT_TRUE(rig->liveState().lastFrame());
    EXPECT_EQ(rig->status(), GoogleSlidesModel::framesStoppedStatus);
    EXPECT_EQ(rig.calls, QList<Call>{offAir});
    // A second heartbeat after expiry makes no further call.
    rig->heartbeatCheck();
    EXPECT_EQ(rig.calls.size(), 1) << "once";

    // The next accepted frame is a preview again; it needs a new approval.
    rig.frame("frame-8");
    // Take without a fresh approval does nothing, even with a new frame held.
    rig->takeOnline();
    EXPECT_FALSE(rig->liveState().isOnAir());
}

TEST(GoogleSlidesModelLive, KeepsTheFreshnessAndFrameBoundariesExactly)
{
    LiveRig rig;
    rig->chooseWindow();
    // The clock is set to exact values so the boundary arithmetic holds: frame at 100, check at
    // 101.5.
    rig.clock.set(100);
    rig.frame("a");
    rig.clock.set(101.5);
    EXPECT_TRUE(rig->liveState().isFresh(rig.clock.now()));
    rig->approve();
    EXPECT_TRUE(rig->liveState().approved()) << "fresh at exactly 1.5 s";

    rig->pauseOnline();
    // The smallest double above 101.5, just past the freshness limit.
    rig.clock.set(std::nextafter(101.5, 200.0));
    test::Count live(rig.model.get(), &GoogleSlidesModel::liveStateChanged);
    // A sentinel status shows that a refused approval leaves the status as it was.
    rig->setStatus("x");
    rig->approve();
    EXPECT_FALSE(rig->liveState().approved()) << "stale just after 1.5 s";
    EXPECT_EQ(rig->status(), "x");
    EXPECT_EQ(live.count(), 1) << "a refused approval still counts as one change";
    // The refused take also counts one change and calls the output nothing.
    rig->takeOnline();
    EXPECT_EQ(live.count(), 2);
    EXPECT_TRUE(rig.calls.isEmpty());

    // Size: 16 MiB is a frame, one byte more is ignored.
    rig.clock.set(110);
    // A frame of exactly maxFrameBytes is accepted; one byte more is ignored, which the first byte
    // still being 'p' shows.
    const QByteArray largest(GoogleLiveState::maxFrameBytes, 'p');
    rig.frame(largest);
    EXPECT_EQ(rig->liveState().frame()->size(), GoogleLiveState::maxFrameBytes);
    rig.frame(QByteArray(GoogleLiveState::maxFrameBytes + 1, 'q'));
    EXPECT_EQ(rig->liveState().frame()->at(0), 'p');

    // On air, an ignored frame (older capture, earlier time, too large) repeats the held one with
    // the held one's size; an accepted frame brings its own.
    rig.frame("b", {640, 360});
    rig->approve();
    rig->takeOnline();
    const Call held{QByteArray("b"), true, true, {640, 360}};
    EXPECT_EQ(rig.calls, QList<Call>{held});
    rig.calls.clear();
    const Uuid old = Uuid::random();
    // Three frames, each ignored for its own reason: an unknown generation, one byte over the
    // limit, and a time of 109, before the held frame's 110.
    rig.capture->frame("from an older capture", old, {320, 180});
    rig.frame(QByteArray(GoogleLiveState::maxFrameBytes + 1, 'q'), {1920, 1080});
    rig.clock.set(109);
    rig.frame("earlier", {800, 450});
    EXPECT_EQ(rig.calls, (QList<Call>{held, held, held}));
    // The held frame's time is still 110, so none of the ignored frames moved it.
    EXPECT_EQ(rig->liveState().lastFrame(), 110.0);
    rig.clock.set(110.1);
    // At 110.1 the frame is newer and accepted; it brings its own size, which the state now
    // reports.
    rig.frame("c", {1280, 640});
    EXPECT_EQ(rig.calls.last(), (Call{QByteArray("c"), true, true, {1280, 640}}));
    EXPECT_EQ(rig->liveState().frameSize(), QSize(1280, 640));
}

TEST(GoogleSlidesModelLive, AFailureOfTheCaptureTakesTheWindowOffAirOnce)
{
    LiveRig rig;
    // onAir() chooses, feeds one frame, approves and takes, throwing if the state is not on air.
    rig.onAir();
    const int stops = rig.capture->stops;
    const Uuid generation = rig.generation();

    test::SignalCounter notified(rig.model.get());
    // With the failure flag false the capture's status only updates the text: one statusChanged,
    // and the window stays on air.
    rig.capture->status("Window capture is running.", false);
    EXPECT_EQ(notified.fired(), QStringList{"statusChanged()"});
    EXPECT_TRUE(rig->liveState().isOnAir());

    rig.calls.clear();
    // With the failure flag set, the capture is stopped once and the generation replaced so the
    // ended capture's frames no longer match. The frame is also cleared and the output called once
    // with offAir.
    rig.capture->status("Window sharing ended. Online output has been cleared.", true);
    EXPECT_EQ(rig->status(), "Window sharing ended. Online output has been cleared.");
    EXPECT_EQ(rig.capture->stops, stops + 1);
    EXPECT_FALSE(rig->liveState().isOnAir());
    EXPECT_NE(rig.generation(), generation);
    EXPECT_EQ(rig->liveState().frame(), std::nullopt);
    EXPECT_EQ(rig.calls, QList<Call>{offAir});
    EXPECT_EQ(rig->captureSourceID(), rig.stored[0].id) << "the failed capture's source stays named";

    // Frames of the ended capture are ignored; nothing reaches the output.
    rig.capture->frame("late", generation);
    EXPECT_EQ(rig->liveState().frame(), std::nullopt);
    EXPECT_EQ(rig.calls.size(), 1);
    // A failure while not on air calls nothing.
    rig.capture->status("Window capture failed. No online output is enabled.", true);
    EXPECT_EQ(rig.calls.size(), 1);
}

TEST(GoogleSlidesModelLive, PausingCallsTheOutputOnlyWhenOnAir)
{
    // Each case starts from a chosen window with one frame; the flags say whether it is approved
    // and taken, the rest what pausing must then do.
    struct Case {
        const char* name;
        bool approve;
        bool take;
        int calls;
        bool statusChanges;
    } const cases[] = {
        {"neither", false, false, 0, false},
        {"approved", true, false, 0, true},
        {"on air", true, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig rig;
        rig->chooseWindow();
        rig.frame("f");
        if (c.approve)
            rig->approve();
        if (c.take)
            rig->takeOnline();
        rig.calls.clear();
        // The sentinel shows whether pausing wrote the paused status; with neither approval nor
        // take it does not.
        rig->setStatus("before");
        const int stops = rig.capture->stops;
        rig->pauseOnline();
        EXPECT_EQ(rig.calls.size(), c.calls);
        EXPECT_EQ(rig->status(), c.statusChanges ? GoogleSlidesModel::pausedStatus : QString("before"));
        // Pausing always keeps the preview frame and clears approval.
        EXPECT_EQ(rig->liveState().frame(), QByteArray("f"));
        EXPECT_FALSE(rig->liveState().approved());
        EXPECT_EQ(rig.capture->stops, stops) << "the capture keeps running";
        // In every case a frame after the pause does not reach the output.
        rig.frame("g");
        EXPECT_EQ(rig.calls.size(), c.calls);
    }
}

TEST(GoogleSlidesModelLive, RefusesWhatWouldChangeAnOnAirWindow)
{
    LiveRig rig;
    // A link and one listed window are set up so the listing commands below have something to act
    // on.
    rig->setLink("https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOp_-q/edit");
    rig.capture->windows = {{4194307, 4242, "Deck", 1280, 720}};
    rig->refreshChromeWindows();
    rig.finish();
    rig.onAir();
    // Choosing again while on air is refused with an error, and no second choice reaches the
    // capture.
    rig->chooseWindow(QString(GoogleSlidesModel::syntheticLiveApplicationID));
    EXPECT_EQ(rig->error(), GoogleSlidesModel::chooseOnAirError);
    EXPECT_EQ(rig.capture->choices.size(), 1);

    // Each command would change the on-air window or its source; each is tried with the first
    // source selected again.
    const std::pair<const char*, std::function<void()>> refused[] = {
        {"refreshChromeWindows", [&] { rig->refreshChromeWindows(); }},
        {"selectChromeWindow", [&] { rig->selectChromeWindow(4194307); }},
        {"startSelectedChromePreview", [&] { rig->startSelectedChromePreview(); }},
        {"invalidateCrop", [&] { rig->invalidateCrop(); }},
        {"takeOnline of another source", [&] { rig->select(rig.stored[1].id); rig->takeOnline(); }},
        {"takeOnline of an offline source", [&] { rig->select(rig.stored[2].id); rig->takeOnline(); }},
        {"approve of another source", [&] { rig->select(rig.stored[1].id); rig->approve(); }},
    };
    for (const auto& [name, command] : refused) {
        SCOPED_TRACE(name);
        rig->select(rig.stored[0].id);
        const int stops = rig.capture->stops;
        const int listings = rig.capture->listings;
        test::SignalCounter notified(rig.model.get());
        command();
        // Emitted signals are discarded unchecked; the checks below look at the capture, the state
        // and busy().
        notified.clear();
        // settle() lets queued work run, so a command that had started asynchronous work would
        // show it in the counts.
        GoogleSlidesRig::settle();
        EXPECT_EQ(rig.capture->stops, stops);
        EXPECT_EQ(rig.capture->listings, listings);
        EXPECT_TRUE(rig->liveState().isOnAir());
        EXPECT_FALSE(rig->busy());
    }
    EXPECT_EQ(rig->captureSourceID(), rig.stored[0].id);
    EXPECT_EQ(rig.calls.size(), 1) << "only the take";

    // Off air the same commands work.
    rig->select(rig.stored[0].id);
    // Once paused, invalidating the crop is accepted and releases the capture's source.
    rig->pauseOnline();
    rig->invalidateCrop();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::cropChangedStatus);
    EXPECT_EQ(rig->captureSourceID(), std::nullopt);
}

TEST(GoogleSlidesModelLive, ChoosesOnlyWithAKnownApplicationAndAValidCrop)
{
    {
        // No browser resolved: choosing fails with noBrowserError and asks the capture nothing.
        LiveRig rig(std::nullopt);
        rig->chooseWindow();
        EXPECT_EQ(rig->error(), GoogleSlidesModel::noBrowserError);
        EXPECT_TRUE(rig.capture->choices.isEmpty());
        EXPECT_EQ(rig->captureSourceID(), std::nullopt);

        // The generated fixture needs no browser.
        rig->chooseWindow(QString(GoogleSlidesModel::syntheticLiveApplicationID));
        // With the synthetic application ID the capture is asked for that ID instead, and the
        // fixture status is shown.
        ASSERT_EQ(rig.capture->choices.size(), 1);
        EXPECT_EQ(rig.capture->choices[0].requiredApplicationID, GoogleSlidesModel::syntheticLiveApplicationID);
        EXPECT_EQ(rig->status(), GoogleSlidesModel::fixtureStatus);
    }
    {
        LiveRig rig;
        // With the crop's top set to 0.5, choosing does nothing and emits no signal.
        rig->modifyCrop([](GoogleCaptureCrop& crop) { crop.top = 0.5; });
        test::SignalCounter notified(rig.model.get());
        rig->chooseWindow();
        EXPECT_TRUE(notified.fired().isEmpty());
        EXPECT_TRUE(rig.capture->choices.isEmpty());

        // This crop is accepted and passed to the capture unchanged.
        rig->setCrop({0.1, 0.1, 0, 0});
        rig->chooseWindow();
        ASSERT_EQ(rig.capture->choices.size(), 1);
        EXPECT_EQ(rig.capture->choices[0].crop, (GoogleCaptureCrop{0.1, 0.1, 0, 0}));
    }
    {
        LiveRig rig;
        rig->select(rig.stored[2].id);  // offline
        rig->chooseWindow();
        // An offline source neither chooses a window nor opens the player; the online source opens
        // the deck's present URL.
        rig->openPlayer();
        EXPECT_TRUE(rig.capture->choices.isEmpty());
        EXPECT_TRUE(rig.opener->opened.isEmpty());
        rig->select(rig.stored[0].id);
        rig->openPlayer();
        EXPECT_EQ(rig.opener->opened,
                  QList<QUrl>{QUrl("https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOp_-q/present")});
    }
}

TEST(GoogleSlidesModelLive, ListsSelectsAndStartsAListedWindow)
{
    LiveRig rig;
    // Nothing listed.
    test::Count busy(rig.model.get(), &GoogleSlidesModel::busyChanged);
    QStringList statuses;
    // Records each status as it is set, so the listing status in between is seen too.
    QObject::connect(rig.model.get(), &GoogleSlidesModel::statusChanged, [&] { statuses.append(rig->status()); });
    rig->refreshChromeWindows();
    rig.finish();
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(statuses, (QStringList{GoogleSlidesModel::listingStatus, GoogleSlidesModel::noWindowsStatus}));
    EXPECT_EQ(rig->status(), GoogleSlidesModel::noWindowsStatus);

    // A listing failure's message becomes the error word for word, with the blocked status.
    rig.capture->listingFailure = "Window capture needs an X11 session with the Composite extension.";
    rig->refreshChromeWindows();
    rig.finish();
    EXPECT_EQ(rig->error(), *rig.capture->listingFailure);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    rig.capture->listingFailure.reset();

    const ChromePresentationWindow deck{4194307, 4242, "Deck", 1280, 720};
    const ChromePresentationWindow other{4194400, 4242, "Mail", 1280, 720};
    rig.capture->windows = {deck, other};
    rig->refreshChromeWindows();
    rig.finish();
    EXPECT_EQ(rig->chromeWindows(), (QList<ChromePresentationWindow>{deck, other}));
    EXPECT_EQ(rig->status(), GoogleSlidesModel::windowsListedStatus);

    // An ID that is not listed leaves nothing selected, though the status still reads
    // windowSelected, and starting then does nothing.
    rig->selectChromeWindow(99);
    EXPECT_EQ(rig->selectedChromeWindowID(), std::nullopt);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::windowSelectedStatus);
    rig->startSelectedChromePreview();
    EXPECT_TRUE(rig.capture->starts.isEmpty());
    rig->selectChromeWindow(deck.id);
    EXPECT_EQ(rig->selectedChromeWindowID(), deck.id);

    // Starting shows validating diagnostics until the asynchronous start completes.
    rig->startSelectedChromePreview();
    EXPECT_EQ(rig->captureDiagnostics(), GoogleSlidesModel::validatingDiagnostics);
    rig.finish();
    ASSERT_EQ(rig.capture->starts.size(), 1);
    EXPECT_EQ(rig.capture->starts[0].window, deck);
    EXPECT_EQ(rig.capture->starts[0].generation, rig.generation());
    EXPECT_EQ(rig->captureSourceID(), rig.stored[0].id);
    rig.frame("listed");
    rig->approve();
    EXPECT_TRUE(rig->liveState().approved());

    // A start that fails resets the window and says why.
    rig.capture->startFailure = "The selected Chrome window is no longer available.";
    // The failed start also clears the capture's source and the preview frame.
    rig->startSelectedChromePreview();
    rig.finish();
    EXPECT_EQ(rig->error(), "The selected Chrome window is no longer available.");
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    EXPECT_EQ(rig->captureSourceID(), std::nullopt);
    EXPECT_EQ(rig->liveState().frame(), std::nullopt);
}

// Choosing a window through the picker while a listed window is still being started: the start
// then fails (its capture was replaced), and that failure must not withdraw the picker the
// operator just opened.
TEST(GoogleSlidesModelLive, AStartOvertakenByANewChoiceLeavesTheNewChoiceAlone)
{
    LiveRig rig;
    rig.capture->windows = {{4194307, 4242, "Deck", 1280, 720}};
    rig->refreshChromeWindows();
    rig.finish();
    rig->selectChromeWindow(4194307);
    // holdStarts keeps the start pending until finishStart, so a new choice can overtake it.
    rig.capture->holdStarts = true;
    rig->startSelectedChromePreview();
    ASSERT_TRUE(rig.capture->startWaiting());

    // Choosing replaces the capture and its generation while the listed start still waits.
    rig->chooseWindow(QString(GoogleSlidesModel::syntheticLiveApplicationID));
    const Uuid chosen = rig.generation();
    const int stops = rig.capture->stops;
    // The held start now ends in failure; its capture was replaced, so it must leave the new
    // choice's generation, capture, source, status and error as they are.
    rig.capture->finishStart(QStringLiteral("Window selection cancelled. Output remains disabled."));
    rig.finish();
    EXPECT_FALSE(rig->busy());
    EXPECT_EQ(rig.generation(), chosen);
    EXPECT_EQ(rig.capture->stops, stops) << "the new capture keeps running";
    EXPECT_EQ(rig->captureSourceID(), rig.stored[0].id);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::fixtureStatus);
    EXPECT_EQ(rig->error(), std::nullopt);
    rig.frame("picked");
    rig->approve();
    EXPECT_TRUE(rig->liveState().approved());
}

TEST(GoogleSlidesModelLive, EveryHeartbeatIsOneChangeAndAStalePreviewIsClearedSilently)
{
    LiveRig rig;
    rig->chooseWindow();
    rig.frame("f");
    rig->approve();
    test::Count live(rig.model.get(), &GoogleSlidesModel::liveStateChanged);
    rig->setStatus("before");
    // A heartbeat while fresh still emits one liveStateChanged and keeps approval.
    rig->heartbeatCheck();
    EXPECT_EQ(live.count(), 1);
    EXPECT_TRUE(rig->liveState().approved());
    // At 1.6 s the approved preview is stale: approval and frame are cleared, the status stays,
    // and the output is not called, as nothing was on air.
    rig.clock.advance(1.6);
    rig->heartbeatCheck();
    EXPECT_EQ(live.count(), 2);
    EXPECT_FALSE(rig->liveState().approved());
    EXPECT_EQ(rig->liveState().frame(), std::nullopt);
    EXPECT_EQ(rig->status(), "before");
    EXPECT_TRUE(rig.calls.isEmpty());

    // The model's own timer ticks every half second.
    GoogleSlidesRig::Options options = LiveRig::options(QStringLiteral("Chromium"));
    // With heartbeat on, the rig's model runs its own timer; two ticks within 5 s show it is
    // running.
    options.heartbeat = true;
    GoogleSlidesRig ticking(std::move(options));
    test::Count ticks(ticking.model.get(), &GoogleSlidesModel::liveStateChanged);
    EXPECT_TRUE(test::waitUntil([&] { return ticks.count() >= 2; }, 5s));
}

// The model goes away while a listed window is being started and while its window is on air:
// the waiting start comes back to nothing and touches nothing.
TEST(GoogleSlidesModelLive, TearingDownWhileAStartWaitsIsSafe)
{
    LiveRig rig;
    rig.capture->windows = {{4194307, 4242, "Deck", 1280, 720}};
    rig->refreshChromeWindows();
    rig.finish();
    rig->selectChromeWindow(4194307);
    // holdStarts keeps the start waiting while the model is destroyed.
    rig.capture->holdStarts = true;
    rig->startSelectedChromePreview();
    ASSERT_TRUE(rig.capture->startWaiting());
    rig.model.reset();
    // settle() lets the pending start come back after the model is gone; the recorded calls must
    // stay empty.
    GoogleSlidesRig::settle();
    EXPECT_TRUE(rig.calls.isEmpty());
}
