// Termination signals reach the main loop through the pipe, in order, and the handlers that were
// there before come back afterwards.
#include "Lumenwick/TerminationSignals.h"

#include "support/WaitUntil.h"

#include <QList>
#include <csignal>
#include <gtest/gtest.h>

using namespace wick;
using wick::test::waitUntil;

namespace {

volatile sig_atomic_t g_previousCalls = 0;
void previousHandler(int)
{
    g_previousCalls = g_previousCalls + 1;
}

} // namespace

TEST(TerminationSignals, ReachTheMainLoopAndRestoreThePreviousHandlers)
{
    struct sigaction previous {};
    previous.sa_handler = &previousHandler;
    sigemptyset(&previous.sa_mask);
    ::sigaction(SIGTERM, &previous, nullptr);
    ::sigaction(SIGINT, &previous, nullptr);
    {
        TerminationSignals watched;
        QList<int> received;
        QObject::connect(&watched, &TerminationSignals::received, [&](int number) { received.append(number); });
        // Raised on this thread, in the middle of whatever it does: nothing happens until the main
        // loop reads the pipe.
        ::raise(SIGTERM);
        ::raise(SIGINT);
        ::raise(SIGTERM);
        EXPECT_TRUE(received.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return received.size() == 3; }, std::chrono::seconds(5)));
        EXPECT_EQ(received, (QList<int>{SIGTERM, SIGINT, SIGTERM}));
        EXPECT_EQ(g_previousCalls, 0);
        // One watcher at a time.
        EXPECT_THROW(TerminationSignals second, std::logic_error);
    }
    ::raise(SIGTERM);
    EXPECT_EQ(g_previousCalls, 1);
    // A new watcher works after the first is gone.
    {
        TerminationSignals again({SIGTERM});
        int count = 0;
        QObject::connect(&again, &TerminationSignals::received, [&](int) { ++count; });
        ::raise(SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return count == 1; }, std::chrono::seconds(5)));
    }
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}
