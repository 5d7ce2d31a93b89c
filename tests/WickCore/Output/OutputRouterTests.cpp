/*
 * Drives OutputRouter::respond with raw HTTP request bytes, a fixed access token, a CleanFrame and
 * port 5123, then checks the status, body and content type it gives back. The table test orders
 * its rows as the router orders its checks, so each group expects the earlier checks to pass: size
 * and UTF-8 of the head, the request line, the target, the method, the Host line, the token, then
 * the path. A second test covers the HTML page, the picture and the JSON state for each mode. The
 * last test checks WickResponse's byte-exact wire form and its reason phrases.
 */
#include "WickCore/Output/OutputRouter.h"

#include "WickCore/Output/OutputPage.h"
#include "support/QtPrinters.h"

#include <QList>
#include <gtest/gtest.h>
#include <optional>

using namespace wick;

namespace {

// 72 characters long. The wrong-token case uses 72 other characters so that only the content
// differs, while the cut-short and too-long cases are one character off either way.
const QString token = QStringLiteral("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D");
constexpr quint16 port = 5123;
// Eighteen bytes: the eight-byte PNG signature followed by plain text, so it is not a decodable
// picture. The router hands it back unchanged as the /frame body, as the table expects.
const QByteArray png = QByteArray("\x89PNG\r\n\x1a\nnot really", 18);

// A slide frame carrying png at 1920×1080. The default sequence 7 matches state7 and the
// sequence=7 queries of the table.
CleanFrame slide(quint64 sequence = 7)
{
    return CleanFrame{sequence, CleanFrame::Mode::slide, png, 1920, 1080};
}

// Builds a head that ends in the empty line. The default header is the one Host line the router
// accepts; passing empty headers leaves no Host line at all.
QByteArray get(const QByteArray& target, const QByteArray& headers = "Host: 127.0.0.1:5123\r\n")
{
    return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

// Appends the token as the query's first item. `more` continues that query: starting it with '&'
// adds an item, while anything else extends the token itself, as in the too-long case.
QByteArray withToken(const QByteArray& path, const QByteArray& more = {})
{
    return path + "?token=" + token.toUtf8() + more;
}

// A request padded with a header line to exactly `size` bytes.
QByteArray ofSize(qsizetype size)
{
    // Only the X-Pad value varies, so the request stays a valid GET /state that answers state7
    // whenever its size is allowed.
    const QByteArray head = "GET " + withToken("/state") + " HTTP/1.1\r\nHost: 127.0.0.1:5123\r\nX-Pad: ";
    const QByteArray tail = "\r\n\r\n";
    // Example: for 8192, the padding is 8192 minus the head's length minus the four bytes of tail,
    // so the whole request comes to exactly 8192 bytes.
    return head + QByteArray(size - head.size() - tail.size(), 'p') + tail;
}

// The body /state gives for slide(): compact JSON with sequence first, then mode.
const QByteArray state7 = R"({"sequence":7,"mode":"slide"})";
const QByteArray tokenBytes = token.toUtf8();

// One table row: the raw request, the expected status and body, and an optional frame used in
// place of slide().
struct Case {
    const char* name;
    QByteArray request;
    qint64 status;
    QByteArray body; // checked when not empty; the page for 200 on /output is checked apart
    // When left empty, slide() with sequence 7 answers the request.
    std::optional<CleanFrame> frame = std::nullopt;
};

} // namespace

TEST(OutputRouter, RoutesEveryStepInOrder)
{
    // A valid target reused by rows that vary one other thing, so a failing row points at that
    // thing. Notable Host and token rows: bytes after the empty line are still scanned for Host
    // lines, so a second Host there turns 200 into 403 while a lone one there is accepted. Percent
    // escapes in query names and values are decoded before the token is compared, and a repeated
    // token item is refused.
    const QByteArray ok = withToken("/state");
    // Notable parsing rows: 8,192 bytes pass and 8,193 fail. A NUL byte is valid UTF-8, but
    // overlong forms, surrogates, code points above U+10FFFF, and cut or stray sequences are not.
    // Extra spaces around the request-line pieces pass, but a tab fails. A request breaking two
    // rules shows which check runs first, as with POST without a Host line, which gets 405, not
    // 403. On /frame the first sequence item decides, and 18446744073709551615, the largest 64-bit
    // value, still matches.
    const Case cases[] = {
        // Size, encoding and the end of the head.
        {"exactly 8,192 bytes", ofSize(8192), 200, state7},
        {"8,193 bytes", ofSize(8193), 400, "Bad request"},
        {"valid two-byte UTF-8", get(ok, "Host: 127.0.0.1:5123\r\nX-Name: caf\xc3\xa9\r\n"), 200, state7},
        {"valid four-byte UTF-8", get(ok, "Host: 127.0.0.1:5123\r\nX-Name: \xf0\x9f\x8e\xac\r\n"), 200, state7},
        {"a NUL byte is UTF-8", get(ok, QByteArray("Host: 127.0.0.1:5123\r\nX: \0\r\n", 28)), 200, state7},
        {"invalid byte", get(ok, "Host: 127.0.0.1:5123\r\nX: \xff\r\n"), 400, "Bad request"},
        {"overlong slash", get(ok, "Host: 127.0.0.1:5123\r\nX: \xc0\xaf\r\n"), 400, "Bad request"},
        {"overlong three-byte", get(ok, "Host: 127.0.0.1:5123\r\nX: \xe0\x80\xaf\r\n"), 400, "Bad request"},
        {"surrogate", get(ok, "Host: 127.0.0.1:5123\r\nX: \xed\xa0\x80\r\n"), 400, "Bad request"},
        {"above U+10FFFF", get(ok, "Host: 127.0.0.1:5123\r\nX: \xf4\x90\x80\x80\r\n"), 400, "Bad request"},
        {"cut sequence", get(ok, "Host: 127.0.0.1:5123\r\nX: \xe2\x82\r\n"), 400, "Bad request"},
        {"stray continuation", get(ok, "Host: 127.0.0.1:5123\r\nX: \x80\r\n"), 400, "Bad request"},
        {"no empty line", "GET " + ok + " HTTP/1.1\r\nHost: 127.0.0.1:5123\r\n", 400, "Bad request"},
        {"bare line feeds", "GET " + ok + " HTTP/1.1\nHost: 127.0.0.1:5123\n\n", 400, "Bad request"},
        {"empty", "", 400, "Bad request"},

        // The request line.
        {"HTTP/1.0", "GET " + ok + " HTTP/1.0\r\nHost: 127.0.0.1:5123\r\n\r\n", 400, "Bad request"},
        {"version in lower case", "GET " + ok + " http/1.1\r\nHost: 127.0.0.1:5123\r\n\r\n", 400, "Bad request"},
        {"doubled spaces", "GET  " + ok + "   HTTP/1.1\r\nHost: 127.0.0.1:5123\r\n\r\n", 200, state7},
        {"leading and trailing spaces", "  GET " + ok + " HTTP/1.1 \r\nHost: 127.0.0.1:5123\r\n\r\n", 200, state7},
        {"tab between pieces", "GET\t" + ok + " HTTP/1.1\r\nHost: 127.0.0.1:5123\r\n\r\n", 400, "Bad request"},
        {"two pieces", "GET " + ok + "\r\nHost: 127.0.0.1:5123\r\n\r\n", 400, "Bad request"},
        {"four pieces", "GET " + ok + " HTTP/1.1 x\r\nHost: 127.0.0.1:5123\r\n\r\n", 400, "Bad request"},
        {"target //x", get("//x"), 400, "Bad request"},
        {"target // with a token", get("//" + ok), 400, "Bad request"},
        {"target x", get("x"), 400, "Bad request"},
        {"target *", get("*"), 400, "Bad request"},
        {"absolute target", get("http://127.0.0.1:5123" + ok), 400, "Bad request"},

        // Parsing the target.
        {"bad escape", get(ok + "&x=%zz"), 400, "Bad request"},
        {"cut escape", get(ok + "&x=%4"), 400, "Bad request"},
        {"character outside the URL grammar", get(ok + "&x=|"), 400, "Bad request"},
        {"non-ASCII target", get(ok + "&x=\xc3\xa9"), 400, "Bad request"},
        {"escaped path", get(withToken("/%73tate")), 200, state7},

        // The method, before the Host line and the token.
        {"POST without token", "POST /state HTTP/1.1\r\nHost: 127.0.0.1:5123\r\n\r\n", 405, "Read only"},
        {"POST without Host", "POST " + ok + " HTTP/1.1\r\n\r\n", 405, "Read only"},
        {"get in lower case", "get " + ok + " HTTP/1.1\r\nHost: 127.0.0.1:5123\r\n\r\n", 405, "Read only"},
        {"HEAD", "HEAD " + ok + " HTTP/1.1\r\nHost: 127.0.0.1:5123\r\n\r\n", 405, "Read only"},
        {"POST with a bad target", "POST //x HTTP/1.1\r\n\r\n", 400, "Bad request"},

        // The Host line.
        {"no Host line", get(ok, ""), 403, "Forbidden"},
        {"two equal Host lines", get(ok, "Host: 127.0.0.1:5123\r\nHost: 127.0.0.1:5123\r\n"), 403, "Forbidden"},
        {"capitals and spaces", get(ok, "HOST:   127.0.0.1:5123  \r\n"), 200, state7},
        {"tabs around the value", get(ok, "hOsT:\t127.0.0.1:5123\t\r\n"), 200, state7},
        {"no space after the colon", get(ok, "Host:127.0.0.1:5123\r\n"), 200, state7},
        {"localhost", get(ok, "Host: localhost:5123\r\n"), 403, "Forbidden"},
        {"another name of the loopback", get(ok, "Host: 127.1:5123\r\n"), 403, "Forbidden"},
        {"no port", get(ok, "Host: 127.0.0.1\r\n"), 403, "Forbidden"},
        {"another port", get(ok, "Host: 127.0.0.1:5124\r\n"), 403, "Forbidden"},
        {"port with a leading zero", get(ok, "Host: 127.0.0.1:05123\r\n"), 403, "Forbidden"},
        {"space inside the value", get(ok, "Host: 127.0.0.1 :5123\r\n"), 403, "Forbidden"},
        {"space before the colon", get(ok, "Host : 127.0.0.1:5123\r\n"), 403, "Forbidden"},
        {"other header names", get(ok, "X-Host: 127.0.0.1:5123\r\nHosts: x\r\nHost: 127.0.0.1:5123\r\n"), 200, state7},
        {"a Host line after the head counts", get(ok) + "Host: 127.0.0.1:5123\r\n", 403, "Forbidden"},
        {"the only Host line after the head", get(ok, "") + "Host: 127.0.0.1:5123\r\n", 200, state7},

        // The token.
        {"no token", get("/state"), 403, "Forbidden"},
        {"empty token", get("/state?token="), 403, "Forbidden"},
        {"token without value", get("/state?token"), 403, "Forbidden"},
        {"wrong token", get("/state?token=" + QByteArray(72, 'A')), 403, "Forbidden"},
        {"token in lower case", get("/state?token=" + tokenBytes.toLower()), 403, "Forbidden"},
        {"token cut short", get("/state?token=" + tokenBytes.chopped(1)), 403, "Forbidden"},
        {"token too long", get(withToken("/state", "0")), 403, "Forbidden"},
        {"two equal tokens", get(withToken("/state", "&token=" + tokenBytes)), 403, "Forbidden"},
        {"name in capitals", get("/state?Token=" + tokenBytes), 403, "Forbidden"},
        {"escaped name", get("/state?%74oken=" + tokenBytes), 200, state7},
        {"escaped value", get("/state?token=%" + QByteArray::number(tokenBytes[0], 16) + tokenBytes.mid(1)), 200, state7},
        {"other items are ignored", get("/state?a=1&token=" + tokenBytes + "&b"), 200, state7},

        // The paths.
        {"unknown path", get(withToken("/nothing")), 404, "Not found"},
        {"unknown path without token", get("/nothing"), 403, "Forbidden"},
        {"path in capitals", get(withToken("/State")), 404, "Not found"},
        {"trailing slash", get(withToken("/state/")), 404, "Not found"},
        {"root", get(withToken("/")), 404, "Not found"},
        {"frame", get(withToken("/frame", "&sequence=7")), 200, png},
        {"frame, sequence before the token", get("/frame?sequence=7&token=" + tokenBytes), 200, png},
        {"frame, escaped sequence", get(withToken("/frame", "&sequence=%37")), 200, png},
        {"frame, first sequence counts", get(withToken("/frame", "&sequence=7&sequence=8")), 200, png},
        {"frame, first sequence wrong", get(withToken("/frame", "&sequence=8&sequence=7")), 409, "Frame changed"},
        {"frame, leading zero", get(withToken("/frame", "&sequence=07")), 409, "Frame changed"},
        {"frame, plus sign", get(withToken("/frame", "&sequence=+7")), 409, "Frame changed"},
        {"frame, older sequence", get(withToken("/frame", "&sequence=6")), 409, "Frame changed"},
        {"frame, no sequence", get(withToken("/frame")), 409, "Frame changed"},
        {"frame, sequence without value", get(withToken("/frame", "&sequence")), 409, "Frame changed"},
        {"frame after an update", get(withToken("/frame", "&sequence=7")), 409, "Frame changed", slide(8)},
        {"frame of a cleared output", get(withToken("/frame", "&sequence=7")), 409, "Frame changed",
         CleanFrame{7, CleanFrame::Mode::clear, png, 1920, 1080}},
        {"frame without a picture", get(withToken("/frame", "&sequence=7")), 409, "Frame changed",
         CleanFrame{7, CleanFrame::Mode::slide, std::nullopt, 1920, 1080}},
        {"frame of the largest sequence", get(withToken("/frame", "&sequence=18446744073709551615")), 200, png,
         slide(18446744073709551615ull)},
        {"frame without a token", get("/frame?sequence=7"), 403, "Forbidden"},
    };
    for (const Case& c : cases) {
        // Names the row in any failure message, since every row shares this loop body.
        SCOPED_TRACE(c.name);
        // A row without its own frame is answered against slide() with sequence 7, which is why
        // most /frame rows ask for sequence=7.
        const WickResponse response = OutputRouter::respond(c.request, token, c.frame.value_or(slide()), port);
        EXPECT_EQ(response.status, c.status);
        // Compared for 200 rows too. No row requests /output, whose page body is checked in the
        // next test.
        EXPECT_EQ(response.body, c.body);
        // Every error answer is plain UTF-8 text. Success types differ by path and are checked in
        // the next test.
        if (c.status != 200) {
            EXPECT_EQ(response.contentType, QStringLiteral("text/plain; charset=utf-8"));
        }
    }
}

TEST(OutputRouter, ServesThePageTheStateAndThePicture)
{
    // The page body is exactly OutputPage::html(), served as HTML.
    const WickResponse page = OutputRouter::respond(get(withToken("/output")), token, slide(), port);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, QStringLiteral("text/html; charset=utf-8"));
    EXPECT_EQ(page.body, OutputPage::html());
    EXPECT_TRUE(page.body.startsWith("<!DOCTYPE html>"));

