#include "Platform/Network/HttpsSession.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Network/LoopbackListener.h"
#include "Platform/Threads/SerialQueue.h"
#include "support/HttpsStandIn.h"
#include "support/QtPrinters.h"
#include "support/TestCertificateAuthority.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

using namespace wick;
using namespace wick::platform;
using namespace std::chrono_literals;
using test::HttpsStandIn;
using test::StandInReply;
using test::StandInRequest;

namespace {

using SteadyClock = std::chrono::steady_clock;

const test::TestCertificateAuthority& authority()
{
    static const test::TestCertificateAuthority ca;
    return ca;
}

const test::TestCertificate& serverCertificate()
{
    // Names the loopback address, localhost, content.test and the wildcard *.content.test, which
    // covers img.content.test in the connectTo tests; other.test and evil.example are deliberately
    // absent, which is what makes those connections fail the name check.
    static const test::TestCertificate certificate
        = authority().issue({"IP:127.0.0.1", "DNS:localhost", "DNS:content.test", "DNS:*.content.test"});
    return certificate;
}

HttpsOptions trusting(std::chrono::milliseconds idle = HttpsOptions::defaultIdleTimeout,
                      std::chrono::milliseconds total = HttpsOptions::defaultTotalTimeout)
{
    // Starts from HttpsOptions' own defaults, so calling trusting() with no arguments changes only
    // the extra authorities.
    HttpsOptions options;
    options.extraCertificateAuthorities = authority().certificateFile();
    options.idleTimeout = idle;
    options.totalTimeout = total;
    return options;
}

HttpsRequest get(const QByteArray& url)
{
    // Only the URL is set; every other field, such as the 60 s timeout, keeps its HttpsRequest
    // default.
    HttpsRequest request;
    request.url = url;
    return request;
}

// The kind of HttpsError a call throws, or nothing.
template <typename Call>
std::optional<HttpsError::Kind> failureKind(Call&& call)
{
    // Only HttpsError is caught, so other exceptions such as Cancelled still reach the test;
    // returning nullopt means the call came back normally.
    try {
        call();
    } catch (const HttpsError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// A proxy on 127.0.0.1 that only writes down what reaches it and refuses it.
class RecordingProxy {
public:
    // m_record is declared before m_listener, so it already exists when the handler below copies
    // it.
    RecordingProxy()
        : m_listener(LoopbackListener::create(SerialQueue::create(QStringLiteral("test.proxy"))))
    {
        LoopbackListener::Handlers handlers;
        // The handler holds the Record by shared_ptr, so a connection that is still running after
        // the proxy is destroyed writes into storage that stays alive.
        handlers.connection = [record = m_record](std::shared_ptr<LoopbackConnection> connection) {
            {
                std::lock_guard lock(record->mutex);
                record->open.append(connection);
            }
            // Takes a single receive of 1 to 4096 bytes as the request head, answers 403 with
            // Connection: close, and cancels once the send completes; any later bytes are never
            // read.
            connection->start({});
            connection->receive(1, 4096, [record, connection](QByteArray data, bool, const std::optional<NetworkError>&) {
                {
                    std::lock_guard lock(record->mutex);
                    record->heads.append(data);
                }
                connection->send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                 [connection](const std::optional<NetworkError>&) { connection->cancel(); });
            });
        };
        m_listener->start(std::move(handlers));
    }
    // The listener is cancelled first, so no new connection can be appended while the open ones
    // are cancelled under the lock.
    ~RecordingProxy()
    {
        m_listener->cancel();
        std::lock_guard lock(m_record->mutex);
        for (const auto& connection : m_record->open)
            connection->cancel();
    }
    // A plain http URL to the listener's port, used as the value of every proxy variable.
    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(m_listener->port()); }
    int connections() const
    {
        std::lock_guard lock(m_record->mutex);
        return int(m_record->open.size());
    }
    QList<QByteArray> heads() const
    {
        std::lock_guard lock(m_record->mutex);
        return m_record->heads;
    }

private:
    // Shared between the proxy and its handlers on the listener's queue; the mutex guards both
    // lists because the test thread reads them.
    struct Record {
        mutable std::mutex mutex;
        QList<std::shared_ptr<LoopbackConnection>> open;
        QList<QByteArray> heads;
    };
    std::shared_ptr<Record> m_record = std::make_shared<Record>();
    std::shared_ptr<LoopbackListener> m_listener;
};

// Sets environment variables for one scope and puts back what was there.
class ScopedEnvironment {
public:
    // Keeps the name pointer itself, so it must outlive this object; string literals do. The saved
    // value is nullopt when the variable was unset.
    void set(const char* name, const QByteArray& value)
    {
        const char* before = std::getenv(name);
        m_saved.append({name, before ? std::optional<QByteArray>(before) : std::nullopt});
        ::setenv(name, value.constData(), 1);
    }
    ~ScopedEnvironment()
    {
        // Restores in reverse order, so a name set twice gets its original value back. For
        // example, with saved entries (A, original) then (A, first), A is first reset to first and
        // then to original.
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->second)
                ::setenv(it->first, it->second->constData(), 1);
            else
                ::unsetenv(it->first);
        }
    }

