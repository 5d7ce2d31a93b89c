#pragma once

#include "Platform/Capture/WindowDirectory.h"

#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace wick {

// The operator's choice of one window to share, behind a port so that the capture controller can
// be driven without a dialog. Used on the main thread.
class WindowPicker {
public:
    // What the picker must not offer.
    struct Exclusions {
        QStringList applicationIDs;
        QList<uint32_t> windowIDs;
        int32_t processID = 0;  // this application's own windows
    };
    // Exactly one of these is called once per presentation, unless the picker is deactivated first.
    struct Observer {
        std::function<void(QList<platform::CapturableWindow>)> chosen;
        std::function<void()> cancelled;
        std::function<void()> failed;  // the picker could not list the windows
    };

    virtual ~WindowPicker() = default;
    // Configures the next presentation.
    virtual void activate(Exclusions exclusions, Observer observer) = 0;
    virtual void present() = 0;
    // Withdraws any presentation; no observer call follows.
    virtual void deactivate() = 0;
};

} // namespace wick
