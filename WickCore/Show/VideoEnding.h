#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace wick {

// What happens when a movie item's movie ends.
enum class VideoEnding {
    hold,   // the final picture stays on the output
    clear,  // the output is cleared
    next,   // the next item is taken
};

// In the order the inspector's ending picker shows them.
inline constexpr std::array<VideoEnding, 3> allVideoEndings{VideoEnding::hold, VideoEnding::clear,
                                                            VideoEnding::next};

// The operator's wording: "Hold final frame", "Clear output", "Advance to next item".
QString label(VideoEnding ending);
// The coded text, the case name.
QString text(VideoEnding ending);
// Exactly the three case names; nothing for any other text.
std::optional<VideoEnding> videoEndingFromText(QStringView text);

} // namespace wick
