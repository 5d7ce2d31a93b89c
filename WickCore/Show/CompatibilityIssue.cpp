/*
 * Names issue severities as lower-case words and carries issues to and from JSON, writing all four
 * fields and reading each back by its key. Equality compares the three texts by canonical
 * equivalence and the severity exactly.
 */
#include "WickCore/Show/CompatibilityIssue.h"

#include "WickCore/Show/CanonicalText.h"
#include "WickCore/Show/RecordCoding.h"

namespace wick {

QString CompatibilityIssue::text(Severity severity)
{
    switch (severity) {
    case Severity::warning: return QStringLiteral("warning");
    case Severity::blocker: return QStringLiteral("blocker");
    }
    // Only for a value outside the two named severities: an empty text, which severityFromText
    // rejects.
    return {};
}

// Matches the exact lower-case words only, so "Warning" or "BLOCKER" gives no severity.
std::optional<CompatibilityIssue::Severity> CompatibilityIssue::severityFromText(QStringView text)
{
    if (text == u"warning")
        return Severity::warning;
    if (text == u"blocker")
        return Severity::blocker;
    return std::nullopt;
}

platform::JsonValue CompatibilityIssue::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    json.insert(QStringLiteral("code"), code);
    json.insert(QStringLiteral("location"), location);
    json.insert(QStringLiteral("message"), message);
    json.insert(QStringLiteral("severity"), text(severity));
    return json;
}

CompatibilityIssue CompatibilityIssue::fromJson(const platform::JsonValue& json)
{
    return CompatibilityIssue{
        .code = json.at(u"code").toString(),
        .location = json.at(u"location").toString(),
        .message = json.at(u"message").toString(),
        .severity = coding::readEnum<Severity>(json.at(u"severity"), severityFromText),
    };
}

// The canonical comparison costs more than plain QString equality only when a text differs in code
// units and holds a character at or above U+0300.
bool operator==(const CompatibilityIssue& a, const CompatibilityIssue& b)
{
    return canonicallyEqual(a.code, b.code) && canonicallyEqual(a.location, b.location)
        && canonicallyEqual(a.message, b.message) && a.severity == b.severity;
}

} // namespace wick
