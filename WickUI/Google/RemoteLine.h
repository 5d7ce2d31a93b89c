#pragma once

#include <QString>

namespace wick {

// Text from outside (a deck's title, a browser window's title, an account's address) as one line
// of a row. Its explicit direction controls are dropped, so that it is drawn in the order its
// characters stand (a title that overrides its direction would show "gnp.exe" as "exe.png"); a
// text with right-to-left characters is isolated (U+2068 FIRST STRONG ISOLATE ... U+2069), so that
// it neither reorders the row's own words nor is reordered by them; its line breaks become
// spaces, so that the row keeps one line.
QString remoteLine(const QString& text);

} // namespace wick
