/*
 * Converts a clean frame and its mode to and from JSON. The mode travels as its lower-case name,
 * the picture through the shared byte coding, and the "png" key is written only when a picture is
 * set.
 */
#include "WickCore/Show/CleanFrame.h"

#include "WickCore/Show/RecordCoding.h"

namespace wick {

QString CleanFrame::text(Mode mode)
{
    switch (mode) {
    case Mode::disabled: return QStringLiteral("disabled");
    case Mode::slide: return QStringLiteral("slide");
    case Mode::clear: return QStringLiteral("clear");
    case Mode::blackout: return QStringLiteral("blackout");
    }
    // Reached only for a value outside the four named modes; it yields an empty text, which
    // modeFromText does not accept.
    return {};
}

std::optional<CleanFrame::Mode> CleanFrame::modeFromText(QStringView text)
{
    // Looks each name up through text() itself so the two directions cannot drift apart; an
    // unknown word yields no mode.
    for (Mode mode : {Mode::disabled, Mode::slide, Mode::clear, Mode::blackout}) {
        if (text == CleanFrame::text(mode))
            return mode;
    }
    return std::nullopt;
}

platform::JsonValue CleanFrame::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    json.insert(QStringLiteral("sequence"), sequence);
    json.insert(QStringLiteral("mode"), text(mode));
    if (png)
        json.insert(QStringLiteral("png"), coding::bytes(*png));
    json.insert(QStringLiteral("width"), width);
    json.insert(QStringLiteral("height"), height);
    return json;
}

CleanFrame CleanFrame::fromJson(const platform::JsonValue& json)
{
    CleanFrame frame;
    frame.sequence = json.at(u"sequence").toUInt64();
    frame.mode = coding::readEnum<Mode>(json.at(u"mode"), modeFromText);
    // An absent key leaves png empty, so a frame written without a picture reads back without one
    // and still compares equal.
    if (const std::optional<platform::JsonValue> png = json.optional(u"png"))
        frame.png = coding::readBytes(*png);
    frame.width = json.at(u"width").toDouble();
    frame.height = json.at(u"height").toDouble();
    return frame;
}

} // namespace wick
