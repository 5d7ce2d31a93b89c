// The monitor's rules against a fake output: start-up and settling, the device list, the queue of
// chunks waiting to be heard, and the start delay of the first chunk.

#include "WickUI/Monitor/PresentationMonitor.h"

#include "support/FakeAudioDevices.h"
#include "support/FakeAudioOutput.h"
#include "support/WaitUntil.h"

#include "Platform/Core/OperatorError.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace wick;
using wick::test::FakeAudioDevices;
using wick::test::FakeAudioOutput;

namespace {

// A chunk of zeroed float samples, sizeof(float) bytes each. The count is in samples, not frames,
// so 4800 samples make 2400 stereo frames.
QByteArray chunkOfSamples(qsizetype samples)
{
    return QByteArray(samples * qsizetype(sizeof(float)), '\0');
}

class MonitorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two fake sinks, each with uid, device ID and name. The state object is shared with
        // FakeAudioDevices, so tests can edit the list and then signal changed().
        state->sinks = {{"desk", 7, "Desk Speaker"}, {"phones", 9, "Headphones"}};
        // The output factory throws when the log says opening fails. Otherwise it gives the fake
        // output the events and the shared log, through which tests read what was scheduled and
        // fire events.
        monitor = std::make_unique<PresentationMonitor>(
            std::make_unique<FakeAudioDevices>(state),
            [log = log](const platform::AudioSink& sink, platform::AudioOutput::Events events)
                -> std::unique_ptr<platform::AudioOutput> {
                if (log->failOpen)
                    throw PresentationFeedError("The selected output device is unavailable.");
                return std::make_unique<FakeAudioOutput>(sink, std::move(events), log);
            });
    }

    // Like the server version, but without timing checks. It stops the test unless the monitor
    // ends up on.
    void settleOn(const QString& uid)
    {
        monitor->setSelected(uid);
        monitor->enable();
        ASSERT_TRUE(monitor->starting());
        ASSERT_TRUE(wick::test::waitUntil([&] { return !monitor->starting(); }));
        ASSERT_TRUE(monitor->enabled()) << monitor->status().toStdString();
    }

    // Delivers the oldest outstanding completion as the server's thread would.
    void playOne()
    {
        ASSERT_FALSE(log->played.isEmpty());
        // Each scheduled chunk leaves a completion callback in played, and calling it stands for
        // that chunk finishing. processEvents then lets the monitor handle whatever the completion
        // posted.
        log->played.takeFirst()();
        QCoreApplication::processEvents();
    }

    std::shared_ptr<FakeAudioDevices::State> state = std::make_shared<FakeAudioDevices::State>();
    std::shared_ptr<FakeAudioOutput::Log> log = std::make_shared<FakeAudioOutput::Log>();
    std::unique_ptr<PresentationMonitor> monitor;
};

TEST(PresentationMonitorDeviceTest, SortsByCodePointsOfComposedNamesKeepingServerOrderForEqualNames)
{
    auto state = std::make_shared<FakeAudioDevices::State>();
    // U+1F600 is a surrogate pair in UTF-16 and sorts below U+FF21 there, above it by code point;
    // "e" + combining acute composes to U+00E9.
    state->sinks = {{"a", 1, "speaker"}, {"b", 2, "Speaker"}, {"c", 3, "Same"}, {"d", 4, "Same"},
                    {"e", 5, QString::fromUcs4(U"\U0001F600")}, {"f", 6, QString::fromUcs4(U"\uFF21")},
                    {"g", 7, QString::fromUcs4(U"e\u0301")}, {"h", 8, QString::fromUcs4(U"\u00E9a")}};
    FakeAudioDevices source(state);
    QStringList order;
    for (const auto& device : PresentationMonitorDevice::all(source))
        order.append(device.uid);
    // Same twice keeps server order, uppercase Speaker comes before speaker, composed é comes
    // before éa, then U+FF21, then U+1F600 by code point.
    EXPECT_EQ(order, QStringList({"c", "d", "b", "a", "g", "h", "f", "e"}));
}

