#include "WickCore/Feed/PresentationFeedServer.h"

#include "WickCore/Feed/PresentationFeedAuthentication.h"
#include "WickCore/Feed/PresentationFeedClient.h"
#include "WickCore/Feed/PresentationFeedImage.h"

#include "Platform/Threads/SerialQueue.h"

#include "support/EventLog.h"
#include "support/FeedTestSocket.h"
#include "support/ListenerFault.h"
#include "support/QtPrinters.h"
#include "support/SilentCrowd.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <QFile>

#include <future>
#include <thread>

using namespace wick;
using namespace std::chrono_literals;
using Kind = PresentationPacket::Kind;
using test::EventLog;
using test::FeedTestSocket;
namespace Auth = wick::PresentationFeedAuthentication;

namespace {

// Never beats within a test: keeps heartbeats out of the packet counts.
constexpr std::chrono::milliseconds quiet = std::chrono::hours(1);

struct Feed {
    // Declared first so that it outlives every callback of the server.
    EventLog log;
    std::shared_ptr<PresentationFeedServer> server;
    QString address;

    explicit Feed(PresentationFeedServer::Timing timing = {}, bool report = true)
        : server(PresentationFeedServer::create(timing))
    {
        if (!report)
            return;
        server->onStatus = [this](const QString& status) { log.add("status: " + status); };
        server->onConnected = [this] { log.add("connected"); };
        server->onDisconnected = [this] { log.add("disconnected"); };
        server->onPictureStatistics = [this](quint64 coalesced, quint64 dropped) {
            log.add(QStringLiteral("pictures %1 %2").arg(coalesced).arg(dropped));
        };
    }

    // A handler running on the feed's queue may still hold the server: wait until it is gone, so
    // that no callback can reach the log after this.
    ~Feed()
    {
        const std::weak_ptr<PresentationFeedServer> weak = server;
        server.reset();
        while (!weak.expired())
            std::this_thread::sleep_for(1ms);
    }

    // Starts and waits for the address.
    QString start()
    {
        auto promise = std::make_shared<std::promise<PresentationFeedServer::StartResult>>();
        server->start([promise](const PresentationFeedServer::StartResult& result) {
            try {
                promise->set_value(result);
            } catch (const std::future_error&) {
            }
        });
        auto future = promise->get_future();
        if (future.wait_for(5s) != std::future_status::ready)
            return {};
        const auto result = future.get();
        address = result.error ? QString() : result.address;
        return address;
    }

    quint16 port() const { return quint16(address.section(':', 2).section('?', 0, 0).toUInt()); }
    QString capability() const { return address.section("?cap=", 1); }
};

// Plays the receiving side of the handshake by hand; the returned socket has read the ready packet.
FeedTestSocket pairByHand(const Feed& feed, int receiveBuffer = 0, QString* failure = nullptr)
{
    auto fail = [&](const char* why) {
        if (failure)
            *failure = why;
        return FeedTestSocket();
    };
    FeedTestSocket socket = FeedTestSocket::connectTo(feed.port(), receiveBuffer);
    const QByteArray r = Auth::random(32);
    if (!socket.send(PresentationPacket(Kind::hello, 0, 0, 0, r)))
        return fail("hello not sent");
    const auto challenge = socket.readPacket();
    if (!challenge || challenge->kind != Kind::challenge)
        return fail("no challenge");
    const QByteArray s = challenge->payload.first(32);
    if (challenge->payload.sliced(32) != Auth::proof(u"sender", feed.capability(), r, s))
        return fail("wrong sender proof");
    if (!socket.send(PresentationPacket(Kind::proof, 0, 0, 0, Auth::proof(u"receiver", feed.capability(), r, s))))
        return fail("proof not sent");
    const auto ready = socket.readPacket();
    if (!ready || ready->kind != Kind::ready || ready->sequence != 0)
        return fail("no ready");
    return socket;
}

QByteArray picture(qsizetype size, char fill)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(fill + i % 13);
    return bytes;
}

const QString connected = PresentationFeedServer::connectedStatus;
const QString disconnected = PresentationFeedServer::disconnectedStatus;

} // namespace

TEST(PresentationFeedServer, HandshakeDeadlineDefaultsToTwoSeconds)
{
    EXPECT_EQ(PresentationFeedServer::Timing{}.handshake, 2000ms);
}

TEST(PresentationFeedServer, HeartbeatDefaultsToEveryTwoHundredMilliseconds)
{
    EXPECT_EQ(PresentationFeedServer::Timing{}.heartbeat, 200ms);
}

