/*
 * Builds the clean output window around a PresentationOutputView and handles its full-screen
 * toggling and pointer hiding. An application-wide event filter watches mouse moves and
 * double-clicks on every widget of this window, because the content's children receive them, not
 * the window. Moves and state changes show the cursor and restart a single-shot timer, which
 * blanks it only while full screen.
 */
#include "WickUI/Window/CleanOutputWindow.h"

#include "WickUI/Window/Icons.h"
#include "WickUI/Window/PresentationOutputView.h"
#include "WickUI/Window/Theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace wick {

CleanOutputWindow::CleanOutputWindow(WickModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), m_content(new PresentationOutputView(&model, true, this)), m_still(new QTimer(this))
{
    setObjectName(QStringLiteral("cleanOutputWindow"));
    setWindowTitle(kTitle);
    setAccessibleName(kTitle);
    setWindowIcon(icons::applicationIcon());
    // Closing deletes the window, and its content with it.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, theme::windowBackground());
    setPalette(ground);
    m_content->setObjectName(QStringLiteral("cleanOutput"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    resize(kDefaultWidth, kDefaultHeight);

    m_still->setSingleShot(true);
    m_still->setInterval(kStillPointerMilliseconds);
    // The cursor blanks only if the window is still full screen when the timer fires.
    connect(m_still, &QTimer::timeout, this, [this] {
        if (isFullScreen())
            setCursor(Qt::BlankCursor);
    });
    // The pointer and double-clicks over the output's own surfaces, which are children.
    setMouseTracking(true);
    qApp->installEventFilter(this);
}

CleanOutputWindow::~CleanOutputWindow() = default;

void CleanOutputWindow::toggleFullScreen()
{
    if (isFullScreen()) {
        showNormal();
        return;
    }
    // The window system puts it over the screen the window stands on now.
    showFullScreen();
}

void CleanOutputWindow::keyPressEvent(QKeyEvent* event)
{
    // F11 works only without modifiers; other keys go on to QWidget.
    if (event->key() == Qt::Key_F11 && event->modifiers() == Qt::NoModifier) {
        toggleFullScreen();
        return;
    }
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        showNormal();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CleanOutputWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseMove || type == QEvent::MouseButtonDblClick) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only widgets inside this window count; events of other windows pass through untouched.
        if (widget && widget->window() == this && widget->isWidgetType()) {
            if (type == QEvent::MouseButtonDblClick) {
                // The double-click is consumed, so the child under the pointer never sees it.
                toggleFullScreen();
                return true;
            }
            pointerMoved();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CleanOutputWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Entering or leaving full screen shows the cursor again and starts or stops the timer to
    // match.
    if (event->type() == QEvent::WindowStateChange)
        pointerMoved();
}

void CleanOutputWindow::pointerMoved()
{
    unsetCursor();
    if (isFullScreen())
        m_still->start();
    else
        m_still->stop();
}

} // namespace wick
