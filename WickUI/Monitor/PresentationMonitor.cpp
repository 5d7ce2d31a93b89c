/*
 * Lets the operator hear the presentation's audio on a local output device, chosen from the audio
 * server's sinks, apart from the feed. enable builds an output through the factory for the
 * selected device, and after SettleSeconds settle decides whether monitoring is on; push then
 * schedules float sample chunks, counting them in m_queued until the output reports each played.
 * Callbacks from server threads are posted to the main thread and checked against the current
 * engine or m_generation, so those of a stopped or replaced output are ignored. refresh, run at
 * construction and on each device-list change, stops monitoring when the selected device leaves
 * the list.
 */
#include "WickUI/Monitor/PresentationMonitor.h"

#include "Platform/Threads/MainThread.h"
#include "Platform/Core/OperatorError.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace wick {

using platform::AudioOutput;

const QString PresentationMonitor::OffStatus = QStringLiteral("Local monitoring off. Tessaline audio is independent.");
const QString PresentationMonitor::ChooseDeviceStatus
    = QStringLiteral("Choose a local output device before enabling monitoring.");
const QString PresentationMonitor::CouldNotSettleStatus
    = QStringLiteral("Monitoring could not settle on the selected device. Tessaline feed is unchanged.");
const QString PresentationMonitor::CouldNotStartStatus
    = QStringLiteral("Local monitoring could not start. Tessaline feed is unchanged.");
const QString PresentationMonitor::DeviceChangedStatus
    = QStringLiteral("Monitoring device changed. Re-select it explicitly; Tessaline feed is unchanged.");
const QString PresentationMonitor::DisconnectedStatus
    = QStringLiteral("Monitoring device disconnected. Monitoring stopped; Tessaline feed is unchanged.");
const QString PresentationMonitor::FellBehindStatus
    = QStringLiteral("Local monitoring fell behind and stopped. Tessaline feed is unchanged.");

QString PresentationMonitor::startingStatus(const QString& name)
{
    return QStringLiteral("Starting monitoring: ") + name + QChar(0x2026);
}

QString PresentationMonitor::onStatus(const QString& name)
{
    return QStringLiteral("Monitoring on: ") + name + QStringLiteral(". Tessaline feed is unchanged.");
}

// The sort key is the code points of each NFC-composed name; stable_sort keeps the server's order
// among equal names.
QList<PresentationMonitorDevice> PresentationMonitorDevice::all(platform::AudioDevices& source)
{
    QList<PresentationMonitorDevice> devices;
    for (const platform::AudioSink& sink : source.sinks())
        devices.append({sink.name, sink.index, sink.description});
    // Code points of the composed names, so that no UTF-16 surrogate order or locale rule decides.
    QList<std::pair<QList<uint>, PresentationMonitorDevice>> keyed;
    for (const auto& device : devices)
        keyed.append({device.name.normalized(QString::NormalizationForm_C).toUcs4(), device});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    devices.clear();
    for (const auto& [key, device] : keyed)
        devices.append(device);
    return devices;
}

PresentationMonitor::PresentationMonitor(QObject* parent)
    : PresentationMonitor(platform::AudioDevices::pulse(), &AudioOutput::pulse, parent)
{
}

PresentationMonitor::PresentationMonitor(std::unique_ptr<platform::AudioDevices> devices, OutputFactory outputs,
                                         QObject* parent)
    : QObject(parent), m_source(std::move(devices)), m_outputs(std::move(outputs)), m_status(OffStatus)
{
    refresh();
    QPointer<PresentationMonitor> self(this);
    // The listener lives in m_source and ends with it, so `self` is read while the monitor exists.
    m_source->watch([self] { platform::MainThread::post(self, [self] { self->refresh(); }); });
}

PresentationMonitor::~PresentationMonitor()
{
    // stop runs while m_source still exists, and the source, with its listener, is released before
    // the rest of the monitor.
    stop();
    m_source.reset();
}

void PresentationMonitor::setEnabled(bool value)
{
    if (std::exchange(m_enabled, value) != value)
        emit enabledChanged();
}

void PresentationMonitor::setStarting(bool value)
{
    if (std::exchange(m_starting, value) != value)
        emit startingChanged();
}

void PresentationMonitor::setStatus(const QString& value)
{
    if (m_status != value) {
        m_status = value;
        emit statusChanged();
    }
}

void PresentationMonitor::setQueued(qint64 value)
{
    if (std::exchange(m_queued, value) != value)
        emit queuedChanged();
}

void PresentationMonitor::setSelected(const QString& uid)
{
    if (m_selected != uid) {
        m_selected = uid;
        emit selectedChanged();
    }
}

void PresentationMonitor::setVolume(float volume)
{
    if (m_volume != volume) {
        m_volume = volume;
        emit volumeChanged();
    }
    // The stored volume keeps whatever value is given; only the engine's copy is clamped to 0..1.
    if (m_engine)
        m_engine->setVolume(std::clamp(m_volume, 0.0f, 1.0f));
}

void PresentationMonitor::refresh()
{
    const QList<PresentationMonitorDevice> devices = PresentationMonitorDevice::all(*m_source);
    if (devices != m_devices) {
        m_devices = devices;
        emit devicesChanged();
    }
    // The device list is always updated; the disconnect check applies only while monitoring is on
    // or starting.
    if (!m_enabled && !m_starting)
        return;
    if (std::any_of(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.uid == m_selected; }))
        return;
    stop();
    setStatus(DisconnectedStatus);
}

void PresentationMonitor::stop()
{
    // A new generation turns every completion callback of already scheduled chunks into a no-op,
    // so the count is not lowered again after being reset to zero.
    m_generation = platform::Uuid::random();
    m_startupRestartAvailable = false;
    setStarting(false);
    if (m_engine) {
        m_engine->stopPlayback();
        m_engine.reset();
    }
    setQueued(0);
    setEnabled(false);
    setStatus(OffStatus);
}

