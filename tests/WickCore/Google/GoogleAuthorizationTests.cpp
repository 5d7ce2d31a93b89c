/*
 * Checks the Google sign-in helpers case by case: which client identifiers and secrets pass, how
 * random state and its S256 challenge are made, how the authorization URL is built and which
 * redirects it refuses, how form bodies and token fields are assembled, which sentence a failed
 * token reply becomes, and how a raw loopback HTTP request is parsed into a Callback. Refusals are
 * caught with test::refusal and compared by their sentence. The parser table uses state "st4te"
 * and port 4711 throughout.
 */
#include "WickCore/Google/GoogleAuthorization.h"

#include "Platform/Core/UrlComponents.h"
#include "support/QtPrinters.h"
#include "support/Refusal.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace wick;
namespace auth = wick::GoogleAuthorization;
using auth::Callback;

namespace wick::GoogleAuthorization {
// Lets gtest print a Callback in failure messages as kind(code); the names are indexed by the
// kind's integer value, so their order has to follow the order of Callback's kinds.
void PrintTo(const Callback& callback, std::ostream* out)
{
    const char* kinds[] = {"code", "invalid", "denied"};
    *out << kinds[int(callback.kind)] << "(" << callback.code.toStdString() << ")";
}
} // namespace wick::GoogleAuthorization

namespace {

// Shared by the identifier cases; it is 27 characters long, which fixes the padding in longID
// below.
const QString suffix = ".apps.googleusercontent.com";
const QString clientID = "1234-abcdef" + suffix;
const QString configureSentence = "Configure a Google desktop client identifier first.";

// A RandomSource that never yields bytes, so random() has nothing to encode and must refuse.
class FailingRandom final : public auth::RandomSource {
public:
    std::optional<QByteArray> bytes(int) override { return std::nullopt; }
};

// Builds a GET request with CRLF line ends and the closing blank line; the default Host matches
// the port 4711 the parser table expects, and passing "" gives a request with no Host at all.
QByteArray redirect(const QByteArray& target, const QByteArray& extraHeaders = "Host: 127.0.0.1:4711\r\n")
{
    return "GET " + target + " HTTP/1.1\r\n" + extraHeaders + "Accept: */*\r\n\r\n";
}

} // namespace

TEST(GoogleAuthorization, ClientIdentifierAndSecretRules)
{
    // 256 - 27 = 229 letters plus the suffix make exactly 256 characters, the longest identifier
    // accepted; one more letter gives the refused 257.
    const QString longID = QString(256 - suffix.size(), u'a') + suffix;
    struct Case {
        QString id;
        bool valid;
    };
    const Case ids[] = {
        {clientID, true},
        {longID, true},
        {"a" + longID, false},                               // 257 characters
        {"", false},
        {suffix, true},                                      // the suffix alone passes the three tests
        {"1234.apps.GOOGLEUSERCONTENT.com", false},          // suffix in other letter case
        {"12 34" + suffix, false},
        {"12+34" + suffix, false},
        {"12/34" + suffix, false},
        {QString::fromUtf8(u8"12\u00e934") + suffix, false}, // non-ASCII letter
        {"1234.apps.googleusercontent.com.evil", false},
    };
    for (const Case& c : ids)
        EXPECT_EQ(auth::validClientID(c.id), c.valid) << c.id.toStdString();

    // Reuses Case with id holding a secret: up to 1024 printable ASCII characters pass, while
    // 1025, empty, any whitespace or a non-ASCII letter fail.
    const Case secrets[] = {
        {QString(1024, u'~'), true},
        {QString(1025, u'!'), false},
        {"", false},
        {"a b", false},
        {"a\tb", false},
        {QString::fromUtf8(u8"s\u00e9cret"), false},
        {"GOCSPX-abc_123", true},
    };
    for (const Case& c : secrets)
        EXPECT_EQ(auth::validClientSecret(c.id), c.valid) << c.id.toStdString();
}

