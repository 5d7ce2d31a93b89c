/*
 * Tests two operator widgets against live or fake backends. The first test covers the presentation
 * feed controls over a rig's model; a real PresentationFeedClient connects and stops, and the
 * start, copy and stop buttons and the picture diagnostics are checked at each feed state. The
 * fixture tests cover the local monitor controls over a PresentationMonitor built on fake audio
 * devices and outputs. A shared device state lets each test add or remove sinks and announce the
 * change. waitUntil runs the event loop until a condition holds, so asynchronous updates can land.
 */
#include "WickUI/Window/PresentationAudioControls.h"

#include "WickCore/Feed/PresentationFeedClient.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Monitor/PresentationMonitor.h"
#include "WickUI/Window/LineLimitedLabel.h"
#include "WickUI/Window/LocalMonitorControls.h"

#include "support/FakeAudioDevices.h"
#include "support/FakeAudioOutput.h"
#include "support/ModelRig.h"
#include "support/WaitUntil.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;

namespace {

// Which of the three feed buttons show, in their order, and whether the picture counters do.
struct Shown {
    bool start;
    bool copy;
    bool stop;
    bool diagnostics;
    // The defaulted equality lets one EXPECT_EQ compare all four flags at once; text() renders a
    // failing value.
    friend bool operator==(const Shown&, const Shown&) = default;
};

// Reads isHidden rather than isVisible, so the answer is whether the controls hid that part
// themselves, not whether its window is on screen.
Shown shown(const PresentationAudioControls& controls)
{
    return {!controls.startButton()->isHidden(), !controls.copyButton()->isHidden(),
            !controls.stopButton()->isHidden(), !controls.diagnostics()->isHidden()};
}

// Names the shown parts in order for a failure message, e.g. {true, false, true, false} gives
// "start stop ".
std::string text(const Shown& s)
{
    return std::string(s.start ? "start " : "") + (s.copy ? "copy " : "") + (s.stop ? "stop " : "") +
           (s.diagnostics ? "diagnostics" : "");
}

// Writes each entry as "text=data", so the placeholder, whose data is empty, reads "Choose
// device=".
QStringList entries(const QComboBox& picker)
{
    QStringList names;
    for (int n = 0; n < picker.count(); ++n)
        names.append(picker.itemText(n) + "=" + picker.itemData(n).toString());
    return names;
}

} // namespace

// The buttons follow a real feed through its life: stopped, waiting with an address, a receiver
// connected (the address withdrawn), the receiver gone, stopped again.
TEST(PresentationAudioControls, TheFeedButtonsFollowTheFeedThroughItsStates)
{
    ModelRig rig;
    WickModel& model = *rig;
    PresentationAudioControls controls(&model);
    controls.show();
    EXPECT_EQ(shown(controls), (Shown{true, false, false, false})) << text(shown(controls));
    EXPECT_EQ(controls.status()->text(), model.mediaStatus());
    EXPECT_EQ(controls.status()->text(), WickModel::feedStoppedStatus);

    controls.startButton()->click();
    ASSERT_TRUE(waitUntil([&] { return model.mediaAddress().has_value(); }));
    EXPECT_EQ(shown(controls), (Shown{false, true, true, true})) << text(shown(controls));
    EXPECT_EQ(controls.status()->text(), model.mediaStatus());
    EXPECT_EQ(controls.diagnostics()->text(), model.mediaPictureDiagnostics());
    // The address is a secret: no label of the controls ever shows it.
    for (const QLabel* label : controls.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(*model.mediaAddress())) << label->text().toStdString();

    // A receiver connects with the offered address; the model then withdraws the address, and the
    // copy button goes with it.
    auto client = PresentationFeedClient::create();
    client->connect(*model.mediaAddress());
    ASSERT_TRUE(waitUntil([&] { return model.mediaConnected(); }));
    ASSERT_TRUE(waitUntil([&] { return !model.mediaAddress(); }));
    EXPECT_EQ(shown(controls), (Shown{false, false, true, true})) << text(shown(controls));
    EXPECT_EQ(controls.status()->text(), model.mediaStatus());

    // The receiver leaving does not stop the feed. Whether the copy button returns depends on
    // whether an address is offered again, so the check follows mediaAddress rather than a fixed
    // value.
    client->stop();
    ASSERT_TRUE(waitUntil([&] { return !model.mediaConnected(); }));
    EXPECT_TRUE(model.mediaRunning());
    EXPECT_EQ(shown(controls).stop, true);
    EXPECT_EQ(shown(controls).start, false);
    EXPECT_EQ(shown(controls).copy, model.mediaAddress().has_value());
    EXPECT_EQ(controls.status()->text(), model.mediaStatus());

    controls.stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model.mediaRunning(); }));
    EXPECT_EQ(shown(controls), (Shown{true, false, false, false})) << text(shown(controls));
    EXPECT_EQ(controls.status()->text(), WickModel::feedStoppedStatus);
}

