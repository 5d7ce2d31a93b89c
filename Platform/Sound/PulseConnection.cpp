/*
 * Opens one PulseAudio client connection with its own threaded main loop, and tears it down again.
 * The constructor stops at the first step that fails, leaving connected() false and leaving the
 * destructor to release whatever was made. The state callback signals the loop on every context
 * change. That is what wakes waitLocked and waitFor, including when the context fails.
 */
#include "Platform/Sound/PulseConnection.h"

#include <pulse/operation.h>
#include <pulse/subscribe.h>

namespace wick::platform {

namespace {

void stateChanged(pa_context*, void* loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

} // namespace

PulseConnection::PulseConnection(const QString& clientName)
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), clientName.toUtf8().constData());
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, stateChanged, m_loop);
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return;
    // Once the loop thread is running, calls into the context need the lock.
    Lock lock(*this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return;
    // Waits for READY; a context that fails instead ends the wait with false.
    m_connected = waitLocked([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; });
}

PulseConnection::~PulseConnection()
{
    if (m_context) {
        {
            Lock lock(*this);
            // Callbacks are cleared under the lock before disconnecting, so none reaches its owner
            // afterwards.
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
        }
        pa_threaded_mainloop_stop(m_loop);
        pa_context_unref(m_context);
    }
    if (m_loop) {
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
}

void PulseConnection::waitFor(pa_operation* operation)
{
    if (!operation)
        return;
    // A context failure also ends the wait, since the operation may then never finish.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING
           && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        pa_threaded_mainloop_wait(m_loop);
    pa_operation_unref(operation);
}

} // namespace wick::platform
