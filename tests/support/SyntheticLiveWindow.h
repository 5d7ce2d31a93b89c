#pragma once

#include <QRgb>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <sys/types.h>

// The generated live-window application (tests/support/programs/SyntheticLiveWindowMain.cpp) run
// on an X display: one window of the fixture application identifier that repaints every 100 ms,
// even frames in one colour and odd frames in the other, the frame counter along the top edge.
namespace wick::test {

class SyntheticLiveWindow {
public:
    static inline const QString applicationID = QStringLiteral("org.lumenwick.lumenwick.synthetic-live");
    static inline const QString title = QStringLiteral("Generated live window");
    static constexpr QRgb evenColour = qRgb(200, 30, 40);
    static constexpr QRgb oddColour = qRgb(30, 60, 200);
    static constexpr int counterHeight = 8;  // the counter's strip along the top edge

    // Starts the program on DISPLAY and waits until its window is mapped; throws
    // std::runtime_error when it is not within the timeout.
    SyntheticLiveWindow(const QString& display, QSize size = {480, 270},
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Ends the program (SIGTERM, then waits).
    ~SyntheticLiveWindow();
    SyntheticLiveWindow(const SyntheticLiveWindow&) = delete;
    SyntheticLiveWindow& operator=(const SyntheticLiveWindow&) = delete;

    pid_t pid() const { return m_pid; }
    uint32_t window() const { return m_window; }

    // Ends the program at once (SIGKILL) and waits for it.
    void kill();

private:
    QTemporaryDir m_folder;
    pid_t m_pid = -1;
    uint32_t m_window = 0;
};

} // namespace wick::test
