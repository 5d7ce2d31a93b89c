#include "WickCore/Output/LoopbackOutput.h"

#include "WickCore/Output/OutputRouter.h"

#include "Platform/Network/LoopbackListener.h"
#include "support/EventLog.h"
#include "support/ListenerFault.h"
#include "support/QtPrinters.h"
#include "support/RawLoopbackClient.h"
#include "support/SilentCrowd.h"
#include "support/StalledReader.h"

#include <QUrlQuery>
#include <atomic>
#include <future>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <thread>

using namespace wick;
using namespace wick::test;
using namespace std::chrono_literals;
using Ending = RawLoopbackClient::Ending;

namespace {

const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n-picture-", 17);

CleanFrame slide(quint64 sequence)
{
    return CleanFrame{sequence, CleanFrame::Mode::slide, png, 1920, 1080};
}

// Starts the output and waits for its port.
quint16 startAndWait(LoopbackOutput& output)
{
    auto ready = std::make_shared<std::promise<quint16>>();
    output.start([ready](const LoopbackOutput::Readiness& readiness) {
        if (const quint16* port = std::get_if<quint16>(&readiness))
            ready->set_value(*port);
    });
    auto future = ready->get_future();
    if (future.wait_for(5s) != std::future_status::ready)
        return 0;
    return future.get();
}

QString tokenOf(const QUrl& url)
{
    return QUrlQuery(url.query()).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
}

QByteArray request(const QByteArray& target, quint16 port)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
}

QByteArray statusLine(const QByteArray& answer)
{
    return answer.left(answer.indexOf("\r\n"));
}

} // namespace

TEST(LoopbackOutput, AnswersOneRequestAndCloses)
{
    auto output = LoopbackOutput::create(slide(7));
    EXPECT_FALSE(output->outputURL());
    const quint16 port = startAndWait(*output);
    ASSERT_NE(port, 0);

    const std::optional<QUrl> url = output->outputURL();
    ASSERT_TRUE(url);
    const QString token = tokenOf(*url);
    EXPECT_EQ(token.size(), 72);
    EXPECT_EQ(token, token.toUpper());
    EXPECT_EQ(url->toString(), QStringLiteral("http://127.0.0.1:%1/output?token=%2").arg(port).arg(token));

    struct Case {
        const char* name;
        QByteArray target;
    };
    const QByteArray t = token.toUtf8();
    for (const Case& c : {Case{"page", "/output?token=" + t}, Case{"state", "/state?token=" + t},
                          Case{"frame", "/frame?token=" + t + "&sequence=7"}, Case{"no token", "/state"}}) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = request(c.target, port);
        const RawLoopbackClient::Received received = RawLoopbackClient::exchange(port, bytes);
        EXPECT_EQ(received.ending, Ending::Closed);
        EXPECT_EQ(received.bytes, OutputRouter::respond(bytes, token, slide(7), port).wireData());
    }

    output->update(slide(8));
    const RawLoopbackClient::Received after =
        RawLoopbackClient::exchange(port, request("/state?token=" + t, port));
    EXPECT_TRUE(after.bytes.endsWith(R"({"sequence":8,"mode":"slide"})"));
}

TEST(LoopbackOutput, SendsPicturesOfEverySizeExactlyInTheirWireForm)
{
    // Small answers go out as one buffer and pictures from the frame's own buffer behind their
    // head; either way the client must read exactly the wire form, the largest picture in many
    // writes (several times the socket's buffer).
    QRandomGenerator random(3);
    for (const qsizetype size : {qsizetype(0), qsizetype(65536), qsizetype(65537), qsizetype(6 * 1024 * 1024)}) {
        SCOPED_TRACE(size);
        QByteArray picture(size, Qt::Uninitialized);
        for (char& byte : picture)
            byte = char(random.bounded(256));
        const CleanFrame frame{5, CleanFrame::Mode::slide, picture, 1920, 1080};
        auto output = LoopbackOutput::create(frame);
        const quint16 port = startAndWait(*output);
        ASSERT_NE(port, 0);
        const QString token = tokenOf(*output->outputURL());
        const QByteArray bytes = request("/frame?token=" + token.toUtf8() + "&sequence=5", port);
        const RawLoopbackClient::Received received = RawLoopbackClient::exchange(port, bytes);
        EXPECT_EQ(received.ending, Ending::Closed);
        const QByteArray expected = OutputRouter::respond(bytes, token, frame, port).wireData();
        EXPECT_EQ(received.bytes.size(), expected.size());
        EXPECT_TRUE(received.bytes == expected);
    }
}

