/*
 * Converts the saved connection to a JSON object with one key per field and reads it back the same
 * way; refreshToken is written only when present.
 */
#include "WickCore/Google/GoogleCredentials.h"

namespace wick {

platform::JsonValue GoogleCredentials::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    json.insert(QStringLiteral("accessToken"), accessToken);
    if (refreshToken)
        json.insert(QStringLiteral("refreshToken"), *refreshToken);
    json.insert(QStringLiteral("expiresAt"), expiresAt);
    json.insert(QStringLiteral("subject"), subject);
    json.insert(QStringLiteral("email"), email);
    return json;
}

GoogleCredentials GoogleCredentials::fromJson(const platform::JsonValue& json)
{
    GoogleCredentials credentials;
    credentials.accessToken = json.at(u"accessToken").toString();
    // Read through optional, so a record without refreshToken comes back without one; the other
    // four keys are read with at.
    if (const auto refresh = json.optional(u"refreshToken"))
        credentials.refreshToken = refresh->toString();
    credentials.expiresAt = json.at(u"expiresAt").toDouble();
    credentials.subject = json.at(u"subject").toString();
    credentials.email = json.at(u"email").toString();
    return credentials;
}

} // namespace wick
