#pragma once

#include <stop_token>

namespace wick::platform {

// A shared cancellation flag. Copies share one state: the owner keeps one copy and cancels it;
// background work keeps another and checks it at its own safe points, or is woken by it where it
// waits on something that cannot look (see stopToken). Once cancelled it stays cancelled; a new
// operation takes a new token. Thread-safe.
class CancellationToken {
public:
    CancellationToken() = default;

    void cancel() const noexcept { m_source.request_stop(); }
    bool isCancelled() const noexcept { return m_source.stop_requested(); }

    // Throws wick::Cancelled once the token is cancelled.
    void throwIfCancelled() const;

    // For a std::stop_callback that ends a wait the moment the token is cancelled (it runs on the
    // cancelling thread, or at once when the token already is).
    std::stop_token stopToken() const noexcept { return m_source.get_token(); }

    // Equal when both are copies of the same token.
    friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept
    {
        return a.m_source == b.m_source;
    }

private:
    // Cancelling through a const token is what sharing it means.
    mutable std::stop_source m_source;
};

} // namespace wick::platform
