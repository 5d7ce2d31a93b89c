/*
 * Lays out a device picker, an on/off button, a volume slider and a status caption for a
 * PresentationMonitor in one row. The monitor holds the state: its signals drive the follow slots,
 * which copy its devices, selection, state, volume and status into the controls. The operator's
 * actions reach the monitor only through chosen, pressed and the slider's handler. The constructor
 * runs the follow slots once, so the row starts out matching the monitor.
 */
#include "WickUI/Window/LocalMonitorControls.h"

#include "WickUI/Window/NamedPicker.h"
#include "WickUI/Monitor/PresentationMonitor.h"
#include "WickUI/Window/LineLimitedLabel.h"
#include "WickUI/Window/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

namespace wick {

LocalMonitorControls::LocalMonitorControls(PresentationMonitor* monitor, QWidget* parent)
    : QWidget(parent), m_monitor(monitor)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto* label = new QLabel(QStringLiteral("Local monitor"), this);
    label->setFont(theme::font(theme::TextStyle::caption));
    row->addWidget(label);
    m_picker = new NamedPicker(this);
    m_picker->setMaximumWidth(260);
    // The picker widens to fit its longest device name, up to 260 pixels.
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setAccessibleName(QStringLiteral("Local monitor"));
    label->setBuddy(m_picker);
    row->addWidget(m_picker);

    m_button = new QPushButton(this);
    row->addWidget(m_button);

    m_volume = new QSlider(Qt::Horizontal, this);
    m_volume->setRange(0, kVolumeSteps);
    m_volume->setFixedWidth(90);
    m_volume->setAccessibleName(QStringLiteral("Local monitoring volume"));
    row->addWidget(m_volume);

    m_status = new LineLimitedLabel(2, this);
    m_status->setFont(theme::font(theme::TextStyle::caption2));
    theme::setTextColour(*m_status, theme::secondaryText());
    row->addWidget(m_status, 1);

    for (QWidget* control : std::initializer_list<QWidget*>{m_picker, m_button, m_volume})
        control->setFont(theme::font(theme::TextStyle::caption));

    // activated, rather than currentIndexChanged, is used so that only the operator's picks reach
    // chosen, not the index changes made while refilling or following.
    connect(m_picker, &QComboBox::activated, this, &LocalMonitorControls::chosen);
    connect(m_button, &QPushButton::clicked, this, &LocalMonitorControls::pressed);
    // Slider position v becomes volume v / kVolumeSteps. followVolume blocks this signal, so a
    // volume read from the monitor is not written back.
    connect(m_volume, &QSlider::valueChanged, this, [this](int value) {
        if (m_monitor)
            m_monitor->setVolume(float(value) / float(kVolumeSteps));
    });
    connect(monitor, &PresentationMonitor::devicesChanged, this, &LocalMonitorControls::fillDevices);
    connect(monitor, &PresentationMonitor::selectedChanged, this, &LocalMonitorControls::followSelection);
    // The button's enabled state depends on whether a device is selected, so selectedChanged must
    // also rerun followState.
    connect(monitor, &PresentationMonitor::selectedChanged, this, &LocalMonitorControls::followState);
    connect(monitor, &PresentationMonitor::enabledChanged, this, &LocalMonitorControls::followState);
    connect(monitor, &PresentationMonitor::startingChanged, this, &LocalMonitorControls::followState);
    connect(monitor, &PresentationMonitor::volumeChanged, this, &LocalMonitorControls::followVolume);
    connect(monitor, &PresentationMonitor::statusChanged, this, &LocalMonitorControls::followStatus);
    fillDevices();
    followState();
    followVolume();
    followStatus();
}

void LocalMonitorControls::fillDevices()
{
    // Each slot returns early without a monitor, leaving the controls as they are.
    if (!m_monitor)
        return;
    // Refilling never writes back: the operator's choice is the monitor's, not the list's.
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    // The placeholder carries an empty uid. Picking it selects nothing, which leaves the button
    // disabled while the monitor is off.
    m_picker->addItem(QStringLiteral("Choose device"), QString());
    for (const PresentationMonitorDevice& device : m_monitor->devices())
        m_picker->addItem(device.name, device.uid);
    // Clearing left no current entry, so the monitor's selection is applied to the new list.
    followSelection();
}

void LocalMonitorControls::followSelection()
{
    if (!m_monitor)
        return;
    const QSignalBlocker blocker(m_picker);
    // A chosen device that has left the list shows as no entry at all, and stays chosen.
    m_picker->setCurrentIndex(m_picker->findData(m_monitor->selected()));
}

void LocalMonitorControls::followState()
{
    if (!m_monitor)
        return;
    // Starting counts as on, so the device cannot be changed mid-start and the button offers to
    // stop.
    const bool on = m_monitor->enabled() || m_monitor->starting();
    m_picker->setEnabled(!on);
    m_button->setText(on ? QStringLiteral("Monitor off") : QStringLiteral("Monitor on"));
    // Turning on needs a chosen device, while turning off is always possible.
    m_button->setEnabled(on || !m_monitor->selected().isEmpty());
}

void LocalMonitorControls::followVolume()
{
    if (!m_monitor)
        return;
    const QSignalBlocker blocker(m_volume);
    // lround picks the nearest step rather than truncating, so a volume that came from a slider
    // position maps back to that same position.
    m_volume->setValue(int(std::lround(double(m_monitor->volume()) * kVolumeSteps)));
}

void LocalMonitorControls::followStatus()
{
    if (m_monitor)
        m_status->setText(m_monitor->status());
}

void LocalMonitorControls::chosen(int index)
{
    // Index -1 is ignored, and index 0 sends the placeholder's empty uid.
    if (m_monitor && index >= 0)
        m_monitor->setSelected(m_picker->itemData(index).toString());
}

void LocalMonitorControls::pressed()
{
    if (!m_monitor)
        return;
    // This is the same on-state test as followState, so the button's action matches its label.
    if (m_monitor->enabled() || m_monitor->starting())
        m_monitor->stop();
    else
        m_monitor->enable();
}

} // namespace wick
