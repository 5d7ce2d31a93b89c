#include "Platform/Network/LoopbackConnection.h"
#include "Platform/Network/LoopbackListener.h"
#include "Platform/Threads/SerialQueue.h"

#include "support/BlockingClient.h"
#include "support/ListenerFault.h"
#include "support/LoopbackSocket.h"
#include "support/WaitUntil.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace wick::platform;
using wick::test::BlockingClient;
using wick::test::waitUntil;

namespace {

// A listener on its own queue that keeps every connection it accepts, started.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_queue = SerialQueue::create("test.loopback");
        m_listener = LoopbackListener::create(m_queue);
        LoopbackListener::Handlers handlers;
        handlers.ready = [this](quint16 port) {
            if (!m_queue->isCurrent())
                m_offQueue = true;
            m_readyPort = port;
        };
        handlers.connection = [this](std::shared_ptr<LoopbackConnection> connection) {
            if (!m_queue->isCurrent())
                m_offQueue = true;
            connection->start({});
            std::lock_guard lock(m_mutex);
            m_accepted.push_back(std::move(connection));
        };
        m_listener->start(std::move(handlers));
        ASSERT_TRUE(waitUntil([&] { return m_readyPort != 0; }));
    }

    void TearDown() override
    {
        m_listener->cancel();
        for (auto& connection : accepted())
            connection->cancel();
        m_queue->sync([] {});
        EXPECT_FALSE(m_offQueue) << "a handler ran off its queue";
    }

    std::vector<std::shared_ptr<LoopbackConnection>> accepted()
    {
        std::lock_guard lock(m_mutex);
        return m_accepted;
    }

    std::shared_ptr<LoopbackConnection> nextAccepted(size_t index = 0)
    {
        if (!waitUntil([&] { return accepted().size() > index; }))
            return nullptr;
        return accepted()[index];
    }

    // One receive, waited for.
    struct Received {
        QByteArray data;
        bool endOfStream = false;
        std::optional<NetworkError> error;
    };
    Received receiveOnce(LoopbackConnection& connection, qsizetype minimum, qsizetype maximum)
    {
        // Shared with the handler, which may still come after a timed-out wait.
        struct Slot {
            std::mutex mutex;
            std::optional<Received> result;
        };
        auto slot = std::make_shared<Slot>();
        connection.receive(minimum, maximum, [this, slot, queue = connection.queue()](
                                                 QByteArray data, bool end, const std::optional<NetworkError>& error) {
            if (!queue->isCurrent())
                m_offQueue = true;
            std::lock_guard lock(slot->mutex);
            slot->result = Received {std::move(data), end, error};
        });
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(slot->mutex);
            return slot->result.has_value();
        }));
        std::lock_guard lock(slot->mutex);
        return slot->result.value_or(Received {});
    }

    std::shared_ptr<SerialQueue> m_queue;
    std::shared_ptr<LoopbackListener> m_listener;
    std::atomic<quint16> m_readyPort = 0;
    std::atomic<bool> m_offQueue = false;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<LoopbackConnection>> m_accepted;
};

TEST_F(Loopback, ListensOnAnEphemeralPortAndHandsOverConnections)
{
    EXPECT_EQ(m_readyPort, m_listener->port());
    EXPECT_GT(m_listener->port(), 0);
    BlockingClient client(m_listener->port());
    auto connection = nextAccepted();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->queue(), m_queue);
    ASSERT_TRUE(waitUntil([&] { return connection->localPort() != 0; }));
    EXPECT_EQ(connection->localPort(), m_listener->port());
    EXPECT_EQ(connection->remotePort(), client.localPort());

    client.write("ping");
    EXPECT_EQ(receiveOnce(*connection, 4, 4).data, QByteArray("ping"));
    std::atomic<bool> sent = false;
    connection->send("pong", [&](const std::optional<NetworkError>& error) { sent = !error; });
    EXPECT_EQ(client.read(4), QByteArray("pong"));
    EXPECT_TRUE(waitUntil([&] { return sent.load(); }));
}

