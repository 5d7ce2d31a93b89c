/*
 * Accepts a crop only when every edge is finite and within the edge limit and opposite edges stay
 * below the pair limit.
 */
#include "WickCore/Google/GoogleCaptureCrop.h"

#include <cmath>
#include <initializer_list>

namespace wick {

bool GoogleCaptureCrop::valid() const
{
    for (double edge : {top, bottom, left, right})
        if (!std::isfinite(edge) || edge < 0 || edge > maxEdge)
            return false;
    return top + bottom < maxPair && left + right < maxPair;
}

} // namespace wick
