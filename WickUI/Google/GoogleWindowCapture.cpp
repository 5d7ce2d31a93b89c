/*
 * Finds browser windows that can show a presentation and turns one into a checked window stream
 * whose frames reach the main thread. A window comes from the native picker through choose() or
 * from the listed windows through captureChromeWindow(). Both paths end in begin(), which checks
 * the window against the required application, its process and the display's current list before
 * opening a stream. Samples pass from the stream to a GoogleCaptureSink, then through a
 * GoogleCaptureMailbox to the main thread, where deliver() turns each result into a frame or a
 * status sentence. stop() gives m_generation a random value, so answers of an older choice are
 * dropped.
 */
#include "WickUI/Google/GoogleWindowCapture.h"

#include "Platform/Capture/InstalledBrowser.h"
#include "Platform/Core/Graphemes.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/Coroutines.h"
#include "Platform/Threads/MainThread.h"
#include "WickCore/Google/GoogleCaptureMailbox.h"
#include "WickCore/Google/GoogleCaptureSink.h"
#include "WickUI/Google/WindowPickerDialog.h"

#include <QApplication>
#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace wick {

using platform::CapturableWindow;
using platform::Uuid;

namespace {

const QString kCancelled = QStringLiteral("Window selection cancelled. Output remains disabled.");
const QString kPickerFailed =
    QStringLiteral("Window sharing could not start. Check that this session runs on X11 with window capture.");
const QString kNotOneWindow = QStringLiteral("Select exactly one window. Output remains disabled.");
const QString kCaptureFailed = QStringLiteral("Window capture failed. No online output is enabled.");
const QString kNotStarted = QStringLiteral(
    "The display did not start the selected window stream within 10 seconds. Sharing stopped; try a fresh selection.");
const QString kEnded = QStringLiteral("Window sharing ended. Online output has been cleared.");
const QString kBlank =
    QStringLiteral("Selected window is blank, suspended or stopped. Approve a fresh source before taking it again.");
const QString kTransparent = QStringLiteral(
    "The selected window is completely transparent and cannot be approved. Its window is excluded from the next "
    "selection. Select the presentation window again.");
const QString kAccessUnavailable =
    QStringLiteral("Screen recording access is unavailable. Refresh the Chrome window list before selecting again.");
const QString kGone = QStringLiteral(
    "The selected Chrome window is no longer available. Refresh and select the intended slideshow again.");

// Runs work once after the delay, on a single-shot timer in the calling thread's event loop, and
// returns a canceller. The timer deletes itself after firing, and the QPointer makes a cancel that
// comes after firing, or after an earlier cancel, do nothing. Seconds become whole milliseconds by
// truncation: 10 gives 10000, and 0.0004 gives 0.
class QtCaptureScheduler final : public CaptureScheduler {
public:
    std::function<void()> after(double seconds, std::function<void()> work) override
    {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
            timer->deleteLater();
            work();
        });
        timer->start(std::chrono::milliseconds(qint64(seconds * 1000)));
        QPointer<QTimer> guard(timer);
        return [guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        };
    }
};

// Appends VALUE unless listed, keeping at most GoogleWindowCapture::maxRejected (oldest dropped).
template <typename List, typename Value>
void remember(List& list, const Value& value)
{
    // Example, if the cap were 3: with [a, b, c], remember(d) drops a and gives [b, c, d], while
    // remember(b) changes nothing.
    if (list.contains(value))
        return;
    if (list.size() >= GoogleWindowCapture::maxRejected)
        list.removeFirst();
    list.append(value);
}

QString defaultApplicationID()
{
    // Names this application so that its own windows stay out of the picker: the desktop file name
    // when one is set, otherwise the application name.
    const QString desktop = QGuiApplication::desktopFileName();
    return desktop.isEmpty() ? QCoreApplication::applicationName() : desktop;
}

} // namespace

