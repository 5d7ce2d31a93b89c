#pragma once

namespace wick {

// The fractions of a captured window cut away at each edge before a frame is encoded: top and
// bottom of its height, left and right of its width.
struct GoogleCaptureCrop {
    static constexpr double maxEdge = 0.4;
    static constexpr double maxPair = 0.8;  // opposite edges together stay below this

    double top = 0;
    double bottom = 0;
    double left = 0;
    double right = 0;

    // Every fraction finite and within [0, 0.4]; each opposite pair below 0.8 together.
    bool valid() const;

    bool operator==(const GoogleCaptureCrop&) const = default;
};

} // namespace wick
