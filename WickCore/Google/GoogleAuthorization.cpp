/*
 * Builds and checks the pieces of a desktop OAuth sign-in with PKCE and a loopback redirect:
 * client identifier and secret checks, random state and verifier strings, the S256 challenge, the
 * browser URL, form bodies for the token request, an operator message for a token refusal, and the
 * parse of the redirect request the listener receives. The functions keep no shared state; only
 * random() reaches outside, through a RandomSource. A caller makes a state and a verifier with
 * random(), passes both to authorizationURL(), then checks each redirect with callback() against
 * that same state.
 */
#include "WickCore/Google/GoogleAuthorization.h"

#include "Platform/Core/Crypto.h"
#include "Platform/Core/Graphemes.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Core/UrlComponents.h"

#include <QList>
#include <QSet>
#include <QStringDecoder>
#include <QStringList>

#include <array>

namespace wick::GoogleAuthorization {

namespace {

QString urlSafe(const QByteArray& bytes)
{
    // URL-safe Base64 without "=" padding; 32 bytes give 43 characters (256 bits / 6 rounded up),
    // for random() and for a SHA-256 digest alike.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool isClientIDByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_';
}

class SystemRandomSource final : public RandomSource {
public:
    std::optional<QByteArray> bytes(int count) override
    {
        // A generator failure becomes nothing, so random() reports it with its own message.
        try {
            return platform::Crypto::randomBytes(count);
        } catch (const OperatorError&) {
            return std::nullopt;
        }
    }
};

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // With hasError checked, any invalid UTF-8 in the request makes the whole request unusable
    // instead of being decoded with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QStringView trimmedOfBlanks(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(start, end - start);
}

// The only provider error codes ever shown to the operator; any other code is reported as
// unrecognized_response.
constexpr std::array<const char*, 6> knownTokenErrors{
    "invalid_request", "invalid_client", "invalid_grant", "unauthorized_client", "access_denied",
    "temporarily_unavailable",
};

} // namespace

QString scopes()
{
    return QStringLiteral("openid email ") + QLatin1String(readOnlyScope);
}

bool validClientID(const QString& clientID)
{
    const QByteArray bytes = clientID.toUtf8();
    // Both counts are checked: the UTF-16 length and the UTF-8 byte count.
    if (clientID.size() > maxClientIDLength || bytes.size() > maxClientIDLength)
        return false;
    // A byte-wise suffix check, so the letter case of the host must match exactly.
    if (!bytes.endsWith(QByteArray(".apps.") + clientSuffixHost))
        return false;
    for (char c : bytes) {
        if (!isClientIDByte(c))
            return false;
    }
    return true;
}

bool validClientSecret(const QString& secret)
{
    const QByteArray bytes = secret.toUtf8();
    if (bytes.isEmpty() || bytes.size() > maxClientSecretBytes)
        return false;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Printable ASCII without the space; every byte of a non-ASCII character is 0x80 or above
        // and fails here.
        if (byte < 0x21 || byte > 0x7E)
            return false;
    }
    return true;
}

RandomSource& RandomSource::system()
{
    // One instance for the program's lifetime, made on the first call; C++ makes that first
    // initialisation thread-safe.
    static SystemRandomSource source;
    return source;
}

QString random(RandomSource& source)
{
    const std::optional<QByteArray> bytes = source.bytes(randomByteCount);
    // A short result is refused as well, so a state or verifier is never shorter than 43
    // characters.
    if (!bytes || bytes->size() != randomByteCount)
        throw WickError::invalid(QStringLiteral("Cannot create secure authorization state."));
    return urlSafe(*bytes);
}

QString challenge(const QString& verifier)
{
    return urlSafe(platform::Crypto::sha256(verifier.toUtf8()));
}

QString authorizationURL(const QString& clientID, const QString& redirect, const QString& state,
                         const QString& verifier, const GoogleEndpoints& endpoints)
{
    const std::optional<platform::UrlComponents> parsed = platform::UrlComponents::parse(redirect);
    if (!validClientID(clientID) || !parsed || parsed->scheme != u"http" || parsed->host != u"127.0.0.1"
        || !parsed->port)
        throw WickError::invalid(QStringLiteral("Configure a Google desktop client identifier first."));

    // Already in name order; each name and value encoded as a form value would be, so the blanks
    // of scope and prompt become "%20".
    const std::array<std::pair<const char*, QString>, 9> query{{
        {"access_type", QStringLiteral("offline")},
        {"client_id", clientID},
        {"code_challenge", challenge(verifier)},
        {"code_challenge_method", QStringLiteral("S256")},
        {"prompt", QStringLiteral("consent select_account")},
        {"redirect_uri", redirect},
        {"response_type", QStringLiteral("code")},
        {"scope", scopes()},
        {"state", state},
    }};
    QString url = endpoints.authorization;
    url += u'?';
    bool first = true;
    for (const auto& [name, value] : query) {
        if (!first)
            url += u'&';
        first = false;
        url += QLatin1String(name);
        url += u'=';
        // Names are ASCII and written as they are; only values are percent-encoded.
        url += platform::percentEncodeUnreserved(value);
    }
    return url;
}

