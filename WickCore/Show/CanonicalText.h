#pragma once

#include <QString>
#include <optional>

namespace wick {

// Record equality compares texts by canonical equivalence, so a title saved with a precomposed
// "é" equals the same title typed as "e" followed by a combining accent.
bool canonicallyEqual(const QString& a, const QString& b);
// Both absent, or both present and canonically equal.
bool canonicallyEqual(const std::optional<QString>& a, const std::optional<QString>& b);

} // namespace wick
