#pragma once

#include "Platform/Sound/AudioDevices.h"
#include "Platform/Sound/AudioOutput.h"
#include "Platform/Core/Uuid.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace wick {

// One local output device as the operator picks it.
struct PresentationMonitorDevice {
    QString uid;           // identity; kept in PresentationMonitor::selected
    quint32 deviceID = 0;  // the server's object number when listed
    QString name;          // shown in the picker
    friend bool operator==(const PresentationMonitorDevice&, const PresentationMonitorDevice&) = default;

    // The devices of `source`, sorted by composed name in code-point order; equal names keep the
    // server's order.
    static QList<PresentationMonitorDevice> all(platform::AudioDevices& source);
};

// Plays the taken movie's sound on a local device of the operator's choosing, apart from the
// paired feed, and says plainly when the device goes or the sound falls behind. Main thread only.
class PresentationMonitor : public QObject {
    Q_OBJECT
public:
    using OutputFactory = std::function<std::unique_ptr<platform::AudioOutput>(const platform::AudioSink&,
                                                                               platform::AudioOutput::Events)>;

    static constexpr double SettleSeconds = 0.25;
    static constexpr qint64 MaximumQueued = 15;  // a push that finds more stops monitoring
    static constexpr qint64 MaximumFrames = 4800; // 100 ms
    static constexpr double MaximumStartDelay = 0.5;

    static const QString OffStatus;
    static const QString ChooseDeviceStatus;
    static const QString CouldNotSettleStatus;
    static const QString CouldNotStartStatus;
    static const QString DeviceChangedStatus;
    static const QString DisconnectedStatus;
    static const QString FellBehindStatus;
    static QString startingStatus(const QString& name);
    static QString onStatus(const QString& name);

    // The session's sound server.
    explicit PresentationMonitor(QObject* parent = nullptr);
    PresentationMonitor(std::unique_ptr<platform::AudioDevices> devices, OutputFactory outputs, QObject* parent = nullptr);
    ~PresentationMonitor() override;

    bool enabled() const { return m_enabled; }
    bool starting() const { return m_starting; }
    const QList<PresentationMonitorDevice>& devices() const { return m_devices; }
    const QString& selected() const { return m_selected; }
    float volume() const { return m_volume; }
    const QString& status() const { return m_status; }
    qint64 queued() const { return m_queued; }

    void setSelected(const QString& uid);
    void setVolume(float volume);

    void enable();
    void stop();
    void refresh();
    void push(const QByteArray& chunk, qint64 firstFrame, double sourceSeconds);
    void reset();

signals:
    void enabledChanged();
    void startingChanged();
    void devicesChanged();
    void selectedChanged();
    void volumeChanged();
    void statusChanged();
    void queuedChanged();

private:
    void setEnabled(bool value);
    void setStarting(bool value);
    void setStatus(const QString& value);
    void setQueued(qint64 value);
    void settle(const std::weak_ptr<platform::AudioOutput>& engine, const PresentationMonitorDevice& device);
    void configurationCheck(const std::weak_ptr<platform::AudioOutput>& engine, const PresentationMonitorDevice& device);
    bool isCurrent(const std::weak_ptr<platform::AudioOutput>& engine) const;

    std::unique_ptr<platform::AudioDevices> m_source;
    OutputFactory m_outputs;
    bool m_enabled = false;
    bool m_starting = false;
    QList<PresentationMonitorDevice> m_devices;
    QString m_selected;
    float m_volume = 0.5f;
    QString m_status;
    std::shared_ptr<platform::AudioOutput> m_engine;
    qint64 m_queued = 0;
    bool m_awaitingFirst = true;
    bool m_startupRestartAvailable = false;
    platform::Uuid m_generation = platform::Uuid::random();
};

} // namespace wick
