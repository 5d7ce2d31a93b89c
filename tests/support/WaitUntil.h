#pragma once

#include <chrono>
#include <functional>

namespace wick::test {

// Runs the main thread's event loop until `condition` holds or `timeout` passes; returns whether
// it held. For tests that wait on other threads or on posted main-thread work without sleeping
// a fixed time.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace wick::test
