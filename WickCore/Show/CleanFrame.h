#pragma once

#include "Platform/Core/Json.h"

#include <QByteArray>
#include <QStringView>
#include <optional>

namespace wick {

// The state of the clean output at one moment: what the clean output window, the loopback
// output and the monitors draw.
struct CleanFrame {
    // Also the output mode of the magnetic timeline and of the flat show state.
    //   disabled: switched off (drawn transparent, marked as disabled on the monitors)
    //   slide:    the picture is shown
    //   clear:    a cleared, transparent output
    //   blackout: a black output
    enum class Mode { disabled, slide, clear, blackout };

    quint64 sequence = 0;            // grows by one with every published output change
    Mode mode = Mode::disabled;
    std::optional<QByteArray> png;   // set by its producers in slide mode only
    double width = 0;                // pixels
    double height = 0;

    static QString text(Mode mode);
    static std::optional<Mode> modeFromText(QStringView text);

    platform::JsonValue toJson() const;
    static CleanFrame fromJson(const platform::JsonValue& json);

    // Exact: observers redraw only on a real change, and an absent picture differs from a
    // present one.
    friend bool operator==(const CleanFrame&, const CleanFrame&) = default;
};

} // namespace wick
