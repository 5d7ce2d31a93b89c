/*
 * Wires a Google Slides rig to one real X display: the live capture uses that display's window
 * directory and streams with the test's picker, and each online frame the model hands out is
 * logged with its on-air flag.
 */
#include "support/GoogleLiveDisplayRig.h"

#include "Platform/Capture/WindowStream.h"
#include "Platform/Core/Clock.h"
#include "support/CaptureTrust.h"

namespace wick::test {

namespace {

GoogleSlidesRig::Options liveOptions(const QString& displayName,
                                     const std::shared_ptr<platform::X11WindowDirectory>& directory,
                                     const std::shared_ptr<FakeWindowPicker>& picker)
{
    GoogleWindowCaptureSetup capture;
    capture.directory = directory;
    platform::X11WindowStreamFactory::Options streams;
    streams.displayName = displayName;
    capture.streams = std::make_shared<platform::X11WindowStreamFactory>(streams);
    capture.picker = picker;
    capture.trustedProcess = trustedInTests;
    GoogleSlidesRig::Options options;
    options.capture = makeWindowCapture(std::move(capture));
    options.clock = &platform::Clock::system();
    options.heartbeat = true;
    return options;
}

} // namespace

PrivateDisplay& managedDisplay()
{
    // Built on the first call and kept until the program exits, so every rig in the program shares
    // this one server.
    static PrivateDisplay server({.serverArguments = {}, .windowManager = true});
    return server;
}

// Members initialize in declaration order, so directory and picker already exist when rig passes
// them to liveOptions.
GoogleLiveDisplayRig::GoogleLiveDisplayRig(const QString& displayName)
    : directory(std::make_shared<platform::X11WindowDirectory>(displayName)),
      rig(liveOptions(displayName, directory, picker))
{
    rig->setOnOnlineFrame(
        [this](const std::optional<QByteArray>& png, QSize, bool onAir) { handed.append({png, onAir}); });
    rig->setLink(GoogleSlidesRig::deckLink);
    rig->addSource(GooglePlaybackMode::online);
    rig.finish();
}

} // namespace wick::test
