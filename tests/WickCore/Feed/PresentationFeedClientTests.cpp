#include "WickCore/Feed/PresentationFeedClient.h"

#include "WickCore/Feed/PresentationFeedAuthentication.h"

#include "Platform/Core/OperatorError.h"

#include "support/EventLog.h"
#include "support/FeedTestSocket.h"

#include <gtest/gtest.h>

#include <thread>

using namespace wick;
using namespace std::chrono_literals;
using Kind = PresentationPacket::Kind;
using test::EventLog;
using test::FeedTestSocket;
namespace Auth = wick::PresentationFeedAuthentication;

namespace {

const QString capability = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const QString up = PresentationFeedClient::connectedStatus + " up";
const QString down = PresentationFeedClient::failedStatus + " down";

struct Receiver {
    // Declared first so that it outlives every callback of the client.
    EventLog log;
    QList<PresentationPacket> packets;
    std::mutex mutex;
    std::shared_ptr<PresentationFeedClient> client;

    explicit Receiver(PresentationFeedClient::Timing timing = {})
        : client(PresentationFeedClient::create(timing))
    {
        client->onStatus = [this](const QString& status, bool connected) {
            log.add(status + (connected ? " up" : " down"));
        };
        client->onPacket = [this](const PresentationPacket& p) {
            {
                std::lock_guard lock(mutex);
                packets.append(p);
            }
            log.add(kindName(p.kind));
        };
    }

    // A handler running on the client's queue may still hold the client: wait until it is gone,
    // so that no callback can reach the log after this.
    ~Receiver()
    {
        const std::weak_ptr<PresentationFeedClient> weak = client;
        client.reset();
        while (!weak.expired())
            std::this_thread::sleep_for(1ms);
    }
};

// A sender scripted by the test on a plain listening socket.
struct FakeSender {
    FeedTestSocket listener = FeedTestSocket::listen();
    FeedTestSocket connection;
    QByteArray receiverNonce;

    QString address(const QString& cap = capability) const
    {
        return QStringLiteral("stagelark://127.0.0.1:%1?cap=%2").arg(listener.port()).arg(cap);
    }

    // Accepts the receiver and reads its hello.
    bool acceptHello()
    {
        connection = listener.accept();
        const auto hello = connection.readPacket();
        if (!hello || hello->kind != Kind::hello)
            return false;
        receiverNonce = hello->payload;
        return true;
    }

    // The challenge a real sender would send, or one with a forged proof.
    QByteArray challenge(bool honest = true, const QByteArray& senderNonce = QByteArray(32, 's')) const
    {
        const QByteArray proof = honest ? Auth::proof(u"sender", capability, receiverNonce, senderNonce) : QByteArray(32, 'f');
        return PresentationPacket(Kind::challenge, 0, 0, 0, senderNonce + proof).wire();
    }

    // Runs the handshake up to and including the receiver's proof, which must be right.
    bool challengeAndCheckProof()
    {
        const QByteArray s(32, 's');
        if (!acceptHello() || !connection.send(challenge(true, s)))
            return false;
        const auto proof = connection.readPacket();
        return proof && proof->kind == Kind::proof
            && proof->payload == Auth::proof(u"receiver", capability, receiverNonce, s);
    }
};

QString refusal(PresentationFeedClient& client, const QString& address)
{
    try {
        client.connect(address);
    } catch (const PresentationFeedError& e) {
        return e.message();
    }
    return {};
}

QByteArray ready()
{
    return PresentationPacket(Kind::ready, 0, 0, 0, {}).wire();
}

} // namespace

TEST(PresentationFeedClient, ReadyDeadlineDefaultsToThreeSeconds)
{
    EXPECT_EQ(PresentationFeedClient::Timing{}.ready, 3000ms);
}

