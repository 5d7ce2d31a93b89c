#include "Platform/Core/Clock.h"

#include <ctime>

namespace wick::platform {

double uptimeSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

const Clock& Clock::system()
{
    static const SystemClock clock;
    return clock;
}

double BootClock::now() const
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

const BootClock& BootClock::instance()
{
    static const BootClock clock;
    return clock;
}

void ManualClock::advance(double seconds)
{
    double current = m_now.load();
    while (!m_now.compare_exchange_weak(current, current + seconds)) {
    }
}

} // namespace wick::platform