TEST(GoogleAuthorization, RandomValuesAndChallenge)
{
    const QString a = auth::random();
    const QString b = auth::random();
    EXPECT_NE(a, b);
    // 43 URL-safe characters is the length unpadded base64url gives for 32 bytes.
    const QRegularExpression urlSafe("^[A-Za-z0-9_-]{43}$");
    EXPECT_TRUE(urlSafe.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(urlSafe.match(b).hasMatch()) << b.toStdString();

    FailingRandom failing;
    EXPECT_EQ(test::refusal([&] { auth::random(failing); }), "Cannot create secure authorization state.");

    // RFC 7636, appendix B.
    EXPECT_EQ(auth::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Any verifier's challenge is a SHA-256 digest in unpadded base64url, so its length does not
    // depend on the input.
    EXPECT_EQ(auth::challenge(a).size(), 43);
}

TEST(GoogleAuthorization, AuthorizationURLCarriesNinePairsInOrder)
{
    GoogleEndpoints endpoints;
    // Points the URL at a local endpoint to show the override replaces the default base.
    endpoints.authorization = "https://127.0.0.1:9443/o/oauth2/v2/auth";
    const QString verifier = "verifier-that-never-travels-in-the-url-1234";
    const QString url = auth::authorizationURL(clientID, "http://127.0.0.1:4711/", "the-state", verifier, endpoints);

    EXPECT_TRUE(url.startsWith("https://127.0.0.1:9443/o/oauth2/v2/auth?")) << url.toStdString();
    // The verifier only feeds the challenge; it must not appear in the URL itself.
    EXPECT_FALSE(url.contains(verifier));
    // Spaces are written as %20, never as '+', as the prompt and scope checks below show.
    EXPECT_FALSE(url.contains(u'+'));
    EXPECT_TRUE(url.contains("prompt=consent%20select_account"));
    EXPECT_TRUE(url.contains("scope=openid%20email%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fpresentations.readonly"));

    const auto parsed = platform::UrlComponents::parse(url);
    ASSERT_TRUE(parsed && parsed->queryItems);
    // Nine pairs sorted by name, compared one by one so that both order and values are checked.
    const QList<std::pair<QString, QString>> expected = {
        {"access_type", "offline"},
        {"client_id", clientID},
        {"code_challenge", auth::challenge(verifier)},
        {"code_challenge_method", "S256"},
        {"prompt", "consent select_account"},
        {"redirect_uri", "http://127.0.0.1:4711/"},
        {"response_type", "code"},
        {"scope", "openid email https://www.googleapis.com/auth/presentations.readonly"},
        {"state", "the-state"},
    };
    // Stops here on a count mismatch so the loop's at(i) stays in range.
    ASSERT_EQ(parsed->queryItems->size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(parsed->queryItems->at(i).name, expected[i].first);
        EXPECT_EQ(parsed->queryItems->at(i).value, expected[i].second);
    }
    // The default endpoint is the provider's.
    EXPECT_TRUE(auth::authorizationURL(clientID, "http://127.0.0.1:1/", "s", "v")
                    .startsWith("https://accounts.google.com/o/oauth2/v2/auth?"));
}

TEST(GoogleAuthorization, AuthorizationURLRefusesOtherRedirectsAndIdentifiers)
{
    const QString rejected[] = {
        "https://127.0.0.1:4711/", "http://localhost:4711/", "http://127.0.0.1/", "http://127.0.0.2:4711/",
        "not a url", "",
    };
    for (const QString& redirectURL : rejected) {
        EXPECT_EQ(test::refusal([&] { auth::authorizationURL(clientID, redirectURL, "s", "v"); }), configureSentence)
            << redirectURL.toStdString();
    }
    EXPECT_EQ(test::refusal([&] { auth::authorizationURL("bad id", "http://127.0.0.1:4711/", "s", "v"); }),
              configureSentence);
}

TEST(GoogleAuthorization, FormAndTokenFields)
{
    // Pairs come out sorted by name whatever the input order, with '&' and space percent-encoded.
    EXPECT_EQ(auth::form({{"b", "x y"}, {"a", "1&2"}}), "a=1%262&b=x%20y");
    EXPECT_EQ(auth::form({}), "");
    // '~' stays as is, é is written as its two UTF-8 bytes, and '+' and '/' are escaped.
    EXPECT_EQ(auth::form({{"k", QString::fromUtf8(u8"~\u00e9+/")}}), "k=~%C3%A9%2B%2F");

    const auth::Fields fields{{"grant_type", "refresh_token"}, {"client_secret", "old"}};
    struct Case {
        std::optional<QString> secret;
        std::optional<QString> expected;
    };
    // No secret and an empty secret both keep the existing client_secret; only a non-empty one
    // replaces it.
    const Case cases[] = {
        {std::nullopt, "old"},
        {QString(), "old"},
        {QString("new"), "new"},
    };
    for (const Case& c : cases) {
        const auth::Fields result = auth::tokenFields(fields, c.secret);
        const auto found = result.find("client_secret");
        EXPECT_EQ(found == result.end() ? std::nullopt : std::optional<QString>(found->second), c.expected);
        EXPECT_EQ(result.at("grant_type"), "refresh_token");
    }
    // An empty secret adds no client_secret field when none was there.
    EXPECT_EQ(auth::tokenFields({{"code", "c"}}, QString()).count("client_secret"), 0u);
}

TEST(GoogleAuthorization, TokenFailureSentences)
{
    // The generic sentence, carrying the HTTP status and either the reply's error code or
    // unrecognized_response.
    const auto failed = [](int status, const char* code) {
        return QStringLiteral("Google connection failed (status %1, %2). Check client setup or reconnect.")
            .arg(status)
            .arg(QLatin1String(code));
    };
    struct Case {
        int status;
        QByteArray body;
        QString expected;
    };
    // Known error strings are echoed; a non-JSON or non-object body, an unknown code, a non-string
    // error or a non-string description give unrecognized_response. Only the exact description
    // "client_secret is missing." with its full stop gives the desktop-secret sentence.
    const Case cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"Bad Request"})", failed(400, "invalid_grant")},
        {401, R"({"error":"invalid_client"})", failed(401, "invalid_client")},
        {400, R"({"error":"something_new"})", failed(400, "unrecognized_response")},
        {500, "<html>oops</html>", failed(500, "unrecognized_response")},
        {400, "{}", failed(400, "unrecognized_response")},
        {400, "[]", failed(400, "unrecognized_response")},
        {400, R"({"error":7})", failed(400, "unrecognized_response")},
        {400, R"({"error":"access_denied","error_description":7})", failed(400, "unrecognized_response")},
        {400, R"({"error":"invalid_request","error_description":"client_secret is missing."})",
         "Google requires a desktop client secret for this connection. Client setup must be updated before "
         "reconnecting."},
        {400, R"({"error":"invalid_request","error_description":"client_secret is missing"})",
         failed(400, "invalid_request")},
        {400, R"({"error":"temporarily_unavailable","extra":{"a":1}})", failed(400, "temporarily_unavailable")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(auth::tokenFailureMessage(c.status, c.body), c.expected) << c.body.toStdString();
}

TEST(GoogleAuthorization, RedirectParserTable)
{
    const QString state = "st4te";
    const QByteArray good = redirect("/?state=st4te&code=4%2F0abc");
    struct Case {
        const char* name;
        QByteArray request;
        Callback expected;
    };
    // The pad header is inserted before the final CRLF so the request stays well formed; "X-Pad: "
    // plus its CRLF is 9 bytes, so 8193 - good.size() - 9 padding bytes bring the whole request to
    // 8193, and likewise 8192 for atLimit.
    QByteArray oversized = good;
    oversized.insert(oversized.size() - 2, "X-Pad: " + QByteArray(8193 - good.size() - 9, 'p') + "\r\n");
    QByteArray atLimit = good;
    atLimit.insert(atLimit.size() - 2, "X-Pad: " + QByteArray(8192 - good.size() - 9, 'p') + "\r\n");
    // Confirms the padding arithmetic, so the two cases really sit on either side of the 8192-byte
    // limit.
    ASSERT_EQ(oversized.size(), 8193);
    ASSERT_EQ(atLimit.size(), 8192);

    // Among the rules below: runs of spaces in the request line are tolerated; the Host name is
    // matched in any letter case with blanks and tabs trimmed; a Host after the blank line does
    // not count; a single empty query piece is skipped but two are refused; an error with the
    // right state is denied even with a code; '+' stays literal; codes may be up to 2048
    // characters.
    const Case cases[] = {
        {"good", good, Callback::withCode("4/0abc")},
        {"8192 bytes", atLimit, Callback::withCode("4/0abc")},
        {"8193 bytes", oversized, Callback::invalid()},
        {"no blank line", good.chopped(2), Callback::invalid()},
        {"bad utf-8", redirect("/?state=st4te&code=a", "Host: 127.0.0.1:4711\r\nX: \xff\r\n"), Callback::invalid()},
        {"POST", "POST /?state=st4te&code=a HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", Callback::invalid()},
        {"other path", redirect("/x?state=st4te&code=a"), Callback::invalid()},
        {"no query", redirect("/"), Callback::invalid()},
        {"HTTP/1.0", "GET /?state=st4te&code=a HTTP/1.0\r\nHost: 127.0.0.1:4711\r\n\r\n", Callback::invalid()},
        {"double spaces", "GET  /?state=st4te&code=a   HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n",
         Callback::withCode("a")},
        {"bad target", redirect("/?state=st4te&code=a b"), Callback::invalid()},
        {"bad escape", redirect("/?state=st4te&code=%zz"), Callback::invalid()},
        {"no host", redirect("/?state=st4te&code=a", ""), Callback::invalid()},
        {"two hosts", redirect("/?state=st4te&code=a", "Host: 127.0.0.1:4711\r\nhost: 127.0.0.1:4711\r\n"),
         Callback::invalid()},
        {"host in the body", good + "Host: 127.0.0.1:4711\r\n", Callback::invalid()},
        {"host without port", redirect("/?state=st4te&code=a", "Host: 127.0.0.1\r\n"), Callback::invalid()},
        {"other port", redirect("/?state=st4te&code=a", "Host: 127.0.0.1:4712\r\n"), Callback::invalid()},
        {"host name", redirect("/?state=st4te&code=a", "Host: localhost:4711\r\n"), Callback::invalid()},
        {"rebinding", redirect("/?state=st4te&code=a", "Host: evil.example:4711\r\n"), Callback::invalid()},
        {"capital host, blanks", redirect("/?state=st4te&code=a", "HOST: \t 127.0.0.1:4711  \r\n"),
         Callback::withCode("a")},
        {"duplicate state", redirect("/?state=st4te&state=st4te&code=a"), Callback::invalid()},
        {"duplicate code", redirect("/?state=st4te&code=a&code=b"), Callback::invalid()},
        {"one empty piece", redirect("/?state=st4te&&code=a"), Callback::withCode("a")},
        {"two empty pieces", redirect("/?state=st4te&&code=a&"), Callback::invalid()},
        {"no state", redirect("/?code=a"), Callback::invalid()},
        {"state without value", redirect("/?state&code=a"), Callback::invalid()},
        {"empty state", redirect("/?state=&code=a"), Callback::invalid()},
        {"wrong state", redirect("/?state=other&code=a"), Callback::invalid()},
        {"right state, error and code", redirect("/?state=st4te&error=access_denied&code=a"), Callback::denied()},
        {"right state, bare error", redirect("/?error&state=st4te"), Callback::denied()},
        {"wrong state, error", redirect("/?state=other&error=access_denied"), Callback::invalid()},
        {"no code", redirect("/?state=st4te"), Callback::invalid()},
        {"code without value", redirect("/?state=st4te&code"), Callback::invalid()},
        {"empty code", redirect("/?state=st4te&code="), Callback::invalid()},
        {"code of 2048", redirect("/?state=st4te&code=" + QByteArray(2048, 'c')), Callback::withCode(QString(2048, 'c'))},
        {"code of 2049", redirect("/?state=st4te&code=" + QByteArray(2049, 'c')), Callback::invalid()},
        {"plus stays a plus", redirect("/?state=st4te&code=a+b"), Callback::withCode("a+b")},
        {"escaped code", redirect("/?state=st4te&code=%34%2F0%41"), Callback::withCode("4/0A")},
    };
    // The expected state and port are fixed for every row, so each row varies only the request.
    for (const Case& c : cases)
        EXPECT_EQ(auth::callback(c.request, state, 4711), c.expected) << c.name;
}