    // %6F decodes to 'o', so the escaped path is /output and must give an identical response.
    const WickResponse escaped = OutputRouter::respond(get(withToken("/%6Futput")), token, slide(), port);
    EXPECT_EQ(escaped, page);

    const WickResponse picture = OutputRouter::respond(get(withToken("/frame", "&sequence=7")), token, slide(), port);
    // The picture goes out as image/png with the frame's bytes untouched.
    EXPECT_EQ(picture, (WickResponse{200, QStringLiteral("image/png"), png}));

    struct StateCase {
        CleanFrame frame;
        QByteArray body;
    };
    // Each mode is written by its lower-case name. Disabled and clear carry no picture, and the
    // largest 64-bit sequence is written with all its digits.
    const StateCase states[] = {
        {slide(7), R"({"sequence":7,"mode":"slide"})"},
        {CleanFrame{0, CleanFrame::Mode::disabled, std::nullopt, 0, 0}, R"({"sequence":0,"mode":"disabled"})"},
        {CleanFrame{12, CleanFrame::Mode::clear, std::nullopt, 1920, 1080}, R"({"sequence":12,"mode":"clear"})"},
        {CleanFrame{18446744073709551615ull, CleanFrame::Mode::blackout, std::nullopt, 1920, 1080},
         R"({"sequence":18446744073709551615,"mode":"blackout"})"},
    };
    for (const StateCase& s : states) {
        const WickResponse state = OutputRouter::respond(get(withToken("/state")), token, s.frame, port);
        EXPECT_EQ(state, (WickResponse{200, QStringLiteral("application/json"), s.body}));
    }
}