TEST(PresentationFeedClient, RefusesEveryOtherAddressBeforeTouchingTheConnection)
{
    FakeSender sender;
    Receiver receiver;
    receiver.client->connect(sender.address());
    ASSERT_TRUE(sender.acceptHello());

    const QString port = QString::number(sender.listener.port());
    const QString address = PresentationFeedClient::addressRefusal;
    const QString invalid = "Invalid connection capability.";
    struct Case {
        QString address;
        QString message;
    };
    const Case cases[] = {
        {"Stagelark://127.0.0.1:" + port + "?cap=" + capability, address},
        {"http://127.0.0.1:" + port + "?cap=" + capability, address},
        {"stagelark://127.0.0.2:" + port + "?cap=" + capability, address},
        {"stagelark://localhost:" + port + "?cap=" + capability, address},
        {"stagelark://127.0.0.1?cap=" + capability, address},
        {"stagelark://127.0.0.1:0?cap=" + capability, address},
        {"stagelark://127.0.0.1:65536?cap=" + capability, address},
        {"stagelark://127.0.0.1:" + port + "/?cap=" + capability, address},
        {"stagelark://user@127.0.0.1:" + port + "?cap=" + capability, address},
        {"stagelark://user:secret@127.0.0.1:" + port + "?cap=" + capability, address},
        {"stagelark://127.0.0.1:" + port + "?cap=" + capability + "#frag", address},
        {"stagelark://127.0.0.1:" + port + "?cap=" + capability + "&x=1", address},
        {"stagelark://127.0.0.1:" + port + "?cap=" + capability + "&cap=" + capability, address},
        {"stagelark://127.0.0.1:" + port + "?key=" + capability, address},
        {"stagelark://127.0.0.1:" + port + "?Cap=" + capability, address},
        {"stagelark://127.0.0.1:" + port + "?cap", address},
        {"stagelark://127.0.0.1:" + port, address},
        {"stagelark://127.0.0.1:" + port + "?cap=%zz", address},
        {"stagelark:127.0.0.1:" + port + "?cap=" + capability, address},
        {"", address},
        {"stagelark://127.0.0.1:" + port + "?cap=" + capability.chopped(1), invalid},
        {"stagelark://127.0.0.1:" + port + "?cap=" + capability.toUpper(), invalid},
        {"stagelark://127.0.0.1:" + port + "?cap=", invalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(*receiver.client, c.address), c.message) << c.address.toStdString();

    // The first connection is still there and completes.
    ASSERT_TRUE(sender.connection.send(sender.challenge()));
    const auto proof = sender.connection.readPacket();
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->kind, Kind::proof);
    EXPECT_TRUE(receiver.log.events().isEmpty());
}

TEST(PresentationFeedClient, ReadyAndAPictureInOneChunkReportInOrder)
{
    FakeSender sender;
    Receiver receiver;
    receiver.client->connect(sender.address());
    ASSERT_TRUE(sender.challengeAndCheckProof());
    EXPECT_TRUE(receiver.client->holdsHandshakeSecrets());
    const PresentationPacket picture(Kind::picture, 1, 1, 5, "png");
    ASSERT_TRUE(sender.connection.send(ready() + picture.wire()));
    ASSERT_TRUE(receiver.log.waitForEvent("picture"));
    EXPECT_EQ(receiver.log.events(), (QStringList{up, "picture"}));
    {
        std::lock_guard lock(receiver.mutex);
        EXPECT_EQ(receiver.packets, QList<PresentationPacket>{picture});
    }
    EXPECT_FALSE(receiver.client->holdsHandshakeSecrets());

    // Bytes that come just before the end are still delivered; then the end is reported.
    ASSERT_TRUE(sender.connection.send(PresentationPacket(Kind::clear, 1, 2, 0, {}).wire()));
    sender.connection.close();
    ASSERT_TRUE(receiver.log.waitForEvent(down));
    EXPECT_EQ(receiver.log.events(), (QStringList{up, "picture", "clear", down}));
}