TEST_F(Loopback, ATakenPortIsRefusedAtCreation)
{
    try {
        LoopbackListener::create(SerialQueue::create("test.taken"), m_listener->port());
        FAIL() << "a second listener took the same port";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.code().value(), EADDRINUSE);
        EXPECT_EQ(e.description(), "The local network connection failed: Address already in use.");
    }
    // Each ephemeral listener gets a port of its own.
    auto other = LoopbackListener::create(SerialQueue::create("test.other"));
    EXPECT_NE(other->port(), m_listener->port());
}

TEST_F(Loopback, TwoConcurrentWritersNeverInterleave)
{
    BlockingClient client(m_listener->port());
    auto connection = nextAccepted();
    ASSERT_TRUE(connection);

    // Messages far larger than one socket write, so each needs many partial writes while the
    // client is not reading yet: two writes in progress at once would mix their bytes.
    constexpr int kWriters = 2;
    constexpr int kMessages = 8;
    constexpr qsizetype kSize = 1 << 20;
    auto message = [](int writer, int sequence) {
        QByteArray bytes(kSize, char('A' + writer * kMessages + sequence));
        bytes[0] = char(writer);
        bytes[1] = char(sequence);
        return bytes;
    };
    std::atomic<int> completed = 0;
    std::atomic<int> failures = 0;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int s = 0; s < kMessages; ++s)
                connection->send(message(w, s), [&](const std::optional<NetworkError>& error) {
                    failures += error.has_value();
                    ++completed;
                });
        });
    }
    for (std::thread& t : writers)
        t.join();
    std::this_thread::sleep_for(50ms); // let the socket buffers fill before reading

    std::vector<int> next(kWriters, 0);
    for (int m = 0; m < kWriters * kMessages; ++m) {
        const QByteArray got = client.read(kSize);
        ASSERT_EQ(got.size(), kSize) << "stream ended early at message " << m;
        const int writer = got[0];
        const int sequence = got[1];
        ASSERT_TRUE(writer >= 0 && writer < kWriters);
        EXPECT_EQ(sequence, next[writer]) << "writer " << writer << " out of issue order";
        next[writer] = sequence + 1;
        ASSERT_EQ(got, message(writer, sequence)) << "message " << m << " is mixed with another";
    }
    EXPECT_TRUE(waitUntil([&] { return completed == kWriters * kMessages; }));
    EXPECT_EQ(failures, 0);
}

TEST_F(Loopback, ReceivesAreBoundedAndReportTheEndOfTheStream)
{
    enum class Then { KeepOpen, Finish, Reset };
    struct Step {
        qsizetype minimum;
        qsizetype maximum;
        QByteArray data;
        bool endOfStream;
        bool error;
    };
    struct Case {
        const char* name;
        QByteArray sent;
        Then then;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"data, then the end on the next receive", "hello", Then::Finish,
         {{1, 100, "hello", false, false}, {1, 100, "", true, false}, {1, 100, "", true, false}}},
        {"fewer bytes than the minimum before the end", "hello", Then::Finish,
         {{10, 100, "hello", true, false}}},
        {"cut at the maximum, the rest on the next receive", "hello world", Then::KeepOpen,
         {{1, 5, "hello", false, false}, {6, 100, " world", false, false}}},
        {"a minimum gathers several arrivals", "abc", Then::KeepOpen, {{3, 3, "abc", false, false}}},
        {"a reset is an error, not an end", "", Then::Reset, {{1, 100, "", false, true}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        BlockingClient client(m_listener->port());
        auto connection = nextAccepted(i);
        ASSERT_TRUE(connection);
        // Byte by byte for the minimum case, so it truly spans several arrivals.
        if (c.steps.front().minimum > 1 && c.then == Then::KeepOpen) {
            for (char byte : c.sent) {
                client.write(QByteArray(1, byte));
                std::this_thread::sleep_for(2ms);
            }
        } else {
            client.write(c.sent);
        }
        if (c.then == Then::Finish)
            client.shutdownWrite();
        else if (c.then == Then::Reset)
            client.reset();
        if (c.then != Then::KeepOpen)
            std::this_thread::sleep_for(20ms); // the end arrives with the data, not after a receive
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.data.toStdString() + (step.endOfStream ? " then the end" : ""));
            const Received got = receiveOnce(*connection, step.minimum, step.maximum);
            EXPECT_EQ(got.data, step.data);
            EXPECT_EQ(got.endOfStream, step.endOfStream);
            EXPECT_EQ(got.error.has_value(), step.error) << (got.error ? got.error->description().toStdString() : "");
        }
    }
}