// state and log are built with the fixture, before SetUp runs, so they exist when the fake devices
// and the output factory take their shared references.
struct MonitorControlsTest : ::testing::Test {
    void SetUp() override
    {
        // Listed Headphones first, yet the picker is expected to order its entries by name, with
        // Desk Speaker before Headphones.
        state->sinks = {{"phones", 9, "Headphones"}, {"desk", 7, "Desk Speaker"}};
        monitor = std::make_unique<PresentationMonitor>(
            std::make_unique<FakeAudioDevices>(state),
            [log = log](const platform::AudioSink& sink, platform::AudioOutput::Events events)
                -> std::unique_ptr<platform::AudioOutput> {
                return std::make_unique<FakeAudioOutput>(sink, std::move(events), log);
            });
        controls = std::make_unique<LocalMonitorControls>(monitor.get());
        controls->show();
    }

    std::shared_ptr<FakeAudioDevices::State> state = std::make_shared<FakeAudioDevices::State>();
    std::shared_ptr<FakeAudioOutput::Log> log = std::make_shared<FakeAudioOutput::Log>();
    std::unique_ptr<PresentationMonitor> monitor;
    std::unique_ptr<LocalMonitorControls> controls;
};

TEST_F(MonitorControlsTest, WithNoDeviceChosenThePickerAsksForOneAndMonitoringCannotStart)
{
    QComboBox* picker = controls->picker();
    EXPECT_EQ(entries(*picker), QStringList({"Choose device=", "Desk Speaker=desk", "Headphones=phones"}));
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(picker->currentText(), "Choose device");
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_LE(picker->maximumWidth(), 260);
    EXPECT_EQ(controls->button()->text(), "Monitor on");
    EXPECT_FALSE(controls->button()->isEnabled());
    EXPECT_EQ(controls->volume()->accessibleName(), "Local monitoring volume");

    // A change of the device list redraws the entries and touches no choice.
    state->sinks.append({"hdmi", 11, "Big Screen"});
    // Announces the new list; the picker picks it up through the event loop, hence the wait for
    // four entries.
    state->changed();
    ASSERT_TRUE(waitUntil([&] { return picker->count() == 4; }));
    EXPECT_EQ(entries(*picker),
              QStringList({"Choose device=", "Big Screen=hdmi", "Desk Speaker=desk", "Headphones=phones"}));
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_TRUE(monitor->selected().isEmpty());
}

TEST_F(MonitorControlsTest, MonitoringLocksThePickerUntilItStopsAndAChosenDeviceThatLeftStaysChosen)
{
    QComboBox* picker = controls->picker();
    // Emits the picker's activated signal with desk's index, as a choice made by the user would.
    picker->activated(picker->findData("desk"));
    EXPECT_EQ(monitor->selected(), "desk");
    EXPECT_TRUE(controls->button()->isEnabled());

    controls->button()->click();
    // Right after the click the monitor is only starting, and the button and the locked picker
    // already show it as on.
    EXPECT_TRUE(monitor->starting());
    EXPECT_EQ(controls->button()->text(), "Monitor off");
    EXPECT_FALSE(picker->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return monitor->enabled(); }));
    EXPECT_EQ(controls->button()->text(), "Monitor off");
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(controls->status()->text(), monitor->status());

    // The device goes: the monitor stops itself, the controls come back, and the choice stays.
    state->sinks.removeIf([](const platform::AudioSink& sink) { return sink.name == "desk"; });
    state->changed();
    ASSERT_TRUE(waitUntil([&] { return !monitor->enabled(); }));
    EXPECT_EQ(controls->button()->text(), "Monitor on");
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_EQ(monitor->selected(), "desk");
    // desk is no longer listed, so nothing in the picker is current, while the monitor keeps desk
    // as its choice.
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(controls->status()->text(), PresentationMonitor::DisconnectedStatus);

    // Turned off by the operator.
    picker->activated(picker->findData("phones"));
    controls->button()->click();
    ASSERT_TRUE(waitUntil([&] { return monitor->enabled(); }));
    // Turning off takes effect at once, with no wait, and unlocks the picker.
    controls->button()->click();
    EXPECT_FALSE(monitor->enabled());
    EXPECT_FALSE(monitor->starting());
    EXPECT_EQ(controls->button()->text(), "Monitor on");
    EXPECT_TRUE(picker->isEnabled());
}

TEST_F(MonitorControlsTest, TheSliderEndsAreExactlySilenceAndFullVolume)
{
    // The slider counts thousandths of the volume: 250 gives 0.25, and its ends give exactly 0.0
    // and 1.0.
    QSlider* slider = controls->volume();
    EXPECT_EQ(slider->value(), qRound(monitor->volume() * 1000));
    slider->setValue(slider->minimum());
    EXPECT_EQ(monitor->volume(), 0.0f);
    slider->setValue(slider->maximum());
    EXPECT_EQ(monitor->volume(), 1.0f);
    slider->setValue(250);
    EXPECT_EQ(monitor->volume(), 0.25f);
    // The monitor's own changes move the slider without echoing back.
    monitor->setVolume(0.75f);
    EXPECT_EQ(slider->value(), 750);
    EXPECT_EQ(monitor->volume(), 0.75f);
}
