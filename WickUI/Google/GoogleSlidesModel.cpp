/*
 * Implements the state behind the Google sheet: observed fields, each with a change signal; a busy
 * guard for asynchronous operations; and commands for account setup, the source list and the
 * choice of live window. Each dependency comes from Setup or falls back to a default. Asynchronous
 * work runs as QCoro tasks that push blocking store and keyring calls to the thread pool, then
 * check a QPointer after each co_await because the model may have been destroyed. beginOperation
 * sets busy and records a cancellable handle, and each run* task creates an OperationEnd for that
 * serial. report turns exceptions into fixed operator sentences.
 */
#include "WickUI/Google/GoogleSlidesModel.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Keyring/SecretStore.h"
#include "Platform/Threads/Coroutines.h"
#include "Platform/Threads/MainThread.h"
#include "WickCore/Google/GoogleAuthorization.h"

#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <QSettings>
#include <QTimer>

namespace wick {

using platform::runOnThreadPool;

namespace {

// Each account gets its own new HTTP client and system secret store.
GoogleAccount defaultAccount(const QString& clientID)
{
    return GoogleAccount(clientID, std::make_shared<GoogleHTTP>(), std::make_shared<platform::SystemSecretStore>());
}

// Assigns and emits only when the value differs; the return value lets callers emit further
// signals only on a real change.
template <typename Value, typename Signal>
bool change(Value& field, const Value& value, GoogleSlidesModel* model, Signal signal)
{
    if (field == value)
        return false;
    field = value;
    // Emits through a pointer to member function, so one helper serves every signal.
    emit(model->*signal)();
    return true;
}

} // namespace

// Each null Setup member is replaced by a default. An empty settingsFile selects the native
// user-scope settings, and a null clock selects the system clock.
GoogleSlidesModel::GoogleSlidesModel(Setup setup, QObject* parent)
    : QObject(parent),
      m_store(setup.store ? std::move(setup.store) : std::make_shared<GoogleSnapshotStore>(defaultCacheFolder())),
      m_api(setup.api ? std::move(setup.api) : std::make_shared<const GoogleSlidesAPI>(std::make_shared<GoogleHTTP>())),
      m_capture(setup.capture ? std::move(setup.capture) : makeWindowCapture()),
      m_makeAccount(setup.makeAccount ? std::move(setup.makeAccount) : defaultAccount),
      m_opener(setup.opener ? std::move(setup.opener) : std::make_shared<DesktopUrlOpener>()),
      m_browser(setup.browser ? std::move(setup.browser) : std::make_shared<const XdgDefaultBrowserResolver>()),
      m_settings(setup.settingsFile.isEmpty()
                     ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                   QStringLiteral("Lumenwick"), QStringLiteral("Lumenwick"))
                     : std::make_unique<QSettings>(setup.settingsFile, QSettings::NativeFormat)),
      m_clock(setup.clock ? setup.clock : &platform::Clock::system())
{
    // The stored client ID is read as-is; it is validated only when used.
    m_clientID = m_settings->value(QLatin1String(clientIDKey)).toString();

    // The capture callbacks hold a QPointer, so any that arrive after destruction do nothing.
    QPointer<GoogleSlidesModel> self(this);
    m_capture->setHandlers({
        [self](const QByteArray& png, QSize size, const Uuid& generation) {
            if (self)
                self->captureFrame(png, size, generation);
        },
        [self](const QString& sentence, bool isFailure) {
            if (self)
                self->captureStatus(sentence, isFailure);
        },
        [self](const QString& line) {
            if (self)
                self->setCaptureDiagnostics(line);
        },
    });

    // Without setup.heartbeat there is no timer and heartbeatCheck is never scheduled by the
    // model.
    if (setup.heartbeat) {
        m_heartbeat = new QTimer(this);
        m_heartbeat->setInterval(heartbeatMilliseconds);
        QObject::connect(m_heartbeat, &QTimer::timeout, this, &GoogleSlidesModel::heartbeatCheck);
        m_heartbeat->start();
    }

    // The coroutine starts here and can resume after the constructor returns; reload and
    // readSources check self after each await.
    firstReload();
}

GoogleSlidesModel::~GoogleSlidesModel()
{
    // Order: stop the heartbeat, detach the handlers, stop and release the capture, then cancel
    // the current operation. Tasks hold their own copies of the cancel token.
    if (m_heartbeat)
        m_heartbeat->stop();
    // Nothing the capture says while it stops may reach a model that is going away.
    m_capture->setHandlers({});
    m_capture->stop();
    m_capture.reset();
    if (m_operation)
        m_operation->cancel.cancel();
}

