#pragma once

#include "Platform/Core/Json.h"

#include <optional>

namespace wick {

// How an item leaves the air: it stays until the operator acts (manual), or the application
// model advances this many seconds after the Take (after).
class TimelineAdvance {
public:
    TimelineAdvance() = default;  // manual
    static TimelineAdvance manual() { return {}; }
    static TimelineAdvance after(double seconds) { return TimelineAdvance(seconds); }

    bool isManual() const { return !m_seconds.has_value(); }
    // Absent for manual, the delay for after.
    std::optional<double> seconds() const { return m_seconds; }

    // Coded as {"manual":{}} or {"after":{"seconds":n}}.
    platform::JsonValue toJson() const;
    static TimelineAdvance fromJson(const platform::JsonValue& json);

    // Both manual, or both after with IEEE-equal seconds.
    friend bool operator==(const TimelineAdvance&, const TimelineAdvance&) = default;

private:
    explicit TimelineAdvance(double seconds) : m_seconds(seconds) { }
    std::optional<double> m_seconds;
};

} // namespace wick
