/*
 * Turns the raw bytes of one request into a WickResponse. respond first checks the size, the UTF-8
 * and the empty line that ends the head. It then splits the head into lines and the first line
 * into method, target and version, and parses the target against a fixed loopback origin. Only
 * after that does it check the method, the single Host line and the single token, and then route
 * /output, /state or /frame. The helpers share no state and work on views into the caller's
 * request bytes, so those views last only as long as the request does.
 */
#include "WickCore/Output/OutputRouter.h"

#include "Platform/Core/Crypto.h"
#include "Platform/Core/UrlComponents.h"
#include "WickCore/Output/OutputPage.h"

#include <QList>

namespace wick::OutputRouter {

namespace {

using platform::UrlComponents;

WickResponse text(qint64 status, const char* body)
{
    return WickResponse{status, QStringLiteral("text/plain; charset=utf-8"), QByteArray(body)};
}

WickResponse badRequest() { return text(400, "Bad request"); }
WickResponse forbidden() { return text(403, "Forbidden"); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequences.
bool isUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // Checks the byte at AT against a range. The default range 0x80–0xBF admits any continuation
    // byte. Narrower ranges for a second byte reject overlong forms, surrogates and values above
    // U+10FFFF.
    auto continuation = [&](qsizetype at, uchar low = 0x80, uchar high = 0xBF) {
        return at < n && p[at] >= low && p[at] <= high;
    };
    while (i < n) {
        const uchar c = p[i];
        if (c < 0x80) {
            i += 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (!continuation(i + 1))
                return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // After 0xE0 the next byte must be at least 0xA0, or the value would fit in two bytes;
            // E0 80 80 fails here. After 0xED it must be at most 0x9F, which keeps out
            // U+D800–U+DFFF.
            const uchar low = c == 0xE0 ? 0xA0 : 0x80;
            const uchar high = c == 0xED ? 0x9F : 0xBF;
            if (!continuation(i + 1, low, high) || !continuation(i + 2))
                return false;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // After 0xF0 the next byte must be at least 0x90, so the value does not fit in three
            // bytes. After 0xF4 it must be at most 0x8F, which keeps the value at or below
            // U+10FFFF. Leads above 0xF4 reach the final else.
            const uchar low = c == 0xF0 ? 0x90 : 0x80;
            const uchar high = c == 0xF4 ? 0x8F : 0xBF;
            if (!continuation(i + 1, low, high) || !continuation(i + 2) || !continuation(i + 3))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

QList<QByteArrayView> splitLines(QByteArrayView text)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (;;) {
        // Splits on CRLF only. The piece after the last CRLF is appended too, so the result always
        // has at least one line and a head ending in "\r\n\r\n" ends with empty lines.
        const qsizetype end = text.indexOf("\r\n", start);
        if (end < 0) {
            lines.append(text.sliced(start));
            return lines;
        }
        lines.append(text.sliced(start, end - start));
        start = end + 2;
    }
}

QList<QByteArrayView> splitAtSpaces(QByteArrayView line)
{
    QList<QByteArrayView> pieces;
    qsizetype start = 0;
    while (start < line.size()) {
        qsizetype end = line.indexOf(' ', start);
        if (end < 0)
            end = line.size();
        // Runs of spaces give no empty pieces, so "GET  /output HTTP/1.1" still yields three.
        if (end > start)
            pieces.append(line.sliced(start, end - start));
        start = end + 1;
    }
    return pieces;
}

QByteArrayView trimSpacesAndTabs(QByteArrayView value)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.isEmpty() && blank(value.front()))
        value = value.sliced(1);
    while (!value.isEmpty() && blank(value.back()))
        value.chop(1);
    return value;
}

// Only ASCII letters lower-case onto "host:", so comparing the first five bytes without regard to
// ASCII case is the same as lower-casing the whole line first.
bool isHostLine(QByteArrayView line)
{
    return line.size() >= 5 && QByteArrayView("host:").compare(line.first(5), Qt::CaseInsensitive) == 0;
}

bool hostIsExpected(const QList<QByteArrayView>& lines, quint16 expectedPort)
{
    QByteArrayView host;
    int count = 0;
    // Starts at 1 to skip the request line. Every Host line is counted, so a repeated one fails.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty() && isHostLine(lines[i])) {
            ++count;
            host = lines[i].sliced(5);
        }
    }
    return count == 1 && trimSpacesAndTabs(host) == "127.0.0.1:" + QByteArray::number(expectedPort);
}

