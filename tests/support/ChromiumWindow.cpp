#include "support/ChromiumWindow.h"

#include "Platform/Capture/WindowDirectory.h"

#include <QFile>
#include <QThread>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace wick::test {

ChromiumWindow::ChromiumWindow(const QString& display, const QString& url, const QString& title, QSize size,
                               QPoint position, std::chrono::milliseconds timeout)
{
    if (!m_profile.isValid())
        throw std::runtime_error("no profile folder");
    QList<QByteArray> arguments{
        "/usr/bin/chromium", "--ozone-platform=x11", "--no-sandbox", "--disable-gpu", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-extensions",
        "--disable-default-apps", "--mute-audio", "--hide-scrollbars", "--disable-features=Translate",
        "--password-store=basic", "--noerrdialogs",
        "--user-data-dir=" + QFile::encodeName(m_profile.path()),
        QStringLiteral("--window-size=%1,%2").arg(size.width()).arg(size.height()).toLatin1(),
        QStringLiteral("--window-position=%1,%2").arg(position.x()).arg(position.y()).toLatin1(),
        "--app=" + url.toUtf8()};
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0 && std::strncmp(*entry, "WAYLAND_DISPLAY=", 16) != 0)
            environment.emplace_back(*entry);
    environment.push_back("DISPLAY=" + display.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const QByteArray log = QFile::encodeName(m_profile.filePath(QStringLiteral("chromium.log")));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Its own process group, so that its helper processes end with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int failed = posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) {
        m_pid = -1;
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
