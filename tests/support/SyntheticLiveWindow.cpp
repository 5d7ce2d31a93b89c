/*
 * Starts the helper program as a child process on an X display, then polls the display's window
 * list until a mapped window owned by that child, with the fixture application identifier,
 * appears, and records that window's id. The child's log goes to this object's own temporary
 * folder. The destructor stops the child with SIGTERM, and kill() ends it with SIGKILL. Both reap
 * the child, and an m_pid of -1 means there is nothing left to stop.
 */
#include "support/SyntheticLiveWindow.h"

#include "Platform/Capture/WindowDirectory.h"
#include "support/ChildProcess.h"

#include <QFile>
#include <QThread>

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>

namespace wick::test {

SyntheticLiveWindow::SyntheticLiveWindow(const QString& display, QSize size, std::chrono::milliseconds timeout)
{
    ChildOptions options;
    options.display = display.toLocal8Bit();
    options.log = QFile::encodeName(m_folder.filePath(QStringLiteral("synthetic-live.log")));
    m_pid = startChild({WICK_SYNTHETIC_LIVE_PROGRAM, QByteArray::number(size.width()), QByteArray::number(size.height())},
                       options);
    if (m_pid < 0)
        throw std::runtime_error("the generated live-window program did not start");

    platform::X11WindowDirectory directory(display);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const platform::CapturableWindow& window : directory.windows())
            if (window.processID == m_pid && window.mapped && window.applicationID == applicationID)
                m_window = window.id;
        if (m_window)
            return;
        // WNOHANG makes this check non-blocking. A return equal to m_pid means the child has
        // already exited and been reaped, so the pid is cleared before throwing.
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("the generated live-window program ended before showing its window");
        }
        QThread::msleep(20);
    }
    // A throwing constructor never reaches the destructor, so the child is killed and reaped here
    // first.
    kill();
    throw std::runtime_error("the generated live-window program showed no window");
}

SyntheticLiveWindow::~SyntheticLiveWindow()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void SyntheticLiveWindow::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

} // namespace wick::test
