/*
 * Gives a slide its take rule, its static copy and its JSON form. canTake scans the findings for a
 * blocker. staticFallback copies the slide under a fresh random id and replaces the findings with
 * a single warning. toJson and fromJson code every field under its own name, with the id and
 * picture going through the shared UUID and Base64 helpers.
 */
#include "WickCore/Show/Slide.h"

#include "WickCore/Show/CanonicalText.h"
#include "WickCore/Show/RecordCoding.h"

#include <algorithm>

namespace wick {

bool Slide::canTake() const
{
    return std::none_of(issues.cbegin(), issues.cend(), [](const CompatibilityIssue& issue) {
        return issue.severity == CompatibilityIssue::Severity::blocker;
    });
}

Slide Slide::staticFallback() const
{
    Slide copy = *this;
    // A new random id keeps the copy distinct from its source, so both can sit in one list that is
    // searched by id.
    copy.id = platform::Uuid::random();
    copy.title = title + QString::fromUtf8(u8" \u2014 STATIC FALLBACK");
    // Every original finding, blockers included, gives way to one warning, so canTake on the copy
    // is true.
    copy.issues = {CompatibilityIssue{
        .code = QStringLiteral("static-fallback"),
        .location = QStringLiteral("deck"),
        .message = QStringLiteral("Explicit static fallback. Original animations, media and unsupported "
                                  "appearance are not preserved."),
        .severity = CompatibilityIssue::Severity::warning,
    }};
    copy.isStaticFallback = true;
    return copy;
}

platform::JsonValue Slide::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    json.insert(QStringLiteral("id"), coding::uuid(id));
    json.insert(QStringLiteral("title"), title);
    json.insert(QStringLiteral("notes"), notes);
    json.insert(QStringLiteral("png"), coding::bytes(png));
    json.insert(QStringLiteral("width"), width);
    json.insert(QStringLiteral("height"), height);
    json.insert(QStringLiteral("issues"), coding::list(issues));
    json.insert(QStringLiteral("isStaticFallback"), isStaticFallback);
    return json;
}

Slide Slide::fromJson(const platform::JsonValue& json)
{
    // Braced initialisers are evaluated in order, so a corrupt id throws before the picture is
    // decoded. Either way, no Slide is returned.
    return Slide{
        .id = coding::readUuid(json.at(u"id")),
        .title = json.at(u"title").toString(),
        .notes = json.at(u"notes").toString(),
        .png = coding::readBytes(json.at(u"png")),
        .width = json.at(u"width").toDouble(),
        .height = json.at(u"height").toDouble(),
        .issues = coding::readList<CompatibilityIssue>(json.at(u"issues")),
        .isStaticFallback = json.at(u"isStaticFallback").toBool(),
    };
}

bool operator==(const Slide& a, const Slide& b)
{
    // Title and notes go through canonicallyEqual rather than plain string equality. Every other
    // field must match exactly.
    return a.id == b.id && canonicallyEqual(a.title, b.title) && canonicallyEqual(a.notes, b.notes)
        && a.png == b.png && a.width == b.width && a.height == b.height && a.issues == b.issues
        && a.isStaticFallback == b.isStaticFallback;
}

} // namespace wick
