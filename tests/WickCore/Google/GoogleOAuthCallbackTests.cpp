/*
 * Exercises GoogleOAuthCallback through a real loopback socket. SignIn starts the coroutine that
 * waits for the authorization code, and a mutex-guarded Captured record keeps the redirect URL
 * passed to onReady and the code the wait ends with. Each test reads the port out of that redirect
 * and writes raw HTTP bytes to it with RawLoopbackClient. It then checks the exact reply bytes,
 * how the connection ended, whether the wait is still running, and whether the task ended with a
 * code, a failure sentence or a cancellation.
 */
#include "WickCore/Google/GoogleOAuthCallback.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/SerialQueue.h"
#include "support/QtPrinters.h"
#include "support/RawLoopbackClient.h"
#include "support/RunningTask.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace wick;
using namespace std::chrono_literals;
using test::RawLoopbackClient;

namespace {

// Exact reply expected for an accepted redirect. The tests compare whole replies byte for byte, so
// any change to the callback's page, headers or Content-Length (51, the body's byte count) must be
// mirrored here.
const QByteArray okPage = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 51\r\nCache-Control: "
                          "no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\nGoogle "
                          "authorization received. Return to Lumenwick.";
// Exact reply expected for every refused request that still gets a page; its body is 31 bytes,
// matching its Content-Length.
const QByteArray badPage = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 31\r\n"
                           "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n"
                           "Invalid authorization callback.";

// One sign-in wait, watched from the test.
struct SignIn {
    // State shared between onReady, the end of the coroutine and the test thread, which may each
    // run on a different thread, so every read and write takes the mutex.
    struct Captured {
        std::mutex mutex;
        QString redirect;
        QString code;
        // Set from the thread onReady ran on; true means it was not the application's main thread.
        bool readyOnListenerQueue = false;
        // Counts onReady calls so a test can require that it ran exactly once.
        int readyCalls = 0;
    };

    // Shared so another thread can call cancel on it, as the cancellation test does.
    std::shared_ptr<GoogleOAuthCallback> callback;
    std::shared_ptr<Captured> captured = std::make_shared<Captured>();
    // Optional so the task can be started in the constructor body, once callback and captured
    // already exist.
    std::optional<RunningTask> task;

    // The defaults give the standard Limits, an empty listener factory, an uncancelled token and
    // the state "st4te" that the helper requests carry. The wait starts at once, so onReady may
    // fire before the test asks for the port.
    explicit SignIn(GoogleOAuthCallback::Limits limits = {}, GoogleOAuthCallback::ListenerFactory factory = {},
                    platform::CancellationToken token = {}, QString state = "st4te")
        : callback(GoogleOAuthCallback::create(limits, std::move(factory)))
    {
        task.emplace(run(callback, std::move(state), captured, std::move(token)));
    }

    // Takes everything by value so the coroutine frame holds its own references rather than
    // pointing into the SignIn object.
    static QCoro::Task<void> run(std::shared_ptr<GoogleOAuthCallback> callback, QString state,
                                 std::shared_ptr<Captured> captured, platform::CancellationToken token)
    {
        std::function<void(QString)> onReady = [captured](QString redirect) {
            std::lock_guard lock(captured->mutex);
            captured->redirect = redirect;
            ++captured->readyCalls;
            // QCoreApplication::instance()->thread() is the main thread, so this records whether
            // onReady was called from elsewhere.
            captured->readyOnListenerQueue = QThread::currentThread() != QCoreApplication::instance()->thread();
        };
        // Only a wait that completes with a code reaches the lines below, so captured->code stays
        // empty after a failure or cancellation.
        QString code = co_await callback->code(std::move(state), std::move(onReady), std::move(token));
        std::lock_guard lock(captured->mutex);
        captured->code = code;
    }

    // The listening port once onReady ran (0 on a time-out).
    quint16 port()
    {
        // Polls until onReady has stored a redirect, or until waitUntil gives up.
        const bool ready = test::waitUntil([&] {
            std::lock_guard lock(captured->mutex);
            return !captured->redirect.isEmpty();
        });
        if (!ready)
            return 0;
        std::lock_guard lock(captured->mutex);
        return quint16(captured->redirect.section(u':', 2).chopped(1).toUInt());
    }

