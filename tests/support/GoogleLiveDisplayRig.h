#pragma once

#include "Platform/Capture/WindowDirectory.h"
#include "support/FakeCaptureParts.h"
#include "support/GoogleSlidesRig.h"
#include "support/PrivateDisplay.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

// The live window against a real X server: the Google Slides model over the real X11 window
// directory and streams of one display, a picker the test answers, the system clock and the
// heartbeat, the rig's deck registered as an online source, and every frame the model hands to
// the output recorded.
namespace wick::test {

// The X server of this test program, managed by openbox, started on first use.
PrivateDisplay& managedDisplay();

struct GoogleLiveDisplayRig {
    // What one call of the output hand-off carried: the picture and whether it is on air.
    using Handed = std::pair<std::optional<QByteArray>, bool>;

    explicit GoogleLiveDisplayRig(const QString& displayName);

    std::shared_ptr<platform::X11WindowDirectory> directory;
    std::shared_ptr<FakeWindowPicker> picker = std::make_shared<FakeWindowPicker>();
    QList<Handed> handed;
    GoogleSlidesRig rig;
};

} // namespace wick::test
