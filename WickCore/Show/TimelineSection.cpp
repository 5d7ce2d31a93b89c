/*
 * Codes a deck with its id, title, format, items and folded flag, and compares two decks field by
 * field, with text compared canonically. Items go through the shared list helpers, so each item's
 * own coding and equality apply inside the deck.
 */
#include "WickCore/Show/TimelineSection.h"

#include "WickCore/Show/CanonicalText.h"
#include "WickCore/Show/RecordCoding.h"

namespace wick {

platform::JsonValue TimelineSection::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    json.insert(QStringLiteral("id"), coding::uuid(id));
    json.insert(QStringLiteral("title"), title);
    json.insert(QStringLiteral("format"), format);
    json.insert(QStringLiteral("items"), coding::list(items));
    json.insert(QStringLiteral("collapsed"), collapsed);
    // The key is written only for a pending deck. fromJson treats its absence as no deck.
    if (googleDeckID)
        json.insert(QStringLiteral("googleDeckID"), *googleDeckID);
    return json;
}

TimelineSection TimelineSection::fromJson(const platform::JsonValue& json)
{
    TimelineSection section(coding::readUuid(json.at(u"id")), json.at(u"title").toString(),
                            json.at(u"format").toString(), coding::readList<TimelineItem>(json.at(u"items")),
                            json.at(u"collapsed").toBool());
    if (const std::optional<platform::JsonValue> deck = json.optional(u"googleDeckID"))
        section.googleDeckID = deck->toString();
    return section;
}

bool operator==(const TimelineSection& a, const TimelineSection& b)
{
    // Items compare in order, so the same items in another order make the decks unequal.
    return a.id == b.id && canonicallyEqual(a.title, b.title) && canonicallyEqual(a.format, b.format)
        && a.items == b.items && a.collapsed == b.collapsed
        && canonicallyEqual(a.googleDeckID, b.googleDeckID);
}

} // namespace wick
