#pragma once

#include "Platform/Network/HttpsSession.h"
#include "Platform/Threads/CancellationToken.h"

#include <QByteArray>

#include <qcorotask.h>

namespace wick {

// One request as the Google service builds it (method, URL, ordered headers, body, time-out).
using HttpRequest = platform::HttpsRequest;

// Every HTTP status that arrives within the limits, 3xx included, is a result.
struct GoogleHTTPResult {
    int status = 0;
    QByteArray body; // at most the request's limit
};

// The one way the Google service reaches the provider. Failures: WickError "Google response
// exceeds the download limit." (the response announced more than `limit`, its body unread),
// WickError "Google download exceeded its size limit." (the body grew past `limit`),
// wick::Cancelled when `cancel` is set before or during the request, and the transport's own
// platform::HttpsError otherwise (time-outs, TLS, connection), unchanged.
class GoogleHTTPTransport {
public:
    virtual ~GoogleHTTPTransport() = default;
    virtual QCoro::Task<GoogleHTTPResult> send(HttpRequest request, qint64 limit,
                                               platform::CancellationToken cancel = {})
        = 0;
};

// The transport in use: a fresh bounded HTTPS request for every call (no cookies, no cache, no
// shared connection, redirects returned and never followed, 20 s idle and 30 s in all), run on
// the thread pool and awaited by the calling main-thread coroutine.
class GoogleHTTP final : public GoogleHTTPTransport {
public:
    // The limits and trust of every request; tests shorten them and trust a stand-in.
    using TransportConfig = platform::HttpsOptions;

    static constexpr const char* announcedTooLargeSentence = "Google response exceeds the download limit.";
    static constexpr const char* bodyTooLargeSentence = "Google download exceeded its size limit.";

    explicit GoogleHTTP(TransportConfig config = {});

    QCoro::Task<GoogleHTTPResult> send(HttpRequest request, qint64 limit,
                                       platform::CancellationToken cancel = {}) override;

    // The same request, blocking the calling thread (never the main thread).
    GoogleHTTPResult sendBlocking(const HttpRequest& request, qint64 limit,
                                  const platform::CancellationToken& cancel = {}) const;

private:
    platform::HttpsSession m_session;
};

} // namespace wick
