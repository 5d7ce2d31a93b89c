#pragma once

#include <QFont>
#include <QString>

#include <optional>

namespace wick::platform {

// The one place that decides whether a requested font family is "installed" and which installed
// family draws it. fontconfig substitutes something for every name, so asking Qt for a font never
// fails; this catalogue never relies on that guess. A family counts as installed when the font
// database lists it by exactly that name (letter case aside; blanks around it count), or when it is one of the fixed metric-compatible
// aliases and the alias's target is listed:
//   Helvetica, Helvetica Neue, Arial     -> Liberation Sans
//   Times, Times New Roman               -> Liberation Serif
//   Courier, Courier New                 -> Liberation Mono
//   Calibri                              -> Carlito
//   Cambria                              -> Caladea
// Needs a QGuiApplication. Safe on any thread.
namespace FontCatalog {

// True when FAMILY is installed in the sense above.
bool exists(const QString& family);

// The installed family that draws FAMILY, or nullopt when it is not installed.
std::optional<QString> resolve(const QString& family);

// The family that stands in for a missing one (the system's general sans-serif font).
QString systemFamily();

// A font drawing FAMILY (or the system family when FAMILY is missing) whose size is PIXELS
// pixels on a paint device of DPI dots per inch.
QFont font(const QString& family, double pixels, int dpi);

} // namespace FontCatalog

} // namespace wick::platform