TEST_F(Loopback, OutgoingConnectionsReachTheListenerOrReportTheRefusal)
{
    auto clientQueue = SerialQueue::create("test.client");
    auto client = LoopbackConnection::connect(clientQueue, m_listener->port());
    std::atomic<bool> ready = false;
    std::atomic<bool> onQueue = false;
    client->start({[&] {
                       onQueue = clientQueue->isCurrent();
                       ready = true;
                   },
                   [](const NetworkError&) {}});
    // Sent before the peer is even accepted: kept and delivered in order.
    client->send("first ");
    client->send("second");
    ASSERT_TRUE(waitUntil([&] { return ready.load(); }));
    EXPECT_TRUE(onQueue);
    auto server = nextAccepted();
    ASSERT_TRUE(server);
    EXPECT_EQ(receiveOnce(*server, 12, 12).data, QByteArray("first second"));

    // Cancelling one end is an orderly end of the stream for the other.
    client->cancel();
    const Received end = receiveOnce(*server, 1, 100);
    EXPECT_TRUE(end.endOfStream);
    EXPECT_FALSE(end.error);

    // Nothing listens on a cancelled listener's port any more.
    const quint16 closedPort = m_listener->port();
    m_listener->cancel();
    m_queue->sync([] {});
    auto refused = LoopbackConnection::connect(clientQueue, closedPort);
    std::mutex mutex;
    std::optional<NetworkError> failure;
    refused->start({[] {}, [&](const NetworkError& error) {
                        std::lock_guard lock(mutex);
                        failure = error;
                    }});
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return failure.has_value();
    }));
    EXPECT_EQ(failure->code().value(), ECONNREFUSED);
    // What is asked of a failed connection completes at once with its failure.
    EXPECT_TRUE(receiveOnce(*refused, 1, 1).error.has_value());
}

TEST_F(Loopback, ACancelledListenerReleasesItsHandlersAndAcceptsNoMore)
{
    auto queue = SerialQueue::create("test.cancel-listener");
    auto listener = LoopbackListener::create(queue);
    auto held = std::make_shared<int>(0);
    std::atomic<int> connections = 0;
    listener->start({[held](quint16) {}, [held](const NetworkError&) {},
                     [held, &connections](std::shared_ptr<LoopbackConnection>) { ++connections; }});
    listener->cancel();
    EXPECT_TRUE(listener->isCancelled());
    queue->sync([] {});
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_THROW(BlockingClient client(listener->port()), std::runtime_error);
    EXPECT_EQ(connections, 0);
}