// Each dependency missing from SETUP gets a default: the X11 directory and stream factory, a
// picker dialog over that same directory, a Qt timer scheduler and the system clock.
GoogleWindowCapture::GoogleWindowCapture(Setup setup, QObject* parent)
    : QObject(parent),
      m_directory(setup.directory ? std::move(setup.directory) : std::make_shared<platform::X11WindowDirectory>()),
      m_streams(setup.streams ? std::move(setup.streams) : std::make_shared<platform::X11WindowStreamFactory>()),
      m_picker(setup.picker ? std::move(setup.picker) : std::make_shared<WindowPickerDialog>(m_directory)),
      m_scheduler(setup.scheduler ? std::move(setup.scheduler) : std::make_shared<QtCaptureScheduler>()),
      m_sinkClock(setup.sinkClock ? setup.sinkClock : &platform::Clock::system()),
      m_browsers(std::move(setup.browserApplicationIDs)),
      m_trustedProcess(setup.trustedProcess ? std::move(setup.trustedProcess)
                                            : [browser = platform::InstalledBrowser()](int32_t processID) {
                                                  // By default, a process counts as trusted when the
                                                  // installed browser runs it.
                                                  return browser.runs(processID);
                                              }),
      m_ownApplicationID(setup.ownApplicationID.isEmpty() ? defaultApplicationID() : setup.ownApplicationID),
      m_ownProcessID(setup.ownProcessID > 0 ? setup.ownProcessID : int32_t(::getpid()))
{
}

GoogleWindowCapture::~GoogleWindowCapture()
{
    // Stopping on destruction cancels the watchdog, stops the stream and deactivates the picker
    // while the members still exist.
    stop();
}

bool GoogleWindowCapture::isBrowser(const QString& applicationID) const
{
    // An empty identifier is never a browser, even if the configured list holds an empty entry.
    return !applicationID.isEmpty() && m_browsers.contains(applicationID);
}

void GoogleWindowCapture::report(const QString& sentence, bool failure)
{
    if (onStatus)
        onStatus(sentence, failure);
}

void GoogleWindowCapture::diagnose(const QString& line)
{
    if (onDiagnostics)
        onDiagnostics(line);
}

QCoro::Task<GoogleWindowCapture::CheckedWindows> GoogleWindowCapture::checkedWindows(bool checkAvailable)
{
    // If the guard tests false after the await, the result is discarded as Cancelled.
    platform::CoroutineGuard guard(this);
    auto directory = m_directory;
    // Runs on the thread pool and reaches the directory and the trust rule only through its own
    // copies, never through this.
    auto read = [directory, rule = m_trustedProcess, checkAvailable] {
        // Only asked: there is nothing to request on this platform.
        if (checkAvailable) {
            switch (directory->access()) {
            case platform::DisplayAccess::granted:
                break;
            case platform::DisplayAccess::notAnswering:
                // Access problems are thrown as WickError, carrying the sentence the operator
                // sees.
                throw WickError(platform::WindowDirectory::notAnsweringSentence());
            case platform::DisplayAccess::unavailable:
                throw WickError(kAccessUnavailable);
            }
        }
        CheckedWindows checked;
        checked.windows = directory->windows();
        QSet<int32_t> asked;
        for (const CapturableWindow& window : checked.windows) {
            // Each process is asked once, however many windows it owns, and a missing or
            // non-positive process ID is never put in the trusted set.
            if (window.processID <= 0 || asked.contains(window.processID))
                continue;
            asked.insert(window.processID);
            if (rule(window.processID))
                checked.trustedProcesses.insert(window.processID);
        }
        return checked;
    };
    CheckedWindows checked = co_await platform::runOnThreadPool(std::move(read));
    if (!guard)
        throw Cancelled();
    co_return checked;
}

QCoro::Task<QList<ChromePresentationWindow>> GoogleWindowCapture::chromeWindows()
{
    platform::CoroutineGuard guard(this);
    const CheckedWindows checked = co_await checkedWindows(false);
    if (!guard)
        throw Cancelled();

    QList<CapturableWindow> kept;
    for (const CapturableWindow& window : checked.windows)
        if (isBrowser(window.applicationID) && checked.trusted(window) && window.width >= minWidth &&
            window.height >= minHeight && !window.title.isEmpty())
            kept.append(window);
    // Sorted by window ID, so the list keeps a stable order between refreshes, then cut to
    // maxListedWindows.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    QList<ChromePresentationWindow> result;
    for (const CapturableWindow& window : kept.first(std::min<qsizetype>(kept.size(), maxListedWindows)))
        result.append({window.id, window.processID,
                       platform::Graphemes::prefix(window.title, ChromePresentationWindow::maxTitleCharacters),
                       window.width, window.height});
    co_return result;
}

