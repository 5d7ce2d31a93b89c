#pragma once

#include <QList>
#include <QObject>
#include <csignal>

class QSocketNotifier;

namespace wick {

// Termination signals (SIGTERM, SIGINT) delivered to the main loop: the handler only writes the
// signal's number into a pipe, and the main thread reads it from there and emits received(). One
// instance at a time; the previous handlers come back when it is destroyed.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QList<int> signalNumbers = {SIGTERM, SIGINT}, QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    static void handle(int signalNumber);
    void drain();

    QList<int> m_signals;
    QList<struct sigaction> m_previous;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace wick
