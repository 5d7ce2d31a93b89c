#include "Lumenwick/WickApp.h"

#include "WickCore/Package/TimelinePackage.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/CleanOutputWindow.h"
#include "WickUI/Window/OperatorView.h"
#include "WickUI/Window/OperatorWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QSessionManager>
#include <QUrl>

namespace wick {

WickApp::WickApp(Options options)
    : m_options(std::move(options))
    , m_prompter(m_options.prompter ? std::move(m_options.prompter) : std::make_unique<MessageBoxQuitPrompter>())
    // Leaving every event loop at once, a modal one included. (quit() would first try to close
    // the windows, and closing the last operator window asks the quit decision again.)
    , m_guard(*m_prompter, m_options.terminate ? m_options.terminate : [] { QCoreApplication::exit(0); })
{
    m_guard.setDialogParent([this] { return dialogParent(); });
    m_windows.add(CleanOutputWindow::kID, [this] { return new CleanOutputWindow(model()); });
}

WickApp::~WickApp()
{
    for (const QPointer<OperatorWindow>& window : m_operatorWindows)
        delete window.data();
    m_operatorWindows.clear();
    m_windows.destroyAll();
    m_model.reset();
    // A movie the model was preparing when it went ends only once its wait resumes; the event
    // loop has stopped by now, so it is given the chance here, or it would be left behind.
    WickModel::letPreparationsEnd(std::chrono::seconds(10));
}

WickModel& WickApp::model()
{
    if (!m_model)
        m_model = m_options.makeModel ? m_options.makeModel() : std::make_unique<WickModel>();
    return *m_model;
}

OperatorWindow* WickApp::openOperatorWindow()
{
    auto* window = new OperatorWindow(model());
    m_operatorWindows.append(window);
    // Each time an operator window is shown it hands the model to the quit decision again.
    connect(window, &OperatorWindow::shown, this, [this] { m_guard.setModel(&model()); });
    connect(window, &OperatorWindow::quitRequested, this, [this] { requestQuit(); });
    connect(&window->view(), &OperatorView::openWindowRequested, this, [this](const QString& id) { openWindow(id); });
    window->setCloseGate([this](OperatorWindow& closing) { return closeOperatorWindow(closing); });
    window->show();
    return window;
}

QList<OperatorWindow*> WickApp::operatorWindows() const
{
    QList<OperatorWindow*> result;
    for (const QPointer<OperatorWindow>& window : m_operatorWindows)
        if (window)
            result.append(window);
    return result;
}

QWidget* WickApp::openWindow(const QString& id)
{
    return m_windows.open(id);
}

bool WickApp::closeOperatorWindow(OperatorWindow& window)
{
    for (OperatorWindow* other : operatorWindows())
        if (other != &window && other->isVisible())
            return true;
    // The last operator window: nothing could bring it back, so closing it is a request to quit.
    return requestQuit() == QuitGuard::Reply::now;
}

QWidget* WickApp::dialogParent() const
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (const QPointer<OperatorWindow>& window : m_operatorWindows)
        if (window && window->isVisible())
            return window;
    return nullptr;
}

void WickApp::openArguments(const QStringList& arguments)
{
    const QList<OperatorWindow*> windows = operatorWindows();
    if (windows.isEmpty())
        return;
    for (const QString& argument : arguments)
        windows.first()->view().openURL(QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()), true);
}

void WickApp::openFromOutside(const QList<QUrl>& packages)
{
    const QList<OperatorWindow*> windows = operatorWindows();
    if (windows.isEmpty())
        return;
    // In sight, but the keyboard stays where the operator has it (in the output window, or in
    // another program): a request from outside takes nothing without an answer.
    raiseOperatorWindow(false);
    for (const QUrl& package : packages)
        windows.first()->view().openURL(package);
}

void WickApp::refuseUnreadable(const QStringList& names)
{
    if (names.isEmpty() || operatorWindows().isEmpty())
        return;
    raiseOperatorWindow(false);
    for (const QString& name : names)
        model().outsideOpenRefused(name, TimelinePackage::unreadableNameSentence(name));
}

void WickApp::raiseOperatorWindow(bool activate)
{
    const QList<OperatorWindow*> windows = operatorWindows();
    if (windows.isEmpty())
        return;
    OperatorWindow* window = windows.first();
    for (OperatorWindow* candidate : windows)
        if (candidate->isVisible() && !candidate->isMinimized()) {
            window = candidate;
            break;
        }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    if (activate)
        window->activateWindow();
}

QuitGuard::Reply WickApp::requestQuit()
{
    return m_guard.request();
}

void WickApp::terminateNow()
{
    m_guard.terminateNow();
}

void WickApp::commitData(QSessionManager& manager)
{
    if (!manager.allowsInteraction())
        return;
    const QuitGuard::Reply reply = m_guard.decide();
    manager.release();
    if (reply != QuitGuard::Reply::now)
        manager.cancel();
}

} // namespace wick
