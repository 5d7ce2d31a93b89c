#pragma once

#include <QString>
#include <QStringList>
#include <QList>
#include <QTemporaryDir>

#include <sys/types.h>

struct xcb_connection_t;

// An X server of a test's own, for what the shared display of scripts/test-session must not be
// changed for: a window manager, or a server without an extension. Ended by PID when destroyed.
namespace wick::test {

class PrivateDisplay {
public:
    struct Options {
        QStringList serverArguments;  // extra Xvfb arguments, e.g. {"-extension", "Composite"}
        bool windowManager = false;   // run openbox on it
        int managedScreens = 1;       // with a window manager: on this many X screens (one openbox each)
        QString screen = QStringLiteral("1920x1080x24"); // the first X screen's size and depth
    };

    // Throws std::runtime_error when Xvfb (or openbox) does not come up.
    explicit PrivateDisplay(Options options);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N"
    const QString& name() const { return m_name; }
    // The X server's process (for measuring what it spends); -1 once it has ended.
    pid_t serverProcess() const { return m_server; }

    // Stops the server's process (SIGSTOP): it answers nobody until resume(). The destructor
    // resumes it before ending it.
    void pause();
    void resume();
    // Ends the server at once (SIGKILL), the window manager with it, and waits for both.
    void kill();

private:
    void stop();

    QTemporaryDir m_folder;
    QString m_name;
    pid_t m_server = -1;
    QList<pid_t> m_windowManagers;
    QList<xcb_connection_t*> m_probes;
    bool m_paused = false;
};

} // namespace wick::test