private:
    QList<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

} // namespace

TEST(HttpsSession, DefaultLimitsAreTwentySecondsIdleAndThirtyInAll)
{
    const HttpsOptions options;
    EXPECT_EQ(options.idleTimeout, 20s);
    EXPECT_EQ(options.totalTimeout, 30s);
    EXPECT_TRUE(options.extraCertificateAuthorities.isEmpty());
    EXPECT_TRUE(options.connectTo.isEmpty());
    EXPECT_EQ(HttpsRequest().timeout, 60s);
}

TEST(HttpsSession, BodyLimitTable)
{
    constexpr qint64 limit = 1000;
    const QByteArray exact(limit, 'x');
    const QByteArray over(limit + 1, 'y');
    struct Case {
        const char* name;
        StandInReply reply;
        std::optional<HttpsError::Kind> expected;
        bool closedBeforeBody;
    };
    StandInReply announcedExact = StandInReply::plain(200, "OK", exact);
    StandInReply announcedOver = StandInReply::plain(200, "OK", over);
    announcedOver.watchForCloseBeforeBody = 3000ms;
    StandInReply chunkedExact = StandInReply::plain(200, "OK", exact);
    chunkedExact.framing = StandInReply::Framing::Chunked;
    StandInReply chunkedOver = StandInReply::plain(200, "OK", over);
    chunkedOver.framing = StandInReply::Framing::Chunked;
    const Case cases[] = {
        {"announced = limit", announcedExact, std::nullopt, false},
        {"announced = limit + 1", announcedOver, HttpsError::Kind::AnnouncedTooLarge, true},
        {"chunked = limit", chunkedExact, std::nullopt, false},
        {"chunked = limit + 1", chunkedOver, HttpsError::Kind::BodyTooLarge, false},
        {"empty body", StandInReply::plain(204, "No Content"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        HttpsStandIn server(serverCertificate(), [&](const StandInRequest&) { return c.reply; });
        const HttpsSession session(trusting());
        HttpsResponse response;
        // The second argument of send is the body limit in bytes.
        const auto kind = failureKind([&] { response = session.send(get(server.origin() + "/body"), limit); });
        EXPECT_EQ(kind, c.expected) << c.name;
        // On a failure, response keeps its default value, so status and body are compared only for
        // the cases that succeed.
        if (!c.expected) {
            EXPECT_EQ(response.status, c.reply.status) << c.name;
            EXPECT_EQ(response.body, c.reply.body) << c.name;
        }
        if (c.closedBeforeBody) {
            EXPECT_TRUE(test::waitUntil([&] { return server.closesBeforeBody() == 1; }, 5s)) << c.name;
        }
    }
}

// A 302 and a 500 both come back as ordinary responses with their bodies. A requestCount of zero
// for /second shows that the Location header was not followed.
TEST(HttpsSession, RedirectsAndErrorsAreResultsAndNeverFollowed)
{
    HttpsStandIn server(serverCertificate(), [](const StandInRequest& request) {
        if (request.path == "/moved") {
            StandInReply reply = StandInReply::plain(302, "Found", "moved body");
            reply.headers = {{"Location", "/second"}};
            return reply;
        }
        if (request.path == "/broken")
            return StandInReply::plain(500, "Internal Server Error", "oops");
        return StandInReply::plain(200, "OK", "second");
    });
    const HttpsSession session(trusting());
    const HttpsResponse moved = session.send(get(server.origin() + "/moved"), 1000);
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.body, "moved body");
    const HttpsResponse broken = session.send(get(server.origin() + "/broken"), 1000);
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, "oops");
    EXPECT_EQ(server.requestCount("/second"), 0);
}

