#pragma once

#include <QSize>
#include <QPoint>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <sys/types.h>

// A real Chromium application window (not headless) on an X display, showing one page in its own
// app window with a fresh profile. The sandbox is off: the tests run as root.
namespace wick::test {

class ChromiumWindow {
public:
    // Starts Chromium on DISPLAY with URL and waits until its window shows TITLE; throws
    // std::runtime_error when it does not within the timeout.
    ChromiumWindow(const QString& display, const QString& url, const QString& title, QSize size,
                   QPoint position = {0, 0}, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~ChromiumWindow();
    ChromiumWindow(const ChromiumWindow&) = delete;
    ChromiumWindow& operator=(const ChromiumWindow&) = delete;

    pid_t pid() const { return m_pid; }
    uint32_t window() const { return m_window; }

    // Ends the browser at once (SIGKILL to its process group) and waits for it.
    void kill();

private:
    QTemporaryDir m_profile;
    pid_t m_pid = -1;
    uint32_t m_window = 0;
};

} // namespace wick::test
