/*
 * Converts Google presentation sources and their playback mode to and from JSON objects with the
 * keys id, deck, mode and an optional snapshotID. UUIDs, enums and lists are delegated to the
 * coding helpers, and the deck to GoogleDeckID.
 */
#include "WickCore/Google/GooglePresentationSource.h"

#include "WickCore/Show/RecordCoding.h"

namespace wick {

QString text(GooglePlaybackMode mode)
{
    switch (mode) {
    case GooglePlaybackMode::offline: return QStringLiteral("offline");
    case GooglePlaybackMode::online: return QStringLiteral("online");
    }
    // Reached only for a value outside the enum's named modes, which gives an empty name.
    return {};
}

std::optional<GooglePlaybackMode> googlePlaybackModeFromText(QStringView value)
{
    // Matching compares against text() for each listed mode, so names are exact: "Online" gives
    // nothing.
    for (GooglePlaybackMode mode : allGooglePlaybackModes) {
        if (value == text(mode))
            return mode;
    }
    return std::nullopt;
}

platform::JsonValue GooglePresentationSource::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    json.insert(QStringLiteral("id"), coding::uuid(id));
    json.insert(QStringLiteral("deck"), deck.toJson());
    json.insert(QStringLiteral("mode"), text(mode));
    // A source without a snapshot omits the key rather than writing null.
    if (snapshotID)
        json.insert(QStringLiteral("snapshotID"), coding::uuid(*snapshotID));
    return json;
}

GooglePresentationSource GooglePresentationSource::fromJson(const platform::JsonValue& json)
{
    // A deck that breaks the identifier rule makes GoogleDeckID::fromJson throw, so the whole
    // source fails to decode.
    GooglePresentationSource source{
        .id = coding::readUuid(json.at(u"id")),
        .deck = GoogleDeckID::fromJson(json.at(u"deck")),
        .mode = coding::readEnum<GooglePlaybackMode>(json.at(u"mode"), googlePlaybackModeFromText),
        .snapshotID = std::nullopt,
    };
    // A missing key leaves snapshotID empty; a present key must hold a readable UUID.
    if (const std::optional<platform::JsonValue> snapshot = json.optional(u"snapshotID"))
        source.snapshotID = coding::readUuid(*snapshot);
    return source;
}

platform::JsonValue GooglePresentationSource::listToJson(const QList<GooglePresentationSource>& sources)
{
    return coding::list(sources);
}

QList<GooglePresentationSource> GooglePresentationSource::listFromJson(const platform::JsonValue& json)
{
    return coding::readList<GooglePresentationSource>(json);
}

} // namespace wick
