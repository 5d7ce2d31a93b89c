#pragma once

#include "WickUI/Model/WickModel.h"

#include <atomic>
#include <memory>

namespace wick::test {

// The model's check of a movie before it plays, held until the test lets it go: a movie Take (or
// the preparation ahead of it) stays "being prepared" as long as the test needs. Released when
// destroyed, so that no check is left waiting on the pool; an owner releases it before the model
// it serves goes.
class HeldMovieCheck {
public:
    HeldMovieCheck() = default;
    ~HeldMovieCheck() { release(); }
    HeldMovieCheck(const HeldMovieCheck&) = delete;
    HeldMovieCheck& operator=(const HeldMovieCheck&) = delete;

    // SERVICES with the held check in place of the model's own.
    WickModelServices services(WickModelServices services = {}) const;
    void release() { *m_held = false; }
    // A check has begun waiting.
    bool waiting() const { return *m_waiting; }

private:
    std::shared_ptr<std::atomic<bool>> m_held = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> m_waiting = std::make_shared<std::atomic<bool>>(false);
};

} // namespace wick::test
