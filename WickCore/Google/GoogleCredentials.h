#pragma once

#include "Platform/Core/Json.h"

#include <QString>

#include <optional>

namespace wick {

// The saved Google connection, kept as JSON in the system keyring and nowhere else. JSON keys
// are the field names; refreshToken is left out when absent.
struct GoogleCredentials {
    QString accessToken;
    std::optional<QString> refreshToken;
    double expiresAt = 0; // seconds since 1 January 2001 UTC
    QString subject;      // the account's OpenID subject
    QString email;        // verified by the provider

    platform::JsonValue toJson() const;
    static GoogleCredentials fromJson(const platform::JsonValue& json);

    friend bool operator==(const GoogleCredentials&, const GoogleCredentials&) = default;
};

} // namespace wick