    QString redirect()
    {
        std::lock_guard lock(captured->mutex);
        return captured->redirect;
    }
};

QByteArray request(const QByteArray& query, quint16 port)
{
    return "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
}

} // namespace

// The standard limits are 180 s for the whole sign-in and 3 s per connection, and create() with no
// arguments uses them.
TEST(GoogleOAuthCallback, DefaultLimits)
{
    const GoogleOAuthCallback::Limits limits;
    EXPECT_EQ(limits.signIn, 180s);
    EXPECT_EQ(limits.connection, 3s);
    EXPECT_EQ(GoogleOAuthCallback::create()->limits().signIn, 180s);
}

TEST(GoogleOAuthCallback, RedirectSplitOverTwoWritesGivesTheCode)
{
    SignIn signIn;
    const quint16 port = signIn.port();
    ASSERT_NE(port, 0);
    // The redirect is exactly the loopback address, the port and a root path, with nothing else.
    EXPECT_EQ(signIn.redirect(), QStringLiteral("http://127.0.0.1:%1/").arg(port));

    RawLoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    const QByteArray whole = request("state=st4te&code=4%2F0Ab-c", port);
    // The first 20 bytes stop mid-query, at "GET /?state=st4te&co". The 100 ms pause makes the
    // listener hold a partial request until the rest arrives.
    ASSERT_TRUE(client.send(whole.left(20)));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(client.send(whole.mid(20)));
    const RawLoopbackClient::Received received = client.receive();
    EXPECT_EQ(received.bytes, okPage);
    // After the page the listener closes the connection itself.
    EXPECT_EQ(received.ending, RawLoopbackClient::Ending::Closed);

    signIn.task->wait();
    {
        std::lock_guard lock(signIn.captured->mutex);
        EXPECT_EQ(signIn.captured->code, "4/0Ab-c");
        EXPECT_EQ(signIn.captured->readyCalls, 1);
        EXPECT_TRUE(signIn.captured->readyOnListenerQueue);
    }
    // The listener is gone: nothing accepts on the port any more.
    EXPECT_TRUE(test::waitUntil([&] { return !RawLoopbackClient(port).connected(); }, 2s));
}

// Every refusal below must leave the same wait running, so that the final valid request on the
// same port still succeeds.
TEST(GoogleOAuthCallback, RefusalTableKeepsListening)
{
    // The default connection limit, 3 s: far enough from "at once" that a busy machine cannot
    // make a refusal look like a cut.
    SignIn signIn;
    const quint16 port = signIn.port();
    ASSERT_NE(port, 0);

    // A wrong state gets the 400 page, and the sign-in goes on.
    EXPECT_EQ(RawLoopbackClient::exchange(port, request("state=other&code=x", port)).bytes, badPage);
    // A request from a page on another host name.
    EXPECT_EQ(RawLoopbackClient::exchange(port, "GET /?state=st4te&code=x HTTP/1.1\r\nHost: evil.test:"
                                                    + QByteArray::number(port) + "\r\n\r\n")
                  .bytes,
              badPage);
    // More than 8192 bytes, blank line included: closed without a page.
    QByteArray oversized = request("state=st4te&code=x", port);
    // The padding follows the blank line, so the request itself is complete, but the total sent is
    // 8193 bytes, one past the limit. The expected result is a close with no page.
    oversized.append(QByteArray(8193 - oversized.size(), 'z'));
    const auto big = RawLoopbackClient::exchange(port, oversized);
    EXPECT_EQ(big.bytes, "");
    // The ending may be a close or a reset; only an open connection fails this check.
    EXPECT_NE(big.ending, RawLoopbackClient::Ending::Open);
    // A request that ends before its blank line.
    {
        RawLoopbackClient client(port);
        client.send("GET /?state=st4te&code=x HTTP/1.1\r\n");
        // Half-closes the client's side, so the listener sees end of input before any blank line.
        client.finishSending();
        const auto ended = client.receive();
        EXPECT_EQ(ended.bytes, "");
        EXPECT_EQ(ended.ending, RawLoopbackClient::Ending::Closed);
    }
    // A slow peer is cut at the connection limit, counted from the accept.
    {
        RawLoopbackClient client(port);
        client.send("GET /?state=st4te");
        const auto cut = client.receive(10000ms);
        EXPECT_EQ(cut.bytes, "");
        EXPECT_EQ(cut.ending, RawLoopbackClient::Ending::Closed);
        // The cut is expected about 3 s after the accept. The bounds leave 100 ms of slack below
        // it and a wide margin above it for a loaded machine.
        EXPECT_GE(cut.elapsed, 2900ms);
        EXPECT_LT(cut.elapsed, 8000ms);
    }
    // Four connections held open, then a fifth is closed at once.
    {
        std::vector<std::unique_ptr<RawLoopbackClient>> held;
        // Each held client sends one byte so it stays an unfinished request that the listener
        // keeps open.
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<RawLoopbackClient>(port));
            held.back()->send("G");
        }
        // Gives the listener time to accept all four clients before the fifth connects.
        std::this_thread::sleep_for(50ms);
        RawLoopbackClient fifth(port);
        const auto refused = fifth.receive(5000ms);
        EXPECT_EQ(refused.bytes, "");
        EXPECT_EQ(refused.ending, RawLoopbackClient::Ending::Closed);
        // Two seconds is well under the 3 s connection limit, so this close is the refusal of a
        // fifth connection and not a cut.
        EXPECT_LT(refused.elapsed, 2000ms);
        // The held connections are still ended later, by the connection limit.
        for (auto& client : held)
            EXPECT_EQ(client->receive(10000ms).ending, RawLoopbackClient::Ending::Closed);
    }
    EXPECT_FALSE(signIn.task->done());
    // The parameters come in the opposite order here, and the request is still accepted.
    EXPECT_EQ(RawLoopbackClient::exchange(port, request("code=good&state=st4te", port)).bytes, okPage);
    signIn.task->wait();
    std::lock_guard lock(signIn.captured->mutex);
    EXPECT_EQ(signIn.captured->code, "good");
}

