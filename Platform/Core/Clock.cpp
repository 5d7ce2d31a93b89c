#include "Platform/Core/Clock.h"

#include <ctime>

namespace wick::platform {

double uptimeSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The process-wide clocks are never destroyed: work still running on a pool thread while the
// process exits (an encode that finishes as the shared threads are joined) may read them after
// every other static has gone.
const Clock& Clock::system()
{
    static const SystemClock* const clock = new SystemClock;
    return *clock;
}

double BootClock::now() const
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

const BootClock& BootClock::instance()
{
    static const BootClock* const clock = new BootClock;
    return *clock;
}

void ManualClock::advance(double seconds)
{
    double current = m_now.load();
    while (!m_now.compare_exchange_weak(current, current + seconds)) {
    }
}

} // namespace wick::platform
