/*
 * Codes an advance as a one-key object: the key names the case, manual carries an empty object,
 * and after carries its seconds.
 */
#include "WickCore/Show/TimelineAdvance.h"

#include "WickCore/Show/RecordCoding.h"

namespace wick {

platform::JsonValue TimelineAdvance::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    if (m_seconds) {
        platform::JsonValue payload = platform::JsonValue::object();
        payload.insert(QStringLiteral("seconds"), *m_seconds);
        json.insert(QStringLiteral("after"), std::move(payload));
    } else {
        json.insert(QStringLiteral("manual"), platform::JsonValue::object());
    }
    return json;
}

TimelineAdvance TimelineAdvance::fromJson(const platform::JsonValue& json)
{
    coding::requireObject(json);
    // Only the two case names count; any other key is ignored.
    const bool hasManual = json.find(u"manual") != nullptr;
    const bool hasAfter = json.find(u"after") != nullptr;
    // Both keys present or both missing is corrupt, as with {} or an object holding both "manual"
    // and "after".
    if (hasManual == hasAfter)
        coding::corrupt(QStringLiteral("Invalid number of keys found, expected one."));
    if (hasManual) {
        coding::requireObject(json.at(u"manual"));
        return manual();
    }
    // The seconds are not range-checked here. TimelineDocument::validate applies the timing
    // limits.
    return after(json.at(u"after").at(u"seconds").toDouble());
}

} // namespace wick