TEST(WickResponse, WritesTheExactWireForm)
{
    // The 403 that a request without a token gets, byte for byte. Content-Length 9 is the length
    // of "Forbidden", and the cache, sniffing, referrer, CSP and Connection: close headers follow
    // in this fixed order.
    const QByteArray expected =
        "HTTP/1.1 403 Forbidden\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: 9\r\n"
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
        "img-src 'self'; connect-src 'self'; frame-ancestors 'none'\r\n"
        "Connection: close\r\n"
        "\r\n"
        "Forbidden";
    // A tokenless request is refused before its target or frame matter, so this wire form is
    // independent of slide().
    EXPECT_EQ(OutputRouter::respond(get("/state"), token, slide(), port).wireData(), expected);

    // Bytes that include NUL and 0xFF check that the body is appended raw and counted by byte
    // size.
    const QByteArray binary("\0\x01\xff", 3);
    const QByteArray wire = WickResponse{200, QStringLiteral("image/png"), binary}.wireData();
    EXPECT_TRUE(wire.startsWith("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3\r\n"));
    EXPECT_TRUE(wire.endsWith("Connection: close\r\n\r\n" + binary));
    const WickResponse picture{200, QStringLiteral("image/png"), binary};
    // head() is the wire form without the body, which here is its last three bytes.
    EXPECT_EQ(picture.head(), wire.chopped(3));

    struct Reason {
        qint64 status;
        const char* phrase;
    };
    // Statuses without a phrase of their own, including 201, 500, 0 and -1, all get "Error".
    for (const Reason& r : {Reason{200, "OK"}, Reason{400, "Bad Request"}, Reason{403, "Forbidden"},
                            Reason{404, "Not Found"}, Reason{405, "Method Not Allowed"}, Reason{409, "Conflict"},
                            Reason{500, "Error"}, Reason{201, "Error"}, Reason{0, "Error"}, Reason{-1, "Error"}}) {
        // The status line is everything before the first carriage return.
        const QByteArray statusLine = WickResponse{r.status, QStringLiteral("text/plain"), {}}.wireData().split('\r').front();
        EXPECT_EQ(statusLine, "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.phrase);
    }
}
