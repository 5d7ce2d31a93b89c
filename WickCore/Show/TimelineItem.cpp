/*
 * Decides whether a timeline item may go on air, and codes it to and from JSON. canTake adds the
 * item's own kind rules to its slide's blocker check. text and kindFromText map Kind to and from
 * the fixed names in the "kind" field, and fromJson reads that field through coding::readEnum, so
 * an unknown name fails the decode. The optional video and googleDeckID keys are written only when
 * present and read only when found.
 */
#include "WickCore/Show/TimelineItem.h"

#include "WickCore/Show/CanonicalText.h"
#include "WickCore/Show/RecordCoding.h"

namespace wick {

bool TimelineItem::canTake() const
{
    if (kind == Kind::blocked)
        return false;
    if (!slide.canTake())
        return false;
    // Slide and photo items pass here. A video item passes only with its movie record.
    return kind != Kind::video || video.has_value();
}

QString TimelineItem::text(Kind kind)
{
    switch (kind) {
    case Kind::slide: return QStringLiteral("slide");
    case Kind::photo: return QStringLiteral("photo");
    case Kind::video: return QStringLiteral("video");
    case Kind::blocked: return QStringLiteral("blocked");
    }
    // Reached only for a value outside the four cases. The empty text it gives matches no case in
    // kindFromText.
    return {};
}

std::optional<TimelineItem::Kind> TimelineItem::kindFromText(QStringView value)
{
    for (Kind kind : {Kind::slide, Kind::photo, Kind::video, Kind::blocked}) {
        if (value == text(kind))
            return kind;
    }
    return std::nullopt;
}

platform::JsonValue TimelineItem::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    json.insert(QStringLiteral("slide"), slide.toJson());
    json.insert(QStringLiteral("kind"), text(kind));
    json.insert(QStringLiteral("sourceName"), sourceName);
    json.insert(QStringLiteral("advance"), advance.toJson());
    json.insert(QStringLiteral("videoEnding"), wick::text(videoEnding));
    if (video)
        json.insert(QStringLiteral("video"), video->toJson());
    if (googleDeckID)
        json.insert(QStringLiteral("googleDeckID"), *googleDeckID);
    return json;
}

TimelineItem TimelineItem::fromJson(const platform::JsonValue& json)
{
    TimelineItem item(Slide::fromJson(json.at(u"slide")), coding::readEnum<Kind>(json.at(u"kind"), kindFromText),
                      json.at(u"sourceName").toString(), TimelineAdvance::fromJson(json.at(u"advance")),
                      coding::readEnum<VideoEnding>(json.at(u"videoEnding"), videoEndingFromText));
    // A missing video key leaves video empty. validate refuses a video item without one.
    if (const std::optional<platform::JsonValue> video = json.optional(u"video"))
        item.video = TimelineVideo::fromJson(*video);
    if (const std::optional<platform::JsonValue> deck = json.optional(u"googleDeckID"))
        item.googleDeckID = deck->toString();
    return item;
}

bool operator==(const TimelineItem& a, const TimelineItem& b)
{
    return a.slide == b.slide && a.kind == b.kind && canonicallyEqual(a.sourceName, b.sourceName)
        && a.advance == b.advance && a.videoEnding == b.videoEnding && a.video == b.video
        && canonicallyEqual(a.googleDeckID, b.googleDeckID);
}

} // namespace wick
