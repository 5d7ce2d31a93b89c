#pragma once

#include <QString>

// Text lengths as the operator sees them: user-perceived characters (extended grapheme clusters),
// so that an emoji family, a flag or a letter with combining marks counts as one character.
namespace wick::platform::Graphemes {

// The number of characters of text. With stopAfter >= 0 counting stops as soon as the count
// exceeds stopAfter, and the result is then stopAfter + 1: enough to test a limit without walking
// a huge text to its end.
qsizetype count(const QString& text, qsizetype stopAfter = -1);

// The first maxCharacters characters of text (all of it when it is shorter); never cuts a
// character in two.
QString prefix(const QString& text, qsizetype maxCharacters);

// Whether text has more than limit characters.
bool exceeds(const QString& text, qsizetype limit);

} // namespace wick::platform::Graphemes
