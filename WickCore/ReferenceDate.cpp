/*
 * Gives the current moment as a reference date by converting the system clock's Unix time, with
 * the fraction kept.
 */
#include "WickCore/ReferenceDate.h"

#include <chrono>

namespace wick {

ReferenceDate ReferenceDate::now()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return fromUnixSeconds(std::chrono::duration<double>(sinceEpoch).count());
}

} // namespace wick