TEST(LoopbackOutput, ReadsARequestThatArrivesInPieces)
{
    auto output = LoopbackOutput::create(slide(3));
    const quint16 port = startAndWait(*output);
    const QByteArray bytes = request("/state?token=" + tokenOf(*output->outputURL()).toUtf8(), port);
    RawLoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    for (char c : bytes) {
        ASSERT_TRUE(client.send(QByteArrayView(&c, 1)));
        std::this_thread::sleep_for(1ms);
    }
    const RawLoopbackClient::Received received = client.receive();
    EXPECT_EQ(statusLine(received.bytes), "HTTP/1.1 200 OK");
    EXPECT_EQ(received.ending, Ending::Closed);
}

TEST(LoopbackOutput, DropsWithoutAnswerWhatIsNoCompleteRequest)
{
    auto output = LoopbackOutput::create(slide(3));
    const quint16 port = startAndWait(*output);
    const QByteArray t = tokenOf(*output->outputURL()).toUtf8();
    const QByteArray head = "GET /state?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nX-Pad: ";
    const auto padded = [&](qsizetype size) { return head + QByteArray(size - head.size() - 4, 'p') + "\r\n\r\n"; };

    struct Case {
        const char* name;
        QByteArray bytes;
        bool finish;      // half-close after sending
        bool answered;
    };
    const Case cases[] = {
        {"exactly 8,192 bytes", padded(8192), false, true},
        {"8,193 bytes", padded(8193), false, false},
        {"a large upload", QByteArray(100000, 'x'), false, false},
        {"a head cut short", head, true, false},
        {"nothing at all", {}, true, false},
        {"a complete head then more bytes", request("/state?token=" + t, port) + "extra", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawLoopbackClient client(port);
        ASSERT_TRUE(client.connected());
        client.send(c.bytes);
        if (c.finish)
            client.finishSending();
        const RawLoopbackClient::Received received = client.receive(2s);
        EXPECT_NE(received.ending, Ending::Open);
        EXPECT_LT(received.elapsed, 2s);
        if (c.answered)
            EXPECT_EQ(statusLine(received.bytes), "HTTP/1.1 200 OK");
        else
            EXPECT_TRUE(received.bytes.isEmpty()) << received.bytes.left(100).constData();
    }
}

TEST(LoopbackOutput, ClosesASilentConnectionAfterThreeSeconds)
{
    auto output = LoopbackOutput::create(slide(1));
    const quint16 port = startAndWait(*output);
    RawLoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    client.send("GET /state HTTP/1.1\r\n");
    const RawLoopbackClient::Received received = client.receive(6s);
    EXPECT_NE(received.ending, Ending::Open);
    EXPECT_TRUE(received.bytes.isEmpty());
    EXPECT_GE(received.elapsed, 2800ms);
    EXPECT_LE(received.elapsed, 4000ms);
}

TEST(LoopbackOutput, ConnectionLifetimeDefaultsToThreeSeconds)
{
    EXPECT_EQ(LoopbackOutput::Timing{}.connectionLifetime, 3000ms);
}

TEST(LoopbackOutput, ASlowClientIsCutAtItsLifetimeCountedFromItsConnection)
{
    // One byte every sixth of the lifetime (0.5 s of the default 3.0 s), never a complete head:
    // reads that keep coming must not extend the connection's life.
    constexpr auto lifetime = 1200ms;
    auto output = LoopbackOutput::create(slide(1), {.connectionLifetime = lifetime});
    const quint16 port = startAndWait(*output);
    ASSERT_NE(port, 0);
    const QByteArray head = "GET /state HTTP/1.1\r\nX-Slow: " + QByteArray(64, 's');
    const auto connected = std::chrono::steady_clock::now();
    RawLoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    RawLoopbackClient::Received received;
    for (qsizetype i = 0; i < head.size() && received.ending == Ending::Open; ++i) {
        client.send(head.mid(i, 1));
        received = client.receive(lifetime / 6);
    }
    const auto elapsed = std::chrono::steady_clock::now() - connected;
    EXPECT_NE(received.ending, Ending::Open) << "still open after " << head.size() << " bytes";
    EXPECT_TRUE(received.bytes.isEmpty());
    EXPECT_GE(elapsed, lifetime - 100ms);
    // Far short of the 17 s the whole head takes at this pace, with room for a busy machine.
    EXPECT_LE(elapsed, lifetime + 4s);
}

TEST(LoopbackOutput, StoppingWhileConnectionsArriveIsClean)
{
    // stop() on this thread meets connections being accepted on the output's queue: it cancels
    // whatever it finds in the table, deadlines included.
    auto output = LoopbackOutput::create(slide(1));
    std::atomic<quint16> port = startAndWait(*output);
    ASSERT_NE(port.load(), 0);
    std::atomic<bool> running = true;
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&] {
            while (running) {
                RawLoopbackClient client(port);
                client.send("GET /state");
                client.receive(20ms);
            }
        });
    }
    for (int round = 0; round < 30; ++round) {
        std::this_thread::sleep_for(5ms);
        output->stop();
        const quint16 next = startAndWait(*output);
        EXPECT_NE(next, 0);
        if (next == 0)
            break;
        port = next;
    }
    running = false;
    for (auto& client : clients)
        client.join();
    const QByteArray ok = request("/state?token=" + tokenOf(*output->outputURL()).toUtf8(), port);
    EXPECT_EQ(statusLine(RawLoopbackClient::exchange(port, ok).bytes), "HTTP/1.1 200 OK");
}

