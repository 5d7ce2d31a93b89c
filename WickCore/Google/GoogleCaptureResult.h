#pragma once

#include "Platform/Core/Uuid.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

namespace wick {

// What the capture sink hands on for one sample: a picture (fresh or repeated) with the heartbeat
// flag, or nothing usable; the generation of the capture it belongs to, a diagnostics line, and
// the picture's pixel size. The size comes from the picture the sink encoded, so that nobody
// downstream has to decode the PNG to learn it (on the main thread a 1920 x 1080 one costs more
// than a 60 Hz frame); empty without a picture.
struct GoogleCaptureResult {
    std::optional<QByteArray> png;
    platform::Uuid generation;
    bool heartbeat = false;
    std::optional<QString> diagnostic;
    QSize size;
};

} // namespace wick
