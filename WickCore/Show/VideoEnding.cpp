/*
 * Maps each VideoEnding to the operator's wording and to its coded text, and parses coded text
 * back by trying each case of allVideoEndings in turn.
 */
#include "WickCore/Show/VideoEnding.h"

namespace wick {

QString label(VideoEnding ending)
{
    switch (ending) {
    case VideoEnding::hold: return QStringLiteral("Hold final frame");
    case VideoEnding::clear: return QStringLiteral("Clear output");
    case VideoEnding::next: return QStringLiteral("Advance to next item");
    }
    // Reached only for a value outside the three cases, such as one cast from an integer; it gives
    // an empty string.
    return {};
}

QString text(VideoEnding ending)
{
    switch (ending) {
    case VideoEnding::hold: return QStringLiteral("hold");
    case VideoEnding::clear: return QStringLiteral("clear");
    case VideoEnding::next: return QStringLiteral("next");
    }
    return {};
}

std::optional<VideoEnding> videoEndingFromText(QStringView value)
{
    for (VideoEnding ending : allVideoEndings) {
        // The match is exact, case and blanks included, so "Hold" or " hold" gives nullopt.
        if (value == text(ending))
            return ending;
    }
    return std::nullopt;
}

} // namespace wick