TEST_F(MonitorFixture, StartsSettlesAndReportsEachState)
{
    EXPECT_EQ(monitor->status(), PresentationMonitor::OffStatus);
    EXPECT_EQ(monitor->devices().size(), 2);

    struct Case {
        QString selected;
        QString status;
    };
    // An empty selection and a uid no device has both give ChooseDeviceStatus without opening
    // anything.
    for (const Case& c : {Case {"", PresentationMonitor::ChooseDeviceStatus},
                          Case {"gone", PresentationMonitor::ChooseDeviceStatus}}) {
        monitor->setSelected(c.selected);
        monitor->enable();
        EXPECT_EQ(monitor->status(), c.status);
        EXPECT_FALSE(monitor->starting());
        EXPECT_FALSE(monitor->enabled());
    }

    monitor->setSelected("phones");
    monitor->enable();
    EXPECT_TRUE(monitor->starting());
    // The starting sentence carries the device's name, not its uid.
    EXPECT_EQ(monitor->status(), QString::fromUtf8("Starting monitoring: Headphones\u2026"));
    // Chunks during the settle wait are dropped and do not spend the one restart.
    monitor->push(chunkOfSamples(200), 0, 0);
    EXPECT_EQ(monitor->queued(), 0);
    EXPECT_TRUE(log->scheduledFrames.isEmpty());
    ASSERT_TRUE(wick::test::waitUntil([&] { return monitor->enabled(); }));
    EXPECT_EQ(monitor->status(), "Monitoring on: Headphones. Tessaline feed is unchanged.");
    EXPECT_EQ(monitor->selected(), "phones");

    monitor->stop();
    EXPECT_EQ(monitor->status(), PresentationMonitor::OffStatus);
    // stop() also destroys the output.
    EXPECT_FALSE(log->alive);
}

TEST_F(MonitorFixture, FailuresEndOffWithTheirSentence)
{
    log->failOpen = true;
    monitor->setSelected("desk");
    monitor->enable();
    // A throwing open ends at once with CouldNotStartStatus, with no settle wait.
    EXPECT_EQ(monitor->status(), PresentationMonitor::CouldNotStartStatus);
    EXPECT_FALSE(monitor->starting());

    log->failOpen = false;
    log->device = 42; // the server put the stream elsewhere
    monitor->enable();
    ASSERT_TRUE(wick::test::waitUntil([&] { return !monitor->starting(); }));
    // The stream reports device 42 instead of desk's 7, so the settle fails and the output is
    // closed.
    EXPECT_EQ(monitor->status(), PresentationMonitor::CouldNotSettleStatus);
    EXPECT_FALSE(monitor->enabled());
    EXPECT_FALSE(log->alive);
}

TEST_F(MonitorFixture, DeviceListChangesStopOnlyWhenTheChosenDeviceGoes)
{
    settleOn("desk");
    // A new sink leaves a running monitor on.
    state->sinks.append({"usb", 11, "USB"});
    state->changed();
    ASSERT_TRUE(wick::test::waitUntil([&] { return monitor->devices().size() == 3; }));
    EXPECT_TRUE(monitor->enabled());

    // Removing desk, the chosen sink, turns the monitor off while the selection is kept.
    state->sinks.removeFirst();
    state->changed();
    ASSERT_TRUE(wick::test::waitUntil([&] { return !monitor->enabled(); }));
    EXPECT_EQ(monitor->status(), PresentationMonitor::DisconnectedStatus);
    EXPECT_EQ(monitor->selected(), "desk");

    // While off, only the list changes.
    state->sinks.clear();
    state->changed();
    ASSERT_TRUE(wick::test::waitUntil([&] { return monitor->devices().isEmpty(); }));
    EXPECT_EQ(monitor->status(), PresentationMonitor::DisconnectedStatus);
}

