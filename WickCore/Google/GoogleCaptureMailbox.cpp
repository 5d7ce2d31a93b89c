/*
 * Implements a latest-wins hand-off. submit stores the newest result under the lock and posts a
 * drain only when none is scheduled. drain takes the pending result and clears the flag under that
 * lock, then delivers outside it.
 */
#include "WickCore/Google/GoogleCaptureMailbox.h"

namespace wick {

std::shared_ptr<GoogleCaptureMailbox> GoogleCaptureMailbox::create(Deliver deliver, Post post)
{
    return std::shared_ptr<GoogleCaptureMailbox>(new GoogleCaptureMailbox(std::move(deliver), std::move(post)));
}

GoogleCaptureMailbox::GoogleCaptureMailbox(Deliver deliver, Post post)
    : m_deliver(std::move(deliver)), m_post(std::move(post))
{
}

void GoogleCaptureMailbox::submit(GoogleCaptureResult result)
{
    bool wasScheduled;
    {
        std::lock_guard lock(m_lock);
        m_pending = std::move(result);
        wasScheduled = std::exchange(m_scheduled, true);
    }
    if (!wasScheduled)
        m_post([self = shared_from_this()] { self->drain(); });
}

void GoogleCaptureMailbox::drain()
{
    std::optional<GoogleCaptureResult> result;
    {
        std::lock_guard lock(m_lock);
        result = std::exchange(m_pending, std::nullopt);
        // Cleared together with the take, so a result submitted during delivery posts a fresh
        // drain.
        m_scheduled = false;
    }
    if (result && m_deliver)
        m_deliver(std::move(*result));
}

} // namespace wick
