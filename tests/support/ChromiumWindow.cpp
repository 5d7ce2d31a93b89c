/*
 * Starts Chromium as a child in a process group of its own, with a temporary profile, and then
 * polls the X11 window list every 50 ms. Polling stops when a mapped window of that pid shows the
 * expected title. Teardown signals the whole group, waits for the browser pid, then kills whatever
 * is left, so that helper processes do not outlive the test. kill and the destructor set the pid
 * to -1 after reaping, so neither acts twice.
 */
#include "support/ChromiumWindow.h"

#include "Platform/Capture/WindowDirectory.h"
#include "support/ChildProcess.h"

#include <QFile>
#include <QThread>

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace wick::test {

ChromiumWindow::ChromiumWindow(const QString& display, const QString& url, const QString& title, QSize size,
                               QPoint position, std::chrono::milliseconds timeout)
{
    // QTemporaryDir reports invalid when the folder could not be made, and both the profile and
    // the log live in it.
    if (!m_profile.isValid())
        throw std::runtime_error("no profile folder");
    QList<QByteArray> arguments{
        "/usr/bin/chromium", "--ozone-platform=x11", "--no-sandbox", "--disable-gpu", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-extensions",
        "--disable-default-apps", "--mute-audio", "--hide-scrollbars", "--disable-features=Translate",
        "--password-store=basic", "--noerrdialogs",
        // Keeps painting while covered or unfocused: a captured window is often behind another one.
        "--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding",
        "--disable-background-timer-throttling",
        "--user-data-dir=" + QFile::encodeName(m_profile.path()),
        QStringLiteral("--window-size=%1,%2").arg(size.width()).arg(size.height()).toLatin1(),
        QStringLiteral("--window-position=%1,%2").arg(position.x()).arg(position.y()).toLatin1(),
        "--app=" + url.toUtf8()};
    ChildOptions options;
    options.display = display.toLocal8Bit();
    // The log sits inside the profile folder, so it is removed along with the profile when the
    // object goes.
    options.log = QFile::encodeName(m_profile.filePath(QStringLiteral("chromium.log")));
    // A group of its own lets the destructor and kill reach Chromium's helper processes through
    // -m_pid.
    options.ownGroup = true;
    m_pid = startChild(arguments, options);
    if (m_pid < 0) {
        throw std::runtime_error("chromium did not start");
    }

    platform::X11WindowDirectory directory(display);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const platform::CapturableWindow& window : directory.windows())
            if (window.processID == m_pid && window.mapped && window.title == title)
                m_window = window.id;
        if (m_window)
            return;
        QThread::msleep(50);
    }
    // The browser is killed before throwing because the destructor never runs when a constructor
    // throws.
    kill();
    throw std::runtime_error("chromium showed no window titled " + title.toStdString());
}

ChromiumWindow::~ChromiumWindow()
{
    if (m_pid > 0) {
        ::kill(-m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        // Helpers that outlive the browser go with its group.
        ::kill(-m_pid, SIGKILL);
        m_pid = -1;
    }
}

void ChromiumWindow::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

} // namespace wick::test
