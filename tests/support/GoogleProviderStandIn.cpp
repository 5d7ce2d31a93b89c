/*
 * Answers HTTPS requests as a small OAuth and Slides provider: the HttpsStandIn made in the
 * constructor hands each request to answer, which lets intercept reply first and then routes by
 * path or Host to authorize, token, the user-info check or the scripted deck. The issued code,
 * recorded challenge and redirect, tokens and counters are shared by those handlers under m_mutex.
 * A code exchange succeeds only after authorize has recorded a code and challenge, and a refresh
 * only after an authorization-code grant has issued a refresh token.
 */
#include "support/GoogleProviderStandIn.h"

#include "Platform/Core/Crypto.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace wick::test {

namespace {

// A form-encoded body has the syntax of a query string, so it is parsed with StandInRequest's
// query lookup; a missing field reads as empty.
QByteArray formValue(const QByteArray& body, const QByteArray& name)
{
    StandInRequest parsed;
    parsed.query = body;
    return parsed.queryValue(name).value_or(QByteArray());
}

bool hasFormField(const QByteArray& body, const QByteArray& name)
{
    StandInRequest parsed;
    parsed.query = body;
    return parsed.queryValue(name).has_value();
}

// The provider's JSON error reply, with a description the client must never show.
StandInReply refused(const QByteArray& error, int status = 400,
                     const QByteArray& description = "private provider detail")
{
    return StandInReply::json(R"({"error":")" + error + R"(","error_description":")" + description + R"("})", status);
}

StandInReply notFound()
{
    return StandInReply::plain(404, "Not Found");
}

// BODY sent as TYPE with status 200 (or STATUS and its REASON) and the extra HEADERS.
StandInReply typed(const QByteArray& type, const QByteArray& body, int status = 200, const QByteArray& reason = "OK",
                   QList<std::pair<QByteArray, QByteArray>> headers = {})
{
    StandInReply reply = StandInReply::plain(status, reason, body);
    headers.append({"Content-Type", type});
    reply.headers = std::move(headers);
    return reply;
}

} // namespace

