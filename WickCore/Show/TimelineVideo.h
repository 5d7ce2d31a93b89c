#pragma once

#include "Platform/Core/Json.h"

#include <QString>

namespace wick {

// The movie copy a video item plays. Its file lies in the package's or the working media folder
// under `filename`, which TimelineDocument::validMediaFilename must accept before it becomes a path.
struct TimelineVideo {
    QString filename;  // UUID, ".", and "mov", "mp4" or "m4v"
    qint64 bytes = 0;
    QString sha256;    // 64 lower-case hexadecimal digits
    double duration = 0;  // seconds

    platform::JsonValue toJson() const;
    static TimelineVideo fromJson(const platform::JsonValue& json);

    friend bool operator==(const TimelineVideo& a, const TimelineVideo& b);
};

} // namespace wick
