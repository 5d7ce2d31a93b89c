#pragma once

#include "Lumenwick/QuitGuard.h"
#include "WickUI/Window/WindowRegistry.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class QSessionManager;

namespace wick {

class OperatorWindow;
class WickModel;

// The application: the one model every window shares (made the first time it is needed, once),
// the operator windows, the clean output window opened by its identifier, and the quit decision
// they all go through.
class WickApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Makes the model; the application's own (demonstration timeline, Qt's dialogs) when absent.
        std::function<std::unique_ptr<WickModel>()> makeModel;
        // The quit questions; message boxes when absent.
        std::unique_ptr<QuitPrompter> prompter;
        // Ends the application; leaving the main loop when absent.
        std::function<void()> terminate;
    };

    explicit WickApp(Options options = {});
    // The windows go first, then the model.
    ~WickApp() override;

    WickModel& model();
    bool hasModel() const { return m_model != nullptr; }
    QuitGuard& guard() { return m_guard; }
    WindowRegistry& windows() { return m_windows; }

    // Opens an operator window over the model (the application opens one at launch).
    OperatorWindow* openOperatorWindow();
    QList<OperatorWindow*> operatorWindows() const;
    // Opens the clean output window, or brings it forward when it is open.
    QWidget* openWindow(const QString& id);
    // Packages named on the command line, in order, as if the system asked to open them.
    void openArguments(const QStringList& arguments);
    // Packages another start of the application handed over: the operator window comes into
    // sight (without taking the keyboard) and its open handler decides on each.
    void openFromOutside(const QList<QUrl>& packages);
    // Package folders named on the command line or by another start whose NAMES cannot be read as
    // text: the operator window comes forward and its status line says that each was not opened.
    void refuseUnreadable(const QStringList& names);
    // Another start of the application asked for the running one: the operator window comes
    // forward, out of the task bar if it was minimised; ACTIVATE: it takes the keyboard too.
    void raiseOperatorWindow(bool activate = true);

    // Every way of asking to quit comes here.
    QuitGuard::Reply requestQuit();
    // A termination signal.
    void terminateNow();
    // The session manager's logout: the same decision, answered before the session ends.
    void commitData(QSessionManager& manager);

private:
    bool closeOperatorWindow(OperatorWindow& window);
    QWidget* dialogParent() const;

    Options m_options;
    std::unique_ptr<QuitPrompter> m_prompter;
    QuitGuard m_guard;
    std::unique_ptr<WickModel> m_model;
    WindowRegistry m_windows;
    QList<QPointer<OperatorWindow>> m_operatorWindows;
};

} // namespace wick