uint64_t GoogleWindowCapture::armWatchdog()
{
    // A watchdog already armed for this generation is shared. Nested leases, such as
    // captureChromeWindow's and then begin's, get the same serial, so the stream's answer in begin
    // disarms the one timer for both.
    if (m_watchdog.cancel && m_watchdog.generation == m_generation)
        return m_watchdog.serial;
    // A watchdog left from another generation is cancelled before a new one is armed.
    if (m_watchdog.cancel)
        m_watchdog.cancel();
    const uint64_t serial = ++m_serials;
    const Uuid current = m_generation;
    std::weak_ptr<char> life = m_life;
    std::function<void()> cancel = m_scheduler->after(startTimeoutSeconds, [this, life, current, serial] {
        // The timer does nothing after destruction, after a newer choice, or once it was disarmed
        // or replaced; otherwise it clears the watchdog before reporting kNotStarted.
        if (!life.lock() || m_generation != current || m_watchdog.serial != serial)
            return;
        m_watchdog = {};
        report(kNotStarted, true);
    });
    m_watchdog = {serial, current, std::move(cancel)};
    return serial;
}

void GoogleWindowCapture::disarmWatchdog(uint64_t serial)
{
    // Only a lease holding the current serial can disarm, so a stale serial leaves a newer
    // watchdog running.
    if (m_watchdog.serial != serial)
        return;
    if (m_watchdog.cancel)
        m_watchdog.cancel();
    m_watchdog = {};
}

// Arms or joins the watchdog on construction and releases it on destruction; the weak life makes
// release do nothing once the capture is gone.
GoogleWindowCapture::WatchdogLease::WatchdogLease(GoogleWindowCapture* capture)
    : m_capture(capture), m_life(capture->m_life), m_serial(capture->armWatchdog())
{
}

GoogleWindowCapture::WatchdogLease::~WatchdogLease()
{
    release();
}

bool GoogleWindowCapture::WatchdogLease::expired() const
{
    // Expired when the capture is gone or the watchdog no longer carries this lease's serial.
    return m_life.expired() || m_capture->m_watchdog.serial != m_serial;
}

void GoogleWindowCapture::WatchdogLease::release()
{
    if (m_life.lock())
        m_capture->disarmWatchdog(m_serial);
}