TEST_F(MonitorFixture, ConfigurationChanges)
{
    struct Case {
        const char* name;
        bool running;
        std::optional<quint32> device;
        bool restartSucceeds;
        bool staysOn;
        int restarts;
    };
    // Each case fires a configuration change during the settle. running is whether the fake engine
    // still runs, device is where the stream is reported, and restarts is the count expected. A
    // moved stream or a failed restart ends the start with DeviceChangedStatus, while a stopped
    // engine is restarted once.
    const Case cases[] = {
        {"harmless", true, std::nullopt, true, true, 0},
        {"moved elsewhere", true, 42u, true, false, 0},
        {"stopped, restarted once", false, std::nullopt, true, true, 1},
        {"stopped, restart fails", false, std::nullopt, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by every output the factory makes, so each case resets what the
        // previous one changed before enabling again.
        log->running = true;
        log->device.reset();
        log->restarts = 0;
        monitor->setSelected("desk");
        monitor->enable();
        ASSERT_TRUE(monitor->starting());
        log->running = c.running;
        log->device = c.device;
        log->restartSucceeds = c.restartSucceeds;
        log->events.configurationChanged();
        QCoreApplication::processEvents();
        EXPECT_EQ(log->restarts, c.restarts);
        EXPECT_EQ(monitor->starting(), c.staysOn);
        if (!c.staysOn) {
            EXPECT_EQ(monitor->status(), PresentationMonitor::DeviceChangedStatus);
        }
        // Stops between cases so the next enable starts from off.
        monitor->stop();
    }

    // Once on, a stopped engine is never restarted.
    log->running = true;
    log->device.reset();
    log->restarts = 0;
    settleOn("desk");
    log->running = false;
    log->events.configurationChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(log->restarts, 0);
    EXPECT_EQ(monitor->status(), PresentationMonitor::DeviceChangedStatus);
}

TEST_F(MonitorFixture, ChunkSizesAtTheBoundaries)
{
    settleOn("desk");
    struct Case {
        qsizetype samples;
        qint64 frames; // 0: dropped
    };
    // Frames are samples divided by two, with a trailing odd sample ignored. So 1 sample gives 0
    // frames and nothing is scheduled, while 9601 gives 4800. 9602 would be 4801 frames and, like
    // an empty chunk, is dropped, so 4800 frames is the largest chunk accepted.
    for (const Case& c : {Case {1, 0}, Case {2, 1}, Case {3, 1}, Case {9600, 4800}, Case {9601, 4800},
                          Case {9602, 0}, Case {0, 0}}) {
        SCOPED_TRACE(c.samples);
        log->scheduledFrames.clear();
        monitor->push(chunkOfSamples(c.samples), 0, 0);
        ASSERT_EQ(log->scheduledFrames.size(), c.frames ? 1 : 0);
        if (c.frames) {
            EXPECT_EQ(log->scheduledFrames[0], c.frames);
        }
    }
}

TEST_F(MonitorFixture, QueueCountsOnlyCurrentCompletionsAndCapsAtSixteen)
{
    settleOn("desk");
    for (int i = 0; i < 3; ++i)
        monitor->push(chunkOfSamples(4800), i * 2400, 0);
    // Each pushed chunk counts until its own completion arrives.
    EXPECT_EQ(monitor->queued(), 3);
    playOne();
    EXPECT_EQ(monitor->queued(), 2);

    // reset stops the output once and zeroes the count, but the two completions still outstanding
    // arrive later.
    monitor->reset();
    EXPECT_EQ(monitor->queued(), 0);
    EXPECT_EQ(log->stops, 1);
    monitor->push(chunkOfSamples(4800), 0, 0);
    EXPECT_EQ(monitor->queued(), 1);
    playOne(); // from before the reset
    // The second stale completion also leaves the count alone. Only the completion of the chunk
    // pushed after the reset lowers it.
    playOne();
    EXPECT_EQ(monitor->queued(), 1);
    playOne();
    EXPECT_EQ(monitor->queued(), 0);

    // Sixteen waiting chunks are allowed. The seventeenth turns the monitor off with the
    // fell-behind sentence and empties the queue.
    for (int i = 0; i < 16; ++i)
        monitor->push(chunkOfSamples(4800), 0, 0);
    EXPECT_EQ(monitor->queued(), 16);
    EXPECT_TRUE(monitor->enabled());
    monitor->push(chunkOfSamples(4800), 0, 0);
    EXPECT_FALSE(monitor->enabled());
    EXPECT_EQ(monitor->status(), PresentationMonitor::FellBehindStatus);
    EXPECT_EQ(monitor->queued(), 0);
    // Completions of the dropped chunks keep the count at zero.
    while (!log->played.isEmpty())
        playOne();
    EXPECT_EQ(monitor->queued(), 0);
}

TEST_F(MonitorFixture, FirstChunkWaitsForThePlayerAtMostHalfASecond)
{
    settleOn("desk");
    struct Case {
        qint64 firstFrame;
        double sourceSeconds;
        double delay;
    };
    // The expected delays fit firstFrame / 48000 − sourceSeconds, clamped between 0 and 0.5. 96000
    // frames is 2.0 s ahead of 0, capped at 0.5. 48000 gives 1.0 − 0.75 = 0.25. 0 − 1.0 is
    // negative and gives 0.
    for (const Case& c : {Case {96000, 0.0, 0.5}, Case {48000, 0.75, 0.25}, Case {0, 1.0, 0.0}}) {
        log->starts.clear();
        monitor->reset();
        monitor->push(chunkOfSamples(4800), c.firstFrame, c.sourceSeconds);
        monitor->push(chunkOfSamples(4800), c.firstFrame + 2400, c.sourceSeconds);
        // Only the first chunk after a reset records a start, and the second adds none.
        ASSERT_EQ(log->starts.size(), 1);
        EXPECT_DOUBLE_EQ(log->starts[0], c.delay);
    }
}

TEST_F(MonitorFixture, VolumeIsStoredAsGivenAndAppliedClamped)
{
    // A volume set before enabling is applied when the output opens, clamped to 1.0, while
    // volume() returns the 1.5 given.
    monitor->setVolume(1.5f);
    settleOn("desk");
    EXPECT_EQ(monitor->volume(), 1.5f);
    ASSERT_FALSE(log->volumes.isEmpty());
    EXPECT_EQ(log->volumes.last(), 1.0f);
    // −0.5 is applied as 0, and the repeated 0.25 is applied again instead of being skipped.
    for (auto [given, applied] : {std::pair {-0.5f, 0.0f}, std::pair {0.25f, 0.25f}, std::pair {0.25f, 0.25f}}) {
        const auto before = log->volumes.size();
        monitor->setVolume(given);
        EXPECT_EQ(log->volumes.size(), before + 1); // also an unchanged value is applied
        EXPECT_EQ(log->volumes.last(), applied);
    }
}

} // namespace
