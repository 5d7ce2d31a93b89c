#pragma once

#include <QString>

namespace wick {

// Every address of the provider that the Google service reaches, in one value with the real
// addresses as its defaults. Tests aim it at a stand-in provider; nothing else changes it.
struct GoogleEndpoints {
    // The OAuth authorization endpoint the browser opens (path "/o/oauth2/v2/auth").
    QString authorization = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    // The token endpoint (path "/token").
    QString token = QStringLiteral("https://oauth2.googleapis.com/token");
    // The OpenID user-info endpoint (path "/v1/userinfo").
    QString userInfo = QStringLiteral("https://openidconnect.googleapis.com/v1/userinfo");
    // The Slides REST API base, without a trailing "/".
    QString slidesAPI = QStringLiteral("https://slides.googleapis.com");
    // Page pictures are only downloaded from this host or its subdomains.
    QString contentHostSuffix = QStringLiteral("googleusercontent.com");

    friend bool operator==(const GoogleEndpoints&, const GoogleEndpoints&) = default;
};

} // namespace wick
