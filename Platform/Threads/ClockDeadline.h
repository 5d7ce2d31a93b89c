#pragma once

#include "Platform/Core/Clock.h"

#include <QObject>
#include <chrono>
#include <functional>

namespace wick::platform {

// Runs DONE on CONTEXT's thread once CLOCK has moved WAIT on from now; never when CONTEXT goes
// first. Qt's timers count only while the computer is awake, so a wait of real time cannot rest
// on one alone: this one looks at CLOCK again at least once a second, and a clock that runs on
// through suspend (BootClock) ends the wait within a second of waking.
void afterClockWait(QObject* context, const Clock& clock, std::chrono::milliseconds wait, std::function<void()> done);

} // namespace wick::platform