QString GoogleSlidesModel::defaultCacheFolder()
{
    return GoogleSnapshotStore::defaultBase();
}

// ---- Bookkeeping of the observed fields ----

void GoogleSlidesModel::setLink(const QString& link) { change(m_link, link, this, &GoogleSlidesModel::linkChanged); }
void GoogleSlidesModel::setClientID(const QString& clientID)
{
    change(m_clientID, clientID, this, &GoogleSlidesModel::clientIDChanged);
}
void GoogleSlidesModel::setConnectedEmail(const std::optional<QString>& email)
{
    change(m_connectedEmail, email, this, &GoogleSlidesModel::connectedEmailChanged);
}
void GoogleSlidesModel::setChromeWindows(const QList<ChromePresentationWindow>& windows)
{
    change(m_chromeWindows, windows, this, &GoogleSlidesModel::chromeWindowsChanged);
}
void GoogleSlidesModel::setSelectedChromeWindowID(const std::optional<uint32_t>& windowID)
{
    change(m_selectedChromeWindowID, windowID, this, &GoogleSlidesModel::selectedChromeWindowIDChanged);
}
void GoogleSlidesModel::setStatus(const QString& status)
{
    change(m_status, status, this, &GoogleSlidesModel::statusChanged);
}
void GoogleSlidesModel::setBusy(bool busy) { change(m_busy, busy, this, &GoogleSlidesModel::busyChanged); }
// Unlike the change-based setters, this always emits, even when both values are empty.
void GoogleSlidesModel::setPrepared(std::optional<PreparedGoogleSnapshot> prepared)
{
    m_prepared = std::move(prepared);
    emit preparedChanged();
}
void GoogleSlidesModel::setSnapshots(const QList<GoogleSnapshot>& snapshots)
{
    change(m_snapshots, snapshots, this, &GoogleSlidesModel::snapshotsChanged);
}
// selected() depends on both the list and the selected id, so a change to either also emits
// selectedChanged.
void GoogleSlidesModel::setSources(const QList<GooglePresentationSource>& sources)
{
    if (change(m_sources, sources, this, &GoogleSlidesModel::sourcesChanged))
        emit selectedChanged();
}
void GoogleSlidesModel::setSelectedSourceID(const std::optional<Uuid>& sourceID)
{
    if (change(m_selectedSourceID, sourceID, this, &GoogleSlidesModel::selectedSourceIDChanged))
        emit selectedChanged();
}
void GoogleSlidesModel::setCrop(const GoogleCaptureCrop& crop)
{
    change(m_crop, crop, this, &GoogleSlidesModel::cropChanged);
}
// Always emits cropChanged, with no equality check.
void GoogleSlidesModel::modifyCrop(const std::function<void(GoogleCaptureCrop&)>& modify)
{
    modify(m_crop);
    emit cropChanged();
}
void GoogleSlidesModel::setError(const std::optional<QString>& error)
{
    change(m_error, error, this, &GoogleSlidesModel::errorChanged);
}
void GoogleSlidesModel::setCaptureDiagnostics(const QString& line)
{
    change(m_captureDiagnostics, line, this, &GoogleSlidesModel::captureDiagnosticsChanged);
}
void GoogleSlidesModel::setCaptureSourceID(const std::optional<Uuid>& sourceID)
{
    change(m_captureSourceID, sourceID, this, &GoogleSlidesModel::captureSourceIDChanged);
}
// Always emits, so every modification, each frame included, reaches liveStateChanged listeners.
void GoogleSlidesModel::changeLive(const std::function<void(GoogleLiveState&)>& modify)
{
    modify(m_liveState);
    emit liveStateChanged();
}

void GoogleSlidesModel::setOnOfflineSlides(OfflineSlidesHandler handler)
{
    m_onOfflineSlides = std::move(handler);
    emit onOfflineSlidesChanged();
}
void GoogleSlidesModel::setOnOfflineSnapshot(OfflineSnapshotHandler handler)
{
    m_onOfflineSnapshot = std::move(handler);
    emit onOfflineSnapshotChanged();
}
void GoogleSlidesModel::setOnOnlineFrame(OnlineFrameHandler handler)
{
    m_onOnlineFrame = std::move(handler);
    emit onOnlineFrameChanged();
}

