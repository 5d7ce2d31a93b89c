#pragma once

#include "Platform/Keyring/SecretStore.h"
#include "Platform/Threads/CancellationToken.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace wick::platform {

// One keyring call, shared by the thread that makes it and the caller that waits for it.
//
// The caller stops waiting as soon as it is cancelled, the application closes or the keyring goes
// away, whatever the keyring does meanwhile; the call itself is never cut short. Cutting it short
// would mean dismissing an unlock prompt that is on the user's screen, and a keyring may end
// itself over that (gnome-keyring 42 aborts), taking every other program's secrets with it. So
// the prompt stays for the user to answer or close, and the call ends on its thread when it does;
// a call that was left changes nothing in the keyring after it learns so (left()), whatever the
// answer was.
class KeyringCall {
public:
    // Whether the caller has stopped waiting: the call takes no further step that would change
    // the keyring.
    bool left() const { return m_left.load(); }

    // Ends the caller's wait with SecretStoreError(REASON): the keyring went away while the call
    // waited for it. From any thread; nothing once the call has ended or was left.
    void lose(const QString& reason);

    // Called on the call's thread once it is done, with its failure if it failed.
    void finish(std::exception_ptr failure);

    // Waits until finish(), lose(), or CANCEL or CLOSING is cancelled (then wick::Cancelled),
    // and passes the call's failure on.
    void wait(const CancellationToken& cancel, const CancellationToken& closing);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_settled;
    bool m_done = false;
    std::exception_ptr m_failure;
    std::optional<QString> m_lost;
    std::atomic<bool> m_left {false};
};

// Runs WORK(CALL) (blocking keyring calls) on a thread of its own and gives its result, or ends
// as KeyringCall::wait() does. CLOSING is the application's closing token; tests pass their own.
template <typename Work>
auto awaitKeyringCall(const std::shared_ptr<KeyringCall>& call, Work work, const CancellationToken& cancel,
                      const CancellationToken& closing) -> std::invoke_result_t<Work&, const KeyringCall&>
{
    using Result = std::invoke_result_t<Work&, const KeyringCall&>;
    if (cancel.isCancelled() || closing.isCancelled())
        throw wick::Cancelled();
    using Value = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    // Shared with the thread, which may outlive this call; written before finish(), read after.
    const auto value = std::make_shared<std::optional<Value>>();
    std::thread([call, value, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work(static_cast<const KeyringCall&>(*call));
                *value = true;
            } else {
                *value = work(static_cast<const KeyringCall&>(*call));
            }
        } catch (...) {
            call->finish(std::current_exception());
            return;
        }
        call->finish(nullptr);
    }).detach();
    call->wait(cancel, closing);
    if constexpr (!std::is_void_v<Result>)
        return std::move(**value);
}

} // namespace wick::platform
