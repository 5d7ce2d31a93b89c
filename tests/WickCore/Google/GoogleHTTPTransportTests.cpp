#include "WickCore/Google/GoogleHTTPTransport.h"

#include "Platform/Core/OperatorError.h"
#include "support/AwaitTask.h"
#include "support/HttpsStandIn.h"
#include "support/QtPrinters.h"
#include "support/TestCertificateAuthority.h"
#include "support/WaitUntil.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

using namespace wick;
using namespace std::chrono_literals;
using test::HttpsStandIn;
using test::StandInReply;
using test::StandInRequest;

namespace {

const test::TestCertificateAuthority& authority()
{
    // One authority serves every test; the function-local static is created on first use and then
    // reused.
    static const test::TestCertificateAuthority ca;
    return ca;
}

GoogleHTTP transport()
{
    GoogleHTTP::TransportConfig config;
    config.extraCertificateAuthorities = authority().certificateFile();
    return GoogleHTTP(config);
}

HttpRequest get(const QByteArray& url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

} // namespace

TEST(GoogleHTTP, LimitBreachesGiveTheTwoSentencesAndStatusesAreResults)
{
    const test::TestCertificate certificate = authority().issue({"IP:127.0.0.1"});
    HttpsStandIn server(certificate, [](const StandInRequest& request) {
        if (request.path == "/announced")
            return StandInReply::plain(200, "OK", QByteArray(101, 'a'));
        if (request.path == "/chunked") {
            StandInReply reply = StandInReply::plain(200, "OK", QByteArray(101, 'c'));
            reply.framing = StandInReply::Framing::Chunked;
            return reply;
        }
        if (request.path == "/moved") {
            StandInReply reply = StandInReply::plain(301, "Moved", "elsewhere");
            reply.headers = {{"Location", "https://example.invalid/"}};
            return reply;
        }
        return StandInReply::plain(404, "Not Found", "none");
    });
    GoogleHTTP http = transport();
    // Each body is 101 bytes against a limit of 100, one byte over. The announced-length form gets
    // the "exceeds" sentence, and the same body sent chunked gets the "exceeded its size limit"
    // sentence.
    EXPECT_EQ(test::awaitFailure(http.send(get(server.origin() + "/announced"), 100)),
              "Google response exceeds the download limit.");
    EXPECT_EQ(test::awaitFailure(http.send(get(server.origin() + "/chunked"), 100)),
              "Google download exceeded its size limit.");
    // A 301 comes back as a result with its status and body; the Location is not followed.
    const GoogleHTTPResult moved = test::awaitTask(http.send(get(server.origin() + "/moved"), 100));
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.body, "elsewhere");
    EXPECT_EQ(test::awaitTask(http.send(get(server.origin() + "/other"), 100)).status, 404);

    // A transport failure passes through as the transport's own error.
    const test::TestCertificateAuthority stranger(QStringLiteral("Another Authority"));
    // This server's certificate is issued by an authority the transport was never given, so the
    // connection fails with the transport's own HttpsError rather than a Google sentence.
    HttpsStandIn foreign(stranger.issue({"IP:127.0.0.1"}), {});
    EXPECT_THROW(test::awaitTask(http.send(get(foreign.origin() + "/"), 100)), platform::HttpsError);
}

TEST(GoogleHTTP, CancellingTheAwaitingTaskAbortsAtOnce)
{
    StandInReply drip = StandInReply::plain(200, "OK", QByteArray(500, 'd'));
    drip.dripInterval = 20ms;
    HttpsStandIn server(authority().issue({"IP:127.0.0.1"}), [&](const StandInRequest&) { return drip; });
    GoogleHTTP http = transport();

    platform::CancellationToken before;
    before.cancel();
    EXPECT_THROW(test::awaitTask(http.send(get(server.origin() + "/"), 10000, before)), Cancelled);
    // A token cancelled before send throws Cancelled without the server ever accepting a
    // connection.
    EXPECT_EQ(server.accepts(), 0);

    // Each round cancels once the reply is under way; the drip would take 10 s, so a cancel
    // seen only when the transfer ends shows as a wait of many seconds, while the bound leaves a
    // busy machine room to turn the loop.
    for (int round = 0; round < 3; ++round) {
        platform::CancellationToken token;
        std::optional<std::chrono::steady_clock::time_point> cancelledAt;
        QTimer canceller;
        canceller.setInterval(1ms);
        QObject::connect(&canceller, &QTimer::timeout, [&] {
            // Round n is the server's (n+1)-th request, so headsSent() passing round means this
            // round's reply headers have gone out and the body is still dripping.
            if (!cancelledAt && server.headsSent() > round) {
                cancelledAt = std::chrono::steady_clock::now();
                token.cancel();
            }
        });
        canceller.start();
        EXPECT_THROW(test::awaitTask(http.send(get(server.origin() + "/"), 10000, token)), Cancelled);
        const auto returned = std::chrono::steady_clock::now();
        ASSERT_TRUE(cancelledAt) << "the request ended before it was cancelled";
        EXPECT_LT(returned - *cancelledAt, 3s);
    }
    // Every cancelled transfer must end with the client closing its connection, three in all,
    // within 5 s.
    EXPECT_TRUE(test::waitUntil([&] { return server.clientCloses() == 3; }, 5s));
}
