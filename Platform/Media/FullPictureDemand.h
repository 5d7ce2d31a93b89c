#pragma once

#include "Platform/Media/MovieEngine.h"

namespace wick::platform {

// One viewer's demand for an engine's full pictures: held while they are wanted, let go when they
// are not or when another engine takes the first one's place.
class FullPictureDemand {
public:
    // Holds ENGINE's demand when WANTED, lets it go otherwise. Returns whether ENGINE is another
    // than the one before.
    bool follow(MovieEngine& engine, bool wanted);
    void release();

private:
    quint64 m_engine = 0;  // by identity
    bool m_held = false;
    MovieEngine::Demand m_demand;
};

} // namespace wick::platform
