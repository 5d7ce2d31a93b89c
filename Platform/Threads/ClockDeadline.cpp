/*
 * Waits until CLOCK reaches a deadline by re-arming a single-shot precise QTimer parented to
 * CONTEXT; each timeout reads the clock again, and once the deadline has passed the timer queues
 * its own deletion and runs DONE.
 */
#include "Platform/Threads/ClockDeadline.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace wick::platform {

namespace {

constexpr double kLongestLookSeconds = 1.0;

} // namespace

void afterClockWait(QObject* context, const Clock& clock, std::chrono::milliseconds wait, std::function<void()> done)
{
    const double deadline = clock.now() + double(wait.count()) / 1000.0;
    // A child of the context: it goes with it, and DONE with it.
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // CLOCK is captured by reference, so it must outlive the timer.
    auto look = [timer, &clock, deadline, done = std::move(done)] {
        const double left = deadline - clock.now();
        if (left <= 0) {
            timer->deleteLater();
            done();
            return;
        }
        // Example: 2.3 s left arms 1000 ms, and 0.0004 s left arms 1 ms, because ceil stops a
        // small positive remainder from arming 0.
        timer->start(std::chrono::milliseconds(std::llround(std::ceil(std::min(left, kLongestLookSeconds) * 1000.0))));
    };
    QObject::connect(timer, &QTimer::timeout, timer, look);
    // The first look runs inline, so a WAIT of zero or less runs DONE before this returns.
    look();
}

} // namespace wick::platform
