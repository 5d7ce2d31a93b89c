#pragma once

#include "WickCore/Google/GoogleEndpoints.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <map>
#include <optional>

// The stateless pieces of the read-only Google sign-in: an OAuth 2.0 authorization-code flow for a
// desktop client with PKCE (S256) and a loopback redirect to 127.0.0.1. No network or file access;
// the only outside call is for secure random bytes. Every function may run on any thread.
namespace wick::GoogleAuthorization {

// The read-only presentations scope of the provider's API.
inline constexpr const char* readOnlyScope = "https://www.googleapis.com/auth/presentations.readonly";
// The provider's content host suffix: desktop client identifiers end with ".apps." and it.
inline constexpr const char* clientSuffixHost = "googleusercontent.com";

inline constexpr qsizetype maxClientIDLength = 256;
inline constexpr qsizetype maxClientSecretBytes = 1024;
inline constexpr int randomByteCount = 32;
inline constexpr qsizetype maxRedirectRequestBytes = 8192;
inline constexpr qsizetype maxCodeLength = 2048;

// "openid email <read-only scope>".
QString scopes();

// At most 256 characters ending with ".apps.googleusercontent.com" (letter case counts), every
// byte an ASCII letter, digit, "-", "." or "_".
bool validClientID(const QString& clientID);
// 1 to 1024 UTF-8 bytes, each from 0x21 to 0x7E.
bool validClientSecret(const QString& secret);

// Where secure random bytes come from; tests put a failing one in its place.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // count bytes, or nothing when the generator fails.
    virtual std::optional<QByteArray> bytes(int count) = 0;
    // The system's secure generator.
    static RandomSource& system();
};

// 32 secure random bytes as URL-safe Base64 without padding (43 characters). Throws WickError
// "Cannot create secure authorization state." when the generator fails.
QString random(RandomSource& source = RandomSource::system());

// The S256 code challenge of a verifier (RFC 7636): SHA-256, URL-safe Base64 without padding.
QString challenge(const QString& verifier);

// The URL the browser opens. `redirect` must be "http://127.0.0.1:<port>/" as the listener made
// it; a bad client identifier or another redirect throws WickError "Configure a Google desktop
// client identifier first.". The verifier itself never appears in the URL.
QString authorizationURL(const QString& clientID, const QString& redirect, const QString& state,
                         const QString& verifier, const GoogleEndpoints& endpoints = {});

// Name-value pairs of a token request, ordered by the UTF-8 bytes of the name.
struct ByteOrder {
    bool operator()(const QString& a, const QString& b) const { return a.toUtf8() < b.toUtf8(); }
};
using Fields = std::map<QString, QString, ByteOrder>;

// application/x-www-form-urlencoded body: pairs in name order, everything outside
// A-Z a-z 0-9 - . _ ~ as "%XX" (a space is "%20", never "+"), joined by "&".
QByteArray form(const Fields& fields);

// The fields with client_secret set when a non-empty secret is given, unchanged otherwise.
Fields tokenFields(Fields fields, const std::optional<QString>& clientSecret);

// The operator sentence for a token endpoint's refusal. Only the status and one of the six known
// error codes are shown, never the provider's own description.
QString tokenFailureMessage(int status, QByteArrayView body);

// What one redirect request to the loopback listener amounts to.
struct Callback {
    enum class Kind { code, invalid, denied };
    Kind kind = Kind::invalid;
    QString code; // only for Kind::code

    static Callback withCode(QString code) { return {Kind::code, std::move(code)}; }
    static Callback invalid() { return {Kind::invalid, {}}; }
    static Callback denied() { return {Kind::denied, {}}; }

    friend bool operator==(const Callback&, const Callback&) = default;
};

// Parses the bytes one redirect connection sent so far. Anything but a well-formed
// "GET /?… HTTP/1.1" to 127.0.0.1:<port> carrying the expected state is invalid; the right state
// with an error parameter is denied; otherwise a code of 1 to 2048 characters is returned decoded.
Callback callback(QByteArrayView request, const QString& expectedState, quint16 port);

} // namespace wick::GoogleAuthorization
