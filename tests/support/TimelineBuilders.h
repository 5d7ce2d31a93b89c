#pragma once

#include "WickCore/Show/TimelineDocument.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Small, valid building blocks for tests of the show model and everything that holds a timeline.
// Each call makes fresh ids.
namespace wick::test {

// A slide of the given size whose picture is `pngBytes` bytes that are not decoded by anything
// in the show model (use DocumentGenerator with real pictures where a decoder looks at them).
Slide makeSlide(const QString& title = QStringLiteral("Slide"), double width = 1280, double height = 720,
                qsizetype pngBytes = 16);
CompatibilityIssue blockerIssue(const QString& code = QStringLiteral("unsupported-media"));
CompatibilityIssue warningIssue(const QString& code = QStringLiteral("font-substituted"));

// A valid movie record; `tag` picks one of many distinct files (same tag, same record).
TimelineVideo makeVideo(int tag = 0, qint64 bytes = 1000);

TimelineItem makeItem(TimelineItem::Kind kind = TimelineItem::Kind::slide,
                      const QString& title = QStringLiteral("Item"));
TimelineItem makeVideoItem(int movieTag = 0, const QString& title = QStringLiteral("Movie"));
TimelineSection makeSection(QList<TimelineItem> items, const QString& title = QStringLiteral("Deck"));
// A deck of `count` slide items titled "<prefix> 1", "<prefix> 2", ...
TimelineSection makeSection(int count, const QString& prefix = QStringLiteral("Slide"));
TimelineDocument makeDocument(QList<TimelineSection> sections, const QString& title = QStringLiteral("Event"));

// The ids of a document's items, in play order.
QList<platform::Uuid> itemIDs(const TimelineDocument& document);
QList<platform::Uuid> sectionIDs(const TimelineDocument& document);

} // namespace wick::test
