/*
 * Summarises an import result for the operator and carries it to and from JSON. Slides and issues
 * travel as lists through the shared list coding, and the source name and format travel as plain
 * strings.
 */
#include "WickCore/Show/ImportResult.h"

#include "WickCore/Show/RecordCoding.h"

namespace wick {

QString ImportResult::summary() const
{
    if (slides.isEmpty())
        return QStringLiteral("No playable slides");
    // Example: three slides give "3 static prototype slide(s)"; the wording does not change with
    // the count.
    return QString::number(slides.size()) + QStringLiteral(" static prototype slide(s)");
}

platform::JsonValue ImportResult::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    json.insert(QStringLiteral("sourceName"), sourceName);
    json.insert(QStringLiteral("format"), format);
    json.insert(QStringLiteral("slides"), coding::list(slides));
    json.insert(QStringLiteral("issues"), coding::list(issues));
    return json;
}

ImportResult ImportResult::fromJson(const platform::JsonValue& json)
{
    return ImportResult{
        .sourceName = json.at(u"sourceName").toString(),
        .format = json.at(u"format").toString(),
        .slides = coding::readList<Slide>(json.at(u"slides")),
        .issues = coding::readList<CompatibilityIssue>(json.at(u"issues")),
    };
}

} // namespace wick
