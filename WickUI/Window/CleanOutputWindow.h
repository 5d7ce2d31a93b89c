#pragma once

#include <QWidget>

class QTimer;

namespace wick {

class WickModel;

// The clean output window: the program output alone, with no operator controls, on the window's
// own dark ground where the output leaves areas transparent. Made when the operator asks for it,
// deleted when closed, so that its surface leaves the native output with it.
//
// F11 or a double-click puts it full screen on the screen it stands on (a projector, as a rule)
// and back; Escape leaves full screen. While full screen the pointer hides once it has been
// still for a moment, so nothing but the output shows; moving it brings it back.
class CleanOutputWindow : public QWidget {
    Q_OBJECT
public:
    static inline const QString kID = QStringLiteral("clean-output");
    static inline const QString kTitle = QStringLiteral("Clean Presentation Output");
    static constexpr int kDefaultWidth = 960;
    static constexpr int kDefaultHeight = 540;
    // How long the pointer stays still before it hides while full screen.
    static constexpr int kStillPointerMilliseconds = 1500;

    explicit CleanOutputWindow(WickModel& model, QWidget* parent = nullptr);
    ~CleanOutputWindow() override;

    QWidget* content() const { return m_content; }
    // Full screen on the screen the window is on, or back to the window it was.
    void toggleFullScreen();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void pointerMoved();

    QWidget* m_content;
    QTimer* m_still;
};

} // namespace wick
