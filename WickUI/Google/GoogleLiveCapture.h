#pragma once

#include "Platform/Core/Uuid.h"
#include "WickCore/Google/ChromePresentationWindow.h"
#include "WickCore/Google/GoogleCaptureCrop.h"
#include "WickUI/Google/GoogleWindowCapture.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <qcorotask.h>

#include <functional>
#include <memory>

namespace wick {

// The capture of one browser window as the Google Slides model drives it: listing, the picker,
// starting a listed window, stopping, and what comes back on the main thread. The model owns one;
// GoogleWindowCapture is the real one, tests drive the model through their own.
class GoogleLiveCapture {
public:
    struct Handlers {
        // A picture with its pixel size, which the capture knows from the picture it encoded.
        std::function<void(const QByteArray& png, QSize size, const platform::Uuid& generation)> frame;
        std::function<void(const QString& sentence, bool isFailure)> status;
        std::function<void(const QString& line)> diagnostics;
    };

    virtual ~GoogleLiveCapture() = default;

    virtual void setHandlers(Handlers handlers) = 0;
    virtual QCoro::Task<QList<ChromePresentationWindow>> chromeWindows() = 0;
    virtual void choose(platform::Uuid generation, GoogleCaptureCrop crop, QString requiredApplicationID) = 0;
    virtual QCoro::Task<void> captureChromeWindow(ChromePresentationWindow window, platform::Uuid generation,
                                                  GoogleCaptureCrop crop) = 0;
    virtual void stop() = 0;
};

// The X11 window capture (or one over the given parts).
std::unique_ptr<GoogleLiveCapture> makeWindowCapture(GoogleWindowCaptureSetup setup = {});

} // namespace wick
