#pragma once

#include <QtGlobal>

// The development limits of a timeline document, enforced by TimelineDocument::validate().
// Lengths in characters count user-perceived characters, not bytes or code units.
namespace wick::TimelineLimits {

inline constexpr qsizetype maxTitleCharacters = 500;      // event and deck titles
inline constexpr qsizetype maxSections = 100;
inline constexpr qsizetype maxItems = 200;
inline constexpr qsizetype maxFormatCharacters = 200;
inline constexpr qsizetype maxSlideTitleCharacters = 1000;
inline constexpr qsizetype maxNotesCharacters = 20000;
inline constexpr qsizetype maxSourceNameCharacters = 1000;
inline constexpr qsizetype maxIssuesPerSlide = 200;
inline constexpr qsizetype maxIssueMessageCharacters = 20000;
inline constexpr qsizetype maxIssueLocationCharacters = 1000;
inline constexpr qsizetype maxIssueCodeCharacters = 200;
inline constexpr double minSlideSide = 1;
inline constexpr double maxSlideSide = 4096;
inline constexpr qsizetype maxSlidePngBytes = 33554432;          // 32 MiB
inline constexpr double minAdvanceSeconds = 0.1;
inline constexpr double maxAdvanceSeconds = 86400;               // 24 h
inline constexpr qint64 maxMovieBytes = 536870912;               // 512 MiB
inline constexpr double maxMovieDuration = 86400;
inline constexpr double maxTotalPixels = 32000000;
inline constexpr qint64 maxTotalPngBytes = 67108864;             // 64 MiB
inline constexpr qint64 maxTotalMovieBytes = 1073741824;         // 1 GiB

} // namespace wick::TimelineLimits