bool carriesToken(const UrlComponents& url, const QString& token)
{
    const QString* value = nullptr;
    int count = 0;
    if (url.queryItems) {
        for (const platform::UrlQueryItem& item : *url.queryItems) {
            if (item.name == u"token") {
                ++count;
                value = item.value ? &*item.value : nullptr;
            }
        }
    }
    // A token given twice or without a value fails. The comparison runs over the UTF-8 bytes in
    // constant time.
    return count == 1 && value && platform::Crypto::constantTimeEqual(value->toUtf8(), token.toUtf8());
}

const char* modeText(CleanFrame::Mode mode)
{
    switch (mode) {
    case CleanFrame::Mode::disabled: return "disabled";
    case CleanFrame::Mode::slide: return "slide";
    case CleanFrame::Mode::clear: return "clear";
    case CleanFrame::Mode::blackout: return "blackout";
    }
    // Reached only when MODE holds a value outside the four enumerators.
    return "disabled";
}

WickResponse frameResponse(const UrlComponents& url, const CleanFrame& frame)
{
    const WickResponse changed = text(409, "Frame changed");
    if (!url.queryItems)
        return changed;
    for (const platform::UrlQueryItem& item : *url.queryItems) {
        if (item.name != u"sequence")
            continue;
        // Only the first "sequence" counts, and only in the exact decimal form.
        if (!item.value || *item.value != QString::number(frame.sequence)
            || frame.mode != CleanFrame::Mode::slide || !frame.png)
            return changed;
        return WickResponse{200, QStringLiteral("image/png"), *frame.png};
    }
    return changed;
}

} // namespace

WickResponse respond(QByteArrayView request, const QString& token, const CleanFrame& frame,
                     quint16 expectedPort)
{
    // The size limit is tested before the UTF-8 scan, so the scan never covers more than the
    // limit.
    if (request.size() > maximumRequestBytes || !isUtf8(request) || !request.contains("\r\n\r\n"))
        return badRequest();

    const QList<QByteArrayView> lines = splitLines(request);
    // front() always exists, because splitLines always returns at least one line.
    const QList<QByteArrayView> requestLine = splitAtSpaces(lines.front());
    if (requestLine.size() != 3 || requestLine[2] != "HTTP/1.1")
        return badRequest();
    const QByteArrayView target = requestLine[1];
    // The target must be a path; it is appended to a fixed loopback origin only so its path and
    // query can be read.
    if (!target.startsWith('/') || target.startsWith("//"))
        return badRequest();
    const std::optional<UrlComponents> url =
        UrlComponents::parse(QString::fromUtf8("http://127.0.0.1" + target.toByteArray()));
    if (!url)
        return badRequest();

    if (requestLine[0] != "GET")
        return text(405, "Read only");
    if (!hostIsExpected(lines, expectedPort) || !carriesToken(*url, token))
        return forbidden();

    if (url->path == u"/output")
        return WickResponse{200, QStringLiteral("text/html; charset=utf-8"), OutputPage::html()};
    if (url->path == u"/state") {
        // Nothing here needs escaping: the sequence is a number and the mode comes from a fixed
        // table, giving for example {"sequence":7,"mode":"slide"}.
        const QByteArray state = "{\"sequence\":" + QByteArray::number(frame.sequence) + ",\"mode\":\""
            + modeText(frame.mode) + "\"}";
        return WickResponse{200, QStringLiteral("application/json"), state};
    }
    if (url->path == u"/frame")
        return frameResponse(*url, frame);
    return text(404, "Not found");
}

} // namespace wick::OutputRouter
