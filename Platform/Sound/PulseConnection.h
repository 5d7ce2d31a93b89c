#pragma once

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <QString>

namespace wick::platform {

// One client connection to the sound server with its own event thread. Pulse callbacks run on
// that thread with the loop lock held; code outside them takes the lock through Lock. A server
// that is not running is never started on our behalf: connected() is then false.
class PulseConnection {
public:
    explicit PulseConnection(const QString& clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    bool connected() const { return m_connected; }
    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_context; }

    // Waits, with the lock held, until `done` holds or the context fails. Returns whether it held.
    template <typename Predicate>
    bool waitLocked(Predicate done)
    {
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
                return false;
            pa_threaded_mainloop_wait(m_loop);
        }
        return true;
    }

    // Waits, with the lock held, for an operation to finish; drops it.
    void waitFor(pa_operation* operation);

    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : m_loop(c.m_loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

private:
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_connected = false;
};

} // namespace wick::platform
