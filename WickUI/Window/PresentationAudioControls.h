#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace wick {

class LocalMonitorControls;
class WickModel;

// The paired picture-and-sound feed to the receiving application: start it, copy its connection
// address while there is one to copy, stop it; its status and, while it runs, its picture counters;
// and below them the local audio monitor. The address itself is never shown: it is a secret that
// only the clipboard carries.
class PresentationAudioControls : public QWidget {
    Q_OBJECT
public:
    explicit PresentationAudioControls(WickModel* model, QWidget* parent = nullptr);

    QPushButton* startButton() const { return m_start; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* stopButton() const { return m_stop; }
    QLabel* status() const { return m_status; }
    QLabel* diagnostics() const { return m_diagnostics; }
    LocalMonitorControls* monitorControls() const { return m_monitor; }

private:
    void follow();

    QPointer<WickModel> m_model;
    QPushButton* m_start;
    QPushButton* m_copy;
    QPushButton* m_stop;
    QLabel* m_status;
    QLabel* m_diagnostics;
    LocalMonitorControls* m_monitor;
};

} // namespace wick
