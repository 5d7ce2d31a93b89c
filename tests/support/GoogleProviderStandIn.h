#pragma once

#include "WickCore/Google/GoogleEndpoints.h"
#include "WickCore/Google/GoogleHTTPTransport.h"
#include "support/HttpsStandIn.h"
#include "support/TestCertificateAuthority.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A stand-in for Google's OAuth and Slides endpoints over HTTPS on 127.0.0.1, for tests of the
// real sign-in, account and Slides client through the real transport:
// - "/o/oauth2/v2/auth" checks the PKCE method, records the challenge and answers 302 to the
//   redirect URI with a fresh code and the state (or error=access_denied);
// - "/token" checks the grant: the code and redirect URI it issued, the verifier's S256 against
//   the recorded challenge, the client secret, or the refresh token; answers with a token;
// - "/v1/userinfo" checks the bearer token and answers the identity;
// - "/v1/presentations/<id>" and ".../pages/<objectId>/thumbnail" serve a scripted deck, and
//   "img.content.test" (reached through curl's connect-to) serves its page pictures.
// `intercept` sees every request first and may answer in the provider's place.
namespace wick::test {

class GoogleProviderStandIn {
public:
    static constexpr const char* contentHostSuffix = "content.test";
    static constexpr const char* contentHost = "img.content.test";

    struct Deck {
        // The metadata JSON for the n-th metadata request (from 1).
        std::function<QByteArray(int fetch)> metadata;
        // Thumbnail JSON per page object id.
        QHash<QString, QByteArray> thumbnails;
        // Picture bytes per content path ("/page/1", ...).
        QHash<QByteArray, QByteArray> pictures;
    };

    explicit GoogleProviderStandIn(const TestCertificateAuthority& authority);

    GoogleEndpoints endpoints() const;
    GoogleHTTP::TransportConfig transportConfig() const;
    HttpsStandIn& server() { return *m_server; }

    // The sign-in's expectations.
    std::optional<QString> expectedClientSecret = QStringLiteral("GOCSPX-test_secret");
    bool denyAuthorization = false;
    // The body of the next token replies (status 200), when set.
    std::optional<QByteArray> tokenReply;
    // The user-info JSON.
    QByteArray userInfo = R"({"sub":"1234567890","email":"operator@example.test","email_verified":true})";
    std::function<std::optional<StandInReply>(const StandInRequest&)> intercept;
    Deck deck;

    // What happened, for assertions.
    int tokenRequests() const;
    int refreshRequests() const;
    QString lastAccessToken() const;
    QString lastRefreshToken() const;
    QString lastChallenge() const;

    // An https URL of the content host for a picture path.
    static QByteArray contentURL(const QByteArray& path);

private:
    StandInReply answer(const StandInRequest& request);
    StandInReply authorize(const StandInRequest& request);
    StandInReply token(const StandInRequest& request);
    // A copy of FIELD, read under the mutex.
    template <typename Value>
    Value locked(const Value& field) const
    {
        std::lock_guard lock(m_mutex);
        return field;
    }

    mutable std::mutex m_mutex;
    std::unique_ptr<HttpsStandIn> m_server;
    QString m_caFile;
    QString m_challenge;
    QString m_redirect;
    QString m_code;
    QString m_accessToken;
    QString m_refreshToken;
    int m_issued = 0;
    int m_tokenRequests = 0;
    int m_refreshRequests = 0;
    int m_metadataFetches = 0;
};

} // namespace wick::test