GoogleProviderStandIn::GoogleProviderStandIn(const TestCertificateAuthority& authority)
    : m_caFile(authority.certificateFile())
{
    // The wildcard name covers img.content.test, so picture URLs routed here by connect-to pass
    // the certificate check.
    const TestCertificate certificate = authority.issue(
        {QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:") + contentHostSuffix, QStringLiteral("DNS:*.") + contentHostSuffix});
    m_server = std::make_unique<HttpsStandIn>(certificate, [this](const StandInRequest& request) { return answer(request); });
}

GoogleEndpoints GoogleProviderStandIn::endpoints() const
{
    const QString origin = QString::fromLatin1(m_server->origin());
    GoogleEndpoints endpoints;
    endpoints.authorization = origin + QStringLiteral("/o/oauth2/v2/auth");
    endpoints.token = origin + QStringLiteral("/token");
    endpoints.userInfo = origin + QStringLiteral("/v1/userinfo");
    // The Slides API base is the bare origin, so presentation paths land in answer's
    // /v1/presentations branch.
    endpoints.slidesAPI = origin;
    endpoints.contentHostSuffix = QString::fromLatin1(contentHostSuffix);
    return endpoints;
}

GoogleHTTP::TransportConfig GoogleProviderStandIn::transportConfig() const
{
    GoogleHTTP::TransportConfig config;
    config.extraCertificateAuthorities = m_caFile;
    const QByteArray port = QByteArray::number(m_server->port());
    config.connectTo = {QByteArray(contentHost) + ":443:127.0.0.1:" + port,
                        QByteArray(contentHostSuffix) + ":443:127.0.0.1:" + port};
    return config;
}

QByteArray GoogleProviderStandIn::contentURL(const QByteArray& path)
{
    return QByteArray("https://") + contentHost + path;
}

int GoogleProviderStandIn::tokenRequests() const { return locked(m_tokenRequests); }
int GoogleProviderStandIn::refreshRequests() const { return locked(m_refreshRequests); }
QString GoogleProviderStandIn::lastAccessToken() const { return locked(m_accessToken); }
QString GoogleProviderStandIn::lastRefreshToken() const { return locked(m_refreshToken); }
QString GoogleProviderStandIn::lastChallenge() const { return locked(m_challenge); }

StandInReply GoogleProviderStandIn::answer(const StandInRequest& request)
{
    if (intercept) {
        if (std::optional<StandInReply> reply = intercept(request))
            return *reply;
    }
    if (request.path == "/o/oauth2/v2/auth")
        return authorize(request);
    if (request.path == "/token")
        return token(request);
    if (request.path == "/v1/userinfo") {
        std::lock_guard lock(m_mutex);
        if (request.header("Authorization") != "Bearer " + m_accessToken.toUtf8())
            return StandInReply::json(R"({"error":"invalid_token"})", 401);
        return StandInReply::json(userInfo);
    }
    // Pictures are chosen by Host before any path rule, so a path on the content host never
    // reaches the presentation routes.
    const QByteArray host = request.header("Host").value_or(QByteArray());
    if (host == contentHost || host == contentHostSuffix) {
        const auto found = deck.pictures.constFind(request.path);
        if (found == deck.pictures.constEnd())
            return notFound();
        return typed("image/png", *found);
    }
    if (request.path.startsWith("/v1/presentations/")) {
        // The leading slash yields an empty first part: "/v1/presentations/ID" splits into 4 parts
        // and "/v1/presentations/ID/pages/g1/thumbnail" into 7, with the object id at index 5; the
        // presentation id itself is not checked.
        const QList<QByteArray> parts = request.path.split('/');
        if (parts.size() == 4 && deck.metadata) {
            // The count is taken under the lock and the callback runs outside it; the first fetch
            // passes 1.
            int fetch = 0;
            {
                std::lock_guard lock(m_mutex);
                fetch = ++m_metadataFetches;
            }
            return StandInReply::json(deck.metadata(fetch));
        }
        if (parts.size() == 7 && parts[4] == "pages" && parts[6] == "thumbnail") {
            const auto found = deck.thumbnails.constFind(QString::fromUtf8(parts[5]));
            if (found != deck.thumbnails.constEnd())
                return StandInReply::json(*found);
        }
    }
    return notFound();
}

StandInReply GoogleProviderStandIn::authorize(const StandInRequest& request)
{
    // Only PKCE with S256 and the code response type pass; anything else gets a plain 400 and
    // records nothing.
    if (request.queryValue("code_challenge_method") != "S256" || request.queryValue("response_type") != "code")
        return StandInReply::plain(400, "Bad Request", "bad authorization request");
    const QByteArray redirect = request.queryValue("redirect_uri").value_or(QByteArray());
    const QByteArray state = request.queryValue("state").value_or(QByteArray());
    QByteArray location;
    {
        std::lock_guard lock(m_mutex);
        m_challenge = QString::fromUtf8(request.queryValue("code_challenge").value_or(QByteArray()));
        m_redirect = QString::fromUtf8(redirect);
        // m_issued is shared with token, so code and token numbers interleave; each call replaces
        // the earlier code, so only the latest one can be redeemed.
        m_code = QStringLiteral("4/code-%1").arg(++m_issued);
        if (denyAuthorization)
            location = redirect + "?error=access_denied&state=" + state.toPercentEncoding();
        else
            location = redirect + "?state=" + state.toPercentEncoding() + "&code=" + m_code.toUtf8().toPercentEncoding();
    }
    return typed("text/plain", location, 302, "Found", {{"Location", location}});
}

StandInReply GoogleProviderStandIn::token(const StandInRequest& request)
{
    const QByteArray& body = request.body;
    std::lock_guard lock(m_mutex);
    // Counted before any check, so refused requests count too.
    ++m_tokenRequests;
    if (request.header("Content-Type") != "application/x-www-form-urlencoded")
        return refused("invalid_request");
    // With expectedClientSecret unset no secret is checked; when set, a missing field gives
    // invalid_request and a wrong one invalid_client.
    if (expectedClientSecret) {
        if (!hasFormField(body, "client_secret"))
            return refused("invalid_request", 400, "client_secret is missing.");
        if (formValue(body, "client_secret") != expectedClientSecret->toUtf8())
            return refused("invalid_client");
    }
    const QByteArray grant = formValue(body, "grant_type");
    if (grant == "authorization_code") {
        const QByteArray verifier = formValue(body, "code_verifier");
        // The S256 check: the SHA-256 of the verifier in base64url without padding must equal the
        // challenge authorize recorded.
        const QByteArray challenge = platform::Crypto::sha256(verifier).toBase64(
            QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (m_code.isEmpty() || formValue(body, "code") != m_code.toUtf8() || challenge != m_challenge.toUtf8()
            || formValue(body, "redirect_uri") != m_redirect.toUtf8())
            return refused("invalid_grant");
        m_code.clear(); // a code works once
    } else if (grant == "refresh_token") {
        ++m_refreshRequests;
        // Only the refresh token of the last authorization-code reply is accepted; a refresh grant
        // never replaces it.
        if (m_refreshToken.isEmpty() || formValue(body, "refresh_token") != m_refreshToken.toUtf8())
            return refused("invalid_grant");
    } else {
        return refused("unsupported_grant_type");
    }
    // Example: authorize issued 4/code-1, so this makes ya29.access-2, and the refresh token below
    // becomes 1//refresh-2 from the same count.
    m_accessToken = QStringLiteral("ya29.access-%1").arg(++m_issued);
    // A scripted reply is sent as is, but its string access_token, if any, becomes the token
    // user-info accepts; no refresh token is recorded on this path.
    if (tokenReply) {
        const QJsonValue access = QJsonDocument::fromJson(*tokenReply).object().value(QStringLiteral("access_token"));
        if (access.isString())
            m_accessToken = access.toString();
        return StandInReply::json(*tokenReply);
    }
    if (grant == "authorization_code")
        m_refreshToken = QStringLiteral("1//refresh-%1").arg(m_issued);
    QByteArray reply = R"({"access_token":")" + m_accessToken.toUtf8() + R"(","expires_in":3599,"token_type":"Bearer",)"
        + R"("scope":"openid https://www.googleapis.com/auth/presentations.readonly email","id_token":"x")";
    // Only the authorization-code grant carries refresh_token, so after a refresh the stored
    // refresh token stays as it was.
    if (grant == "authorization_code")
        reply += R"(,"refresh_token":")" + m_refreshToken.toUtf8() + '"';
    return StandInReply::json(reply + '}');
}

} // namespace wick::test
