// The wait of one keyring call, with a stand-in for the library's blocking call that never ends
// on its own (as libsecret waiting for an unlock prompt's answer): the caller's cancellation, the
// application's closing and the keyring's going away each end the wait at once, the call learns
// that it was left, and a call that ends gives its answer.
#include "Platform/Keyring/KeyringCall.h"

#include "support/CallOutcome.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

using namespace wick::platform;

namespace {

// A blocking call that ends only when the test releases it, whatever its caller does.
class HeldCall {
public:
    ~HeldCall() { release(); }

    // Blocks until release(); says whether the call was left by then.
    bool block(const KeyringCall& call)
    {
        {
            std::unique_lock lock(m_mutex);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released; });
        }
        return call.left();
    }
    void waitUntilEntered()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

} // namespace

TEST(KeyringCall, CancelQuitAndALostKeyringEndACallThatDoesNotEndItself)
{
    struct Case {
        const char* name;
        std::function<void(const CancellationToken& cancel, const CancellationToken& closing, KeyringCall& call)> end;
        QString sentence;
    } const cases[] = {
        {"cancel", [](const CancellationToken& cancel, const CancellationToken&, KeyringCall&) { cancel.cancel(); },
         QStringLiteral("Cancelled")},
        {"quit", [](const CancellationToken&, const CancellationToken& closing, KeyringCall&) { closing.cancel(); },
         QStringLiteral("Cancelled")},
        {"keyring gone",
         [](const CancellationToken&, const CancellationToken&, KeyringCall& call) {
             call.lose(QStringLiteral("the keyring stopped"));
         },
         QStringLiteral("The keyring couldn\u2019t be used: the keyring stopped.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CancellationToken cancel;
        const CancellationToken closing;
        const auto call = std::make_shared<KeyringCall>();
        const auto held = std::make_shared<HeldCall>();
        std::promise<bool> leftSeen;
        std::future<bool> left = leftSeen.get_future();
        auto seen = std::make_shared<std::promise<bool>>(std::move(leftSeen));
        auto waiting = std::async(std::launch::async, [&] {
            return wick::test::outcomeOf([&] {
                awaitKeyringCall(call, [held, seen](const KeyringCall& own) { seen->set_value(held->block(own)); },
                                 cancel, closing);
            });
        });
        held->waitUntilEntered();
        c.end(cancel, closing, *call);
        // Generous: the wait ends at once, and the held call never would.
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(waiting.get(), c.sentence);
        held->release();
        ASSERT_EQ(left.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_TRUE(left.get()) << "the call did not learn that its caller had gone";
    }
}

TEST(KeyringCall, ACallThatEndsGivesItsAnswerOrItsFailure)
{
    const CancellationToken none;
    EXPECT_EQ(awaitKeyringCall(std::make_shared<KeyringCall>(), [](const KeyringCall&) { return 7; }, none, none), 7);
    EXPECT_THROW(awaitKeyringCall(std::make_shared<KeyringCall>(),
                                  [](const KeyringCall&) { throw SecretStoreError(QStringLiteral("refused")); }, none,
                                  none),
                 SecretStoreError);
    // Once it has ended, a later loss of the keyring changes nothing.
    const auto call = std::make_shared<KeyringCall>();
    awaitKeyringCall(call, [](const KeyringCall&) {}, none, none);
    call->lose(QStringLiteral("the keyring stopped"));
    EXPECT_FALSE(call->left());

    // Nothing starts for a caller that has gone already.
    const CancellationToken cancelled;
    cancelled.cancel();
    bool ran = false;
    EXPECT_THROW(awaitKeyringCall(std::make_shared<KeyringCall>(), [&](const KeyringCall&) { ran = true; }, cancelled,
                                  none),
                 wick::Cancelled);
    EXPECT_FALSE(ran);
}
