#pragma once

#include "Platform/Core/Json.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace wick {

// One finding of an importer or a compatibility rule, shown to the operator. A single blocker
// makes its slide untakeable; a warning is informational.
struct CompatibilityIssue {
    enum class Severity { warning, blocker };

    QString code;      // lower-case words joined by "-", e.g. "static-fallback"
    QString location;  // "deck", or "slide N" counted from 1
    QString message;   // one operator sentence
    Severity severity = Severity::warning;

    // Identifies the issue in lists; two issues with one code and location share it, so lists
    // keyed by it must tolerate duplicates.
    QString id() const { return code + u':' + location; }

    static QString text(Severity severity);
    static std::optional<Severity> severityFromText(QStringView text);

    platform::JsonValue toJson() const;
    static CompatibilityIssue fromJson(const platform::JsonValue& json);

    friend bool operator==(const CompatibilityIssue& a, const CompatibilityIssue& b);
};

} // namespace wick
