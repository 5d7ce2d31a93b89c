#pragma once

#include "Platform/Capture/WindowDirectory.h"
#include "Platform/Capture/WindowStream.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Google/ChromePresentationWindow.h"
#include "WickCore/Google/GoogleCaptureCrop.h"
#include "WickCore/Google/GoogleCaptureResult.h"
#include "WickUI/Google/WindowPicker.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace wick {

class GoogleCaptureSink;

// Runs work once on the main thread after a delay; the returned function cancels it (harmless
// after it ran). The capture's start watchdog uses it, so tests can move time themselves.
class CaptureScheduler {
public:
    virtual ~CaptureScheduler() = default;
    virtual std::function<void()> after(double seconds, std::function<void()> work) = 0;
};

// What the capture works with; every part can be replaced (tests drive it without a display).
struct GoogleWindowCaptureSetup {
    std::shared_ptr<platform::WindowDirectory> directory;      // default: the X11 display
    std::shared_ptr<platform::WindowStreamFactory> streams;    // default: X11 streams
    std::shared_ptr<WindowPicker> picker;                      // default: the picker dialog
    std::shared_ptr<CaptureScheduler> scheduler;               // default: Qt timers
    const platform::Clock* sinkClock = nullptr;                // default: the system clock
    // The window classes of the presentation browser (Google Chrome, and Debian's Chromium).
    QStringList browserApplicationIDs{QStringLiteral("Google-chrome"), QStringLiteral("Chromium")};
    // Whether the process behind a window (as the X server records it) is the presentation
    // application's own program; a declared class alone proves nothing. Called off the main
    // thread. Default: the installed browser binaries (platform::InstalledBrowser).
    std::function<bool(int32_t processID)> trustedProcess;
    QString ownApplicationID;  // default: the application's desktop file name, else its name
    int32_t ownProcessID = 0;  // default: this process
};

// Finds and captures the one browser window that shows a deck's player: lists the capturable
// browser windows, offers the window picker as the other way to choose, refuses a window of any
// other application before a single pixel is read, starts one stream, watches that it starts, and
// reports each step as one status sentence. Frames reach the owner through onFrame as PNG with
// its pixel size and the generation the owner gave. The controller never stops itself on a
// failure: the owner calls stop(). Main thread only.
class GoogleWindowCapture : public QObject {
    Q_OBJECT

public:
    static constexpr int maxRejected = 16;
    static constexpr int maxListedWindows = 32;
    static constexpr int minWidth = 200;
    static constexpr int minHeight = 120;
    static constexpr double startTimeoutSeconds = 10;

    using Setup = GoogleWindowCaptureSetup;

    explicit GoogleWindowCapture(Setup setup = {}, QObject* parent = nullptr);
    ~GoogleWindowCapture() override;

    std::function<void(const QByteArray& png, QSize size, const platform::Uuid& generation)> onFrame;
    std::function<void(const QString& sentence, bool isFailure)> onStatus;
    std::function<void(const QString& line)> onDiagnostics;

    // The capturable browser windows: the browser's class, at least 200 x 120, titled, with a
    // known process; ascending by window number, the first 32, titles cut to 160 characters.
    QCoro::Task<QList<ChromePresentationWindow>> chromeWindows();

    // Stops any capture, keeps the generation, crop and required application, and shows the
    // picker; the outcome arrives through the callbacks.
    void choose(platform::Uuid generation, GoogleCaptureCrop crop, QString requiredApplicationID);

    // Checks that exactly this listed window (same number, same process, the browser) is still
    // there and starts capturing it; returns once its stream started or failed to.
    QCoro::Task<void> captureChromeWindow(ChromePresentationWindow window, platform::Uuid generation,
                                          GoogleCaptureCrop crop);

    // Ends any capture at once; frames, statuses and the watchdog of the old one are ignored.
    void stop();

    const platform::Uuid& generation() const { return m_generation; }
    const GoogleCaptureCrop& crop() const { return m_crop; }
    const QList<uint32_t>& rejectedWindowIDs() const { return m_rejectedWindowIDs; }
    const QStringList& rejectedApplicationIDs() const { return m_rejectedApplicationIDs; }
    const std::optional<QString>& requiredApplicationID() const { return m_requiredApplicationID; }
    bool hasStream() const { return bool(m_stream); }
    bool hasWatchdog() const { return bool(m_watchdog.cancel); }

private:
    struct Watchdog {
        uint64_t serial = 0;
        platform::Uuid generation;
        std::function<void()> cancel;
    };
    // Holds the start watchdog of one start from the operator's choice until its start is
    // answered or fails: the display may stop while the choice is still being checked.
    class WatchdogLease {
    public:
        explicit WatchdogLease(GoogleWindowCapture* capture);
        ~WatchdogLease();
        WatchdogLease(const WatchdogLease&) = delete;
        WatchdogLease& operator=(const WatchdogLease&) = delete;
        // The watchdog has fired (or was cancelled): this start goes no further.
        bool expired() const;
        void release();

    private:
        GoogleWindowCapture* m_capture;
        std::weak_ptr<char> m_life;
        uint64_t m_serial;
    };

    QCoro::Task<void> begin(QList<platform::CapturableWindow> selection);
    // The start watchdog of the current generation, armed unless one already runs for it.
    uint64_t armWatchdog();
    void disarmWatchdog(uint64_t serial);
    void deliver(const GoogleCaptureResult& result, uint32_t windowID);
    void streamEnded(uint64_t serial);
    void report(const QString& sentence, bool failure);
    void diagnose(const QString& line);
    bool isBrowser(const QString& applicationID) const;
    // The windows of the display and which of their processes the trust rule accepts, both read
    // off the main thread (the rule reads /proc); CHECKAVAILABLE first asks whether the display
    // can capture at all.
    struct CheckedWindows {
        QList<platform::CapturableWindow> windows;
        QSet<int32_t> trustedProcesses;
        bool trusted(const platform::CapturableWindow& window) const
        {
            return window.processID > 0 && trustedProcesses.contains(window.processID);
        }
    };
    QCoro::Task<CheckedWindows> checkedWindows(bool checkAvailable);

    std::shared_ptr<platform::WindowDirectory> m_directory;
    std::shared_ptr<platform::WindowStreamFactory> m_streams;
    std::shared_ptr<WindowPicker> m_picker;
    std::shared_ptr<CaptureScheduler> m_scheduler;
    const platform::Clock* m_sinkClock;
    QStringList m_browsers;
    std::function<bool(int32_t)> m_trustedProcess;
    QString m_ownApplicationID;
    int32_t m_ownProcessID;

    std::shared_ptr<platform::WindowStream> m_stream;
    std::shared_ptr<GoogleCaptureSink> m_sink;
    uint64_t m_streamSerial = 0;
    platform::Uuid m_generation = platform::Uuid::random();
    GoogleCaptureCrop m_crop;
    QList<uint32_t> m_rejectedWindowIDs;
    std::optional<QString> m_requiredApplicationID;
    QStringList m_rejectedApplicationIDs;
    Watchdog m_watchdog;
    uint64_t m_serials = 0;
    // Held weakly by work that comes back from other threads: gone once the controller is.
    std::shared_ptr<char> m_life = std::make_shared<char>();
};

} // namespace wick
