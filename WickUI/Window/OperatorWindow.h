#pragma once

#include <QWidget>
#include <functional>

namespace wick {

class OperatorView;
class WickModel;

// The operator window: the operator view over the one model, titled for the desktop's window list.
// Closing it asks its close gate first; the application decides there whether this close quits.
class OperatorWindow : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Stagelark Native Output Development");
    static constexpr int kDefaultWidth = 1440;
    static constexpr int kDefaultHeight = 960;

    explicit OperatorWindow(WickModel& model, QWidget* parent = nullptr);
    ~OperatorWindow() override;

    OperatorView& view() const { return *m_view; }
    // Asked on every close; false keeps the window open. Absent: the window closes.
    void setCloseGate(std::function<bool(OperatorWindow&)> gate) { m_closeGate = std::move(gate); }

signals:
    // Each time the window is shown.
    void shown(OperatorWindow* window);
    // The operator pressed the quit key (Ctrl+Q) in this window.
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    OperatorView* m_view;
    std::function<bool(OperatorWindow&)> m_closeGate;
};

} // namespace wick