TEST(GoogleOAuthCallback, ARefusedRequestIsClosedRightAfterItsPageNotAtTheCut)
{
    // The cut is far away, so a close seen well before it can only be the one after the page.
    GoogleOAuthCallback::Limits limits;
    // With a 60 s cut, any close seen within the 10 s receive can only come from the listener
    // ending the connection after its page.
    limits.connection = 60s;
    SignIn signIn(limits);
    const quint16 port = signIn.port();
    ASSERT_NE(port, 0);
    const QByteArray host = "\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
    struct Case {
        const char* name;
        QByteArray request;
    };
    // Each case differs from an accepted redirect in one respect only: state, path, method or
    // host.
    const Case cases[] = {
        {"wrong state", request("state=other&code=x", port)},
        {"no state", request("code=x", port)},
        {"another path", "GET /callback?state=st4te&code=x HTTP/1.1" + host},
        {"another method", "POST /?state=st4te&code=x HTTP/1.1" + host},
        {"another host", "GET /?state=st4te&code=x HTTP/1.1\r\nHost: evil.test:" + QByteArray::number(port)
                             + "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawLoopbackClient client(port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.request));
        // The client keeps its side open: only the listener can end the connection.
        const RawLoopbackClient::Received received = client.receive(10000ms);
        EXPECT_EQ(received.bytes, badPage);
        EXPECT_EQ(received.ending, RawLoopbackClient::Ending::Closed);
    }
    // None of the five refusals ended the wait.
    EXPECT_FALSE(signIn.task->done());
    EXPECT_EQ(RawLoopbackClient::exchange(port, request("state=st4te&code=after", port)).bytes, okPage);
    signIn.task->wait();
    std::lock_guard lock(signIn.captured->mutex);
    EXPECT_EQ(signIn.captured->code, "after");
}

TEST(GoogleOAuthCallback, RefusedRedirectIsDeclinedAfterThePage)
{
    SignIn signIn;
    const quint16 port = signIn.port();
    ASSERT_NE(port, 0);
    // A redirect carrying an error with the right state still gets the ordinary page, yet the task
    // fails with the declined sentence.
    EXPECT_EQ(RawLoopbackClient::exchange(port, request("state=st4te&error=access_denied", port)).bytes, okPage);
    EXPECT_EQ(signIn.task->failure(), "Google authorization was declined.");
}

TEST(GoogleOAuthCallback, CancellationEndsOnceAndClosesEveryClient)
{
    // Eight rounds, each with a sleep of round × 3 ms (0 to 21 ms) before the cancel, so the
    // cancel lands at different points while the listener handles the partial request.
    for (int round = 0; round < 8; ++round) {
        // Before the listener reported ready.
        {
            SignIn signIn;
            // Cancelling before onReady fires still ends the task as cancelled.
            signIn.callback->cancel();
            EXPECT_TRUE(signIn.task->cancelled()) << round;
        }
        // After ready, with a client connected.
        {
            SignIn signIn;
            const quint16 port = signIn.port();
            RawLoopbackClient client(port);
            // No blank line is sent, so the request stays unfinished and the connection is open
            // when the cancel arrives.
            client.send("GET /");
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
            // Cancels from a thread other than the main one; the join guarantees the call has
            // returned before the check.
            std::thread other([callback = signIn.callback] { callback->cancel(); });
            other.join();
            EXPECT_TRUE(signIn.task->cancelled()) << round;
            // Ended either way: a close that finds the request still unread in the socket is a
            // reset, and whether the listener read it first is up to the scheduler.
            EXPECT_NE(client.receive(2000ms).ending, RawLoopbackClient::Ending::Open) << round;
            signIn.callback->cancel(); // harmless after the end
        }
        // By cancelling the awaiting task's token.
        {
            platform::CancellationToken token;
            SignIn signIn({}, {}, token);
            const quint16 port = signIn.port();
            RawLoopbackClient client(port);
            // Cancelling the token passed to code() also ends the wait and closes the connected
            // client.
            token.cancel();
            EXPECT_TRUE(signIn.task->cancelled()) << round;
            EXPECT_NE(client.receive(2000ms).ending, RawLoopbackClient::Ending::Open) << round;
        }
    }
    // A token cancelled before the wait begins.
    platform::CancellationToken early;
    // A token already cancelled before the wait starts ends it as cancelled.
    early.cancel();
    SignIn cancelledFirst({}, {}, early);
    EXPECT_TRUE(cancelledFirst.task->cancelled());
    // After success, cancel changes nothing.
    SignIn done;
    const quint16 port = done.port();
    RawLoopbackClient::exchange(port, request("state=st4te&code=kept", port));
    done.task->wait();
    // A cancel after the code was delivered leaves the captured code as it was.
    done.callback->cancel();
    std::lock_guard lock(done.captured->mutex);
    EXPECT_EQ(done.captured->code, "kept");
}

TEST(GoogleOAuthCallback, TimeOutAndListenerFailures)
{
    GoogleOAuthCallback::Limits limits;
    // With a 300 ms sign-in limit and no client ever connecting, the wait ends with the time-out
    // sentence.
    limits.signIn = 300ms;
    SignIn idle(limits);
    EXPECT_EQ(idle.task->failure(), "Google authorization timed out. Try connecting again.");

    // A factory that throws while creating the listener gives the "failed to start" sentence, and
    // onReady is never called, so the redirect stays empty.
    const auto cannotListen = [](std::shared_ptr<platform::SerialQueue>,
                                 platform::LoopbackListener::Handlers) -> std::shared_ptr<platform::LoopbackListener> {
        throw platform::NetworkError(std::make_error_code(std::errc::address_in_use));
    };
    SignIn refused({}, cannotListen);
    EXPECT_EQ(refused.task->failure(), "Google authorization callback failed to start.");
    EXPECT_EQ(refused.redirect(), "");

    // Returns a started listener but then queues a call to the real failed handler on the serial
    // queue. The failure therefore arrives after creation, which gives the separate "could not
    // start" sentence.
    const auto failsLater = [](std::shared_ptr<platform::SerialQueue> queue, platform::LoopbackListener::Handlers handlers) {
        auto listener = platform::LoopbackListener::create(queue);
        auto failed = handlers.failed;
        listener->start({});
        queue->async([failed] { failed(platform::NetworkError(std::make_error_code(std::errc::io_error))); });
        return listener;
    };
    SignIn broken({}, failsLater);
    EXPECT_EQ(broken.task->failure(), "Google authorization callback could not start.");
}
