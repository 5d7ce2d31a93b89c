#pragma once

#include <QByteArray>
#include <QString>

namespace wick {

// One answer of the loopback output and its bytes on the wire. Every answer carries the same
// protective headers (no caching, no sniffing, no referrer, a policy that lets the page load only
// its own state and frame) and closes the connection.
struct WickResponse {
    qint64 status = 0;
    QString contentType;
    QByteArray body;

    // The complete HTTP/1.1 response: status line, headers, empty line, body.
    QByteArray wireData() const;

    // wireData() without the body: the status line, the headers and the empty line after them.
    QByteArray head() const;

    // "OK", "Bad Request", ... for the statuses the output answers with, "Error" for any other.
    static QByteArray reasonPhrase(qint64 status);

    // The fixed policy sent with every answer.
    static const char* const contentSecurityPolicy;

    friend bool operator==(const WickResponse&, const WickResponse&) = default;
};

} // namespace wick
