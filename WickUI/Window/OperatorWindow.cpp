#include "WickUI/Window/OperatorWindow.h"

#include "WickUI/Window/Icons.h"
#include "WickUI/Window/OperatorView.h"

#include <QCloseEvent>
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
    resize(kDefaultWidth, kDefaultHeight);
    // Ctrl+Q itself: the standard Quit binding is empty under some desktop key schemes.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, &OperatorWindow::quitRequested);
}

OperatorWindow::~OperatorWindow() = default;

void OperatorWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit shown(this);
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