TEST(PresentationFeedClient, AWrongSenderIsDropped)
{
    struct Case {
        const char* name;
        std::function<void(FakeSender&)> play;
        // Whether this side may have answered with its proof before giving up.
        bool proofAllowed;
    };
    const Case cases[] = {
        {"ready before any challenge", [](FakeSender& s) { s.connection.send(ready()); }, false},
        {"a forged sender proof", [](FakeSender& s) { s.connection.send(s.challenge(false)); }, false},
        {"a challenge for another nonce",
         [](FakeSender& s) {
             s.receiverNonce = QByteArray(32, 'x');
             s.connection.send(s.challenge());
         },
         false},
        {"a picture before ready",
         [](FakeSender& s) {
             s.connection.send(s.challenge() + PresentationPacket(Kind::picture, 0, 1, 0, "x").wire());
         },
         true},
        {"a second challenge", [](FakeSender& s) { s.connection.send(s.challenge() + s.challenge()); }, true},
        {"bytes that are not packets", [](FakeSender& s) { s.connection.send(QByteArray(4, '\0')); }, false},
        {"an invalid packet",
         [](FakeSender& s) {
             const QByteArray json = R"({"version":2,"kind":"heartbeat","generation":0,"sequence":0,)"
                                     R"("firstFrame":0,"pts":0,"audioExpected":false,"payload":"eA=="})";
             QByteArray frame(4, '\0');
             frame[3] = char(json.size());
             s.connection.send(frame + json);
         },
         false},
        {"the end of the stream", [](FakeSender& s) { s.connection.finishSending(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSender sender;
        Receiver receiver;
        receiver.client->connect(sender.address());
        ASSERT_TRUE(sender.acceptHello());
        c.play(sender);
        ASSERT_TRUE(receiver.log.waitForEvent(down));
        EXPECT_EQ(receiver.log.events(), QStringList{down});
        // Never a proof for a sender that did not prove itself; then the end.
        const auto answer = sender.connection.readPacket(2s);
        if (!c.proofAllowed) {
            EXPECT_FALSE(answer.has_value());
        }
        if (answer) {
            EXPECT_EQ(answer->kind, Kind::proof);
        }
        EXPECT_TRUE(sender.connection.waitForEnd(2s));
        EXPECT_FALSE(receiver.client->holdsHandshakeSecrets());
    }
}

TEST(PresentationFeedClient, GivesUpWhenNoReadyComesInTime)
{
    FakeSender sender;
    Receiver receiver({.ready = 400ms});
    const auto started = std::chrono::steady_clock::now();
    receiver.client->connect(sender.address());
    ASSERT_TRUE(sender.challengeAndCheckProof());
    ASSERT_TRUE(receiver.log.waitForEvent(down, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 350ms);
    EXPECT_EQ(receiver.log.events(), QStringList{down});
    EXPECT_TRUE(sender.connection.waitForEnd(2s));

    // Nothing reconnects by itself, and a late ready changes nothing.
    EXPECT_FALSE(sender.listener.accept(300ms).isValid());
}

TEST(PresentationFeedClient, StopFromInsideTheCallbacksReturns)
{
    for (const bool fromStatus : {true, false}) {
        SCOPED_TRACE(fromStatus ? "onStatus" : "onPacket");
        FakeSender sender;
        EventLog log;
        auto client = PresentationFeedClient::create();
        client->onStatus = [&](const QString& status, bool) {
            log.add(status);
            if (fromStatus)
                client->stop();
        };
        client->onPacket = [&](const PresentationPacket& p) {
            log.add(kindName(p.kind));
            client->stop();
        };
        client->connect(sender.address());
        ASSERT_TRUE(sender.challengeAndCheckProof());
        sender.connection.send(ready() + PresentationPacket(Kind::clear, 0, 1, 0, {}).wire()
                               + PresentationPacket(Kind::blackout, 0, 2, 0, {}).wire());
        EXPECT_TRUE(sender.connection.waitForEnd(3s));
        const QStringList expected = fromStatus ? QStringList{PresentationFeedClient::connectedStatus}
                                                : QStringList{PresentationFeedClient::connectedStatus, "clear"};
        EXPECT_EQ(log.events(), expected);
        // Nothing more arrives after a stop, and stop() reported nothing.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(log.events(), expected);
        const std::weak_ptr<PresentationFeedClient> weak = client;
        client.reset();
        while (!weak.expired())
            std::this_thread::sleep_for(1ms);
    }
}

TEST(PresentationFeedClient, ANewConnectReplacesTheOldConnectionQuietly)
{
    FakeSender first, second;
    Receiver receiver;
    receiver.client->connect(first.address());
    ASSERT_TRUE(first.acceptHello());
    receiver.client->connect(second.address());
    EXPECT_TRUE(first.connection.waitForEnd(2s));
    ASSERT_TRUE(second.challengeAndCheckProof());
    ASSERT_TRUE(second.connection.send(ready()));
    ASSERT_TRUE(receiver.log.waitForEvent(up));
    EXPECT_EQ(receiver.log.events(), QStringList{up});

    // stop() from another thread while packets flow.
    std::thread flood([&] {
        for (int i = 0; i < 200; ++i)
            if (!second.connection.send(PresentationPacket(Kind::heartbeat, 0, quint64(i + 1), 0, {}).wire()))
                break;
    });
    std::this_thread::sleep_for(5ms);
    receiver.client->stop();
    flood.join();
    EXPECT_TRUE(second.connection.waitForEnd(2s));
    EXPECT_FALSE(receiver.log.events().contains(down));
}

TEST(PresentationFeedClient, ConnectAndStopOnTwoThreadsAreClean)
{
    // stop() on another thread meets a connect() that is still setting up its session; whatever
    // it finds (deadline included) it ends, and nothing is reported.
    FakeSender sender;
    Receiver receiver;
    std::atomic<bool> running = true;
    std::thread stopper([&] {
        while (running)
            receiver.client->stop();
    });
    for (int i = 0; i < 200; ++i)
        receiver.client->connect(sender.address());
    running = false;
    stopper.join();
    receiver.client->stop();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(receiver.log.events().contains(down));
}
