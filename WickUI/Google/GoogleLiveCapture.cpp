/*
 * Adapts GoogleWindowCapture to the GoogleLiveCapture interface the model drives.
 * WindowCapturePort owns one capture and forwards each call to it unchanged. makeWindowCapture
 * hands it out as a unique_ptr to the interface.
 */
#include "WickUI/Google/GoogleLiveCapture.h"

namespace wick {

namespace {

// The model's view of the real window capture.
class WindowCapturePort final : public GoogleLiveCapture {
public:
    explicit WindowCapturePort(GoogleWindowCaptureSetup setup) : m_capture(std::move(setup)) { }

    void setHandlers(Handlers handlers) override
    {
        // Each call replaces all three callbacks, including with empty ones when the Handlers
        // member is empty.
        m_capture.onFrame = std::move(handlers.frame);
        m_capture.onStatus = std::move(handlers.status);
        m_capture.onDiagnostics = std::move(handlers.diagnostics);
    }
    // The task is returned as it is, so the caller's co_await runs the capture's own coroutine.
    QCoro::Task<QList<ChromePresentationWindow>> chromeWindows() override { return m_capture.chromeWindows(); }
    void choose(platform::Uuid generation, GoogleCaptureCrop crop, QString requiredApplicationID) override
    {
        m_capture.choose(std::move(generation), crop, std::move(requiredApplicationID));
    }
    QCoro::Task<void> captureChromeWindow(ChromePresentationWindow window, platform::Uuid generation,
                                          GoogleCaptureCrop crop) override
    {
        return m_capture.captureChromeWindow(std::move(window), std::move(generation), crop);
    }
    void stop() override { m_capture.stop(); }

private:
    GoogleWindowCapture m_capture;
};

} // namespace

std::unique_ptr<GoogleLiveCapture> makeWindowCapture(GoogleWindowCaptureSetup setup)
{
    return std::make_unique<WindowCapturePort>(std::move(setup));
}

} // namespace wick
