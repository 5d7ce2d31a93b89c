#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QApplication;
class QWidget;

namespace wick {

// The one keyboard-focus mark of the application: a solid three-pixel ring in the focus colour laid
// over the edge of whichever control has the focus, in every window and sheet, so that the
// operator sees at a glance where Tab has put them, on the orange Take Preview as on a dark
// button, a field or a timeline card. (The style's own marks are faint on this palette, and
// painted differently by each kind of control.) The ring is a widget of its own over the
// control's window, transparent to the mouse; it follows the control as it (or what holds it)
// moves, resizes, hides or loses the focus.
class FocusRing final : public QObject {
public:
    // Installs the ring on APPLICATION once; later calls do nothing.
    static void install(QApplication& application);

    // The control the ring is drawn on now, if any; the ring widget itself.
    static QWidget* target();
    static QWidget* ring();

private:
    explicit FocusRing(QApplication& application);
    void follow(QWidget* widget);
    void place();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> m_target;
    QList<QPointer<QWidget>> m_watched;
    QPointer<QWidget> m_ring;
};

} // namespace wick