// Returns a copy; std::nullopt both when nothing is selected and when the selected id is no longer
// in the list.
std::optional<GooglePresentationSource> GoogleSlidesModel::selected() const
{
    if (!m_selectedSourceID)
        return std::nullopt;
    for (const GooglePresentationSource& source : m_sources) {
        if (source.id == *m_selectedSourceID)
            return source;
    }
    return std::nullopt;
}

// ---- The operation guard and error reporting ----

GoogleSlidesModel::Operation GoogleSlidesModel::beginOperation()
{
    // The serial is pre-incremented, so the first operation is 1. Any previous handle is replaced,
    // and cancel() then reaches only this one.
    Operation operation{++m_operations, {}};
    m_operation = operation;
    setBusy(true);
    return operation;
}

void GoogleSlidesModel::endOperation(uint64_t serial)
{
    // Only the finishing task's own handle is cleared: a newer operation stays cancellable.
    if (m_operation && m_operation->serial == serial)
        m_operation.reset();
    // A keyring wait recorded for this operation ends with it.
    if (m_keyringWaitOf == serial)
        m_keyringWaitOf.reset();
    setBusy(false);
}

// A wait is recorded only for the operation that currently holds the handle; an end of wait clears
// only a matching serial.
void GoogleSlidesModel::keyringWaiting(uint64_t serial, bool waiting)
{
    if (waiting && m_operation && m_operation->serial == serial)
        m_keyringWaitOf = serial;
    else if (!waiting && m_keyringWaitOf == serial)
        m_keyringWaitOf.reset();
}

// Cancellation sets only the cancelled status and leaves the error untouched; every other failure
// sets an error and the blocked status.
void GoogleSlidesModel::report(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled&) {
        setStatus(cancelledStatus);
        return;
    } catch (const WickError& error) {
        setError(error.description());
    } catch (const FileSystemError& error) {
        // Judged by what the write answered, never by the words of its message: a full disk is
        // the operator's to fix, and the generic sentence would send them to their account.
        const bool full = error.errorNumber() == ENOSPC || error.errorNumber() == EDQUOT;
        setError(full ? diskFullFailure : genericFailure);
    } catch (...) {
        // Other errors (the file system's, the JSON reader's, the network's) can name private
        // paths or provider addresses; the operator gets the one fixed sentence.
        setError(genericFailure);
    }
    setStatus(blockedStatus);
}

// The capture stops first, then the live state is reset, then the capture source id is cleared.
void GoogleSlidesModel::resetLiveWindow()
{
    m_capture->stop();
    changeLive([](GoogleLiveState& state) { state.reset(); });
    setCaptureSourceID(std::nullopt);
}

void GoogleSlidesModel::dropWindowChoice()
{
    setChromeWindows({});
    setSelectedChromeWindowID(std::nullopt);
}

QString GoogleSlidesModel::trimmedClientID() const
{
    return m_clientID.trimmed();
}

// The keyring watch tags each waiting flag with this operation's serial, and drops it once the
// model is gone.
GoogleAccount GoogleSlidesModel::account(const QString& clientID, uint64_t serial)
{
    GoogleAccount made = m_makeAccount(clientID);
    QPointer<GoogleSlidesModel> self(this);
    made.setKeyringWatch([self, serial](bool waiting) {
        if (self)
            self->keyringWaiting(serial, waiting);
    });
    return made;
}

// ---- Reload ----

QCoro::Task<void> GoogleSlidesModel::firstReload()
{
    co_await reload();
}

// The snapshot listing is applied only if it settled with a value; on failure the list keeps its
// previous contents.
QCoro::Task<void> GoogleSlidesModel::reload()
{
    QPointer<GoogleSlidesModel> self(this);
    // The source list first and on its own: it is small, and a copy that cannot be listed (or
    // one whose pages take long to verify) must not keep it from the sheet.
    co_await readSources();
    if (!self)
        co_return;
    // The lambda holds its own copy of the shared store, so the pool thread keeps the store alive
    // even if the model goes away.
    const std::shared_ptr<GoogleSnapshotStore> store = m_store;
    auto listing = [store] { return store->list(); };
    auto listed = runOnThreadPool(std::move(listing));
    const Settled<QList<GoogleSnapshot>> snapshots = co_await settled(std::move(listed));
    if (snapshots)
        setSnapshots(*snapshots);
}

