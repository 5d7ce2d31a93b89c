// The keyring store while its call waits on a real unlock prompt: gnome-keyring asks gcr-prompter
// to show its prompt on the test display for a locked collection, and nobody answers it. The
// operator's Cancel and the application's quit end the call at once and leave the prompt to the
// user: the keyring lives on (it ends itself when a client dismisses such a prompt), and answers
// other programs. A program of its own: libsecret keeps the first session bus it reached, and
// the quit is the last thing it does.
#include "Platform/Keyring/SecretStore.h"

#include "Platform/Threads/WorkPool.h"
#include "support/Command.h"
#include "support/CallOutcome.h"
#include "support/PrivateKeyring.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace wick::platform;
using wick::test::PrivateKeyring;

namespace {

const QString kService = QStringLiteral("org.lumenwick.tests.prompt");

// Whether the keyring process PID still owns its name and answers there.
bool answers(const PrivateKeyring& keyring, pid_t pid)
{
    const CommandResult collections =
        runCommand("busctl", {"--user", "get-property", "org.freedesktop.secrets", "/org/freedesktop/secrets",
                              "org.freedesktop.Secret.Service", "Collections"});
    return collections.exitCode == 0 && keyring.keyringProcess() == pid;
}

// Starts CALL on a thread of its own, waits until the unlock prompt it raised is on the display,
// ends the call's wait with END, and checks that the call ended with wick::Cancelled and the
// keyring lives on.
void endDuringThePrompt(PrivateKeyring& keyring, const std::function<void()>& call, const std::function<void()>& end)
{
    const pid_t pid = keyring.keyringProcess();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(keyring.lockDefaultCollection());
    auto calling = std::async(std::launch::async, [&] { return wick::test::outcomeOf(call); });
    ASSERT_TRUE(keyring.waitForPrompt()) << "no unlock prompt was shown";
    ASSERT_EQ(calling.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the call ended while its prompt was open: " << calling.get().toStdString();
    end();
    ASSERT_EQ(calling.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the call kept waiting";
    EXPECT_EQ(calling.get(), QStringLiteral("Cancelled"));
    // The keyring ended a tenth of a second after a dismissal; two seconds leave room for a busy
    // machine.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(answers(keyring, pid)) << "the keyring ended";
}

} // namespace

TEST(SecretStorePrompt, CancelAndQuitDuringAnUnlockPromptLeaveTheKeyringRunning)
{
    PrivateKeyring keyring(PrivateKeyring::Options {.prompter = true});
    ASSERT_TRUE(keyring.running());
    SystemSecretStore store;
    store.add(kService, "connection", "token");
    store.add(kService, "client-setup", "secret");

    {
        // Nothing found in a locked collection means nothing until it is unlocked: the user is
        // asked, and once the user has answered the answer is believed.
        SCOPED_TRACE("a missing item in a locked collection");
        ASSERT_TRUE(keyring.lockDefaultCollection());
        auto reading = std::async(std::launch::async, [&] {
            return wick::test::outcomeOf([&] { EXPECT_EQ(store.read(kService, "never-stored"), std::nullopt); });
        });
        ASSERT_TRUE(keyring.waitForPrompt()) << "the locked collection was taken for an empty one";
        ASSERT_TRUE(keyring.answerPrompt());
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(reading.get(), QStringLiteral("answered"));
    }
    {
        SCOPED_TRACE("cancel during a removal");
        const CancellationToken cancel;
        endDuringThePrompt(keyring, [&] { (void)store.remove(kService, "connection", cancel); },
                           [&] { cancel.cancel(); });
    }
    {
        SCOPED_TRACE("the prompt answered after the removal was cancelled");
        // The user unlocks the keyring after the operator has cancelled: what was cancelled is
        // not done then.
        ASSERT_TRUE(keyring.answerPrompt());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(store.read(kService, "connection"), QByteArray("token"));
    }
    {
        // Last: nothing in this program reaches the keyring once the application closes.
        SCOPED_TRACE("quit during a read");
        endDuringThePrompt(keyring, [&] { (void)store.read(kService, "client-setup"); },
                           [] { applicationClosing().cancel(); });
    }
}
