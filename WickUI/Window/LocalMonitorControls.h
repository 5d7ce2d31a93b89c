#pragma once

#include <QPointer>
#include <QWidget>

class QComboBox;
class QPushButton;
class QSlider;

namespace wick {

class LineLimitedLabel;
class PresentationMonitor;

// The local audio monitor's row: the device picker ("Choose device" first, then the devices by
// name), "Monitor on" / "Monitor off", the volume slider and the monitor's own status. Everything
// it shows is the monitor's; a device the operator chose that has left the list stays chosen.
class LocalMonitorControls : public QWidget {
    Q_OBJECT
public:
    // The slider's steps: its ends are exactly volume 0 and 1.
    static constexpr int kVolumeSteps = 1000;

    explicit LocalMonitorControls(PresentationMonitor* monitor, QWidget* parent = nullptr);

    QComboBox* picker() const { return m_picker; }
    QPushButton* button() const { return m_button; }
    QSlider* volume() const { return m_volume; }
    LineLimitedLabel* status() const { return m_status; }

private:
    void fillDevices();
    void followSelection();
    void followState();
    void followVolume();
    void followStatus();
    void chosen(int index);
    void pressed();

    QPointer<PresentationMonitor> m_monitor;
    QComboBox* m_picker;
    QPushButton* m_button;
    QSlider* m_volume;
    LineLimitedLabel* m_status;
};

} // namespace wick
