// The monitor on the sound server of scripts/test-session, with null sinks of its own: the device
// list, a stream pinned to the chosen sink, a tone heard only there, and the sentences for a sink
// that goes, a refused move and a monitor that falls behind.

#include "WickUI/Monitor/PresentationMonitor.h"

#include "support/ChildProcess.h"
#include "support/Command.h"
#include "support/WaitUntil.h"

#include "Platform/Core/OperatorError.h"
#include "WickCore/Feed/PresentationPacket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/wait.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

using namespace wick;

namespace {

constexpr int Rate = 48000;

// Loads a stereo null sink through pactl and returns what pactl prints, trimmed. TearDown passes
// that text to unload-module. The description is the name the monitor lists.
QString loadSink(const QString& name, const QString& description)
{
    return QString::fromUtf8(runTool("pactl", {"load-module", "module-null-sink", "sink_name=" + name,
                                               "rate=48000", "channels=2",
                                               "sink_properties=device.description=" + description})
                                 .trimmed());
}

// Runs the event loop for a while, so that posted work and timers run.
void spin(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Builds stereo 1 kHz sine frames at amplitude 0.5, with the same value in both channels. The
// phase comes from firstFrame, so chunks made with consecutive positions (0, 2400, 4800, ...) join
// into one unbroken tone.
QByteArray tone(int frames, qint64 firstFrame)
{
    QList<float> samples;
    for (int i = 0; i < frames; ++i) {
        const float value = 0.5f * float(std::sin(2 * std::numbers::pi * 1000.0 * double(firstFrame + i) / Rate));
        samples.append(value);
        samples.append(value);
    }
    return PresentationPacket::pcm(samples);
}

// Strength of 1 kHz in the left channel of 16-bit stereo (Goertzel), 0 to about 0.25 for full scale.
double toneStrength(const QByteArray& recording)
{
    // Reads the recording as interleaved 16-bit samples. Each frame is 4 bytes (two channels of
    // two bytes), and only the even indices, the left channel, feed the filter.
    const auto* data = reinterpret_cast<const qint16*>(recording.constData());
    const qsizetype frames = recording.size() / 4;
    // An empty recording, for example when parec wrote nothing, counts as no tone instead of
    // dividing by zero.
    if (frames == 0)
        return 0;
    // Goertzel filter with coefficient c = 2cos(w), where w is the 1 kHz phase step per frame. The
    // final magnitude is divided by the frame count, so recordings of different lengths compare
    // against one threshold.
    const double w = 2 * std::numbers::pi * 1000.0 / Rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (qsizetype i = 0; i < frames; ++i) {
        const double s0 = data[2 * i] / 32768.0 + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / double(frames);
}

// Started without QProcess, which ThreadSanitizer cannot follow (see runCommand).
struct Recorder {
    explicit Recorder(const QString& source)
    {
        EXPECT_TRUE(folder.isValid());
        // parec records the given monitor source as raw s16le stereo at 48 kHz with 20 ms latency.
        // recording() names the file that finish() later reads.
        pid = test::startChild({"parec", "-d", source.toUtf8(), "--raw", "--format=s16le", "--rate=48000",
                                "--channels=2", "--latency-msec=20"},
                               test::ChildOptions{{}, recording(), -1, false});
        EXPECT_GT(pid, 0);
    }
    QByteArray recording() const { return QFile::encodeName(folder.filePath("recording.raw")); }
    QByteArray finish()
    {
        // SIGTERM stops parec and waitpid reaps it, so the file is complete before it is read. A
        // failed start (pid -1) skips both and only reads whatever file exists, empty if none.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        QFile file(QFile::decodeName(recording()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir folder;
    pid_t pid = -1;
};

// The sink input index and sink index of every playback stream on one of `sinks` (other test
// programs may play to the session's default sink at the same time).
QList<std::pair<QString, QString>> sinkInputs(const QStringList& sinks)
{
    QList<std::pair<QString, QString>> inputs;
    // Each line of the short listing is tab-separated, with the input index first and the sink
    // index second. Lines with fewer columns, such as a trailing empty one, are skipped.
    for (const QByteArray& line : runTool("pactl", {"list", "short", "sink-inputs"}).split('\n')) {
        const QList<QByteArray> columns = line.split('\t');
        if (columns.size() >= 2 && sinks.contains(QString::fromUtf8(columns[1])))
            inputs.append({QString::fromUtf8(columns[0]), QString::fromUtf8(columns[1])});
    }
    return inputs;
}

class MonitorOnServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // monA and monB share the description Wick, so the ordering of equal names is exercised.
        // monC differs from them only in case.
        modules = {loadSink("monA", "Wick"), loadSink("monB", "Wick"), loadSink("monC", "wick")};
    }
    void TearDown() override
    {
        // The monitor is destroyed first so its stream ends before its sink is unloaded. An
        // emptied module entry means the test already unloaded that module.
        monitor.reset();
        for (const QString& module : modules)
            if (!module.isEmpty())
                runCommand("pactl", {"unload-module", module});
    }

    const PresentationMonitorDevice* device(const QString& uid) const
    {
        for (const auto& d : monitor->devices())
            if (d.uid == uid)
                return &d;
        return nullptr;
    }

    // Starts on uid and waits out the settle. It checks that the status passes from the starting
    // sentence to the on sentence with the sink's description, and that settling took at least 250
    // ms.
    void settleOn(const QString& uid)
    {
        monitor->setSelected(uid);
        QElapsedTimer timer;
        timer.start();
        monitor->enable();
        ASSERT_TRUE(monitor->starting()) << monitor->status().toStdString();
        ASSERT_EQ(monitor->status(), PresentationMonitor::startingStatus(device(uid)->name));
        ASSERT_TRUE(wick::test::waitUntil([&] { return !monitor->starting(); }));
        EXPECT_GE(timer.elapsed(), 250);
        ASSERT_EQ(monitor->status(), PresentationMonitor::onStatus(device(uid)->name));
    }

    QStringList modules;
    std::unique_ptr<PresentationMonitor> monitor = std::make_unique<PresentationMonitor>();
};

TEST_F(MonitorOnServer, ListsSinksByNameWithEqualNamesInServerOrder)
{
    // The monitor learns of new sinks asynchronously, so the test waits until the last-loaded one
    // is listed.
    ASSERT_TRUE(wick::test::waitUntil([&] { return device("monC") != nullptr; }));
    QStringList ours;
    for (const auto& d : monitor->devices())
        if (d.uid.startsWith("mon"))
            ours.append(d.uid + "=" + d.name);
    // Code point order puts Wick before wick, and the two equal Wick names keep the server's order
    // while their device IDs still differ.
    EXPECT_EQ(ours, QStringList({"monA=Wick", "monB=Wick", "monC=wick"}));
    EXPECT_NE(device("monA")->deviceID, device("monB")->deviceID);
}

TEST_F(MonitorOnServer, PlaysOnTheChosenSinkOnlyAndIsNeverMoved)
{
    ASSERT_TRUE(wick::test::waitUntil([&] { return device("monB") != nullptr; }));
    monitor->setVolume(1.0f);
    settleOn("monA");
    // Sink indices as text, to match the second column of the pactl listing.
    const QStringList ours {QString::number(device("monA")->deviceID), QString::number(device("monB")->deviceID)};
    const auto inputs = sinkInputs(ours);
    ASSERT_EQ(inputs.size(), 1);
    EXPECT_EQ(inputs[0].second, ours[0]);

    // The recorders start before any tone and get 300 ms to connect, so the start of the tone is
    // captured.
    Recorder onA("monA.monitor");
    Recorder onB("monB.monitor");
    spin(300);
    // Ten 2400-frame chunks, 50 ms each and 0.5 s in all, pushed back to back with consecutive
    // frame positions.
    for (int i = 0; i < 10; ++i)
        monitor->push(tone(2400, i * 2400), i * 2400, 0);
    EXPECT_GT(monitor->queued(), 0);
    ASSERT_TRUE(wick::test::waitUntil([&] { return monitor->queued() == 0; }));
    EXPECT_TRUE(monitor->enabled());
    // The tail of the last chunk gets 200 ms to reach the recorders before they stop.
    spin(200);
    const double heard = toneStrength(onA.finish());
    const double silent = toneStrength(onB.finish());
    // monA must carry a clear tone and monB next to nothing, so the stream played on monA alone.
    EXPECT_GT(heard, 0.02);
    EXPECT_LT(silent, 0.001);

    // The server must refuse to move the stream; if it ever did, the monitor must say so.
    const CommandResult move = runCommand("pactl", {"move-sink-input", inputs[0].first, "monB"});
    spin(300);
    // pactl exits 0 only if the move happened. Otherwise the stream list must be unchanged and the
    // monitor still on.
    if (move.exitCode == 0) {
        EXPECT_EQ(monitor->status(), PresentationMonitor::DeviceChangedStatus);
    } else {
        EXPECT_EQ(sinkInputs(ours), inputs);
        EXPECT_TRUE(monitor->enabled());
    }
}

TEST_F(MonitorOnServer, UnloadingTheSinkStopsWithTheDisconnectedSentence)
{
    ASSERT_TRUE(wick::test::waitUntil([&] { return device("monA") != nullptr; }));
    settleOn("monA");
    const QStringList ours {QString::number(device("monA")->deviceID)};
    ASSERT_EQ(sinkInputs(ours).size(), 1);
    runTool("pactl", {"unload-module", modules[0]});
    // Cleared so TearDown does not unload this module a second time.
    modules[0].clear();
    ASSERT_TRUE(wick::test::waitUntil([&] { return !monitor->enabled(); }));
    EXPECT_EQ(monitor->status(), PresentationMonitor::DisconnectedStatus);
    // Losing the sink turns the monitor off but keeps the selection, and the server no longer
    // lists its stream.
    EXPECT_EQ(monitor->selected(), "monA");
    EXPECT_TRUE(sinkInputs(ours).isEmpty());
}

TEST_F(MonitorOnServer, SeventeenChunksBackToBackFallBehind)
{
    ASSERT_TRUE(wick::test::waitUntil([&] { return device("monB") != nullptr; }));
    settleOn("monB");
    // The pushes run without the event loop, so no completion arrives in between. The seventeenth
    // chunk exceeds the sixteen that may wait, which turns the monitor off and empties the queue.
    for (int i = 0; i < 17; ++i)
        monitor->push(tone(2400, i * 2400), i * 2400, 0);
    EXPECT_FALSE(monitor->enabled());
    EXPECT_EQ(monitor->status(), PresentationMonitor::FellBehindStatus);
    EXPECT_EQ(monitor->queued(), 0);
    // Completions of the dropped chunks that arrive later must not raise the count again.
    spin(200);
    EXPECT_EQ(monitor->queued(), 0);
}

TEST(MonitorWithoutServer, StaysOffWithASentence)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // Points the client library at a socket path that does not exist, so no server is reached. The
    // old value is restored after the block, or unset if it was unset before.
    qputenv("PULSE_SERVER", "unix:/nonexistent/lumenwick-no-server");
    {
        PresentationMonitor monitor;
        EXPECT_TRUE(monitor.devices().isEmpty());
        monitor.setSelected("test_sink");
        monitor.enable();
        // With no devices listed, the selection matches nothing, so enable asks for a device
        // without starting.
        EXPECT_EQ(monitor.status(), PresentationMonitor::ChooseDeviceStatus);
        EXPECT_FALSE(monitor.starting());
        EXPECT_FALSE(monitor.enabled());
        // Opening a stream directly also fails, with an OperatorError.
        EXPECT_THROW(platform::AudioOutput::pulse({"test_sink", 0, "Null"}, {}), OperatorError);
    }
    if (saved.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}

} // namespace