TEST(PresentationFeedServer, PairsWithTheReceiverAndNumbersEveryPacket)
{
    Feed feed;
    EXPECT_EQ(feed.server->pictureStatistics(), std::make_pair(quint64(0), quint64(0)));
    // Nothing is sent, and nothing reported, without a receiver.
    feed.server->send(Kind::picture, 0, 0, "x");
    feed.server->reset(true);

    const QString address = feed.start();
    EXPECT_TRUE(QRegularExpression("^stagelark://127\\.0\\.0\\.1:[1-9][0-9]*\\?cap=[0-9a-f]{64}$").match(address).hasMatch())
        << address.toStdString();
    EXPECT_TRUE(feed.log.events().isEmpty());
    EXPECT_EQ(feed.server->pictureStatistics(), std::make_pair(quint64(0), quint64(0)));

    // Declared before the clients, which report into them.
    EventLog received;
    QList<PresentationPacket> packets;
    QList<std::chrono::steady_clock::time_point> beats;
    std::mutex packetsMutex;
    EventLog secondLog;
    auto client = PresentationFeedClient::create();
    client->onStatus = [&](const QString& status, bool up) { received.add(status + (up ? " up" : " down")); };
    client->onPacket = [&](const PresentationPacket& p) {
        {
            std::lock_guard lock(packetsMutex);
            packets.append(p);
            if (p.kind == Kind::heartbeat)
                beats.append(std::chrono::steady_clock::now());
        }
        received.add(kindName(p.kind));
    };
    client->connect(address);
    ASSERT_TRUE(received.waitForEvent(PresentationFeedClient::connectedStatus + " up"));
    ASSERT_TRUE(feed.log.waitForEvent("status: " + connected));
    EXPECT_EQ(feed.log.events(), (QStringList{"connected", "status: " + connected}));
    EXPECT_FALSE(client->holdsHandshakeSecrets());

    // The first packet after the handshake carries sequence 1; heartbeats come about every 200 ms.
    // The beats keep to a fixed schedule and a late one is skipped, never made up, so ten periods
    // span at least nine whatever the load; a loaded machine may only stretch them.
    ASSERT_TRUE(received.waitForEvent("disabled"));
    ASSERT_TRUE(received.waitFor([](const QStringList& events) { return events.count("heartbeat") >= 11; }, 30s));
    {
        std::lock_guard lock(packetsMutex);
        ASSERT_FALSE(packets.isEmpty());
        EXPECT_EQ(packets.front().sequence, 1u);
        for (qsizetype i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].sequence, quint64(i + 1));
            EXPECT_EQ(packets[i].generation, 0u);
        }
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(beats[10] - beats[0]);
        EXPECT_GE(span, 1500ms);
        EXPECT_LE(span, 6000ms);
    }

    // A reset starts generation 1 and carries the sound flag; what follows carries it too.
    feed.server->reset(true);
    feed.server->send(Kind::picture, 40'000, 0, "picture");
    feed.server->send(Kind::endAudio, 0, 96'000, {});
    ASSERT_TRUE(received.waitForEvent("endAudio"));
    {
        std::lock_guard lock(packetsMutex);
        const auto find = [&](Kind kind) {
            return *std::find_if(packets.begin(), packets.end(), [&](const auto& p) { return p.kind == kind; });
        };
        EXPECT_EQ(find(Kind::reset).generation, 1u);
        EXPECT_TRUE(find(Kind::reset).audioExpected);
        EXPECT_EQ(find(Kind::picture).generation, 1u);
        EXPECT_EQ(find(Kind::picture).pts, 40'000);
        EXPECT_EQ(find(Kind::picture).payload, "picture");
        EXPECT_FALSE(find(Kind::picture).audioExpected);
        EXPECT_EQ(find(Kind::endAudio).firstFrame, 96'000);
    }

    // A second receiver finds nothing listening, and the used capability is gone anyway.
    auto second = PresentationFeedClient::create();
    second->onStatus = [&](const QString& status, bool) { secondLog.add(status); };
    second->connect(address);
    EXPECT_TRUE(secondLog.waitForEvent(PresentationFeedClient::failedStatus));
    EXPECT_FALSE(FeedTestSocket::connectTo(feed.port()).isValid());

    // stop() ends the receiver silently on this side.
    feed.server->stop();
    EXPECT_TRUE(received.waitForEvent(PresentationFeedClient::failedStatus + " down"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(feed.log.events(), (QStringList{"connected", "status: " + connected}));

    // A new start: a new capability, numbering from 1 again, the generation carried on.
    const QString again = feed.start();
    EXPECT_NE(again.section("?cap=", 1), address.section("?cap=", 1));
    {
        std::lock_guard lock(packetsMutex);
        packets.clear();
    }
    client->connect(again);
    ASSERT_TRUE(received.waitFor([](const QStringList& events) { return events.count("disabled") == 2; }));
    feed.server->reset(false);
    ASSERT_TRUE(received.waitFor([](const QStringList& events) { return events.count("reset") == 2; }));
    {
        std::lock_guard lock(packetsMutex);
        EXPECT_EQ(packets.front().sequence, 1u);
        const auto reset = std::find_if(packets.begin(), packets.end(), [](const auto& p) { return p.kind == Kind::reset; });
        ASSERT_NE(reset, packets.end());
        EXPECT_EQ(reset->generation, 2u);
        EXPECT_FALSE(reset->audioExpected);
    }
    client->stop();
    EXPECT_TRUE(feed.log.waitForEvent("status: " + disconnected));
    EXPECT_EQ(feed.log.events().mid(2), (QStringList{"connected", "status: " + connected, "disconnected", "status: " + disconnected}));
}

TEST(PresentationFeedServer, StartWhileListeningDoesNothing)
{
    Feed feed;
    const QString address = feed.start();
    ASSERT_FALSE(address.isEmpty());
    std::atomic<int> calls = 0;
    EXPECT_NO_THROW(feed.server->start([&](const auto&) { ++calls; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 0);
    // The first start's capability still admits the receiver.
    QString failure;
    EXPECT_TRUE(pairByHand(feed, 0, &failure).isValid()) << failure.toStdString();
}

TEST(PresentationFeedServer, AStopRacingAStartLeavesNoHeartbeatBehind)
{
    // stop() from another thread may fall anywhere inside start(). A start that came after it
    // listens (its address arrives) and beats; a start that the stop cut short never listens, and
    // then no heartbeat may run either.
    using Clock = std::chrono::steady_clock;
    // How long a start takes on another thread, counted from the moment it is let go.
    Clock::duration took{};
    for (int i = 0; i < 5; ++i) {
        auto server = PresentationFeedServer::create({.handshake = 2s, .heartbeat = quiet});
        std::atomic<bool> go = false;
        Clock::time_point done;
        std::thread starter([&] {
            while (!go)
                std::this_thread::yield();
            server->start([](const PresentationFeedServer::StartResult&) {});
            done = Clock::now();
        });
        const auto released = Clock::now();
        go = true;
        starter.join();
        took = std::max(took, done - released);
    }
    constexpr int rounds = 400;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        auto server = PresentationFeedServer::create({.handshake = 2s, .heartbeat = quiet});
        std::atomic<bool> go = false;
        std::atomic<bool> listened = false;
        std::thread starter([&] {
            while (!go)
                std::this_thread::yield();
            server->start([&](const PresentationFeedServer::StartResult& result) { listened = !result.error; });
        });
        // Stops at moments spread from the start's beginning to past its end.
        const auto until = Clock::now() + took * 3 / 2 * round / rounds;
        go = true;
        while (Clock::now() < until) {
        }
        server->stop();
        starter.join();
        // A listener that survived has reported its address by the time the queue is drained.
        server->queue()->sync([] {});
        const bool beating = server->heartbeatRunning();
        ASSERT_TRUE(!beating || listened) << "a heartbeat runs without a listener";
    }

    // Where those stops fell depends on how the machine scheduled the two threads (on a busy one
    // they may all come before the start begins), so each outcome is also made for certain.
    {
        SCOPED_TRACE("a stop before the start");
        auto server = PresentationFeedServer::create({.handshake = 2s, .heartbeat = quiet});
        std::atomic<bool> listened = false;
        server->stop();
        server->start([&](const PresentationFeedServer::StartResult& result) { listened = !result.error; });
        server->queue()->sync([] {});
        EXPECT_TRUE(listened);
        EXPECT_TRUE(server->heartbeatRunning());
        server->stop();
    }
    {
        SCOPED_TRACE("a stop between the start and the listener's readiness");
        auto server = PresentationFeedServer::create({.handshake = 2s, .heartbeat = quiet});
        std::atomic<bool> listened = false;
        // The queue is held, so the listener cannot report its address before the stop.
        std::promise<void> release;
        std::shared_future<void> held = release.get_future().share();
        server->queue()->async([held] { held.wait(); });
        server->start([&](const PresentationFeedServer::StartResult& result) { listened = !result.error; });
        server->stop();
        release.set_value();
        server->queue()->sync([] {});
        EXPECT_FALSE(listened);
        EXPECT_FALSE(server->heartbeatRunning());
    }
}

TEST(PresentationFeedServer, AListenerFailingAfterReadinessStopsTheFeedAndCompletesAgain)
{
    EventLog completions;
    Feed feed({.handshake = 2s, .heartbeat = quiet});
    feed.server->start([&completions](const PresentationFeedServer::StartResult& result) {
        completions.add(result.error ? "failed: " + *result.error : result.address);
    });
    ASSERT_TRUE(completions.waitFor([](const QStringList& events) { return !events.isEmpty(); }));
    feed.address = completions.events().front();
    ASSERT_TRUE(feed.address.startsWith("stagelark://"));
    EXPECT_TRUE(feed.server->heartbeatRunning());

    ASSERT_TRUE(test::failListeningSocket(feed.port()));
    ASSERT_TRUE(completions.waitFor([](const QStringList& events) { return events.size() >= 2; }));
    EXPECT_EQ(completions.events().last(), "failed: The local network connection failed: Invalid argument.");
    // Stopped before the report: nothing listens, no heartbeat, and nothing else was reported.
    EXPECT_FALSE(feed.server->heartbeatRunning());
    EXPECT_FALSE(FeedTestSocket::connectTo(feed.port()).isValid());
    EXPECT_TRUE(feed.log.events().isEmpty());
    EXPECT_EQ(completions.events().size(), 2);

    // A new start listens under a new capability and pairs.
    const QString again = feed.start();
    ASSERT_FALSE(again.isEmpty());
    EXPECT_NE(feed.capability(), completions.events().front().section("?cap=", 1));
    QString failure;
    EXPECT_TRUE(pairByHand(feed, 0, &failure).isValid()) << failure.toStdString();
}

TEST(PresentationFeedServer, HandshakeRefusalsCloseOnlyThatConnection)
{
    // A deadline far beyond the waits below: every close seen here is a refusal, not the deadline.
    Feed feed({.handshake = 60s, .heartbeat = quiet});
    ASSERT_FALSE(feed.start().isEmpty());
    const QByteArray hello = PresentationPacket(Kind::hello, 0, 0, 0, QByteArray(32, 'r')).wire();
    struct Case {
        const char* name;
        std::function<void(FeedTestSocket&)> play;
    };
    const auto answerChallenge = [&](FeedTestSocket& socket, const QByteArray& proof) {
        socket.send(hello);
        const auto challenge = socket.readPacket();
        ASSERT_TRUE(challenge && challenge->kind == Kind::challenge);
        socket.send(PresentationPacket(Kind::proof, 0, 0, 0, proof));
    };
    const Case cases[] = {
        {"hello and another packet in one chunk",
         [&](FeedTestSocket& s) { s.send(hello + PresentationPacket(Kind::heartbeat, 0, 0, 0, {}).wire()); }},
        {"a first packet other than hello",
         [&](FeedTestSocket& s) { s.send(PresentationPacket(Kind::proof, 0, 0, 0, QByteArray(32, 'p'))); }},
        {"a picture first", [&](FeedTestSocket& s) { s.send(PresentationPacket(Kind::picture, 0, 0, 0, "x")); }},
        {"a wrong proof", [&](FeedTestSocket& s) { answerChallenge(s, QByteArray(32, 'w')); }},
        {"the sender's own proof sent back",
         [&](FeedTestSocket& s) {
             s.send(hello);
             const auto challenge = s.readPacket();
             ASSERT_TRUE(challenge);
             s.send(PresentationPacket(Kind::proof, 0, 0, 0, challenge->payload.sliced(32)));
         }},
        {"a second hello", [&](FeedTestSocket& s) {
             s.send(hello);
             ASSERT_TRUE(s.readPacket());
             s.send(hello);
         }},
        {"more than 2,048 bytes",
         [&](FeedTestSocket& s) {
             // A frame announcing 3,000 bytes never completes within the handshake's budget.
             QByteArray bytes = QByteArray("\x00\x00\x0b\xb8", 4) + QByteArray(2'045, ' ');
             s.send(bytes);
         }},
        {"a bad length", [&](FeedTestSocket& s) { s.send(QByteArray(4, '\0')); }},
        {"a body that is not a packet", [&](FeedTestSocket& s) { s.send(QByteArray("\x00\x00\x00\x02{}", 6)); }},
        {"hello then the end of the stream", [&](FeedTestSocket& s) {
             s.send(hello);
             ASSERT_TRUE(s.readPacket());
             s.finishSending();
         }},
        {"the right proof with one more byte in the same write", [&](FeedTestSocket& s) {
             s.send(hello);
             const auto challenge = s.readPacket();
             ASSERT_TRUE(challenge && challenge->kind == Kind::challenge);
             const QByteArray proof =
                 Auth::proof(u"receiver", feed.capability(), QByteArray(32, 'r'), challenge->payload.first(32));
             s.send(PresentationPacket(Kind::proof, 0, 0, 0, proof).wire() + "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedTestSocket socket = FeedTestSocket::connectTo(feed.port());
        ASSERT_TRUE(socket.isValid());
        c.play(socket);
        EXPECT_TRUE(socket.waitForEnd(10s));
    }
    // None of it was reported, and the feed still admits the real receiver.
    EXPECT_TRUE(feed.log.events().isEmpty());
    QString failure;
    EXPECT_TRUE(pairByHand(feed, 0, &failure).isValid()) << failure.toStdString();
    EXPECT_TRUE(feed.log.waitForEvent("connected"));
}

TEST(PresentationFeedServer, ASilentConnectionIsClosedAtTheHandshakeDeadline)
{
    Feed feed({.handshake = 400ms, .heartbeat = quiet});
    ASSERT_FALSE(feed.start().isEmpty());
    const auto opened = std::chrono::steady_clock::now();
    FeedTestSocket socket = FeedTestSocket::connectTo(feed.port());
    ASSERT_TRUE(socket.isValid());
    // The deadline runs from acceptance, which follows the connect: the end is seen no sooner than
    // the deadline after the connect began, however late a busy machine lets this thread look.
    EXPECT_TRUE(socket.waitForEnd(10s));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 400ms);
    EXPECT_TRUE(feed.log.events().isEmpty());
}

TEST(PresentationFeedServer, AFifthConnectionTakesThePlaceOfTheOldestThatSentNoHello)
{
    // A deadline far beyond the waits below: a close seen here is a refusal, not the deadline.
    Feed feed({.handshake = 60s, .heartbeat = quiet});
    ASSERT_FALSE(feed.start().isEmpty());
    // Connections are accepted in the order they were made. The first sends part of its hello,
    // the others nothing.
    const QByteArray hello = PresentationPacket(Kind::hello, 0, 0, 0, Auth::random(32)).wire();
    std::vector<FeedTestSocket> pending;
    for (int i = 0; i < PresentationFeedServer::maximumPendingConnections; ++i)
        pending.push_back(FeedTestSocket::connectTo(feed.port()));
    ASSERT_TRUE(pending[0].send(hello.first(10)));
    // Give the feed time to take all four and read the first one's bytes.
    std::this_thread::sleep_for(500ms);

    // A fifth closes the oldest of those that sent nothing, and only that one.
    FeedTestSocket fifth = FeedTestSocket::connectTo(feed.port());
    EXPECT_TRUE(pending[1].waitForEnd(10s));
    EXPECT_FALSE(fifth.waitForEnd(10ms));
    for (const int still : {0, 2, 3})
        EXPECT_FALSE(pending[size_t(still)].waitForEnd(10ms)) << still;

    // Once every place holds a connection that sent its hello, a newcomer is closed at once.
    std::vector<FeedTestSocket> greeted;
    for (int i = 0; i < PresentationFeedServer::maximumPendingConnections; ++i) {
        greeted.push_back(FeedTestSocket::connectTo(feed.port()));
        ASSERT_TRUE(greeted.back().send(hello));
        const std::optional<PresentationPacket> challenge = greeted.back().readPacket();
        ASSERT_TRUE(challenge && challenge->kind == Kind::challenge) << i;
    }
    for (FeedTestSocket* gone : {&pending[0], &pending[2], &pending[3], &fifth})
        EXPECT_TRUE(gone->waitForEnd(10s));
    FeedTestSocket refused = FeedTestSocket::connectTo(feed.port());
    EXPECT_TRUE(refused.waitForEnd(10s));
    for (FeedTestSocket& socket : greeted)
        EXPECT_FALSE(socket.waitForEnd(10ms));

    // Once one of them goes, a receiver is admitted (as soon as the feed has seen it go);
    // adoption closes the other three.
    greeted.front().close();
    QString failure;
    FeedTestSocket receiver;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!receiver.isValid() && std::chrono::steady_clock::now() < deadline) {
        receiver = pairByHand(feed, 0, &failure);
        if (!receiver.isValid())
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(receiver.isValid()) << failure.toStdString();
    for (std::size_t i = 1; i < greeted.size(); ++i)
        EXPECT_TRUE(greeted[i].waitForEnd(10s));
    ASSERT_TRUE(feed.log.waitForEvent("status: " + connected));
}

TEST(PresentationFeedServer, AThousandSilentConnectionsKeepNoReceiverFromPairing)
{
    // A local program holds a thousand connections to the feed that send nothing and opens a new
    // one for each the feed closes. A receiver that comes meanwhile pairs and gets ready, start
    // after start.
    // The handshake's own limit is long here, so that no silent connection gives its place up by
    // running out of time: only the rule of who gives way makes the room, and the receiver's
    // handshake through a busy machine's queue is not hurried.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Feed feed({.handshake = 30s, .heartbeat = quiet});
        const QString address = feed.start();
        ASSERT_FALSE(address.isEmpty());
        test::SilentCrowd crowd(feed.port());
        ASSERT_TRUE(crowd.gathered());
        ASSERT_TRUE(crowd.renewsAnother(2 * PresentationFeedServer::maximumPendingConnections));

        EventLog received;
        // Patient beyond its usual three seconds: on a busy machine the way through a thousand
        // connections waiting to be accepted may take longer, and that wait is not what is tested.
        auto client = PresentationFeedClient::create({.ready = 30s});
        client->onStatus = [&](const QString& status, bool up) { received.add(status + (up ? " up" : " down")); };
        client->onPacket = [&](const PresentationPacket& packet) { received.add(kindName(packet.kind)); };
        client->connect(address);
        ASSERT_TRUE(received.waitFor([](const QStringList& events) { return !events.isEmpty(); }, 40s));
        ASSERT_EQ(received.events().first(), PresentationFeedClient::connectedStatus + " up")
            << received.events().join(", ").toStdString();
        EXPECT_TRUE(received.waitForEvent("disabled"));
        ASSERT_TRUE(feed.log.waitForEvent("status: " + connected));
        client->stop();
    }
}

TEST(PresentationFeedServer, AReceiverThatSpeaksAfterItsProofIsLost)
{
    Feed feed({.handshake = 2s, .heartbeat = quiet});
    ASSERT_FALSE(feed.start().isEmpty());
    QString failure;
    FeedTestSocket receiver = pairByHand(feed, 0, &failure);
    ASSERT_TRUE(receiver.isValid()) << failure.toStdString();
    const auto disabled = receiver.readPacket();
    ASSERT_TRUE(disabled);
    EXPECT_EQ(disabled->kind, Kind::disabled);
    EXPECT_EQ(disabled->sequence, 1u);
    ASSERT_TRUE(feed.log.waitForEvent("status: " + connected));
    receiver.send("x");
    ASSERT_TRUE(feed.log.waitForEvent("status: " + disconnected));
    EXPECT_EQ(feed.log.events(), (QStringList{"connected", "status: " + connected, "disconnected", "status: " + disconnected}));
    EXPECT_TRUE(receiver.waitForEnd(1s));
    // Nothing listens any more.
    EXPECT_FALSE(FeedTestSocket::connectTo(feed.port()).isValid());
    // Later calls are ignored.
    feed.server->send(Kind::clear, 0, 0, {});
    feed.server->stop();
    EXPECT_EQ(feed.log.count("disconnected"), 1);
}

TEST(PresentationFeedServer, APacketThatCannotBeFramedLosesTheReceiver)
{
    Feed feed({.handshake = 2s, .heartbeat = quiet});
    ASSERT_FALSE(feed.start().isEmpty());
    FeedTestSocket receiver = pairByHand(feed);
    ASSERT_TRUE(receiver.isValid());
    ASSERT_TRUE(feed.log.waitForEvent("status: " + connected));
    feed.server->send(Kind::audio, 0, 0, PresentationPacket::pcm(QList<float>{1.5f, 0.0f}));
    ASSERT_TRUE(feed.log.waitForEvent("status: " + disconnected));
    EXPECT_EQ(feed.log.events().last(2), (QStringList{"disconnected", "status: " + disconnected}));
    const auto disabled = receiver.readPacket();
    ASSERT_TRUE(disabled);
    EXPECT_EQ(disabled->kind, Kind::disabled);
    EXPECT_FALSE(receiver.readPacket(1s));
}

namespace {

// A receiver that completed its handshake and then stopped reading, and a server whose one write
// is stuck behind it, with one picture waiting.
struct Stalled {
    Feed feed{{.handshake = 2s, .heartbeat = quiet}};
    FeedTestSocket receiver;
    QList<qint64> sentPts;
    QByteArray lastPicture;

    bool stall()
    {
        if (feed.start().isEmpty())
            return false;
        receiver = pairByHand(feed, 4096);
        if (!receiver.isValid() || !feed.log.waitForEvent("status: " + connected))
            return false;
        // The receiver reads nothing, so whatever the feed writes stays in the two ends' kernel
        // buffers, which cannot take more than `room` whole pictures: once more than that went to
        // the connection, the write in flight never completes. Where the buffers are smaller than
        // that, a picture that keeps waiting while many are built shows the same.
        const qsizetype room = roomForPictures();
        const auto coalescedNow = [&] { return feed.server->pictureStatistics().first; };
        int merged = 0;
        std::optional<std::chrono::steady_clock::time_point> waitingSince;
        for (int i = 0; i < 400; ++i) {
            const quint64 coalescedBefore = coalescedNow();
            lastPicture = picture(PresentationPacket::maximumPictureBytes, char('a' + i % 26));
            sentPts.append(i * 1000);
            feed.server->send(Kind::picture, i * 1000, 0, lastPicture);
            // Once the queue has run this, the picture has been built: merged or a packet of its own.
            feed.server->queue()->sync([] {});
            const quint64 coalesced = coalescedNow();
            if (coalesced == coalescedBefore) {
                merged = 0;
                waitingSince.reset();
                continue;
            }
            ++merged;
            if (!waitingSince)
                waitingSince = std::chrono::steady_clock::now();
            // Pictures that became packets: one waits, the others went to the connection.
            const qsizetype written = sentPts.size() - qsizetype(coalesced) - 1;
            if (merged >= 3 && (written > room || std::chrono::steady_clock::now() - *waitingSince > 2s))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // How many whole pictures the sending end's largest send buffer could take (the receiving
    // end's is a few kilobytes).
    static qsizetype roomForPictures()
    {
        QFile limits(QStringLiteral("/proc/sys/net/ipv4/tcp_wmem"));
        if (!limits.open(QIODevice::ReadOnly))
            return 1'000;
        const qint64 largest = QString::fromLatin1(limits.readAll()).simplified().section(u' ', 2, 2).toLongLong();
        const qint64 wire = PresentationPacket(Kind::picture, 0, 1, 0, picture(PresentationPacket::maximumPictureBytes, 'a')).wire().size();
        return largest > 0 ? qsizetype(largest / wire) : 1'000;
    }

    // Reads everything the server writes once the receiver drains (the end is a pause of 3 s).
    QList<PresentationPacket> drain()
    {
        QList<PresentationPacket> packets;
        while (auto p = receiver.readPacket(3s))
            packets.append(*p);
        return packets;
    }
};

} // namespace

TEST(PresentationFeedServer, AWaitingPictureTakesTheNewestContentAndKeepsItsPlace)
{
    Stalled stalled;
    ASSERT_TRUE(stalled.stall());
    // A reset, then a picture of the new generation, which must not merge into the old one.
    stalled.feed.server->reset(false);
    const QByteArray fresh = picture(1000, 'Z');
    stalled.feed.server->send(Kind::picture, 7, 0, fresh);
    stalled.feed.server->send(Kind::picture, 8, 0, fresh + "!");
    // All three are built before the receiver starts reading.
    stalled.feed.server->queue()->sync([] {});

    const QList<PresentationPacket> packets = stalled.drain();
    ASSERT_GE(packets.size(), 4);
    // Coalescing consumes no number: the sequence has no gaps after the disabled packet.
    EXPECT_EQ(packets.front().kind, Kind::disabled);
    for (qsizetype i = 0; i < packets.size(); ++i)
        EXPECT_EQ(packets[i].sequence, quint64(i + 1)) << i;
    const PresentationPacket& lastOld = packets[packets.size() - 3];
    EXPECT_EQ(lastOld.kind, Kind::picture);
    EXPECT_EQ(lastOld.generation, 0u);
    EXPECT_EQ(lastOld.pts, stalled.sentPts.last());
    EXPECT_EQ(lastOld.payload, stalled.lastPicture);
    EXPECT_EQ(packets[packets.size() - 2].kind, Kind::reset);
    EXPECT_EQ(packets.last().kind, Kind::picture);
    EXPECT_EQ(packets.last().generation, 1u);
    EXPECT_EQ(packets.last().pts, 8);
    EXPECT_EQ(packets.last().payload, fresh + "!");

    const auto [coalesced, dropped] = stalled.feed.server->pictureStatistics();
    const qsizetype pictures = std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.kind == Kind::picture; });
    EXPECT_EQ(coalesced, quint64(stalled.sentPts.size() + 2 - pictures));
    EXPECT_EQ(dropped, 0u);
    EXPECT_TRUE(stalled.feed.log.events().contains(QStringLiteral("pictures %1 0").arg(coalesced)));
    EXPECT_EQ(stalled.feed.log.count("disconnected"), 0);
}

TEST(PresentationFeedServer, OverloadDropsPicturesAndLosesTheReceiverForAnythingElse)
{
    struct Case {
        const char* name;
        std::function<void(PresentationFeedServer&)> overflow;
    };
    const Case cases[] = {
        {"audio", [](auto& s) { s.send(Kind::audio, 0, 0, PresentationPacket::pcm(QList<float>{0.5f, 0.5f})); }},
        {"endAudio", [](auto& s) { s.send(Kind::endAudio, 0, 48'000, {}); }},
        {"heartbeat", [](auto& s) { s.send(Kind::heartbeat, 0, 0, {}); }},
        {"reset", [](auto& s) { s.reset(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stalled stalled;
        ASSERT_TRUE(stalled.stall());
        PresentationFeedServer& server = *stalled.feed.server;
        // One picture waits; seven more packets make eight.
        for (int i = 0; i < 7; ++i)
            server.send(Kind::clear, 0, 0, {});
        const auto before = server.pictureStatistics();
        server.send(Kind::picture, 99'000, 0, "late");
        EXPECT_EQ(server.pictureStatistics(), std::make_pair(before.first, before.second + 1));
        const QString report = QStringLiteral("pictures %1 %2").arg(before.first).arg(before.second + 1);
        ASSERT_TRUE(stalled.feed.log.waitForEvent(report));
        EXPECT_EQ(stalled.feed.log.threadOf(report), std::this_thread::get_id());
        EXPECT_EQ(stalled.feed.log.count("disconnected"), 0);

        c.overflow(server);
        // Lost at once, on this thread.
        EXPECT_EQ(stalled.feed.log.events().last(2), (QStringList{"disconnected", "status: " + disconnected}));
        EXPECT_EQ(stalled.feed.log.threadOf("disconnected"), std::this_thread::get_id());
        EXPECT_TRUE(stalled.receiver.waitForEnd(5s));
        server.send(Kind::clear, 0, 0, {});
        EXPECT_EQ(stalled.feed.log.count("disconnected"), 1);
    }
}

TEST(PresentationFeedServer, ReleasingTheServerDuringTrafficIsClean)
{
    for (int round = 0; round < 3; ++round) {
        // No callbacks: nothing of the test may be touched once the server is released.
        auto feed = std::make_unique<Feed>(PresentationFeedServer::Timing{.handshake = 2s, .heartbeat = 5ms}, false);
        ASSERT_FALSE(feed->start().isEmpty());
        FeedTestSocket receiver = pairByHand(*feed);
        ASSERT_TRUE(receiver.isValid());
        std::atomic<bool> running = true;
        std::thread sender([&, server = feed->server] {
            for (int i = 0; running; ++i)
                server->send(i % 2 ? Kind::picture : Kind::clear, i, 0, i % 2 ? QByteArray(50'000, 'p') : QByteArray());
        });
        std::this_thread::sleep_for(50ms);
        std::weak_ptr<PresentationFeedServer> weak = feed->server;
        running = false;
        sender.join();
        feed.reset();
        for (int i = 0; i < 100 && !weak.expired(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(weak.expired());
        EXPECT_TRUE(receiver.waitForEnd(2s));
    }
}

TEST(PresentationFeedServer, AStillPictureCrossesTheFeedAndDecodes)
{
    Feed feed({.handshake = 2s, .heartbeat = quiet});
    ASSERT_FALSE(feed.start().isEmpty());
    EventLog log;
    PresentationPacket received;
    auto client = PresentationFeedClient::create();
    client->onPacket = [&](const PresentationPacket& p) {
        if (p.kind != Kind::picture)
            return;
        received = p;
        log.add("picture");
    };
    client->connect(feed.address);
    ASSERT_TRUE(feed.log.waitForEvent("connected"));

    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 90));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    feed.server->reset(false);
    feed.server->send(Kind::picture, 0, 0, PresentationFeedImage::bounded(png));
    ASSERT_TRUE(log.waitForEvent("picture"));
    const QImage decoded = PresentationFeedImage::decode(received.payload);
    EXPECT_EQ(decoded.size(), QSize(1920, 1080));
    EXPECT_EQ(decoded.pixelColor(960, 540), QColor(200, 30, 90));
    EXPECT_EQ(received.generation, 1u);

    const std::weak_ptr<PresentationFeedClient> weak = client;
    client.reset();
    while (!weak.expired())
        std::this_thread::sleep_for(1ms);
}
