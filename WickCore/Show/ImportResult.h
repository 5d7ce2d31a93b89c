#pragma once

#include "Platform/Core/Json.h"
#include "WickCore/Show/CompatibilityIssue.h"
#include "WickCore/Show/Slide.h"

#include <QList>
#include <QString>

namespace wick {

// What every importer returns for one source.
struct ImportResult {
    QString sourceName;  // the file name, or a fixed label for a pending Google deck
    QString format;      // label of the recognised format, e.g. "Static PDF pages"
    QList<Slide> slides; // playable pictures in source order; may be empty
    QList<CompatibilityIssue> issues;  // findings about the whole source

    // "No playable slides", or the count followed by " static prototype slide(s)".
    QString summary() const;

    platform::JsonValue toJson() const;
    static ImportResult fromJson(const platform::JsonValue& json);
};

} // namespace wick
