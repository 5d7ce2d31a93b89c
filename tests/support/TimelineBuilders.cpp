/*
 * Builds small show-model values from defaults. Slides and sections get random Uuids, items wrap a
 * freshly made slide, and the two id helpers read ids back from a document in the order the
 * document gives them.
 */
#include "support/TimelineBuilders.h"

#include "Platform/Core/Uuid.h"

namespace wick::test {

Slide makeSlide(const QString& title, double width, double height, qsizetype pngBytes)
{
    // The picture is pngBytes copies of a single filler byte, not a decodable image.
    return Slide{platform::Uuid::random(), title, QString(), QByteArray(pngBytes, '\x89'), width, height, {}, false};
}

CompatibilityIssue blockerIssue(const QString& code)
{
    return CompatibilityIssue{code, QStringLiteral("slide 1"), QStringLiteral("This cannot be shown."),
                              CompatibilityIssue::Severity::blocker};
}

CompatibilityIssue warningIssue(const QString& code)
{
    return CompatibilityIssue{code, QStringLiteral("deck"), QStringLiteral("This looks a little different."),
                              CompatibilityIssue::Severity::warning};
}

TimelineVideo makeVideo(int tag, qint64 bytes)
{
    // The tag is formatted as eight zero-padded hex digits and then upper-cased. For example, tag
    // 26 gives "0000001A-0000-4000-8000-000000000000.mov", so equal tags always give equal names.
    const QString uuid = QStringLiteral("%1-0000-4000-8000-000000000000").arg(tag, 8, 16, QLatin1Char('0'));
    return TimelineVideo{uuid.toUpper() + QStringLiteral(".mov"), bytes, QString(64, u'a'), 12.5};
}

TimelineItem makeItem(TimelineItem::Kind kind, const QString& title)
{
    TimelineItem item(makeSlide(title), kind, title + QStringLiteral(".pptx"), TimelineAdvance::manual(),
                      VideoEnding::hold);
    // A video item starts with makeVideo() at tag 0, so every default video item refers to the
    // same movie record. makeVideoItem replaces it to pick a different one.
    if (kind == TimelineItem::Kind::video)
        item.video = makeVideo();
    return item;
}

TimelineItem makeVideoItem(int movieTag, const QString& title)
{
    TimelineItem item = makeItem(TimelineItem::Kind::video, title);
    item.video = makeVideo(movieTag);
    return item;
}

TimelineSection makeSection(QList<TimelineItem> items, const QString& title)
{
    return TimelineSection(platform::Uuid::random(), title, QStringLiteral("Static image"), std::move(items), false);
}

TimelineSection makeSection(int count, const QString& prefix)
{
    QList<TimelineItem> items;
    // Numbering starts at 1: count 3 with prefix "Slide" gives "Slide 1", "Slide 2" and "Slide 3".
    // A count of 0 gives an empty section.
    for (int i = 1; i <= count; ++i)
        items.append(makeItem(TimelineItem::Kind::slide, prefix + u' ' + QString::number(i)));
    return makeSection(std::move(items), prefix);
}

TimelineDocument makeDocument(QList<TimelineSection> sections, const QString& title)
{
    return TimelineDocument(title, std::move(sections));
}

QList<platform::Uuid> itemIDs(const TimelineDocument& document)
{
    QList<platform::Uuid> ids;
    document.forEachItem([&ids](const TimelineItem& item) { ids.append(item.id()); });
    return ids;
}

QList<platform::Uuid> sectionIDs(const TimelineDocument& document)
{
    QList<platform::Uuid> ids;
    for (const TimelineSection& section : document.sections)
        ids.append(section.id);
    return ids;
}

} // namespace wick::test