void PresentationMonitor::enable()
{
    stop();
    refresh();
    const auto found = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.uid == m_selected; });
    if (found == m_devices.end()) {
        setStatus(ChooseDeviceStatus);
        return;
    }
    const PresentationMonitorDevice device = *found;
    std::shared_ptr<AudioOutput> engine;
    try {
        QPointer<PresentationMonitor> self(this);
        // The event callback exists before the output does, so it holds a shared weak slot filled
        // in once the factory returns; until then a posted check finds no current engine and
        // returns.
        auto weakEngine = std::make_shared<std::weak_ptr<AudioOutput>>();
        AudioOutput::Events events;
        // Called on the server's thread while the output exists; the monitor owns the output,
        // so it exists too.
        events.configurationChanged = [self, weakEngine, device] {
            platform::MainThread::post(self, [self, weakEngine, device] { self->configurationCheck(*weakEngine, device); });
        };
        engine = m_outputs({device.uid, device.deviceID, device.name}, std::move(events));
        if (!engine)
            throw PresentationFeedError(QStringLiteral("The selected output device is unavailable."));
        *weakEngine = engine;
        engine->setVolume(std::clamp(m_volume, 0.0f, 1.0f));
    } catch (const OperatorError&) {
        stop();
        setStatus(CouldNotStartStatus);
        return;
    }
    // The first pushed chunk will start playback; m_startupRestartAvailable allows one restart
    // while starting, until a chunk is pushed.
    m_awaitingFirst = true;
    m_engine = engine;
    setStarting(true);
    m_startupRestartAvailable = true;
    setStatus(startingStatus(device.name));

    std::weak_ptr<AudioOutput> weak = engine;
    QTimer::singleShot(std::chrono::milliseconds(int(SettleSeconds * 1000)), this,
                       [this, weak, device] { settle(weak, device); });
}

bool PresentationMonitor::isCurrent(const std::weak_ptr<AudioOutput>& engine) const
{
    const auto strong = engine.lock();
    return strong && strong == m_engine;
}

void PresentationMonitor::settle(const std::weak_ptr<AudioOutput>& engine, const PresentationMonitorDevice& device)
{
    if (!isCurrent(engine) || !m_starting)
        return;
    // Monitoring turns on only when the output runs on the very device index chosen; anything else
    // ends the start in CouldNotSettleStatus.
    if (m_engine->running() && m_engine->deviceIndex() == device.deviceID) {
        setStarting(false);
        m_startupRestartAvailable = false;
        setEnabled(true);
        setStatus(onStatus(device.name));
        return;
    }
    stop();
    setStatus(CouldNotSettleStatus);
}

void PresentationMonitor::configurationCheck(const std::weak_ptr<AudioOutput>& engine,
                                             const PresentationMonitorDevice& device)
{
    if (!isCurrent(engine) || (!m_enabled && !m_starting))
        return;
    // A device that went away also fails the stream, often before the device list says so; ask
    // the list first so that the operator hears "disconnected", not "changed".
    refresh();
    // refresh may already have stopped monitoring for a disconnect, which drops the engine and so
    // ends this check.
    if (!isCurrent(engine))
        return;
    if (m_engine->deviceIndex() == device.deviceID) {
        if (m_engine->running())
            return;
        // While starting and before any chunk is queued, one restart on the same device is tried;
        // a device change, a failed restart, or a stall after audio was pushed all stop monitoring
        // with DeviceChangedStatus.
        if (m_startupRestartAvailable && m_starting && m_queued == 0) {
            m_startupRestartAvailable = false;
            if (m_engine->restart() && m_engine->running())
                return;
        }
    }
    stop();
    setStatus(DeviceChangedStatus);
}

void PresentationMonitor::push(const QByteArray& chunk, qint64 firstFrame, double sourceSeconds)
{
    if (!m_enabled || !m_engine)
        return;
    // The check runs before this chunk is counted, so up to MaximumQueued + 1 chunks can be
    // outstanding before the next push stops monitoring.
    if (m_queued > MaximumQueued) {
        stop();
        setStatus(FellBehindStatus);
        return;
    }
    // Little-endian float samples; an odd last sample (and any bytes short of a sample) is ignored.
    const qint64 frames = chunk.size() / qint64(sizeof(float)) / AudioOutput::Channels;
    if (frames < 1 || frames > MaximumFrames)
        return;
    m_startupRestartAvailable = false;
    setQueued(m_queued + 1);
    const platform::Uuid generation = m_generation;
    const bool first = std::exchange(m_awaitingFirst, false);

    QPointer<PresentationMonitor> self(this);
    m_engine->schedule(chunk.left(frames * AudioOutput::Channels * qint64(sizeof(float))), [self, generation] {
        platform::MainThread::post(self, [self, generation] {
            if (self->m_generation == generation)
                self->setQueued(std::max<qint64>(self->m_queued - 1, 0));
        });
    });
    if (first) {
        // Playback starts after the time, at SampleRate, by which the first frame lies ahead of
        // the source position, kept between zero and MaximumStartDelay; a frame behind the source
        // starts at once.
        const double delay = std::max(0.0, std::min(double(firstFrame) / AudioOutput::SampleRate - sourceSeconds,
                                                    MaximumStartDelay));
        m_engine->start(delay);
    }
}

void PresentationMonitor::reset()
{
    // Clears the count of outstanding chunks and lets the next push start playback again, keeping
    // the output and the enabled state.
    m_generation = platform::Uuid::random();
    setQueued(0);
    m_awaitingFirst = true;
    if (m_enabled && m_engine)
        m_engine->stopPlayback();
}

} // namespace wick