void GoogleWindowCapture::choose(Uuid generation, GoogleCaptureCrop crop, QString requiredApplicationID)
{
    // stop() ends any earlier capture or picker before the caller's generation becomes current.
    stop();
    m_generation = generation;
    m_crop = crop;
    m_requiredApplicationID = std::move(requiredApplicationID);

    // The picker leaves out this application, each application and window refused earlier, and
    // this process.
    WindowPicker::Exclusions exclusions;
    exclusions.applicationIDs.append(m_ownApplicationID);
    exclusions.applicationIDs.append(m_rejectedApplicationIDs);
    exclusions.windowIDs = m_rejectedWindowIDs;
    exclusions.processID = m_ownProcessID;

    // The picker may answer from anywhere; each answer comes to the main thread and counts only
    // while this choice is still the current one.
    std::weak_ptr<char> life = m_life;
    // Wraps each picker answer: it is posted to the main thread and runs only while the object
    // lives and this choice is still current.
    auto onMain = [this, life, generation](std::function<void()> work) {
        platform::MainThread::post([this, life, generation, work = std::move(work)] {
            if (life.lock() && m_generation == generation)
                work();
        });
    };
    WindowPicker::Observer observer;
    observer.chosen = [this, onMain](QList<CapturableWindow> selection) {
        // begin() is started as a coroutine whose task is not kept, so it checks the object and
        // the generation itself after each await.
        onMain([this, selection = std::move(selection)] { begin(selection); });
    };
    observer.cancelled = [this, onMain] { onMain([this] { report(kCancelled, true); }); };
    observer.failed = [this, onMain] { onMain([this] { report(kPickerFailed, true); }); };
    m_picker->activate(std::move(exclusions), std::move(observer));

    // The operator looks at this application while choosing.
    if (QWidget* window = QApplication::activeWindow()) {
        window->raise();
        window->activateWindow();
    }
    // Shown later, and only if no stop() or newer choice came in between.
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (m_generation == generation)
                m_picker->present();
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> GoogleWindowCapture::captureChromeWindow(ChromePresentationWindow window, Uuid generation,
                                                           GoogleCaptureCrop crop)
{
    // The required application stays unknown until the window is found again below.
    stop();
    m_generation = generation;
    m_crop = crop;
    m_requiredApplicationID.reset();

    platform::CoroutineGuard guard(this);
    WatchdogLease watchdog(this);
    // true: only this path checks display access first, so a refused display gets its own
    // sentence.
    const CheckedWindows checked = co_await checkedWindows(true);
    // A watchdog that fired while the display was asked has said why nothing started.
    if (!guard || m_generation != generation || watchdog.expired())
        throw Cancelled();

    const auto found =
        std::find_if(checked.windows.begin(), checked.windows.end(), [&](const CapturableWindow& candidate) {
            // The window must still be there under the same ID and the same positive process,
            // still be a trusted browser, and still be large enough; otherwise the result is
            // kGone.
            return candidate.id == window.id && candidate.processID == window.processID && window.processID > 0 &&
                   isBrowser(candidate.applicationID) && checked.trusted(candidate);
        });
    if (found == checked.windows.end() || found->width < minWidth || found->height < minHeight)
        throw WickError(kGone);
    // The found window's own class becomes the required one, so begin() accepts this window by
    // class.
    m_requiredApplicationID = found->applicationID;
    QList<CapturableWindow> chosen{*found};
    co_await begin(std::move(chosen));
}

QCoro::Task<void> GoogleWindowCapture::begin(QList<CapturableWindow> selection)
{
    // The generation at entry. Later steps compare m_generation with it, since stop() or a new
    // choice may replace it during an await.
    const Uuid current = m_generation;
    WatchdogLease watchdog(this);
    diagnose(QStringLiteral("Native sharing selection received. Validating source."));
    if (selection.size() != 1) {
        report(kNotOneWindow, true);
        co_return;
    }
    // An owning application is a declared class and a process the X server vouches for.
    auto hasApplication = [](const CapturableWindow& window) {
        return !window.applicationID.isEmpty() && window.processID > 0;
    };
    // Fails when no required application is set or it is empty, so a picker choice made without a
    // requirement is always refused.
    auto isRequired = [&](const CapturableWindow& window) {
        return hasApplication(window) && m_requiredApplicationID && !m_requiredApplicationID->isEmpty() &&
               window.applicationID == *m_requiredApplicationID;
    };
    auto nameOf = [&](const CapturableWindow& window) {
        return !hasApplication(window) || window.applicationName.isEmpty() ? QStringLiteral("Unknown application")
                                                                           : window.applicationName;
    };
    auto refuse = [&](const CapturableWindow& window) {
        // The window ID is always remembered; the application class is remembered only for a
        // window that owns one and is not the required class.
        remember(m_rejectedWindowIDs, window.id);
        // A window that only declares the expected class excludes itself, not the class: that
        // would hide the real application's windows too.
        if (hasApplication(window) && !isRequired(window))
            remember(m_rejectedApplicationIDs, window.applicationID);
        report(QStringLiteral("Selected %1, not the expected presentation application. Rejected before capture; "
                              "that application is excluded from the next selection.")
                   .arg(nameOf(window)),
               true);
    };
    // The picker's answer is checked against the required class before the display is asked again.
    if (!isRequired(selection.front())) {
        refuse(selection.front());
        co_return;
    }

    // The choice takes effect now: the window as the display has it at this moment, with its
    // process checked again (a listed window may have changed hands or class since).
    platform::CoroutineGuard checking(this);
    CheckedWindows checked;
    try {
        checked = co_await checkedWindows(false);
    } catch (const std::exception&) {
        // A read error is reported only while this choice is still current.
        if (checking && m_generation == current)
            report(kCaptureFailed, true);
        co_return;
    }
    // A fired watchdog has already reported kNotStarted, so nothing more is said here.
    if (!checking || m_generation != current || watchdog.expired())
        co_return;
    const uint32_t chosenID = selection.front().id;
    const auto found = std::find_if(checked.windows.begin(), checked.windows.end(),
                                    [&](const CapturableWindow& candidate) { return candidate.id == chosenID; });
    if (found == checked.windows.end()) {
        report(kCaptureFailed, true);
        co_return;
    }
    const CapturableWindow window = *found;
    // The same window ID under another process, a class no longer required, or an untrusted
    // process is refused, just as in the first check.
    if (window.processID != selection.front().processID || !isRequired(window) || !checked.trusted(window)) {
        refuse(window);
        co_return;
    }
    const QString title = window.title.isEmpty()
        ? QStringLiteral("Untitled window")
        : platform::Graphemes::prefix(window.title, ChromePresentationWindow::maxTitleCharacters);
    const QString applicationName = nameOf(window);
    // Example: application "Browser" and title "Deck" give "Browser · Deck".
    const QString label = applicationName + QStringLiteral(" \u00b7 ") + title;

    // The frame path: the sink on the stream's queue, the mailbox to the main thread.
    std::weak_ptr<char> life = m_life;
    const uint32_t windowID = window.id;
    // Results reach deliver() only while the object lives; the window ID comes along so that a
    // transparent window can be excluded.
    auto deliver = [this, life, windowID](GoogleCaptureResult result) {
        if (life.lock())
            this->deliver(result, windowID);
    };
    // The stream's results are submitted to the mailbox, which drains them on the main thread
    // through a posted call.
    auto mailbox = GoogleCaptureMailbox::create(std::move(deliver), [](std::function<void()> drain) {
        platform::MainThread::post(std::move(drain));
    });
    auto sink = std::make_shared<GoogleCaptureSink>(
        current, m_crop, [mailbox](GoogleCaptureResult result) { mailbox->submit(std::move(result)); }, *m_sinkClock);

    // A fresh serial for this stream, so streamEnded() can tell its end from an earlier stream's.
    const uint64_t serial = ++m_serials;
    platform::WindowStreamCallbacks callbacks;
    callbacks.sample = [sink](const platform::CaptureSample& sample) { sink->handle(sample); };
    callbacks.ended = [this, life, serial] {
        platform::MainThread::post([this, life, serial] {
            if (life.lock())
                streamEnded(serial);
        });
    };
    std::shared_ptr<platform::WindowStream> stream;
    try {
        stream = m_streams->create(window.id, std::move(callbacks));
    } catch (const platform::UnreadableWindowError& error) {
        if (m_generation == current)
            report(error.description(), true);
        co_return;
    } catch (const std::exception&) {
        if (m_generation == current)
            report(kCaptureFailed, true);
        co_return;
    }
    // Stored before start, so a stop() during the wait below can stop this stream.
    m_stream = stream;
    m_sink = sink;
    m_streamSerial = serial;
    report(QStringLiteral("Starting window capture: %1.").arg(label), false);

    // The stream's answer comes from its queue; the promise carries it to this coroutine on the
    // main thread. A stream that lets its answer go unanswered cancels the promise, which reads
    // as a failure: so only the stream holds the promise, never this frame.
    auto promise = std::make_shared<QPromise<void>>();
    // An atomic, because the answer is written on the stream's queue and read here on the main
    // thread.
    auto started = std::make_shared<std::atomic<bool>>(false);
    QFuture<void> answer = promise->future();
    // start() puts the future in its running state, so awaiting it ends only when the stream's
    // callback calls finish() or the promise is dropped.
    promise->start();
    stream->start([promise = std::move(promise), started](bool ok) {
        started->store(ok);
        promise->finish();
    });
    platform::CoroutineGuard guard(this);
    co_await answer;
    if (!guard)
        co_return;

    // The stream has answered, so the shared watchdog is disarmed whatever the answer was.
    watchdog.release();
    if (started->load()) {
        if (m_generation == current)
            report(QStringLiteral("Window preview: %1. Inspect the crop and contents, then approve clean output.")
                       .arg(label),
                   false);
        else
            stream->stop();
    } else if (m_generation == current) {
        report(kCaptureFailed, true);
    }
}

void GoogleWindowCapture::deliver(const GoogleCaptureResult& result, uint32_t windowID)
{
    // Results of an older generation are dropped, including those still queued when stop() ran.
    if (result.generation != m_generation)
        return;
    if (result.diagnostic)
        diagnose(*result.diagnostic);
    // Only a heartbeat that carries a PNG is a frame; any other result, even a heartbeat without
    // one, is reported as a failure below.
    if (result.heartbeat && result.png) {
        if (onFrame)
            onFrame(*result.png, result.size, result.generation);
        return;
    }
    // A diagnostic starting with "Transparent frame" excludes the window from the next selection;
    // any other failure reads as blank or stopped.
    if (result.diagnostic && result.diagnostic->startsWith(QStringLiteral("Transparent frame"))) {
        remember(m_rejectedWindowIDs, windowID);
        report(kTransparent, true);
        return;
    }
    report(kBlank, true);
}

void GoogleWindowCapture::streamEnded(uint64_t serial)
{
    // Only the end of the stream still held counts, so after stop() empties m_stream a late end is
    // ignored.
    if (m_stream && m_streamSerial == serial)
        report(kEnded, true);
}

void GoogleWindowCapture::stop()
{
    if (m_watchdog.cancel)
        m_watchdog.cancel();
    m_watchdog = {};
    // The stream is moved out before it is stopped, so m_stream is already empty by the time its
    // end can be posted.
    std::shared_ptr<platform::WindowStream> old = std::move(m_stream);
    m_stream.reset();
    m_sink.reset();
    // A new random generation invalidates posted picker answers, queued results and a pending
    // present().
    m_generation = Uuid::random();
    // Called even when no picker is active.
    m_picker->deactivate();
    // Stopping only signals the stream's queue, which releases the window there: nothing here
    // waits for a picture being read.
    if (old)
        old->stop();
}

} // namespace wick
