/*
 * Swaps the model's movie check for one that sets the shared waiting flag, sleeps in 5 ms steps
 * until release() clears the held flag, then runs the usual TimelinePackage check.
 */
#include "support/HeldMovieCheck.h"

#include "WickCore/Package/TimelinePackage.h"

#include <chrono>
#include <thread>

namespace wick::test {

WickModelServices HeldMovieCheck::services(WickModelServices services) const
{
    // The flags are captured as shared pointers by value, so a check still running keeps them
    // alive even after this object is gone.
    services.verifyMovie = [held = m_held, waiting = m_waiting](const TimelineVideo& video, const QString& media) {
        *waiting = true;
        while (*held)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return TimelinePackage::verifiedWorkingMovie(video, media);
    };
    return services;
}

} // namespace wick::test
