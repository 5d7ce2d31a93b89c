#include "WickUI/Window/OperatorWindow.h"

#include "WickUI/Window/Icons.h"
#include "WickUI/Window/OperatorView.h"

#include <QCloseEvent>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace wick {

OperatorWindow::OperatorWindow(WickModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), m_view(new OperatorView(model, this))
{
    setObjectName(QStringLiteral("operatorWindow"));
    setWindowTitle(kTitle);
    setWindowIcon(icons::applicationIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Never larger than the screen: on a laptop's the window opens filling its free area.
    resize(openingSize(screen()->availableGeometry()));
    // Ctrl+Q itself: the standard Quit binding is empty under some desktop key schemes.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, &OperatorWindow::quitRequested);
}

OperatorWindow::~OperatorWindow() = default;

QSize OperatorWindow::openingSize(const QRect& free, QSize frame)
{
    return QSize(kDefaultWidth, kDefaultHeight).boundedTo(free.size() - frame);
}

void OperatorWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitFrame();
    emit shown(this);
}

void OperatorWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    fitFrame();
}

void OperatorWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitFrame();
}

void OperatorWindow::fitFrame()
{
    // The frame is known once the window manager has put it round the window, some time after
    // the window is shown; it is looked at once, and the operator's own sizes are never undone.
    if (m_frameFitted || !isVisible() || isMaximized() || isFullScreen())
        return;
    const QRect frame = frameGeometry();
    if (frame == geometry())
        return;
    m_frameFitted = true;
    const QRect free = screen()->availableGeometry();
    if (free.contains(frame))
        return;
    const QSize margins = frame.size() - size();
    resize(openingSize(free, margins).expandedTo(minimumSize()));
    move(free.topLeft());
}

void OperatorWindow::closeEvent(QCloseEvent* event)
{
    if (m_closeGate && !m_closeGate(*this)) {
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace wick
