#pragma once

#include <chrono>
#include <exception>
#include <functional>

// Work run on a thread of its own while the main thread keeps turning its event loop, as the
// application's main thread does while an import runs on the pool: the result says what the work
// threw, how long it took and how long the main thread's 10 ms timer was held up at worst.
struct BackgroundRun {
    std::exception_ptr thrown;
    std::chrono::milliseconds took{0};
    std::chrono::milliseconds longestStall{0};

    // Rethrows what the work threw; nothing when it returned.
    void rethrow() const;
};

// Runs WORK on a new thread and waits for it, calling MEANWHILE on the main thread every 50 ms or
// so, between turns of the event loop, until the work ends. A work still running after TIMEOUT fails the test, and
// is still waited for.
BackgroundRun runInBackground(const std::function<void()>& work, const std::function<void()>& meanwhile = {},
                              std::chrono::milliseconds timeout = std::chrono::seconds(60));