QByteArray form(const Fields& fields)
{
    QByteArray body;
    for (const auto& [name, value] : fields) {
        // "&" goes only between pairs; no fields give an empty body.
        if (!body.isEmpty())
            body += '&';
        body += platform::percentEncodeUnreserved(name).toLatin1();
        body += '=';
        body += platform::percentEncodeUnreserved(value).toLatin1();
    }
    return body;
}

Fields tokenFields(Fields fields, const std::optional<QString>& clientSecret)
{
    // An empty secret counts as none, and then any client_secret already in the fields stays.
    if (clientSecret && !clientSecret->isEmpty())
        fields[QStringLiteral("client_secret")] = *clientSecret;
    return fields;
}

QString tokenFailureMessage(int status, QByteArrayView body)
{
    std::optional<QString> error;
    std::optional<QString> description;
    try {
        // A parse failure or a body that is not an object leaves both unset, which ends in
        // unrecognized_response.
        const platform::JsonValue json = platform::parseJson(body);
        if (!json.isObject())
            throw platform::JsonDecodeError::corrupt(QStringLiteral("token failure is not an object"));
        if (const auto value = json.optional(u"error"))
            error = value->toString();
        if (const auto value = json.optional(u"error_description"))
            description = value->toString();
    } catch (const platform::JsonDecodeError&) {
        error.reset();
        description.reset();
    }

    // Compares false whenever the field is unset.
    if (error == u"invalid_request" && description == u"client_secret is missing.")
        return QStringLiteral("Google requires a desktop client secret for this connection. Client setup must "
                              "be updated before reconnecting.");
    QString code = QStringLiteral("unrecognized_response");
    if (error) {
        // Status 400 with "invalid_grant" gives "Google connection failed (status 400,
        // invalid_grant)…"; "server_error" gives unrecognized_response instead.
        for (const char* known : knownTokenErrors) {
            if (*error == QLatin1String(known))
                code = *error;
        }
    }
    return QStringLiteral("Google connection failed (status %1, %2). Check client setup or reconnect.")
        .arg(status)
        .arg(code);
}

Callback callback(QByteArrayView request, const QString& expectedState, quint16 port)
{
    // Checked before decoding, so an oversized request is never decoded.
    if (request.size() > maxRedirectRequestBytes)
        return Callback::invalid();
    const std::optional<QString> text = decodeUtf8(request);
    // Without the blank line that ends the headers the request is not yet complete and counts as
    // invalid.
    if (!text || !text->contains(u"\r\n\r\n"))
        return Callback::invalid();

    const QList<QStringView> lines = QStringView(*text).split(u"\r\n");
    // Runs of spaces between the three tokens are tolerated; a fourth token is not.
    const QList<QStringView> requestLine = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (requestLine.size() != 3 || requestLine[0] != u"GET" || !requestLine[1].startsWith(u"/?")
        || requestLine[2] != u"HTTP/1.1")
        return Callback::invalid();

    const std::optional<platform::UrlComponents> target
        = platform::UrlComponents::parse(QStringLiteral("http://127.0.0.1") + requestLine[1].toString());
    if (!target || !target->queryItems)
        return Callback::invalid();

    // Exactly one Host line anywhere in the text, naming this listener: a page on another name
    // (DNS rebinding) cannot deliver a code.
    int hostLines = 0;
    bool hostMatches = false;
    for (QStringView line : lines) {
        if (!line.startsWith(u"host:", Qt::CaseInsensitive))
            continue;
        ++hostLines;
        hostMatches = trimmedOfBlanks(line.sliced(5)) == QStringLiteral("127.0.0.1:%1").arg(port);
    }
    if (hostLines != 1 || !hostMatches)
        return Callback::invalid();

    // Empty pieces ("a&&b") are items with an empty name; two of them are duplicates.
    QSet<QString> names;
    for (const platform::UrlQueryItem& item : *target->queryItems) {
        // Any repeated name makes the request invalid, e.g. "state=a&state=b", so no value can
        // shadow another.
        if (names.contains(item.name))
            return Callback::invalid();
        names.insert(item.name);
    }

    // The state is checked before the error, so a forged refusal cannot end a sign-in.
    const platform::UrlQueryItem* state = target->firstQueryItem(u"state");
    // A state without a value or with different UTF-8 bytes is refused; the comparison takes the
    // same time whatever the content.
    if (!state || !state->value
        || !platform::Crypto::constantTimeEqual(state->value->toUtf8(), expectedState.toUtf8()))
        return Callback::invalid();
    // Any error parameter, whatever its value, is a denial.
    if (target->firstQueryItem(u"error"))
        return Callback::denied();
    const platform::UrlQueryItem* code = target->firstQueryItem(u"code");
    // Length counts graphemes, not bytes: 2048 passes, 2049 is invalid.
    if (!code || !code->value || code->value->isEmpty()
        || platform::Graphemes::count(*code->value, maxCodeLength) > maxCodeLength)
        return Callback::invalid();
    return Callback::withCode(*code->value);
}

} // namespace wick::GoogleAuthorization