// m_readingSources lets addSource avoid starting a second read while one is in progress.
QCoro::Task<void> GoogleSlidesModel::readSources()
{
    QPointer<GoogleSlidesModel> self(this);
    m_readingSources = true;
    const std::shared_ptr<GoogleSnapshotStore> store = m_store;
    auto loading = [store] { return store->loadSources(); };
    auto loaded = runOnThreadPool(std::move(loading));
    const Settled<QList<GooglePresentationSource>> sources = co_await settled(std::move(loaded));
    if (!self)
        co_return;
    m_readingSources = false;
    // On failure m_sourcesRead stays false, which keeps saveSources and addSource refusing to
    // write.
    if (!sources)
        co_return;
    m_sourcesRead = true;
    setSources(*sources);
    // When nothing is selected yet, the first stored source is selected.
    if (!m_selectedSourceID && !m_sources.isEmpty())
        setSelectedSourceID(m_sources.first().id);
}

QCoro::Task<bool> GoogleSlidesModel::saveSources(QList<GooglePresentationSource> sources)
{
    // Refuses before the stored list has been read, so a partial in-memory list never replaces it.
    if (!m_sourcesRead) {
        report(std::make_exception_ptr(WickError(sourcesUnread)));
        co_return false;
    }
    auto save = [store = m_store, sources = std::move(sources)] { store->saveSources(sources); };
    auto saving = runOnThreadPool(std::move(save));
    const Settled<void> saved = co_await settled(std::move(saving));
    // Resolves true only when the write on the pool thread completed without an exception.
    co_return saved.has_value();
}

// ---- Account setup ----

void GoogleSlidesModel::saveClientID(const QString& secret)
{
    // Refused while busy. An invalid identifier only sets the error and starts no operation.
    if (m_busy)
        return;
    const QString identifier = trimmedClientID();
    if (!GoogleAuthorization::validClientID(identifier)) {
        setError(invalidClientToSave);
        return;
    }
    runSaveClientID(beginOperation(), identifier, secret);
}

QCoro::Task<void> GoogleSlidesModel::runSaveClientID(Operation operation, QString identifier, QString secret)
{
    OperationEnd end(this, operation.serial);
    // An empty secret skips the keyring. If the keyring step fails, the client ID is neither
    // adopted nor persisted.
    if (!secret.isEmpty()) {
        auto save = [keyring = account(identifier, operation.serial), secret, cancel = operation.cancel]() mutable {
            keyring.saveClientSecret(secret, cancel);
        };
        // The wait is marked before the keyring call starts on the pool thread.
        keyringWaiting(operation.serial, true);
        auto saving = runOnThreadPool(std::move(save));
        if (!co_await settled(std::move(saving)))
            co_return;
    }
    // Adopts the identifier, writes it to settings and syncs, then clears the connected email.
    setClientID(identifier);
    m_settings->setValue(QLatin1String(clientIDKey), identifier);
    m_settings->sync();
    setConnectedEmail(std::nullopt);
    setStatus(secret.isEmpty() ? identifierSavedStatus : setupSavedStatus);
}

void GoogleSlidesModel::connect()
{
    // Same guard as saveClientID: refused while busy, or when the trimmed ID is invalid.
    if (m_busy)
        return;
    const QString identifier = trimmedClientID();
    if (!GoogleAuthorization::validClientID(identifier)) {
        setError(invalidClientToConnect);
        return;
    }
    runConnect(beginOperation(), identifier);
}

QCoro::Task<void> GoogleSlidesModel::runConnect(Operation operation, QString identifier)
{
    OperationEnd end(this, operation.serial);
    QPointer<GoogleSlidesModel> self(this);
    // Called on the sign-in listener's queue: the browser is opened from the main thread, and
    // only while the model still exists (checked there, never on the listener's thread).
    auto onReady = [self, opener = m_opener](QString url) {
        platform::MainThread::post([self, opener, url] {
            if (self)
                opener->open(QUrl(url));
        });
    };
    // Connecting resolves with the signed-in email; on failure the connected email keeps its
    // previous value.
    GoogleAccount signIn = account(identifier, operation.serial);
    auto signingIn = signIn.connect(std::move(onReady), operation.cancel);
    const Settled<QString> email = co_await settled(std::move(signingIn));
    if (!email)
        co_return;
    setConnectedEmail(*email);
    setStatus(connectedStatus);
}

void GoogleSlidesModel::forgetConnection()
{
    // Does nothing while busy, or when the stored ID is not a valid client ID.
    if (m_busy)
        return;
    if (!GoogleAuthorization::validClientID(m_clientID))
        return;
    // Runs under the guard like every account operation, so no sign-in or preparation can store
    // or refresh tokens of this account while they are being removed.
    runForget(beginOperation());
}