TEST(LoopbackOutput, ANewcomerTakesThePlaceOfTheOldestConnectionThatSentNothing)
{
    auto output = LoopbackOutput::create(slide(1));
    const quint16 port = startAndWait(*output);
    const QByteArray ok = request("/state?token=" + tokenOf(*output->outputURL()).toUtf8(), port);

    // Every place taken: the first with part of a head, the others with nothing. The system
    // accepts connections in the order they were made.
    std::vector<std::unique_ptr<RawLoopbackClient>> held;
    for (int i = 0; i < LoopbackOutput::maximumConnections; ++i) {
        held.push_back(std::make_unique<RawLoopbackClient>(port));
        ASSERT_TRUE(held.back()->connected());
    }
    ASSERT_TRUE(held[0]->send("GET /state HTTP/1.1\r\n"));
    // Give the output time to take all eight into its table and read the first one's bytes.
    std::this_thread::sleep_for(500ms);

    // A silent newcomer closes the oldest of those that sent nothing, and only that one.
    RawLoopbackClient newcomer(port);
    ASSERT_TRUE(newcomer.connected());
    EXPECT_NE(held[1]->receive(2s).ending, Ending::Open);
    for (const int still : {0, 2, LoopbackOutput::maximumConnections - 1})
        EXPECT_EQ(held[size_t(still)]->receive(100ms).ending, Ending::Open) << still;

    // A viewer that asks at once is answered, in the place of the next one that sent nothing.
    const RawLoopbackClient::Received viewer = RawLoopbackClient::exchange(port, ok, 2s);
    EXPECT_EQ(statusLine(viewer.bytes), "HTTP/1.1 200 OK");
    EXPECT_NE(held[2]->receive(2s).ending, Ending::Open);
    EXPECT_EQ(held[0]->receive(100ms).ending, Ending::Open);
}

