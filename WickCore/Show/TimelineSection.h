#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Show/TimelineItem.h"

#include <QList>
#include <QString>
#include <optional>

namespace wick {

// One deck of the timeline. A valid document has no empty deck.
struct TimelineSection {
    TimelineSection() = default;
    TimelineSection(platform::Uuid id, QString title, QString format, QList<TimelineItem> items, bool collapsed,
                    std::optional<QString> googleDeckID = std::nullopt)
        : id(id), title(std::move(title)), format(std::move(format)), items(std::move(items))
        , collapsed(collapsed), googleDeckID(std::move(googleDeckID)) { }

    platform::Uuid id;
    QString title;
    QString format;  // the importers' label of the source, or "Moved item"
    QList<TimelineItem> items;  // in play order
    bool collapsed = false;     // the strip shows the deck folded to one tile
    std::optional<QString> googleDeckID;  // the Google deck a pending deck waits for

    platform::JsonValue toJson() const;
    static TimelineSection fromJson(const platform::JsonValue& json);

    friend bool operator==(const TimelineSection& a, const TimelineSection& b);
};

} // namespace wick
