/*
 * Converts a TimelineVideo to and from a JSON object with the keys filename, bytes, sha256 and
 * duration, and compares two of them field by field.
 */
#include "WickCore/Show/TimelineVideo.h"

#include "WickCore/Show/CanonicalText.h"

namespace wick {

platform::JsonValue TimelineVideo::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    json.insert(QStringLiteral("filename"), filename);
    json.insert(QStringLiteral("bytes"), bytes);
    json.insert(QStringLiteral("sha256"), sha256);
    json.insert(QStringLiteral("duration"), duration);
    return json;
}

TimelineVideo TimelineVideo::fromJson(const platform::JsonValue& json)
{
    // No value is checked here; the header requires TimelineDocument::validMediaFilename to accept
    // the filename before it becomes a path.
    return TimelineVideo{
        .filename = json.at(u"filename").toString(),
        .bytes = json.at(u"bytes").toInt64(),
        .sha256 = json.at(u"sha256").toString(),
        .duration = json.at(u"duration").toDouble(),
    };
}

bool operator==(const TimelineVideo& a, const TimelineVideo& b)
{
    // The two text fields go through canonicallyEqual and the size and duration through plain ==,
    // so a NaN duration never equals itself.
    return canonicallyEqual(a.filename, b.filename) && a.bytes == b.bytes
        && canonicallyEqual(a.sha256, b.sha256) && a.duration == b.duration;
}

} // namespace wick
