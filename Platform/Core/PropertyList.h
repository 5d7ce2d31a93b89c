#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

// Property lists (XML or binary) as shortcut files carry them, read through libplist.
namespace wick::platform::PropertyList {

// Largest input read; shortcut files are far smaller.
inline constexpr qsizetype maximumBytes = 1'048'576;

// The string under KEY of the top-level dictionary; none when the top level is not a dictionary
// or KEY holds no string. Throws WickError "The data couldn’t be read because it isn’t in the
// correct format." when the bytes are not a property list (or too large).
std::optional<QString> topLevelString(QByteArrayView bytes, const char* key);

} // namespace wick::platform::PropertyList
