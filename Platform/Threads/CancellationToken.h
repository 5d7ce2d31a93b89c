#pragma once

#include <atomic>
#include <memory>

namespace wick::platform {

// A shared cancellation flag. Copies share one state: the owner keeps one copy and cancels it;
// background work keeps another and checks it at its own safe points. Once cancelled it stays
// cancelled; a new operation takes a new token. Thread-safe.
class CancellationToken {
public:
    CancellationToken() : m_state(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const noexcept { m_state->store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return m_state->load(std::memory_order_acquire); }

    // Throws wick::Cancelled once the token is cancelled.
    void throwIfCancelled() const;

    // Equal when both are copies of the same token.
    friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept
    {
        return a.m_state == b.m_state;
    }

private:
    std::shared_ptr<std::atomic<bool>> m_state;
};

} // namespace wick::platform
