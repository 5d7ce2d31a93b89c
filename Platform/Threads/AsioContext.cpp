/*
 * Runs the process's single io_context on a small pool of named threads. The pool is made on the
 * first call to either function, through a function-local static. A work guard keeps run() from
 * returning while no work is queued. Destruction releases the guard, stops the context and joins
 * every thread.
 */
#include "Platform/Threads/AsioContext.h"

#include <algorithm>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

namespace wick::platform {

namespace {

class SharedContext {
public:
    SharedContext() : m_guard(asio::make_work_guard(m_context))
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        // For example, 16 cores give 8, clamped to 4; 2 cores give 1, raised to 2; a reported 0
        // counts as 1 and gives 2.
        const unsigned count = std::clamp(cores / 2, kMinimumIoThreads, kMaximumIoThreads);
        for (unsigned i = 0; i < count; ++i) {
            m_threads.emplace_back([this, i] {
                const std::string name = "wick-io-" + std::to_string(i);
                pthread_setname_np(pthread_self(), name.c_str());
                // Queued work must not throw. If some does, it is dropped here so that one faulty
                // handler cannot stop every queue of the process.
                for (;;) {
                    try {
                        // run() returns only once the context stops; after a handler throws, the
                        // loop calls it again.
                        m_context.run();
                        return;
                    } catch (...) {
                    }
                }
            });
        }
    }

    ~SharedContext()
    {
        m_guard.reset();
        m_context.stop();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    asio::io_context& context() { return m_context; }
    unsigned threadCount() const { return unsigned(m_threads.size()); }

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;
};

SharedContext& shared()
{
    static SharedContext instance;
    return instance;
}

} // namespace

asio::io_context& sharedIoContext()
{
    return shared().context();
}

unsigned ioThreadCount()
{
    return shared().threadCount();
}

} // namespace wick::platform
