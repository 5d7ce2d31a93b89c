#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Threads/CancellationToken.h"
#include "WickCore/Google/ChromePresentationWindow.h"
#include "WickCore/Google/GoogleAccount.h"
#include "WickCore/Google/GoogleCaptureCrop.h"
#include "WickCore/Google/GoogleLiveState.h"
#include "WickCore/Google/GooglePresentationSource.h"
#include "WickCore/Google/GoogleSlidesAPI.h"
#include "WickCore/Google/GoogleSnapshot.h"
#include "WickCore/Google/GoogleSnapshotStore.h"
#include "WickUI/Google/DefaultBrowserResolver.h"
#include "WickUI/Google/GoogleLiveCapture.h"
#include "WickUI/Google/UrlOpener.h"
#include "WickUI/Model/GoogleHandOff.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

class QSettings;
class QTimer;

namespace wick {

// What the Google Slides model works with. Every part is made by the model when absent; tests
// give their own (a cache in a temporary folder, accounts over a stand-in provider and keyring,
// a capture without a display, a browser of their own, a clock that moves when told).
struct GoogleSlidesModelSetup {
    // The snapshot cache and source registry; the user's cache when absent.
    std::shared_ptr<GoogleSnapshotStore> store;
    // The read-only Slides client; one over a new GoogleHTTP transport when absent.
    std::shared_ptr<const GoogleSlidesAPI> api;
    // A new account for one client identifier, made afresh for every account operation; when
    // absent, one over a new GoogleHTTP transport and the system keyring.
    std::function<GoogleAccount(const QString& clientID)> makeAccount;
    // The capture of the live window; the X11 capture when absent.
    std::unique_ptr<GoogleLiveCapture> capture;
    // Opens links in the browser; the desktop's handler when absent.
    std::shared_ptr<UrlOpener> opener;
    // Names the browser that opens the player link; the XDG default handler when absent.
    std::shared_ptr<const DefaultBrowserResolver> browser;
    // The settings file that keeps the client identifier; the user's Lumenwick settings when empty.
    QString settingsFile;
    // Monotonic seconds for the live window's freshness; the system's uptime when absent.
    const platform::Clock* clock = nullptr;
    // The 0.5 s heartbeat timer; tests that move the clock themselves switch it off and call
    // heartbeatCheck() instead.
    bool heartbeat = true;
};

// The state and commands of the Google Slides workspace: the desktop client setup and the
// connected account, the registry of Google decks (at most 32, kept in the snapshot cache), the
// selected source, the cached offline copies and a prepared candidate, and the live online window
// with its capture. It never changes the program output itself: offline pages and live frames
// leave it only through the three hand-off callbacks the application model installs.
//
// One Google operation runs at a time: while `busy`, the guarded commands return at once and
// change nothing. Operations are main-thread coroutines; each ends (busy false) on every path,
// and one that comes back after the model is gone touches nothing. Errors reach the operator
// through `error` and `status` only. Main thread only.
//
// Observation: each field has one NOTIFY signal. Fields with equality notify only when they
// change; `prepared`, `liveState` and the callbacks at every assignment, and one command's
// changes of `liveState` count as one. `selected` notifies with `sources` and `selectedSourceID`.
class GoogleSlidesModel final : public QObject, public GoogleHandOff {
    Q_OBJECT
    Q_PROPERTY(QString link READ link WRITE setLink NOTIFY linkChanged)
    Q_PROPERTY(QString clientID READ clientID WRITE setClientID NOTIFY clientIDChanged)
    Q_PROPERTY(std::optional<QString> connectedEmail READ connectedEmail NOTIFY connectedEmailChanged)
    Q_PROPERTY(QList<wick::ChromePresentationWindow> chromeWindows READ chromeWindows NOTIFY chromeWindowsChanged)
    Q_PROPERTY(std::optional<uint32_t> selectedChromeWindowID READ selectedChromeWindowID NOTIFY
                   selectedChromeWindowIDChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(std::optional<wick::PreparedGoogleSnapshot> prepared READ prepared NOTIFY preparedChanged)
    Q_PROPERTY(QList<wick::GoogleSnapshot> snapshots READ snapshots NOTIFY snapshotsChanged)
    Q_PROPERTY(QList<wick::GooglePresentationSource> sources READ sources NOTIFY sourcesChanged)
    Q_PROPERTY(std::optional<wick::platform::Uuid> selectedSourceID READ selectedSourceID NOTIFY
                   selectedSourceIDChanged)
    Q_PROPERTY(std::optional<wick::GooglePresentationSource> selected READ selected NOTIFY selectedChanged)
    Q_PROPERTY(wick::GoogleLiveState liveState READ liveState NOTIFY liveStateChanged)
    Q_PROPERTY(wick::GoogleCaptureCrop crop READ crop WRITE setCrop NOTIFY cropChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(QString captureDiagnostics READ captureDiagnostics NOTIFY captureDiagnosticsChanged)
    Q_PROPERTY(std::optional<wick::platform::Uuid> captureSourceID READ captureSourceID NOTIFY
                   captureSourceIDChanged)

public:
    using Uuid = platform::Uuid;
    using Setup = GoogleSlidesModelSetup;

    // The settings key of the saved client identifier.
    static constexpr const char* clientIDKey = "google.desktopClientID";
    // The cache folder under the user's data folder.
    static constexpr const char* cacheFolder = "Lumenwick/GoogleSnapshots";
    static constexpr int heartbeatMilliseconds = 500;
    // The window class of the generated test application, the only one "Test Generated Window…"
    // accepts.
    static constexpr const char* syntheticLiveApplicationID = "org.lumenwick.lumenwick.synthetic-live";

    // Sentences of the workspace.
    static inline const QString initialStatus =
        QStringLiteral("Account setup pending. Offline copies can play without Google access.");
    static inline const QString initialDiagnostics = QStringLiteral("No window frames yet.");
    static inline const QString cancelledStatus = QStringLiteral("Cancelled. Previously accepted snapshots were retained.");
    static inline const QString cancelStatus =
        QStringLiteral("Operation cancelled. Accepted snapshots and Live were not replaced.");
    static inline const QString blockedStatus = QStringLiteral("Action blocked. Previous offline copies remain available.");
    static inline const QString genericFailure = QStringLiteral(
        "Google preparation failed. Check account access, connectivity and the source file; no private provider "
        "address was logged.");
    // A write that failed because the disk (or the user's quota) has no room left.
    static inline const QString diskFullFailure = QStringLiteral(
        "The disk is full, so nothing new was stored. Free space on the disk and try again; previous offline copies "
        "remain available.");
    static inline const QString invalidClientToSave = QStringLiteral("Enter the desktop client identifier from Google setup.");
    static inline const QString invalidClientToConnect =
        QStringLiteral("Google account setup is pending. Configure the desktop client identifier first.");
    static inline const QString identifierSavedStatus =
        QStringLiteral("Client identifier saved. Existing system keyring client setup was retained.");
    static inline const QString setupSavedStatus = QStringLiteral(
        "Client setup saved in the system keyring. Connect Google to authorize read-only presentation access.");
    static inline const QString connectedStatus = QStringLiteral("Connected for read-only Google Slides import.");
    static inline const QString forgottenStatus = QStringLiteral(
        "Saved Google credentials removed. Offline snapshots were retained. Browser sign-in is separate.");
    static inline const QString tooManySources = QStringLiteral("At most 32 Google sources are supported.");
    static inline const QString sourcesUnread = QStringLiteral(
        "Saved Google sources have not been read yet. They are being reloaded; add the deck again in a moment. "
        "Saved sources were not changed.");
    static inline const QString sourceSelectedStatus =
        QStringLiteral("Source selected for preparation. Current Live output is unchanged.");
    static inline const QString modeOnAirError = QStringLiteral("Pause Online before changing the active presentation's mode.");
    static inline const QString modeSwitchedStatus =
        QStringLiteral("Mode switched explicitly. Approve the source again before output.");
    static inline const QString preparedStatus = QStringLiteral(
        "Snapshot prepared. Review the static-page disclosure and accept it explicitly. Live is unchanged.");
    static inline const QString acceptedStatus =
        QStringLiteral("Offline snapshot accepted and saved. Load it into Preview when ready; Live is unchanged.");
    static inline const QString loadedStatus =
        QStringLiteral("Offline pages loaded into the timeline. Take Preview explicitly to change output.");
    static inline const QString deletedStatus =
        QStringLiteral("Cached copy deleted. Already loaded playlist pages remain until this app closes.");
    static inline const QString chooseOnAirError = QStringLiteral("Pause Online before selecting a different shared window.");
    static inline const QString noBrowserError = QStringLiteral(
        "Cannot identify the presentation browser. Open the Google player and check your default browser setup.");
    static inline const QString chooseStatus = QStringLiteral(
        "Select only the dedicated Google slideshow window. Other applications are rejected before capture.");
    static inline const QString waitingDiagnostics = QStringLiteral("Waiting for a selected window frame.");
    static inline const QString fixtureStatus = QStringLiteral(
        "Ready for the generated fixture. In its window click Share This Generated Window, then confirm sharing "
        "with Lumenwick Google.");
    static inline const QString listingStatus =
        QStringLiteral("Checking screen recording access and listing Chrome windows. No capture has started.");
    static inline const QString noWindowsStatus =
        QStringLiteral("No titled Chrome windows found. Open the Google player in its own window and refresh.");
    static inline const QString windowsListedStatus = QStringLiteral(
        "Select the dedicated slideshow window, then start its preview. Listing windows does not capture them.");
    static inline const QString windowSelectedStatus =
        QStringLiteral("Window selection changed. Start its preview and approve the contents before Take.");
    static inline const QString validatingDiagnostics = QStringLiteral("Validating the exact selected Chrome window.");
    static inline const QString approvedStatus =
        QStringLiteral("Clean video approved. Take Online explicitly to enable it. Audio is not captured.");
    static inline const QString onAirStatus = QStringLiteral(
        "ONLINE VIDEO ON AIR. Browser content updates in real time; control the presentation in its browser window. "
        "Audio is separately routed.");
    static inline const QString framesStoppedStatus =
        QStringLiteral("Online frames stopped. Output cleared; approve a fresh source to resume.");
    static inline const QString pausedStatus =
        QStringLiteral("Online output paused. Inspect and approve the preview again before Take.");
    static inline const QString cropChangedStatus =
        QStringLiteral("Crop changed. Select the window again and reapprove the clean preview.");

    // Reads the saved client identifier and starts the first reload of the cache; creates nothing
    // on disk and cannot fail.
    explicit GoogleSlidesModel(Setup setup = {}, QObject* parent = nullptr);
    // Stops the heartbeat and the capture and cancels the running operation.
    ~GoogleSlidesModel() override;

    // The user's cache folder: $XDG_DATA_HOME/Lumenwick/GoogleSnapshots.
    static QString defaultCacheFolder();

    // ---- Observed state ----
    QString link() const override { return m_link; }
    void setLink(const QString& link) override;
    const QString& clientID() const { return m_clientID; }
    void setClientID(const QString& clientID);
    const std::optional<QString>& connectedEmail() const { return m_connectedEmail; }
    const QList<ChromePresentationWindow>& chromeWindows() const { return m_chromeWindows; }
    const std::optional<uint32_t>& selectedChromeWindowID() const { return m_selectedChromeWindowID; }
    const QString& status() const { return m_status; }
    void setStatus(const QString& status);
    bool busy() const { return m_busy; }
    const std::optional<PreparedGoogleSnapshot>& prepared() const { return m_prepared; }
    const QList<GoogleSnapshot>& snapshots() const { return m_snapshots; }
    const QList<GooglePresentationSource>& sources() const { return m_sources; }
    const std::optional<Uuid>& selectedSourceID() const { return m_selectedSourceID; }
    // The first source whose id is the selected one; nothing when none is.
    std::optional<GooglePresentationSource> selected() const;
    const GoogleLiveState& liveState() const { return m_liveState; }
    const GoogleCaptureCrop& crop() const { return m_crop; }
    void setCrop(const GoogleCaptureCrop& crop);
    // An in-place change of the crop (the sheet's sliders): notifies even when nothing changed.
    void modifyCrop(const std::function<void(GoogleCaptureCrop&)>& change);
    const std::optional<QString>& error() const { return m_error; }
    void setError(const std::optional<QString>& error);
    const QString& captureDiagnostics() const { return m_captureDiagnostics; }
    const std::optional<Uuid>& captureSourceID() const { return m_captureSourceID; }
    // The monotonic clock the live window's freshness is judged by (views judge it the same way).
    const platform::Clock& clock() const { return *m_clock; }

    // ---- Hand-off callbacks (installed once by the application model) ----
    const OfflineSlidesHandler& onOfflineSlides() const { return m_onOfflineSlides; }
    void setOnOfflineSlides(OfflineSlidesHandler handler) override;
    const OfflineSnapshotHandler& onOfflineSnapshot() const { return m_onOfflineSnapshot; }
    void setOnOfflineSnapshot(OfflineSnapshotHandler handler) override;
    const OnlineFrameHandler& onOnlineFrame() const { return m_onOnlineFrame; }
    void setOnOnlineFrame(OnlineFrameHandler handler) override;

    // ---- Account setup and sources ----
    // Saves the trimmed identifier (and the secret in the system keyring when one is given).
    void saveClientID(const QString& secret);
    // Browser sign-in with the trimmed identifier.
    void connect();
    // Removes the saved connection and client setup of the identifier from the keyring.
    void forgetConnection();
    // Cancels the running operation and drops the candidate.
    void cancel();
    // Registers the deck of `link` in MODE and selects it.
    void addSource(GooglePlaybackMode mode);
    void select(const Uuid& sourceID);
    void switchMode(GooglePlaybackMode mode);

    // ---- Offline snapshots ----
    void prepareOffline();
    void acceptSnapshot();
    // Refused while busy, except while the running operation waits for the keyring: a copy
    // needs no secret, and the keyring's unlock prompt may be open with nobody to answer it.
    void loadOffline(const Uuid& snapshotID);
    void deleteSnapshot(const Uuid& snapshotID);

    // ---- Live online window ----
    void openPlayer();
    // REQUIRED names the one application whose window is accepted; the default browser when absent.
    void chooseWindow(const std::optional<QString>& requiredApplicationID = std::nullopt);
    void refreshChromeWindows();
    void selectChromeWindow(std::optional<uint32_t> windowID);
    void startSelectedChromePreview();
    void approve();
    void takeOnline();
    void pauseOnline() override;
    void invalidateCrop();

    // The 0.5 s freshness check of the live window (the heartbeat timer runs it).
    void heartbeatCheck();

signals:
    void linkChanged();
    void clientIDChanged();
    void connectedEmailChanged();
    void chromeWindowsChanged();
    void selectedChromeWindowIDChanged();
    void statusChanged();
    void busyChanged();
    void preparedChanged();
    void snapshotsChanged();
    void sourcesChanged();
    void selectedSourceIDChanged();
    void selectedChanged();
    void liveStateChanged();
    void cropChanged();
    void errorChanged();
    void captureDiagnosticsChanged();
    void captureSourceIDChanged();
    void onOfflineSlidesChanged();
    void onOfflineSnapshotChanged();
    void onOnlineFrameChanged();

private:
    struct Operation {
        uint64_t serial = 0;
        platform::CancellationToken cancel;
    };
    // Ends operation SERIAL when the coroutine holding it ends, on every path, unless the model
    // is gone by then.
    class OperationEnd {
    public:
        OperationEnd(GoogleSlidesModel* model, uint64_t serial) : m_model(model), m_serial(serial) { }
        ~OperationEnd()
        {
            if (m_model)
                m_model->endOperation(m_serial);
        }
        OperationEnd(const OperationEnd&) = delete;
        OperationEnd& operator=(const OperationEnd&) = delete;

    private:
        QPointer<GoogleSlidesModel> m_model;
        uint64_t m_serial;
    };

    // Bookkeeping.
    void setConnectedEmail(const std::optional<QString>& email);
    void setChromeWindows(const QList<ChromePresentationWindow>& windows);
    void setSelectedChromeWindowID(const std::optional<uint32_t>& windowID);
    void setBusy(bool busy);
    void setPrepared(std::optional<PreparedGoogleSnapshot> prepared);
    void setSnapshots(const QList<GoogleSnapshot>& snapshots);
    void setSources(const QList<GooglePresentationSource>& sources);
    void setSelectedSourceID(const std::optional<Uuid>& sourceID);
    void setCaptureDiagnostics(const QString& line);
    void setCaptureSourceID(const std::optional<Uuid>& sourceID);
    // One change of liveState, however many fields CHANGE touches.
    void changeLive(const std::function<void(GoogleLiveState&)>& change);

    // The operation guard: BUSY true, a new handle in `operation`.
    Operation beginOperation();
    void endOperation(uint64_t serial);
    // Operation SERIAL waits for the keyring (WAITING), or no longer does.
    void keyringWaiting(uint64_t serial, bool waiting);
    void report(const std::exception_ptr& failure);
    // What an awaited step of an operation gave: its value (std::monostate for a step without
    // one), or nothing when it failed or the model went away meanwhile.
    template <typename Result>
    using Settled = std::optional<std::conditional_t<std::is_void_v<Result>, std::monostate, Result>>;
    // Awaits STEP; what it throws is reported, unless the model is gone by then. The caller ends
    // quietly on nothing and may touch the model on a value.
    template <typename Result>
    QCoro::Task<Settled<Result>> settled(QCoro::Task<Result> step);
    void resetLiveWindow();
    void dropWindowChoice();
    bool isSelectedOnline() const;
    QString trimmedClientID() const;
    // A new account whose keyring steps mark operation SERIAL as waiting for the keyring.
    GoogleAccount account(const QString& clientID, uint64_t serial);
    QSettings* settings() const;

    // The operations.
    QCoro::Task<void> reload();
    QCoro::Task<void> firstReload();
    QCoro::Task<void> readSources();
    // Saves SOURCES as the registry, unless the stored list was never read (a list that was not
    // read would replace the stored one without its entries): that is refused with
    // `sourcesUnread`. False when nothing was saved; failures are reported.
    QCoro::Task<bool> saveSources(QList<GooglePresentationSource> sources);
    QCoro::Task<void> runSaveClientID(Operation operation, QString identifier, QString secret);
    QCoro::Task<void> runConnect(Operation operation, QString identifier);
    QCoro::Task<void> runForget(Operation operation);
    QCoro::Task<void> runSaveSources(Operation operation);
    QCoro::Task<void> runPrepare(Operation operation, GooglePresentationSource source);
    QCoro::Task<void> runAccept(Operation operation, PreparedGoogleSnapshot candidate, GooglePresentationSource source);
    QCoro::Task<void> runLoad(Operation operation, Uuid snapshotID);
    // Loads a copy while the running operation waits for the keyring, outside the operation guard.
    QCoro::Task<void> runLoadBeside(Uuid snapshotID);
    QCoro::Task<void> loadCopy(Uuid snapshotID);
    QCoro::Task<void> runDelete(Operation operation, Uuid snapshotID);
    QCoro::Task<void> runListWindows(Operation operation);
    QCoro::Task<void> runStartPreview(Operation operation, ChromePresentationWindow window, Uuid generation);

    // The capture's handlers.
    void captureFrame(const QByteArray& png, QSize size, const Uuid& generation);
    void captureStatus(const QString& sentence, bool isFailure);

    QString m_link;
    QString m_clientID;
    std::optional<QString> m_connectedEmail;
    QList<ChromePresentationWindow> m_chromeWindows;
    std::optional<uint32_t> m_selectedChromeWindowID;
    QString m_status = initialStatus;
    bool m_busy = false;
    std::optional<PreparedGoogleSnapshot> m_prepared;
    QList<GoogleSnapshot> m_snapshots;
    QList<GooglePresentationSource> m_sources;
    std::optional<Uuid> m_selectedSourceID;
    GoogleLiveState m_liveState;
    GoogleCaptureCrop m_crop;
    std::optional<QString> m_error;
    QString m_captureDiagnostics = initialDiagnostics;
    OfflineSlidesHandler m_onOfflineSlides;
    OfflineSnapshotHandler m_onOfflineSnapshot;
    OnlineFrameHandler m_onOnlineFrame;

    std::shared_ptr<GoogleSnapshotStore> m_store;
    std::shared_ptr<const GoogleSlidesAPI> m_api;
    std::optional<Operation> m_operation;
    std::unique_ptr<GoogleLiveCapture> m_capture;
    QTimer* m_heartbeat = nullptr;
    std::optional<Uuid> m_captureSourceID;

    std::function<GoogleAccount(const QString&)> m_makeAccount;
    std::shared_ptr<UrlOpener> m_opener;
    std::shared_ptr<const DefaultBrowserResolver> m_browser;
    std::unique_ptr<QSettings> m_settings;
    // A candidate the cache took whose source list then failed to save: accepting it again only
    // records it on its source.
    std::optional<Uuid> m_cachedCandidate;
    // The stored source list has been read once: until then `sources` is not what is stored, and
    // the list is never saved.
    bool m_sourcesRead = false;
    // A read of the stored source list is under way.
    bool m_readingSources = false;
    const platform::Clock* m_clock;
    uint64_t m_operations = 0;
    // The operation that waits for the keyring now, where its unlock prompt may be open with
    // nobody to answer it; an offline copy, which needs no secret, still loads meanwhile.
    std::optional<uint64_t> m_keyringWaitOf;
    bool m_loadingBeside = false;
};

template <typename Result>
QCoro::Task<GoogleSlidesModel::Settled<Result>> GoogleSlidesModel::settled(QCoro::Task<Result> step)
{
    QPointer<GoogleSlidesModel> self(this);
    Settled<Result> outcome;
    std::exception_ptr failure;
    // The outcome is returned once, after the try: with GCC 12 a co_return of a value inside the
    // try block left the awaiting coroutine suspended for good.
    try {
        if constexpr (std::is_void_v<Result>) {
            co_await step;
            outcome.emplace();
        } else {
            outcome.emplace(co_await step);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        outcome.reset();
    else if (failure)
        report(failure);
    co_return outcome;
}

} // namespace wick
