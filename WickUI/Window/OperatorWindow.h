#pragma once

#include <QRect>
#include <QSize>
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
    // What a window manager's frame is taken to add until the window's own frame is known.
    static constexpr QSize kFrameAllowance{8, 40};

    // The size the window opens at on a screen whose free area (without panels) is FREE: the
    // default, within the free area less the frame.
    static QSize openingSize(const QRect& free, QSize frame = kFrameAllowance);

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
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Once the window manager's frame is known: the frame too lies inside the screen's free area.
    void fitFrame();

    OperatorView* m_view;
    bool m_frameFitted = false;
    std::function<bool(OperatorWindow&)> m_closeGate;
};

} // namespace wick
