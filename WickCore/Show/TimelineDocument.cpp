/*
 * Flattens the document's decks into items and codes the document as its version, title and
 * sections. items, itemCount and forEachItem all walk the decks and their items in order. Decoding
 * stores the version as read without comparing it to currentVersion, which validate does.
 */
#include "WickCore/Show/TimelineDocument.h"

#include "WickCore/Show/CanonicalText.h"
#include "WickCore/Show/RecordCoding.h"

namespace wick {

QList<TimelineItem> TimelineDocument::items() const
{
    QList<TimelineItem> all;
    // Counting first sizes the list in one allocation. For example, decks of 3 and 4 items reserve
    // 7.
    all.reserve(itemCount());
    forEachItem([&all](const TimelineItem& item) { all.append(item); });
    return all;
}

qsizetype TimelineDocument::itemCount() const
{
    qsizetype count = 0;
    for (const TimelineSection& section : sections)
        count += section.items.size();
    return count;
}

platform::JsonValue TimelineDocument::toJson() const
{
    platform::JsonValue json = platform::JsonValue::object();
    json.insert(QStringLiteral("version"), version);
    json.insert(QStringLiteral("title"), title);
    json.insert(QStringLiteral("sections"), coding::list(sections));
    return json;
}

TimelineDocument TimelineDocument::fromJson(const platform::JsonValue& json)
{
    TimelineDocument document;
    document.version = json.at(u"version").toInt64();
    document.title = json.at(u"title").toString();
    document.sections = coding::readList<TimelineSection>(json.at(u"sections"));
    return document;
}

bool operator==(const TimelineDocument& a, const TimelineDocument& b)
{
    // Sections compare in order, so the same decks in another order make the documents unequal.
    return a.version == b.version && canonicallyEqual(a.title, b.title) && a.sections == b.sections;
}

} // namespace wick