TEST(LoopbackOutput, ClosesANewcomerAtOnceOnlyWhileEveryPlaceIsBeingAnswered)
{
    // A picture far larger than the system buffers between the two ends: the answers to readers
    // that never read stay in the middle of their writes until the connections' lifetime ends.
    const CleanFrame large{1, CleanFrame::Mode::slide, QByteArray(32 << 20, 'p'), 1920, 1080};
    auto output = LoopbackOutput::create(large);
    const quint16 port = startAndWait(*output);
    const QByteArray t = tokenOf(*output->outputURL()).toUtf8();
    std::vector<std::unique_ptr<StalledReader>> readers;
    for (int i = 0; i < LoopbackOutput::maximumConnections; ++i) {
        readers.push_back(std::make_unique<StalledReader>(port, request("/frame?token=" + t + "&sequence=1", port)));
        ASSERT_TRUE(readers.back()->asked());
    }
    std::this_thread::sleep_for(500ms);

    const RawLoopbackClient::Received ninth = RawLoopbackClient::exchange(port, request("/state?token=" + t, port), 2s);
    EXPECT_NE(ninth.ending, Ending::Open);
    EXPECT_TRUE(ninth.bytes.isEmpty());
    // Long before the answers' three seconds, which a ninth let in would share.
    EXPECT_LT(ninth.elapsed, 2s);

    // The stalled answers end at their three seconds; then there is room again.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    QByteArray status;
    while (status.isEmpty() && std::chrono::steady_clock::now() < deadline) {
        status = statusLine(RawLoopbackClient::exchange(port, request("/state?token=" + t, port), 2s).bytes);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
}

TEST(LoopbackOutput, AThousandSilentConnectionsKeepNoViewerFromItsAnswer)
{
    // A local program holds a thousand connections that send nothing and opens a new one for
    // each the output closes. A viewer asking at once is answered every time, in the place of
    // one of them.
    auto output = LoopbackOutput::create(slide(4));
    const quint16 port = startAndWait(*output);
    ASSERT_NE(port, 0);
    const QByteArray t = tokenOf(*output->outputURL()).toUtf8();
    SilentCrowd crowd(port);
    ASSERT_TRUE(crowd.gathered());
    ASSERT_TRUE(crowd.renewsAnother(2 * LoopbackOutput::maximumConnections));
    for (int asked = 0; asked < 40; ++asked) {
        SCOPED_TRACE(asked);
        output->update(slide(quint64(5 + asked)));
        const RawLoopbackClient::Received state = RawLoopbackClient::exchange(port, request("/state?token=" + t, port), 10s);
        ASSERT_EQ(statusLine(state.bytes), "HTTP/1.1 200 OK");
        EXPECT_TRUE(state.bytes.endsWith("{\"sequence\":" + QByteArray::number(5 + asked) + ",\"mode\":\"slide\"}"));
    }
    // The crowd kept coming all along.
    EXPECT_TRUE(crowd.renewsAnother(LoopbackOutput::maximumConnections));
}

TEST(LoopbackOutput, StopAndStartMakeANewAddress)
{
    auto output = LoopbackOutput::create(slide(1));
    std::atomic<int> readyCalls = 0;
    auto ready = std::make_shared<std::promise<quint16>>();
    output->start([&readyCalls, ready](const LoopbackOutput::Readiness& readiness) {
        ++readyCalls;
        ready->set_value(std::get<quint16>(readiness));
    });
    const quint16 port = ready->get_future().get();
    const QUrl oldUrl = *output->outputURL();

    // A second start while serving neither throws nor reports.
    EXPECT_NO_THROW(output->start([&readyCalls](const LoopbackOutput::Readiness&) { readyCalls += 100; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(output->outputURL(), oldUrl);

    output->stop();
    EXPECT_FALSE(output->outputURL());
    output->stop();
    EXPECT_FALSE(output->outputURL());
    EXPECT_NE(RawLoopbackClient::exchange(port, request("/state", port)).ending, Ending::Open);

    const quint16 newPort = startAndWait(*output);
    ASSERT_NE(newPort, 0);
    const QUrl newUrl = *output->outputURL();
    EXPECT_NE(tokenOf(newUrl), tokenOf(oldUrl));
    const QByteArray oldTarget = "/output?token=" + tokenOf(oldUrl).toUtf8();
    const QByteArray newTarget = "/output?token=" + tokenOf(newUrl).toUtf8();
    EXPECT_EQ(statusLine(RawLoopbackClient::exchange(newPort, request(oldTarget, newPort)).bytes),
              "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(statusLine(RawLoopbackClient::exchange(newPort, request(newTarget, newPort)).bytes), "HTTP/1.1 200 OK");
}

TEST(LoopbackOutput, SigningOffAnswersDisabledForOnePollPeriodThenStops)
{
    EXPECT_EQ(LoopbackOutput::Timing{}.signOff, 1000ms);
    constexpr auto period = 600ms;
    auto output = LoopbackOutput::create(slide(7), {.signOff = period});
    const quint16 port = startAndWait(*output);
    ASSERT_NE(port, 0);
    const QByteArray state = request("/state?token=" + tokenOf(*output->outputURL()).toUtf8(), port);
    const std::weak_ptr<LoopbackOutput> weak = output;

    // The owner lets it go at once; the output stays, answering "disabled" under the same token.
    const auto signedOff = std::chrono::steady_clock::now();
    output->signOff();
    EXPECT_FALSE(output->outputURL());
    output->update(slide(9));
    output.reset();
    const RawLoopbackClient::Received answer = RawLoopbackClient::exchange(port, state);
    EXPECT_EQ(statusLine(answer.bytes), "HTTP/1.1 200 OK");
    EXPECT_TRUE(answer.bytes.endsWith(R"({"sequence":8,"mode":"disabled"})")) << answer.bytes.constData();

    // Then it stops and goes, which the process's exit can wait for.
    EXPECT_TRUE(LoopbackOutput::awaitSignOffs(10s));
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_GE(ended - signedOff, period);
    EXPECT_FALSE(RawLoopbackClient(port).connected());
    for (int wait = 0; wait < 100 && !weak.expired(); ++wait)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(weak.expired());

    // Not yet listening, there is nobody to tell: it stops at once, and starts no more.
    auto starting = LoopbackOutput::create(slide(1), {.signOff = 1h});
    starting->signOff();
    EXPECT_TRUE(LoopbackOutput::awaitSignOffs(0ms));
    starting->start([](const LoopbackOutput::Readiness&) { ADD_FAILURE() << "started after its sign-off"; });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(starting->outputURL());
}

TEST(LoopbackOutput, ReleaseDuringTrafficIsClean)
{
    for (int round = 0; round < 3; ++round) {
        auto output = LoopbackOutput::create(slide(1));
        const quint16 port = startAndWait(*output);
        const QByteArray ok = request("/frame?token=" + tokenOf(*output->outputURL()).toUtf8() + "&sequence=1", port);
        std::atomic<bool> running = true;
        std::vector<std::thread> clients;
        for (int i = 0; i < 4; ++i) {
            clients.emplace_back([&, i] {
                while (running) {
                    RawLoopbackClient client(port);
                    if (i % 2 == 0)
                        client.send(ok);
                    else
                        client.send("GET /frame");
                    client.receive(100ms);
                }
            });
        }
        std::thread updater([&] {
            for (quint64 s = 2; running; ++s) {
                output->update(slide(s));
                std::this_thread::sleep_for(1ms);
            }
        });
        std::this_thread::sleep_for(200ms);
        // The last reference goes while connections are open and answers are being written.
        std::weak_ptr<LoopbackOutput> weak = output;
        running = false;
        updater.join();
        output.reset();
        // A handler running at this moment may hold it a little longer; nothing keeps it alive.
        for (int wait = 0; wait < 100 && !weak.expired(); ++wait)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(weak.expired());
        for (auto& client : clients)
            client.join();
    }
}

TEST(LoopbackOutput, AListenerFailingAfterReadinessStopsTheOutputAndReportsAgain)
{
    EventLog log;
    auto output = LoopbackOutput::create(slide(1));
    output->start([&log](const LoopbackOutput::Readiness& readiness) {
        if (const quint16* port = std::get_if<quint16>(&readiness))
            log.add(QStringLiteral("ready %1").arg(*port));
        else
            log.add("failed: " + std::get<OperatorError>(readiness).description());
    });
    ASSERT_TRUE(log.waitFor([](const QStringList& events) { return !events.isEmpty(); }));
    const std::optional<QUrl> url = output->outputURL();
    ASSERT_TRUE(url);
    const quint16 port = quint16(url->port());
    EXPECT_EQ(log.events(), QStringList{QStringLiteral("ready %1").arg(port)});

    ASSERT_TRUE(failListeningSocket(port));
    ASSERT_TRUE(log.waitFor([](const QStringList& events) { return events.size() >= 2; }));
    EXPECT_EQ(log.events().last(), "failed: The local network connection failed: Invalid argument.");
    // It stopped itself before reporting: no address, and the old one is dead.
    EXPECT_FALSE(output->outputURL());
    EXPECT_NE(RawLoopbackClient::exchange(port, request("/state", port)).ending, Ending::Open);
    std::this_thread::sleep_for(2 * platform::LoopbackListener::kAcceptRetryDelay);
    EXPECT_EQ(log.events().size(), 2);

    // A new start serves again, under a new token.
    const quint16 again = startAndWait(*output);
    ASSERT_NE(again, 0);
    EXPECT_NE(tokenOf(*output->outputURL()), tokenOf(*url));
    const QByteArray ok = request("/state?token=" + tokenOf(*output->outputURL()).toUtf8(), again);
    EXPECT_EQ(statusLine(RawLoopbackClient::exchange(again, ok).bytes), "HTTP/1.1 200 OK");
}

TEST(LoopbackOutput, MayBeReleasedOnItsOwnQueue)
{
    auto output = LoopbackOutput::create(slide(1));
    std::weak_ptr<LoopbackOutput> weak = output;
    std::promise<void> released;
    auto holder = std::make_shared<std::shared_ptr<LoopbackOutput>>(output);
    output->start([holder, &released](const LoopbackOutput::Readiness&) {
        // The ready callback runs on the output's queue; dropping the last reference here must
        // neither wait on that queue nor touch freed state.
        holder->reset();
        released.set_value();
    });
    output.reset();
    ASSERT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(weak.expired());
}

TEST(LoopbackOutput, CountsAsWatchedOnlyWhileAuthorisedRequestsKeepComing)
{
    platform::ManualClock clock(100);
    LoopbackOutput::Timing timing;
    timing.clock = &clock;
    auto output = LoopbackOutput::create(slide(3), timing);
    const quint16 port = startAndWait(*output);
    ASSERT_NE(port, 0);
    const QByteArray t = tokenOf(*output->outputURL()).toUtf8();
    EXPECT_FALSE(output->watchedWithin(2));

    // Answered in full, so the output has recorded it before the client sees the end.
    auto ask = [&](const QByteArray& bytes) { return statusLine(RawLoopbackClient::exchange(port, bytes).bytes); };
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray status;
        bool watched;
    };
    const Case cases[] = {
        {"no token", request("/state", port), "HTTP/1.1 403 Forbidden", false},
        {"a wrong token", request("/state?token=" + t.toLower(), port), "HTTP/1.1 403 Forbidden", false},
        {"another host", "GET /state?token=" + t + " HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 403 Forbidden", false},
        {"another method", "POST /state?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", false},
        {"the state", request("/state?token=" + t, port), "HTTP/1.1 200 OK", true},
        {"the picture", request("/frame?token=" + t + "&sequence=3", port), "HTTP/1.1 200 OK", true},
        {"a picture that changed meanwhile", request("/frame?token=" + t + "&sequence=2", port),
         "HTTP/1.1 409 Conflict", true},
        {"the page", request("/output?token=" + t, port), "HTTP/1.1 200 OK", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(10);
        ASSERT_EQ(ask(c.request), c.status);
        EXPECT_EQ(output->watchedWithin(2), c.watched);
    }

    // The page's last request ages out, and a stop forgets it at once.
    clock.advance(1.5);
    EXPECT_TRUE(output->watchedWithin(2));
    clock.advance(1);
    EXPECT_FALSE(output->watchedWithin(2));
    ASSERT_EQ(ask(request("/state?token=" + t, port)), "HTTP/1.1 200 OK");
    output->stop();
    EXPECT_FALSE(output->watchedWithin(2));
}