TEST_F(Loopback, AListenerFailingAfterReadinessReportsOnceAndAcceptsNoMore)
{
    auto queue = SerialQueue::create("test.failing-listener");
    auto listener = LoopbackListener::create(queue);
    auto held = std::make_shared<int>(0);
    std::atomic<int> ready = 0;
    std::atomic<int> connections = 0;
    std::mutex mutex;
    std::vector<NetworkError> failures;
    listener->start({[held, &ready](quint16) { ++ready; },
                     [held, &mutex, &failures](const NetworkError& error) {
                         std::lock_guard lock(mutex);
                         failures.push_back(error);
                     },
                     [held, &connections](std::shared_ptr<LoopbackConnection>) { ++connections; }});
    ASSERT_TRUE(waitUntil([&] { return ready == 1; }));

    // Not an error that means "try again": the listener gives up at once, for good.
    ASSERT_TRUE(wick::test::failListeningSocket(listener->port()));
    const auto failed = [&] {
        std::lock_guard lock(mutex);
        return failures.size();
    };
    ASSERT_TRUE(waitUntil([&] { return failed() == 1; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(failures.front().code().value(), EINVAL);
        EXPECT_EQ(failures.front().description(), "The local network connection failed: Invalid argument.");
    }
    std::this_thread::sleep_for(3 * LoopbackListener::kAcceptRetryDelay);
    queue->sync([] {});
    EXPECT_EQ(failed(), 1u);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(held.use_count(), 1) << "the handlers are kept after the failure";
    EXPECT_THROW(BlockingClient client(listener->port()), std::runtime_error);
    EXPECT_EQ(connections, 0);
    listener->cancel();
}

TEST_F(Loopback, AnAcceptThatRunsOutOfDescriptorsIsTriedAgain)
{
    auto queue = SerialQueue::create("test.descriptors");
    auto listener = LoopbackListener::create(queue);
    std::atomic<int> connections = 0;
    std::atomic<int> failures = 0;
    std::vector<std::shared_ptr<LoopbackConnection>> kept;
    listener->start({{}, [&failures](const NetworkError&) { ++failures; },
                     [&](std::shared_ptr<LoopbackConnection> connection) {
                         ++connections;
                         kept.push_back(std::move(connection));
                     }});
    queue->sync([] {});

    // The client's socket exists before the process runs out of descriptors, so only the
    // listener's accept meets the limit ("Too many open files", which means "try again").
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit exhausted = original;
    exhausted.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    const sockaddr_in address = wick::test::loopbackAddress(listener->port());
    const int connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    std::this_thread::sleep_for(3 * LoopbackListener::kAcceptRetryDelay);
    const int failedMeanwhile = failures;
    const int acceptedMeanwhile = connections;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(failedMeanwhile, 0) << "the listener gave up on a full descriptor table";
    EXPECT_EQ(acceptedMeanwhile, 0);

    // Once descriptors are free again, the waiting connection is taken.
    EXPECT_TRUE(waitUntil([&] { return connections == 1; }));
    EXPECT_EQ(failures, 0);
    ::close(client);
    listener->cancel();
    queue->sync([&] { kept.clear(); });
}

// Both ends keep data flowing in both directions, with a third thread adding sends, when one end
// is cancelled (or simply dropped) in the middle. Every receive and send asked of a cancelled
// connection must still complete exactly once; nothing may touch freed memory (AddressSanitizer).
TEST_F(Loopback, CancellingDuringTrafficIsClean)
{
    enum class Stop { Cancel, CancelFromAnotherThread, DropTheLastReference };
    for (const Stop stop : {Stop::Cancel, Stop::CancelFromAnotherThread, Stop::DropTheLastReference}) {
        SCOPED_TRACE(int(stop));
        auto clientQueue = SerialQueue::create("test.traffic");
        auto client = LoopbackConnection::connect(clientQueue, m_listener->port());
        const size_t index = accepted().size();
        client->start({});
        auto server = nextAccepted(index);
        ASSERT_TRUE(server);

        struct Counters {
            std::atomic<int> issued = 0;
            std::atomic<int> completed = 0;
            std::atomic<bool> stopped = false;
        };
        auto counters = std::make_shared<Counters>();
        // Self-renewing receive and send loops that hold the connection weakly. A completion can
        // still arrive after this round has ended (a dropped connection's are not waited for), so
        // the loops belong to the round and the completions hold them weakly: the next round's
        // loops are new objects, never the ones a late completion is calling.
        using Loop = std::function<void(std::weak_ptr<LoopbackConnection>)>;
        struct Loops {
            Loop receive, send;
        };
        auto loops = std::make_shared<Loops>();
        const std::weak_ptr<Loops> weakLoops = loops;
        loops->receive = [counters, weakLoops](std::weak_ptr<LoopbackConnection> weak) {
            auto connection = weak.lock();
            if (!connection || counters->stopped)
                return;
            ++counters->issued;
            connection->receive(1, 64 * 1024, [counters, weak, weakLoops](QByteArray, bool end, const std::optional<NetworkError>& error) {
                ++counters->completed;
                if (auto loops = weakLoops.lock(); loops && !end && !error)
                    loops->receive(weak);
            });
        };
        loops->send = [counters, weakLoops](std::weak_ptr<LoopbackConnection> weak) {
            auto connection = weak.lock();
            if (!connection || counters->stopped)
                return;
            ++counters->issued;
            connection->send(QByteArray(32 * 1024, 's'), [counters, weak, weakLoops](const std::optional<NetworkError>& error) {
                ++counters->completed;
                if (auto loops = weakLoops.lock(); loops && !error)
                    loops->send(weak);
            });
        };
        for (auto& end : {client, server}) {
            loops->receive(end);
            loops->send(end);
        }
        std::atomic<bool> extraRunning = true;
        std::thread extra([&, weak = std::weak_ptr(client)] {
            while (extraRunning) {
                if (auto connection = weak.lock()) {
                    ++counters->issued;
                    connection->send(QByteArray(1000, 'x'), [counters](const std::optional<NetworkError>&) { ++counters->completed; });
                }
                std::this_thread::sleep_for(100us);
            }
        });
        std::this_thread::sleep_for(30ms);

        switch (stop) {
        case Stop::Cancel:
            client->cancel();
            break;
        case Stop::CancelFromAnotherThread:
            std::thread([&] { client->cancel(); }).join();
            break;
        case Stop::DropTheLastReference:
            client.reset();
            break;
        }
        std::this_thread::sleep_for(10ms);
        extraRunning = false;
        extra.join();
        server->cancel();
        counters->stopped = true;

        if (stop != Stop::DropTheLastReference) {
            // Nothing asked of either connection is left without an answer.
            EXPECT_TRUE(waitUntil([&] { return counters->completed == counters->issued; }))
                << counters->completed << " of " << counters->issued << " completed";
        }
        clientQueue->sync([] {});
        m_queue->sync([] {});
        client.reset();
    }
}

// Keeps receiving whatever arrives until the end, an error or the connection's release.
void drain(const std::weak_ptr<LoopbackConnection>& weak)
{
    if (auto connection = weak.lock())
        connection->receive(1, 256 * 1024, [weak](QByteArray, bool end, const std::optional<NetworkError>& error) {
            if (!end && !error)
                drain(weak);
        });
}

// The last reference may go while the system is still reading into a receive's buffer or
// writing from a send's. The peer keeps the kernel busy on that very socket, so that the release
// meets an operation in progress; under AddressSanitizer a read or write into freed memory fails
// the test. Once the connection is gone, none of its handlers may run.
TEST_F(Loopback, ReleasingAConnectionWhileItReadsOrWritesIsClean)
{
    enum class Busy { Reading, Writing };
    for (const Busy busy : {Busy::Reading, Busy::Writing}) {
        for (int round = 0; round < 16; ++round) {
            SCOPED_TRACE(testing::Message() << (busy == Busy::Reading ? "reading" : "writing") << ", round " << round);
            auto clientQueue = SerialQueue::create("test.release");
            auto client = LoopbackConnection::connect(clientQueue, m_listener->port());
            const size_t index = accepted().size();
            client->start({});
            auto server = nextAccepted(index);
            ASSERT_TRUE(server);

            auto released = std::make_shared<std::atomic<bool>>(false);
            auto late = std::make_shared<std::atomic<bool>>(false);
            if (busy == Busy::Reading) {
                // A receive larger than everything the server sends: it stays in progress, taking
                // the bytes in piece by piece.
                client->receive(LoopbackConnection::kMaximumReceiveBytes, LoopbackConnection::kMaximumReceiveBytes,
                                [released, late](QByteArray, bool, const std::optional<NetworkError>&) { *late = released->load(); });
                for (int i = 0; i < 64; ++i)
                    server->send(QByteArray(64 * 1024, 'r'));
            } else {
                // A send far larger than the kernel's buffers, written piece by piece as the server
                // drains it.
                client->send(QByteArray(16 << 20, 'w'), [released, late](const std::optional<NetworkError>&) { *late = released->load(); });
                drain(server);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 8)));
            const std::weak_ptr<LoopbackConnection> weak = client;
            client.reset();
            // A handler running at that moment holds the connection until it returns.
            ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
            *released = true;
            server->cancel();
            m_queue->sync([] {});
            clientQueue->sync([] {});
            EXPECT_FALSE(*late);
        }
    }
}

TEST_F(Loopback, AReceiveAskedBeforeStartIsCarriedOutOnceStarted)
{
    auto clientQueue = SerialQueue::create("test.early");
    auto client = LoopbackConnection::connect(clientQueue, m_listener->port());
    std::atomic<bool> got = false;
    client->receive(3, 3, [&](QByteArray data, bool, const std::optional<NetworkError>&) { got = data == "hey"; });
    client->start({});
    auto server = nextAccepted();
    ASSERT_TRUE(server);
    server->send("hey");
    EXPECT_TRUE(waitUntil([&] { return got.load(); }));
    client->cancel();
}

} // namespace
