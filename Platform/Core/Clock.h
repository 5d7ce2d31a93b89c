#pragma once

#include <atomic>

// Time for limits and freshness: seconds of monotonic uptime as a double. Components that enforce
// long limits take a Clock so that tests can move time instead of waiting for it.
namespace wick::platform {

// Seconds since an arbitrary fixed point (boot); never goes backwards, unaffected by changes
// of the wall clock.
double uptimeSeconds();

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;

    // The process-wide system clock.
    static const Clock& system();
};

class SystemClock final : public Clock {
public:
    double now() const override { return uptimeSeconds(); }
};

// Seconds since boot that keep counting while the computer sleeps (CLOCK_BOOTTIME): for waits that
// are spans of real time, such as how long a secret may stay on the clipboard.
class BootClock final : public Clock {
public:
    double now() const override;
    static const BootClock& instance();
};

// A clock that only moves when told to; safe to read and move from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 0) : m_now(start) {}
    double now() const override { return m_now.load(); }
    void set(double seconds) { m_now.store(seconds); }
    void advance(double seconds);

private:
    std::atomic<double> m_now;
};

} // namespace wick::platform