TEST(HttpsSession, NothingCarriesOverBetweenRequests)
{
    HttpsStandIn server(serverCertificate(), [](const StandInRequest&) {
        StandInReply reply = StandInReply::plain(200, "OK", "ok");
        // The reply offers a cookie and a long cache lifetime; the second request must still carry
        // no Cookie, reach the server again and arrive on a new connection.
        reply.headers = {{"Set-Cookie", "session=secret; Path=/; Secure"}, {"Cache-Control", "max-age=3600"}};
        return reply;
    });
    const HttpsSession session(trusting());
    session.send(get(server.origin() + "/a"), 100);
    session.send(get(server.origin() + "/a"), 100);
    const QList<StandInRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].headerCount("Cookie"), 0);
    EXPECT_EQ(requests[1].headerCount("Accept-Encoding"), 0);
    EXPECT_NE(requests[0].connection, requests[1].connection);
    // Two accepts for two requests shows that no connection was reused.
    EXPECT_EQ(server.accepts(), 2);
}

TEST(HttpsSession, SendsTheRequestAsBuilt)
{
    HttpsStandIn server(serverCertificate(), [](const StandInRequest&) { return StandInReply::plain(200, "OK"); });
    const HttpsSession session(trusting());
    HttpsRequest request;
    request.method = "POST";
    // The target keeps "..", an encoded slash and an encoded space byte for byte, and the
    // 3000-byte body is sent without an Expect header.
    request.url = server.origin() + "/token/../x%2Fy?a=b%20c";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Second", "2"}};
    request.body = QByteArray(3000, 'b');
    session.send(request, 100);
    const QList<StandInRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/token/../x%2Fy?a=b%20c");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].headerCount("Expect"), 0);
    EXPECT_EQ(requests[0].body, request.body);

    // The values contain CR LF, a bare LF and a NUL; the explicit length 3 keeps the NUL. Each
    // must fail as Transport before reaching the server, which the count of 1 below confirms.
    for (const QByteArray& value : {QByteArray("a\r\nX-Injected: 1"), QByteArray("a\nb"), QByteArray("a\0b", 3)}) {
        HttpsRequest injected = get(server.origin() + "/");
        injected.headers = {{"Authorization", value}};
        EXPECT_EQ(failureKind([&] { session.send(injected, 100); }), HttpsError::Kind::Transport);
    }
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(HttpsSession, TrustAndSchemeTable)
{
    const test::TestCertificateAuthority stranger(QStringLiteral("Someone Else"));
    HttpsStandIn foreign(stranger.issue({"IP:127.0.0.1"}), [](const StandInRequest&) {
        return StandInReply::plain(200, "OK", "should not arrive");
    });
    HttpsStandIn named(authority().issue({"DNS:other.test"}), [](const StandInRequest&) {
        return StandInReply::plain(200, "OK", "wrong name");
    });
    HttpsStandIn server(serverCertificate(), [](const StandInRequest&) { return StandInReply::plain(200, "OK"); });
    const HttpsSession session(trusting());
    const HttpsSession systemOnly;

    EXPECT_EQ(failureKind([&] { session.send(get(foreign.origin() + "/"), 100); }), HttpsError::Kind::Transport);
    EXPECT_EQ(failureKind([&] { session.send(get(named.origin() + "/"), 100); }), HttpsError::Kind::Transport);
    EXPECT_EQ(failureKind([&] { systemOnly.send(get(server.origin() + "/"), 100); }), HttpsError::Kind::Transport);
    EXPECT_TRUE(server.requests().isEmpty());
    // Other schemes are refused before any connection is made.
    const int connected = server.accepts();
    const QByteArray plain = "http://127.0.0.1:" + QByteArray::number(server.port()) + "/";
    EXPECT_EQ(failureKind([&] { session.send(get(plain), 100); }), HttpsError::Kind::Transport);
    EXPECT_EQ(failureKind([&] { session.send(get("ftp://127.0.0.1/"), 100); }), HttpsError::Kind::Transport);
    EXPECT_EQ(server.accepts(), connected);
    EXPECT_EQ(foreign.requests().size(), 0);
    EXPECT_EQ(named.requests().size(), 0);
}

TEST(HttpsSession, ConnectToKeepsTheNameAndItsCertificateCheck)
{
    HttpsStandIn server(serverCertificate(), [](const StandInRequest&) { return StandInReply::plain(200, "OK", "png"); });
    HttpsOptions options = trusting();
    const QByteArray port = QByteArray::number(server.port());
    options.connectTo = {"img.content.test:443:127.0.0.1:" + port, "evil.example:443:127.0.0.1:" + port};
    const HttpsSession session(options);
    EXPECT_EQ(session.send(get("https://img.content.test/page/1"), 100).body, "png");
    EXPECT_EQ(server.requests().at(0).header("Host"), "img.content.test");
    // The certificate does not name evil.example, so the connection is refused.
    EXPECT_EQ(failureKind([&] { session.send(get("https://evil.example/x"), 100); }), HttpsError::Kind::Transport);
}

TEST(HttpsSession, TimeOutsAndCutBodies)
{
    StandInReply silent = StandInReply::plain(200, "OK", "late");
    // The idle limit is 300 ms and the total is 800 ms. A 10 s wait before headers trips the idle
    // limit.
    silent.delayBeforeHeaders = 10s;
    StandInReply trickle = StandInReply::plain(200, "OK", QByteArray(100, 't'));
    // 100 bytes at 50 ms each would take about 5 s, and no gap reaches 300 ms, so only the 800 ms
    // total limit can end this transfer.
    trickle.dripInterval = 50ms;
    StandInReply cut = StandInReply::plain(200, "OK", QByteArray(500, 'c'));
    // The cut comes after 100 of 500 bytes, with no lower bound on the time taken.
    cut.cutAfter = 100;
    struct Case {
        const char* name;
        StandInReply reply;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds atMost;
    };
    const Case cases[] = {
        {"silent server, idle limit", silent, 300ms, 3000ms},
        // libcurl keeps the total limit itself, in whole milliseconds of its own readings of the
        // clock: it may end the transfer a fraction of a millisecond short of ours.
        {"trickling server, total limit", trickle, 795ms, 4000ms},
        {"connection cut mid-body", cut, 0ms, 5000ms},
    };
    for (const Case& c : cases) {
        HttpsStandIn server(serverCertificate(), [&](const StandInRequest&) { return c.reply; });
        const HttpsSession session(trusting(300ms, 800ms));
        const auto start = SteadyClock::now();
        // A body limit of 100000 is well above every body here, so the failure is never the
        // limit's.
        EXPECT_EQ(failureKind([&] { session.send(get(server.origin() + "/slow"), 100000); }),
                  HttpsError::Kind::Transport)
            << c.name;
        const auto elapsed = SteadyClock::now() - start;
        EXPECT_GE(elapsed, c.atLeast) << c.name;
        EXPECT_LE(elapsed, c.atMost) << c.name;
    }
}

// The idle limit far from the total one, so that the time taken tells which of the two ended
// the request; a request with a body (the token endpoint's POST) must stop on the idle limit
// once its body is out, exactly as a GET does.
TEST(HttpsSession, SilentServerEndsEveryMethodOnTheIdleLimit)
{
    StandInReply silent = StandInReply::plain(200, "OK", "late");
    // A 30 s delay outlasts both limits. With a 1 s idle limit and an 8 s total, any end before 5
    // s shows that the idle limit ended the request.
    silent.delayBeforeHeaders = 30s;
    HttpsStandIn server(serverCertificate(), [&](const StandInRequest&) { return silent; });
    const HttpsSession session(trusting(1000ms, 8000ms));
    HttpsRequest post = get(server.origin() + "/token");
    post.method = "POST";
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    post.body = "grant_type=refresh_token&refresh_token=r";
    struct Case {
        const char* name;
        HttpsRequest request;
    };
    const Case cases[] = {
        {"GET", get(server.origin() + "/userinfo")},
        {"POST with a body", post},
    };
    for (const Case& c : cases) {
        const auto start = SteadyClock::now();
        EXPECT_EQ(failureKind([&] { session.send(c.request, 100000); }), HttpsError::Kind::Transport) << c.name;
        const auto elapsed = SteadyClock::now() - start;
        EXPECT_GE(elapsed, 1000ms) << c.name;
        EXPECT_LT(elapsed, 5000ms) << c.name << ": the total limit, not the idle one, ended the request";
    }
    // Both requests reached the server, and the POST body arrived whole, so the idle wait began
    // only after the body was out.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(1).body, post.body);
}

TEST(HttpsSession, CancellationBeforeAndDuringTheRequest)
{
    StandInReply drip = StandInReply::plain(200, "OK", QByteArray(1000, 'd'));
    drip.dripInterval = 20ms;
    HttpsStandIn server(serverCertificate(), [&](const StandInRequest&) { return drip; });
    const HttpsSession session(trusting());

    CancellationToken early;
    early.cancel();
    // An already-cancelled token throws Cancelled; the 50 ms pause gives any stray connection time
    // to show up in accepts.
    EXPECT_THROW(session.send(get(server.origin() + "/"), 10000, early), Cancelled);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.accepts(), 0);

    // A bounded loop, so that races between the cancel and the transfer's own steps show: each
    // round cancels a little later after the reply's head went out (into the body).
    // The drip would take 20 s, so a cancel that is only seen when the transfer ends shows as a
    // wait of many seconds; the bound leaves a busy machine room to schedule the threads.
    for (int round = 0; round < 5; ++round) {
        CancellationToken token;
        SteadyClock::time_point cancelledAt;  // read after the join
        std::thread canceller([&server, &cancelledAt, token, round] {
            const auto giveUp = SteadyClock::now() + 10s;
            // Waits until this round's head has gone out (headsSent above round), then 30 ms more
            // per round, for example 90 ms in round 3. giveUp stops the loop after 10 s if the
            // head never comes.
            while (server.headsSent() <= round && SteadyClock::now() < giveUp)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(30 * round));
            cancelledAt = SteadyClock::now();
            token.cancel();
        });
        EXPECT_THROW(session.send(get(server.origin() + "/"), 10000, token), Cancelled);
        const auto returned = SteadyClock::now();
        canceller.join();
        // Exactly round + 1 heads shows the cancel landed during this round's body, not before it.
        EXPECT_EQ(server.headsSent(), round + 1) << "cancelled during the reply, not before it";
        EXPECT_LT(returned - cancelledAt, 3s);
    }
    // Each of the five cancelled transfers must end with the client closing its connection.
    EXPECT_TRUE(test::waitUntil([&] { return server.clientCloses() == 5; }, 5s)) << server.clientCloses();
}

TEST(HttpsSession, ProxySettingsOfTheEnvironmentAreNeverObeyed)
{
    HttpsStandIn server(serverCertificate(), [](const StandInRequest&) { return StandInReply::plain(200, "OK", "direct"); });
    RecordingProxy proxy;
    ScopedEnvironment environment;
    // Both lower-case and upper-case names point at the recording proxy, so any one of them being
    // honoured would send traffic there.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.set(name, proxy.url());
    // Nothing exempt, also not the loopback address.
    environment.set("no_proxy", "");
    environment.set("NO_PROXY", "");

    HttpsOptions options = trusting();
    options.connectTo = {"img.content.test:443:127.0.0.1:" + QByteArray::number(server.port())};
    const HttpsSession session(options);
    struct Case {
        const char* name;
        QByteArray url;
    };
    const Case cases[] = {
        {"by address", server.origin() + "/a"},
        {"by name", "https://img.content.test/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsResponse response;
        EXPECT_EQ(failureKind([&] { response = session.send(get(c.url), 100); }), std::nullopt);
        EXPECT_EQ(response.body, "direct");
    }
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(proxy.connections(), 0);
    EXPECT_EQ(proxy.heads(), QList<QByteArray>{});
}
