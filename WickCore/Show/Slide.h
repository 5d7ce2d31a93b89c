#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Show/CompatibilityIssue.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace wick {

// One picture with its findings. The record does not check its values: the timeline rules and
// the importers do. The picture is untrusted until the rasterizer's normalisation has passed it.
struct Slide {
    platform::Uuid id;
    QString title;
    QString notes;       // private presenter notes, never on the clean output
    QByteArray png;
    double width = 0;    // pixels
    double height = 0;
    QList<CompatibilityIssue> issues;  // in the order the importer reported them
    bool isStaticFallback = false;

    // True when no issue is a blocker; a slide without issues can be taken.
    bool canTake() const;

    // The explicit static copy that the operator may play knowingly: a new id, the title marked,
    // the same picture, and one warning in place of every finding.
    Slide staticFallback() const;

    platform::JsonValue toJson() const;
    static Slide fromJson(const platform::JsonValue& json);

    friend bool operator==(const Slide& a, const Slide& b);
};

} // namespace wick
