/*
 * Drives the live online window of the Google Slides model: listing and choosing a browser window,
 * starting its cropped preview, approving it, taking it on air, pausing, and the heartbeat that
 * checks frame freshness. Every change of the live state goes through changeLive, so each command
 * notifies once. Frames and failures arrive through captureFrame and captureStatus, and output
 * changes leave only through the online-frame hand-off: a frame with true, or nothing with false
 * to clear it. Window listing and preview starts run under the one-operation guard; approve, take
 * and pause do not.
 */
#include "WickUI/Google/GoogleSlidesModel.h"

#include <QPointer>

#include <algorithm>

namespace wick {

bool GoogleSlidesModel::isSelectedOnline() const
{
    // selected() gives nothing when no source is selected, so that case counts as not online.
    const std::optional<GooglePresentationSource> source = selected();
    return source && source->mode == GooglePlaybackMode::online;
}

// ---- What the capture reports ----

void GoogleSlidesModel::captureFrame(const QByteArray& png, QSize size, const Uuid& generation)
{
    // The time is read once, so the frame is stamped with the same monotonic seconds that
    // freshness is later judged by.
    const double now = m_clock->now();
    changeLive([&](GoogleLiveState& state) { state.receive(png, generation, now, size); });
    // While on air every delivered frame is handed on; one the state ignored repeats the held one,
    // with the held one's size.
    if (m_liveState.isOnAir() && m_onOnlineFrame) {
        // A copy keeps the callable alive even if the handler installs a new callback while it
        // runs.
        const OnlineFrameHandler handler = m_onOnlineFrame;
        handler(m_liveState.frame(), m_liveState.frameSize(), true);
    }
}

void GoogleSlidesModel::captureStatus(const QString& sentence, bool isFailure)
{
    setStatus(sentence);
    if (!isFailure)
        return;
    // The owner stops a failed capture; the capture's source stays named.
    m_capture->stop();
    // Read before the reset, so output is cleared only if it was actually showing.
    const bool wasOnAir = m_liveState.isOnAir();
    changeLive([](GoogleLiveState& state) { state.reset(); });
    if (wasOnAir && m_onOnlineFrame) {
        const OnlineFrameHandler handler = m_onOnlineFrame;
        handler(std::nullopt, QSize(), false);
    }
}

void GoogleSlidesModel::heartbeatCheck()
{
    const double now = m_clock->now();
    bool wasOnAir = false;
    // Every tick is one change, stale or not, so the views redraw the freshness.
    changeLive([&](GoogleLiveState& state) { wasOnAir = state.expire(now); });
    // Only when expire reports true does the status change and the output clear.
    if (!wasOnAir)
        return;
    setStatus(framesStoppedStatus);
    if (m_onOnlineFrame) {
        const OnlineFrameHandler handler = m_onOnlineFrame;
        handler(std::nullopt, QSize(), false);
    }
}

// ---- Commands ----

void GoogleSlidesModel::openPlayer()
{
    const std::optional<GooglePresentationSource> source = selected();
    // An offline or missing source opens nothing and sets no error.
    if (source && source->mode == GooglePlaybackMode::online)
        m_opener->open(source->deck.playerURL());
}

void GoogleSlidesModel::chooseWindow(const std::optional<QString>& requiredApplicationID)
{
    const std::optional<GooglePresentationSource> source = selected();
    // The crop is checked here because the capture is chosen with it; every refusal above is
    // silent.
    if (!source || source->mode != GooglePlaybackMode::online || !m_crop.valid())
        return;
    if (m_liveState.isOnAir()) {
        setError(chooseOnAirError);
        return;
    }
    // An empty identifier counts as none, so chooseWindow(QString()) resolves the default browser
    // just as chooseWindow() does.
    const bool fixture = requiredApplicationID && !requiredApplicationID->isEmpty();
    std::optional<QString> application = fixture ? requiredApplicationID : m_browser->applicationID(source->deck.playerURL());
    if (!application || application->isEmpty()) {
        setError(noBrowserError);
        return;
    }
    // The source is recorded so that approve and takeOnline act only while the same source is
    // still selected.
    setCaptureSourceID(m_selectedSourceID);
    changeLive([](GoogleLiveState& state) { state.reset(); });
    setStatus(chooseStatus);
    dropWindowChoice();
    setCaptureDiagnostics(waitingDiagnostics);
    // The generation is read after the reset, so the picker is tied to the fresh one.
    m_capture->choose(m_liveState.generation(), m_crop, *application);
    // This replaces chooseStatus, which was set just above.
    if (fixture)
        setStatus(fixtureStatus);
}

void GoogleSlidesModel::refreshChromeWindows()
{
    if (m_busy || !isSelectedOnline() || m_liveState.isOnAir())
        return;
    resetLiveWindow();
    dropWindowChoice();
    // beginOperation sets busy, and the OperationEnd in runListWindows clears it on every path;
    // the task runs without being awaited here.
    const Operation operation = beginOperation();
    setStatus(listingStatus);
    runListWindows(operation);
}

QCoro::Task<void> GoogleSlidesModel::runListWindows(Operation operation)
{
    OperationEnd end(this, operation.serial);
    auto listing = m_capture->chromeWindows();
    // On a failure settled has already reported it, and nothing else is touched.
    const Settled<QList<ChromePresentationWindow>> windows = co_await settled(std::move(listing));
    if (!windows)
        co_return;
    setChromeWindows(*windows);
    setStatus(windows->isEmpty() ? noWindowsStatus : windowsListedStatus);
}

void GoogleSlidesModel::selectChromeWindow(std::optional<uint32_t> windowID)
{
    if (m_busy || m_liveState.isOnAir())
        return;
    resetLiveWindow();
    // An ID missing from the current list, or no ID, leaves no window selected.
    const bool listed = windowID && std::any_of(m_chromeWindows.cbegin(), m_chromeWindows.cend(),
                                                [&](const ChromePresentationWindow& w) { return w.id == *windowID; });
    setSelectedChromeWindowID(listed ? windowID : std::nullopt);
    setStatus(windowSelectedStatus);
}

void GoogleSlidesModel::startSelectedChromePreview()
{
    if (m_busy || !isSelectedOnline() || m_liveState.isOnAir() || !m_crop.valid() || !m_selectedChromeWindowID)
        return;
    const auto window = std::find_if(m_chromeWindows.cbegin(), m_chromeWindows.cend(),
                                     [&](const ChromePresentationWindow& w) { return w.id == *m_selectedChromeWindowID; });
    // The list may have been replaced since the selection, and then the start is silently dropped.
    if (window == m_chromeWindows.cend())
        return;
    const ChromePresentationWindow chosen = *window;
    m_capture->stop();
    changeLive([](GoogleLiveState& state) { state.reset(); });
    setCaptureSourceID(m_selectedSourceID);
    // This is read after the reset, so the start belongs to the new generation.
    const Uuid generation = m_liveState.generation();
    const Operation operation = beginOperation();
    setCaptureDiagnostics(validatingDiagnostics);
    runStartPreview(operation, chosen, generation);
}

QCoro::Task<void> GoogleSlidesModel::runStartPreview(Operation operation, ChromePresentationWindow window,
                                                    Uuid generation)
{
    OperationEnd end(this, operation.serial);
    // The coroutine resumes after the await, when the model may already be destroyed.
    QPointer<GoogleSlidesModel> self(this);
    std::exception_ptr failure;
    try {
        co_await m_capture->captureChromeWindow(window, generation, m_crop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A newer choice or reset of the live window (the picker opened meanwhile, a crop change)
    // owns the capture now: this start only ends its operation and leaves that one alone.
    if (!failure || m_liveState.generation() != generation)
        co_return;
    m_capture->stop();
    changeLive([](GoogleLiveState& state) { state.reset(); });
    setCaptureSourceID(std::nullopt);
    report(failure);
}

void GoogleSlidesModel::approve()
{
    // When both are absent they compare equal, so state.approve decides.
    if (m_selectedSourceID != m_captureSourceID)
        return;
    const double now = m_clock->now();
    bool fresh = false;
    // approve reports whether the held frame was fresh; otherwise the status stays unchanged.
    changeLive([&](GoogleLiveState& state) { fresh = state.approve(now); });
    if (fresh)
        setStatus(approvedStatus);
}

void GoogleSlidesModel::takeOnline()
{
    if (!isSelectedOnline() || m_selectedSourceID != m_captureSourceID)
        return;
    const double now = m_clock->now();
    bool taken = false;
    changeLive([&](GoogleLiveState& state) { taken = state.take(now); });
    if (!taken)
        return;
    if (m_onOnlineFrame) {
        const OnlineFrameHandler handler = m_onOnlineFrame;
        // The held frame is handed over at once, so output changes at Take rather than with the
        // next capture frame.
        handler(m_liveState.frame(), m_liveState.frameSize(), true);
    }
    setStatus(onAirStatus);
}

void GoogleSlidesModel::pauseOnline()
{
    const bool wasOnAir = m_liveState.isOnAir();
    // Both values are read before the pause, so the status reports pausing either an on-air window
    // or an approved one.
    const bool wasApproved = m_liveState.approved();
    changeLive([](GoogleLiveState& state) { state.pause(); });
    if (wasOnAir && m_onOnlineFrame) {
        // Direct and synchronous: the application model clears its output before this returns,
        // so a Take that paused the window can never be overwritten afterwards.
        const OnlineFrameHandler handler = m_onOnlineFrame;
        handler(std::nullopt, QSize(), false);
    }
    if (wasOnAir || wasApproved)
        setStatus(pausedStatus);
}

void GoogleSlidesModel::invalidateCrop()
{
    // A crop change while on air leaves the window and its capture alone.
    if (m_liveState.isOnAir())
        return;
    resetLiveWindow();
    setStatus(cropChangedStatus);
}

} // namespace wick
