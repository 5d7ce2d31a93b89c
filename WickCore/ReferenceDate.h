#pragma once

#include <compare>

namespace wick {

// A moment as seconds since 1 January 2001 00:00:00 UTC, fraction included: the form dates take
// in the Google snapshot manifests. Kept as the exact double so that a manifest read, written and
// read again keeps the same date.
struct ReferenceDate {
    // Seconds from the Unix epoch to the reference date.
    static constexpr double unixOffset = 978307200;

    double seconds = 0;

    static ReferenceDate now();
    static ReferenceDate fromUnixSeconds(double unixSeconds) { return {unixSeconds - unixOffset}; }
    double unixSeconds() const { return seconds + unixOffset; }

    friend bool operator==(const ReferenceDate&, const ReferenceDate&) = default;
    friend auto operator<=>(const ReferenceDate&, const ReferenceDate&) = default;
};

} // namespace wick
