/*
 * Keeps at most one full-picture demand, on the engine last followed: a new engine identity first
 * releases the old demand, and a demand is taken or dropped only when wanted changes; follow
 * reports an engine change.
 */
#include "Platform/Media/FullPictureDemand.h"

namespace wick::platform {

bool FullPictureDemand::follow(MovieEngine& engine, bool wanted)
{
    const bool another = engine.identity() != m_engine;
    if (another) {
        release();
        m_engine = engine.identity();
    }
    if (wanted && !m_held)
        m_demand = engine.demandFullPictures();
    else if (!wanted && m_held)
        m_demand.reset();
    m_held = wanted;
    return another;
}

void FullPictureDemand::release()
{
    m_demand.reset();
    m_held = false;
    m_engine = 0;
}

} // namespace wick::platform
