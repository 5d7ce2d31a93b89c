/*
 * Tracks the latest frame of one capture generation against times the caller supplies. approve,
 * take and expire each re-check freshness, so air needs an approved fresh frame and ends once
 * frames stop.
 */
#include "WickCore/Google/GoogleLiveState.h"

#include <cmath>

namespace wick {

void GoogleLiveState::reset()
{
    *this = GoogleLiveState();
}

void GoogleLiveState::receive(const QByteArray& frame, const platform::Uuid& generation, double time, QSize size)
{
    if (generation != m_generation || frame.size() > maxFrameBytes || !std::isfinite(time))
        return;
    // Only older times are dropped; a frame with the same time as the last one replaces it.
    if (m_lastFrame && time < *m_lastFrame)
        return;
    m_frame = frame;
    m_frameSize = size;
    m_lastFrame = time;
}

bool GoogleLiveState::isFresh(double time) const
{
    // With the last frame at 10.0, time 11.5 is fresh, while 11.6 and 9.9 are stale.
    return m_frame && m_lastFrame && std::isfinite(time) && *m_lastFrame <= time
        && time - *m_lastFrame <= freshSeconds;
}

bool GoogleLiveState::approve(double time)
{
    const bool fresh = isFresh(time);
    if (fresh)
        m_approved = true;
    return fresh;
}

bool GoogleLiveState::take(double time)
{
    if (!m_approved || !isFresh(time))
        return false;
    m_isOnAir = true;
    return true;
}

void GoogleLiveState::pause()
{
    m_isOnAir = false;
    m_approved = false;
}

bool GoogleLiveState::expire(double time)
{
    if (isFresh(time))
        return false;
    // expire clears approval and the frame but keeps m_lastFrame. A later frame must therefore not
    // be older than the expired one.
    const bool wasOnAir = m_isOnAir;
    m_isOnAir = false;
    m_approved = false;
    m_frame.reset();
    return wasOnAir;
}

} // namespace wick