QCoro::Task<void> GoogleSlidesModel::runForget(Operation operation)
{
    OperationEnd end(this, operation.serial);
    // Works on the trimmed ID, the same one the other account operations use.
    auto forget = [keyring = account(trimmedClientID(), operation.serial), cancel = operation.cancel]() mutable {
        keyring.forget(cancel);
    };
    keyringWaiting(operation.serial, true);
    auto forgetting = runOnThreadPool(std::move(forget));
    if (!co_await settled(std::move(forgetting)))
        co_return;
    setConnectedEmail(std::nullopt);
    setStatus(forgottenStatus);
}

// Works even while idle: it cancels whatever operation holds the handle, then always drops the
// prepared snapshot and sets the cancel status.
void GoogleSlidesModel::cancel()
{
    if (m_operation)
        m_operation->cancel.cancel();
    setPrepared(std::nullopt);
    setStatus(cancelStatus);
}

// ---- Sources ----

void GoogleSlidesModel::addSource(GooglePlaybackMode mode)
{
    // Checks run in order: busy, then link parsing, then whether sources were read, then the
    // source limit. Each failure reports and returns before anything changes.
    if (m_busy)
        return;
    std::optional<GoogleDeckID> deck;
    try {
        deck = GoogleDeckID::fromLink(m_link);
    } catch (...) {
        report(std::current_exception());
        return;
    }
    if (!m_sourcesRead) {
        // Adding now would save the new source alone over the stored list.
        report(std::make_exception_ptr(WickError(sourcesUnread)));
        // Starts a read so that a later attempt can succeed, unless a read is already running.
        if (!m_readingSources)
            readSources();
        return;
    }
    // maxSources is a hard cap: at maxSources or above, nothing is added.
    if (m_sources.size() >= GoogleSnapshotStore::maxSources) {
        report(std::make_exception_ptr(WickError(tooManySources)));
        return;
    }
    const GooglePresentationSource source{Uuid::random(), *deck, mode, std::nullopt};
    // An on-air live window is left running; otherwise the live window is reset.
    if (!m_liveState.isOnAir())
        resetLiveWindow();
    setPrepared(std::nullopt);
    dropWindowChoice();
    // The new list is set in memory and selected before saving, so the sheet shows the new source
    // while the write runs under the guard.
    QList<GooglePresentationSource> sources = m_sources;
    sources.append(source);
    setSources(sources);
    setSelectedSourceID(source.id);
    runSaveSources(beginOperation());
}

QCoro::Task<void> GoogleSlidesModel::runSaveSources(Operation operation)
{
    OperationEnd end(this, operation.serial);
    // Saves m_sources as it stands when the task runs; the result is not checked here.
    co_await saveSources(m_sources);
}

void GoogleSlidesModel::select(const Uuid& sourceID)
{
    // Refused while busy, and ignored when the id is not among the sources. Selection is not
    // saved.
    if (m_busy)
        return;
    const bool known = std::any_of(m_sources.cbegin(), m_sources.cend(),
                                   [&](const GooglePresentationSource& source) { return source.id == sourceID; });
    if (!known)
        return;
    if (!m_liveState.isOnAir())
        resetLiveWindow();
    setPrepared(std::nullopt);
    dropWindowChoice();
    setSelectedSourceID(sourceID);
    setStatus(sourceSelectedStatus);
}

void GoogleSlidesModel::switchMode(GooglePlaybackMode mode)
{
    // Acts only on the selected source; the same mode, or a selection missing from the list, is a
    // no-op.
    if (m_busy || !m_selectedSourceID)
        return;
    QList<GooglePresentationSource> sources = m_sources;
    const auto source = std::find_if(sources.begin(), sources.end(), [&](const GooglePresentationSource& candidate) {
        return candidate.id == *m_selectedSourceID;
    });
    if (source == sources.end() || source->mode == mode)
        return;
    // Refused only when the deck on air is the selected one; another deck on air does not block
    // the switch.
    if (m_liveState.isOnAir() && m_captureSourceID == m_selectedSourceID) {
        setError(modeOnAirError);
        return;
    }
    if (!m_liveState.isOnAir())
        resetLiveWindow();
    setPrepared(std::nullopt);
    dropWindowChoice();
    // Edits the local copy, publishes it with setSources, then saves it under a new operation.
    source->mode = mode;
    setSources(sources);
    setStatus(modeSwitchedStatus);
    runSaveSources(beginOperation());
}

} // namespace wick
