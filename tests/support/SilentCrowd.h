#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <thread>

// A local program that opens many connections to a port and sends nothing on any of them, opening
// a new one for every one the server closes, as fast as they are closed: what fills every place
// of a server that keeps whoever came first. It runs on a thread of its own from construction to
// destruction, and stops renewing after `renewalLimit` renewals so that it never runs unbounded.
namespace wick::test {

class SilentCrowd {
public:
    using Milliseconds = std::chrono::milliseconds;

    static constexpr int defaultSize = 1000;
    static constexpr quint64 renewalLimit = 2'000'000;

    // Raises the process's limit of open files first where it is below what SIZE needs.
    explicit SilentCrowd(quint16 port, int size = defaultSize);
    ~SilentCrowd();
    SilentCrowd(const SilentCrowd&) = delete;
    SilentCrowd& operator=(const SilentCrowd&) = delete;

    // Waits until all SIZE connections are open at once; false after the timeout (or when the
    // process cannot hold that many).
    bool gathered(Milliseconds timeout = Milliseconds(20000)) const;
    // Connections the server has closed (and the crowd opened again) so far.
    quint64 renewed() const { return m_renewed; }
    // Waits until COUNT more have been renewed than when called; false after the timeout.
    bool renewsAnother(quint64 count, Milliseconds timeout = Milliseconds(20000)) const;

private:
    void run();

    const quint16 m_port;
    const int m_size;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_open{0};
    std::atomic<quint64> m_renewed{0};
    std::thread m_thread;
};

} // namespace wick::test
