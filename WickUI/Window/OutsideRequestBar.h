#pragma once

#include "WickUI/Window/OutsideOpenRequest.h"

#include <QFrame>
#include <QKeySequence>

class QLabel;
class QPaintEvent;
class QResizeEvent;
class QPushButton;
class QTimer;

namespace wick {

// The bar in the operator window that shows a request from outside (OutsideOpenRequest): its
// title, its words and its buttons, drawn as they stand, and hidden while no request stands. It
// never takes the keyboard focus: its buttons take none, and its keys (Escape for Cancel, and
// one Alt key per other button, named on the bar) work wherever the focus is in the window.
// Buttons other than Cancel are disabled until the words have settled.
class OutsideRequestBar : public QFrame {
    Q_OBJECT
public:
    static inline const QKeySequence kOpenKey{Qt::ALT | Qt::Key_O};
    static inline const QKeySequence kSaveKey{Qt::ALT | Qt::Key_S};
    static inline const QKeySequence kCancelKey{Qt::Key_Escape};

    OutsideRequestBar(OutsideOpenRequest& request, QWidget* parent = nullptr);

    QString title() const;
    QString text() const;
    // The line that names the bar's keys.
    QString keys() const;
    // The button of the choice, while the bar offers it.
    QPushButton* button(OutsideOpenRequest::Choice choice) const;

signals:
    // The buttons offered changed (or the bar was shown or hidden).
    void offered();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void keepWordsWhole();
    void refresh();
    void refreshEnabled();
    void answer(OutsideOpenRequest::Choice choice);

    OutsideOpenRequest& m_request;
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
    QLabel* m_keys = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer* m_settle = nullptr;
    // The words drawn now: an answer is given to them.
    quint64 m_shown = 0;
};

} // namespace wick
