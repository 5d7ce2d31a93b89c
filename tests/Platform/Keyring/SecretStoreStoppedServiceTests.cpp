// The keyring store when the keyring does not answer at all, as when it hangs on an unlock
// prompt that nobody answers (here its process is stopped). A program of its own: libsecret
// keeps the first session bus it reached for the life of the process.
#include "Platform/Keyring/SecretStore.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/WorkPool.h"
#include "support/PrivateKeyring.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace wick::platform;
using wick::test::PrivateKeyring;

// A keyring that does not answer at all (hung on its unlock prompt; here stopped): every call
// ends as soon as its token is cancelled, or the application closes, long before the session
// bus would give up on the keyring (25 s), and the keyring's items are as they were once it
// answers again.
TEST(SecretStoreStopped, ACallToAKeyringThatDoesNotAnswerEndsWhenCancelled)
{
    PrivateKeyring keyring;
    ASSERT_TRUE(keyring.running());
    SystemSecretStore store;
    const QString service = QStringLiteral("org.lumenwick.tests.stopped");
    store.add(service, "connection", "token");
    ASSERT_TRUE(keyring.pause());

    struct Case {
        const char* name;
        std::function<void(const CancellationToken&)> call;
    } const cases[] = {
        {"read", [&](const CancellationToken& c) { (void)store.read(service, "connection", c); }},
        {"update", [&](const CancellationToken& c) { (void)store.update(service, "connection", "other", c); }},
        {"add", [&](const CancellationToken& c) { store.add(service, "new", "secret", c); }},
        {"remove", [&](const CancellationToken& c) { (void)store.remove(service, "connection", c); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CancellationToken cancel;
        std::thread canceller([cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel.cancel();
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(c.call(cancel), wick::Cancelled);
        const auto took = std::chrono::steady_clock::now() - started;
        canceller.join();
        EXPECT_GE(took, std::chrono::milliseconds(300)) << "it waited for the keyring";
        EXPECT_LT(took, std::chrono::seconds(10)) << "it did not wait for the bus to give up";
    }
    // A call that nobody cancels ends when the application closes. (Last: nothing in this program
    // reaches the keyring after that.)
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        applicationClosing().cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW((void)store.read(service, "connection"), wick::Cancelled);
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_THROW((void)store.read(service, "connection"), wick::Cancelled) << "nothing starts once closing";
}
