// The keyring store while its call waits on a real unlock prompt (gcr-prompter on the test
// display) and the prompter or the keyring process is killed: the prompt's answer can never
// come, and the call ends with the keyring's failure instead of waiting for the operator's Cancel. A program of its
// own: libsecret keeps the first session bus it reached, and this keyring does not come back.
#include "Platform/Keyring/SecretStore.h"

#include "support/CallOutcome.h"
#include "support/PrivateKeyring.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>

using namespace wick::platform;
using wick::test::PrivateKeyring;

TEST(SecretStorePromptKilled, APromptOrAKeyringKilledDuringTheUnlockPromptEndsTheCallWithItsFailure)
{
    PrivateKeyring keyring(PrivateKeyring::Options {.prompter = true});
    ASSERT_TRUE(keyring.running());
    SystemSecretStore store;
    const QString service = QStringLiteral("org.lumenwick.tests.killed");
    store.add(service, "connection", "token");

    struct Case {
        const char* name;
        std::function<bool()> kill;
        QString sentence;
    } const cases[] = {
        {"the prompter", [&] { return keyring.endPrompter(SIGKILL); },
         QStringLiteral("The keyring couldn\u2019t be used: the keyring is locked.")},
        // Last: this keyring does not come back.
        {"the keyring", [&] { return keyring.end(SIGKILL); },
         QStringLiteral("The keyring couldn\u2019t be used: the keyring stopped.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(keyring.lockDefaultCollection());
        // Cancelled by the test only once it has given up, so that the call's thread ends.
        const CancellationToken giveUp;
        auto reading = std::async(std::launch::async, [&] {
            return wick::test::outcomeOf([&] { (void)store.read(service, "connection", giveUp); });
        });
        ASSERT_TRUE(keyring.waitForPrompt()) << "no unlock prompt was shown";
        ASSERT_TRUE(c.kill());
        // Generous: the call ends as soon as the bus tells that the prompt or the keyring is gone.
        const bool ended = reading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        giveUp.cancel();
        EXPECT_TRUE(ended) << "the call still waited for the killed prompt";
        EXPECT_EQ(reading.get(), c.sentence);
    }
}
