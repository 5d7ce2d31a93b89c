#include "Platform/Core/Graphemes.h"

#include <QTextBoundaryFinder>

namespace wick::platform::Graphemes {

namespace {

// Walks the boundaries of text and returns the end of its first `characters` characters,
// counting them into *counted (fewer when the text ends first).
qsizetype endOfCharacters(const QString& text, qsizetype characters, qsizetype* counted)
{
    qsizetype n = 0;
    qsizetype end = 0;
    if (characters != 0 && !text.isEmpty()) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        while (characters < 0 || n < characters) {
            const qsizetype next = finder.toNextBoundary();
            if (next < 0)
                break;
            end = next;
            ++n;
        }
    }
    if (counted)
        *counted = n;
    return end;
}

} // namespace

qsizetype count(const QString& text, qsizetype stopAfter)
{
    qsizetype counted = 0;
    endOfCharacters(text, stopAfter < 0 ? -1 : stopAfter + 1, &counted);
    return counted;
}

QString prefix(const QString& text, qsizetype maxCharacters)
{
    if (maxCharacters <= 0)
        return {};
    return text.left(endOfCharacters(text, maxCharacters, nullptr));
}

bool exceeds(const QString& text, qsizetype limit)
{
    // Every character is at least one UTF-16 code unit.
    if (text.size() <= limit)
        return false;
    if (limit < 0)
        return true;
    return count(text, limit) > limit;
}

} // namespace wick::platform::Graphemes
