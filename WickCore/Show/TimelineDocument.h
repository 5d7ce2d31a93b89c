#pragma once

#include "Platform/Core/Json.h"
#include "WickCore/Show/TimelineSection.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace wick {

// The saved event: the content of a package's "timeline.json" and the value the magnetic
// timeline edits. Decoding checks no limit; every reader validates the decoded document itself.
struct TimelineDocument {
    static constexpr qint64 currentVersion = 1;

    qint64 version = currentVersion;
    QString title;
    QList<TimelineSection> sections;  // the decks in play order

    TimelineDocument() = default;
    TimelineDocument(QString title, QList<TimelineSection> sections)
        : title(std::move(title)), sections(std::move(sections)) { }

    // Every deck's items in play order, built afresh on each call; forEachItem walks the same
    // order without copying.
    QList<TimelineItem> items() const;
    qsizetype itemCount() const;
    template <typename Visit>
    void forEachItem(Visit&& visit) const
    {
        for (const TimelineSection& section : sections) {
            for (const TimelineItem& item : section.items)
                visit(item);
        }
    }

    // Throws WickError with the sentence of the first rule the document breaks.
    void validate() const;

    // A movie file name that may be used inside a media folder: a UUID, ".", and exactly "mov",
    // "mp4" or "m4v". Nothing that could name another folder passes.
    static bool validMediaFilename(QStringView name);

    platform::JsonValue toJson() const;
    static TimelineDocument fromJson(const platform::JsonValue& json);

    friend bool operator==(const TimelineDocument& a, const TimelineDocument& b);
};

} // namespace wick
