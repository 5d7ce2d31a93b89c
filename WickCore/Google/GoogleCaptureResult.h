#pragma once

#include "Platform/Core/Uuid.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace wick {

// What the capture sink hands on for one sample: a picture (fresh or repeated) with the heartbeat
// flag, or nothing usable; the generation of the capture it belongs to, and a diagnostics line.
struct GoogleCaptureResult {
    std::optional<QByteArray> png;
    platform::Uuid generation;
    bool heartbeat = false;
    std::optional<QString> diagnostic;
};

} // namespace wick
