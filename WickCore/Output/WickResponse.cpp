/*
 * Serialises a WickResponse: head() writes the status line with reasonPhrase's text, the content
 * type, a Content-Length taken from the body and the fixed protective headers, and wireData()
 * appends the body.
 */
#include "WickCore/Output/WickResponse.h"

namespace wick {

const char* const WickResponse::contentSecurityPolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'";

QByteArray WickResponse::reasonPhrase(qint64 status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    // An unlisted status still forms a valid status line, such as "HTTP/1.1 500 Error".
    default: return "Error";
    }
}

QByteArray WickResponse::wireData() const
{
    return head() + body;
}

QByteArray WickResponse::head() const
{
    QByteArray wire;
    wire.reserve(400);
    wire += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    wire += "Content-Type: " + contentType.toUtf8() + "\r\n";
    wire += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    wire += "Cache-Control: no-store\r\n";
    wire += "X-Content-Type-Options: nosniff\r\n";
    wire += "Referrer-Policy: no-referrer\r\n";
    wire += QByteArray("Content-Security-Policy: ") + contentSecurityPolicy + "\r\n";
    wire += "Connection: close\r\n";
    wire += "\r\n";
    return wire;
}

} // namespace wick
