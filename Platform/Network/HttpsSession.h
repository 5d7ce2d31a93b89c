#pragma once

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/CancellationToken.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <utility>

namespace wick::platform {

// One HTTPS request as its caller built it.
struct HttpsRequest {
    QByteArray method = "GET";
    // Sent byte for byte: no path clean-up, no re-encoding.
    QByteArray url;
    // In order; names and values may not hold CR, LF or NUL.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The caller's own time-out; the session's total limit wins when it is shorter.
    std::chrono::milliseconds timeout{60000};
};

struct HttpsResponse {
    int status = 0;
    QByteArray body;
};

// What bounds every request of a session. Production uses the defaults; tests shorten the limits,
// trust a throw-away certificate authority, and point host names at a local stand-in.
struct HttpsOptions {
    static constexpr std::chrono::milliseconds defaultIdleTimeout{20000};
    static constexpr std::chrono::milliseconds defaultTotalTimeout{30000};

    // No byte received for this long ends the request.
    std::chrono::milliseconds idleTimeout = defaultIdleTimeout;
    // The whole request, connection included, ends after this long.
    std::chrono::milliseconds totalTimeout = defaultTotalTimeout;
    // A PEM file of certificate authorities trusted besides the system's. Verification of the
    // peer and of its name is never turned off.
    QString extraCertificateAuthorities;
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: the URL, the name checked in the
    // certificate and the Host header stay as they are, only the TCP connection goes elsewhere.
    QList<QByteArray> connectTo;
};

// A request that did not end in a usable response. The sentence names the library's reason
// (never the URL, a header or a host); callers that own sentences of their own for the limit
// breaches tell them apart by kind.
class HttpsError : public wick::OperatorError {
public:
    enum class Kind {
        Transport,          // no connection, TLS refused, time-out, cut mid-body, bad request
        AnnouncedTooLarge,  // the final response announced more body bytes than the limit
        BodyTooLarge,       // the body grew past the limit while it arrived
    };
    HttpsError(Kind kind, const QString& reason, int libraryCode = 0);

    Kind kind() const noexcept { return m_kind; }
    // libcurl's CURLcode, 0 for the session's own checks.
    int libraryCode() const noexcept { return m_code; }

private:
    Kind m_kind;
    int m_code;
};

// HTTPS over libcurl, bounded: one fresh easy handle per request, so nothing (cookies, cache,
// connections, credentials) carries over from one request to the next; https only; redirects
// are returned as responses and never followed; no content decoding, so the limit counts the
// bytes as sent; the body is bounded while it arrives. Every status is a response; only
// transport failures, limit breaches and cancellation throw. Nothing is logged.
//
// send() blocks the calling thread for the whole request (at most the total time-out), so call
// it off the main thread. The session itself holds only its options and may be shared by threads.
class HttpsSession {
public:
    explicit HttpsSession(HttpsOptions options = {});

    const HttpsOptions& options() const { return m_options; }

    // Throws wick::Cancelled when `cancel` is set before the request starts (nothing is sent) or
    // while it runs (the transfer is aborted within a few milliseconds); HttpsError otherwise.
    HttpsResponse send(const HttpsRequest& request, qint64 limit, const CancellationToken& cancel = {}) const;

private:
    HttpsOptions m_options;
};

} // namespace wick::platform
