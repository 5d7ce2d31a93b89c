// The "Test Generated Window…" path end to end on an Xvfb server of the test's own, managed by
// openbox: the generated live-window application (a separate process whose window declares the
// fixture application identifier) is the one window the capture accepts when the model asks for
// the fixture; any other window offered through the picker is refused before a frame is read.
// Real model, real X11 directory and streams, the system clock and the heartbeat.

#include "WickUI/Google/GoogleSlidesModel.h"

#include "support/GoogleLiveDisplayRig.h"
#include "support/QtPrinters.h"
#include "support/SyntheticLiveWindow.h"
#include "support/WaitUntil.h"
#include "support/X11TestClient.h"

#include <QImage>

#include <gtest/gtest.h>

#include <optional>

using namespace wick;
using namespace std::chrono_literals;
using test::GoogleSlidesRig;
using test::SyntheticLiveWindow;

namespace {

// What one preview frame of the generated window shows: its colour below the counter strip and
// the counter itself; nothing when the frame is not one of its pictures.
struct GeneratedFrame {
    QRgb colour;
    uint32_t counter;
};

std::optional<GeneratedFrame> readGenerated(const std::optional<QByteArray>& png, QSize windowSize)
{
    QImage image;
    if (!png || !image.loadFromData(*png, "PNG") || image.isNull())
        return std::nullopt;
    // The encoder scales the window to the output's size.
    const double scale = double(image.width()) / windowSize.width();
    const QRgb colour = image.pixel(image.width() / 2, image.height() / 2) | 0xff000000u;
    if (colour != SyntheticLiveWindow::evenColour && colour != SyntheticLiveWindow::oddColour)
        return std::nullopt;
    uint32_t counter = 0;
    for (int bit = 0; bit < 16; ++bit)
        counter = (counter << 1) | (qGray(image.pixel(int((bit * 12 + 6) * scale), int(SyntheticLiveWindow::counterHeight / 2 * scale))) > 128);
    // Even frames are painted in the even colour: a picture torn between two paints shows up here.
    if ((counter % 2 == 0) != (colour == SyntheticLiveWindow::evenColour))
        return std::nullopt;
    return GeneratedFrame{colour, counter};
}

std::optional<platform::CapturableWindow> listed(platform::WindowDirectory& directory, uint32_t id)
{
    for (const platform::CapturableWindow& window : directory.windows())
        if (window.id == id && window.mapped)
            return window;
    return std::nullopt;
}

} // namespace

TEST(GoogleSyntheticLiveDisplay, AcceptsOnlyTheGeneratedWindowAndPreviewsItsChangingFrames)
{
    const QSize windowSize(480, 270);
    SyntheticLiveWindow generated(test::managedDisplay().name(), windowSize);
    // Another application's window, the presentation browser's class at that.
    test::X11TestClient otherClient(test::managedDisplay().name());
    const uint32_t other = otherClient.create(
        {.applicationID = QStringLiteral("Chromium"), .instance = QStringLiteral("chromium"),
         .title = "Deck player", .geometry = QRect(500, 0, 480, 270), .depth = 24,
         .background = qRgb(20, 180, 60), .map = true});
    otherClient.sync();

    test::GoogleLiveDisplayRig live(test::managedDisplay().name());
    GoogleSlidesRig& rig = live.rig;
    const auto& directory = live.directory;
    const auto& picker = live.picker;
    const QList<test::GoogleLiveDisplayRig::Handed>& handed = live.handed;

    std::optional<platform::CapturableWindow> otherWindow;
    ASSERT_TRUE(test::waitUntil([&] { return (otherWindow = listed(*directory, other)).has_value(); }));
    const std::optional<platform::CapturableWindow> generatedWindow = listed(*directory, generated.window());
    ASSERT_TRUE(generatedWindow);
    EXPECT_EQ(generatedWindow->applicationID, QString::fromLatin1(GoogleSlidesModel::syntheticLiveApplicationID))
        << "the generated application declares the identity the model asks for";
    EXPECT_EQ(generatedWindow->processID, generated.pid());

    const QString fixture = QString::fromLatin1(GoogleSlidesModel::syntheticLiveApplicationID);

    // Another window chosen for the fixture: refused before anything is captured.
    rig->chooseWindow(fixture);
    ASSERT_EQ(rig->error(), std::nullopt);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::fixtureStatus);
    ASSERT_TRUE(test::waitUntil([&] { return picker->presentations == 1; }));
    picker->choose({*otherWindow});
    ASSERT_FALSE(otherWindow->applicationName.isEmpty());
    const QString refusal = "Selected " + otherWindow->applicationName +
        ", not the expected presentation application. Rejected before capture; that application is excluded from "
        "the next selection.";
    ASSERT_TRUE(test::waitUntil([&] { return rig->status() == refusal; })) << rig->status().toStdString();
    test::waitUntil([] { return false; }, 400ms);
    EXPECT_EQ(rig->status(), refusal) << "no capture started after the refusal";
    EXPECT_EQ(rig->liveState().frame(), std::nullopt);
    EXPECT_EQ(rig->liveState().lastFrame(), std::nullopt) << "not one frame of the refused window was read";
    EXPECT_EQ(rig->captureDiagnostics(), "Native sharing selection received. Validating source.");

    // The generated window: its frames reach the preview, each one a new picture.
    rig->chooseWindow(fixture);
    ASSERT_EQ(rig->error(), std::nullopt);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::fixtureStatus);
    ASSERT_TRUE(test::waitUntil([&] { return picker->presentations == 2; }));
    const double chosenAt = platform::Clock::system().now();
    picker->choose({*generatedWindow});
    QList<GeneratedFrame> seen;
    auto look = [&] {
        if (std::optional<GeneratedFrame> frame = readGenerated(rig->liveState().frame(), windowSize))
            if (seen.isEmpty() || seen.last().counter != frame->counter)
                seen.append(*frame);
        const bool both = std::any_of(seen.cbegin(), seen.cend(),
                                      [](const auto& f) { return f.colour == SyntheticLiveWindow::evenColour; }) &&
                          std::any_of(seen.cbegin(), seen.cend(),
                                      [](const auto& f) { return f.colour == SyntheticLiveWindow::oddColour; });
        return both && seen.size() >= 4;
    };
    ASSERT_TRUE(test::waitUntil(look, 30s)) << rig->status().toStdString() << " / "
                                             << rig->captureDiagnostics().toStdString() << " / " << seen.size()
                                             << " frames told apart";
    for (qsizetype i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i].counter, seen[i - 1].counter) << "frames reach the preview in the order they were drawn";
    EXPECT_TRUE(rig->status().startsWith("Window preview: " + fixture + " \u00b7 Generated live window."))
        << rig->status().toStdString();
    EXPECT_EQ(rig->captureSourceID(), rig->selectedSourceID());
    // Frames are stamped on the model's clock when they arrive; whether the newest one is still
    // fresh at this line is the machine's load, so the stamp is held to the span of the capture.
    ASSERT_TRUE(rig->liveState().lastFrame());
    EXPECT_GE(*rig->liveState().lastFrame(), chosenAt);
    EXPECT_LE(*rig->liveState().lastFrame(), platform::Clock::system().now());
    EXPECT_TRUE(test::waitUntil([&] { return rig->liveState().isFresh(platform::Clock::system().now()); }, 20s))
        << "frames keep arriving";
    EXPECT_TRUE(handed.isEmpty()) << "a preview never reaches the output";

    rig.model.reset();
    otherClient.destroy(other);
}
