#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace wick {

class WickModel;

// The questions the quit decision may put to the operator, behind a port so that tests answer.
class QuitPrompter {
public:
    enum class Choice { save, cancel, discard };
    virtual ~QuitPrompter() = default;
    // Quitting is refused while the model works: one button, the operator acknowledges.
    virtual void refuseWhileWorking(QWidget* parent) = 0;
    // Unsaved changes: save first, cancel, or discard and quit.
    virtual Choice askToSave(QWidget* parent) = 0;
};

// The prompter of the application: modal message boxes.
class MessageBoxQuitPrompter final : public QuitPrompter {
public:
    static inline const QString kWorkingMessage = QStringLiteral("A timeline operation is still running.");
    static inline const QString kWorkingDetail = QStringLiteral("Let the import or save finish, then quit again.");
    static inline const QString kKeepOpen = QStringLiteral("Keep Stagelark open");
    static inline const QString kUnsavedMessage = QStringLiteral("Save this timeline before quitting?");
    static inline const QString kUnsavedDetail =
        QStringLiteral("Your order, slide settings and imported media have unsaved changes.");
    static inline const QString kSave = QStringLiteral("Save\u2026");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kDiscard = QStringLiteral("Discard and Quit");

    void refuseWhileWorking(QWidget* parent) override;
    Choice askToSave(QWidget* parent) override;
};

// The one decision whether the application may end, for every way of asking: closing the last
// operator window, the quit key, the session's logout and a termination signal. The model is
// held weakly: the operator window hands it over each time it is shown.
class QuitGuard : public QObject {
    Q_OBJECT
public:
    enum class Reply { now, cancel, later };

    // TERMINATE ends the application; it is called for a "now" decided by request() and for a
    // save before quitting that succeeded.
    QuitGuard(QuitPrompter& prompter, std::function<void()> terminate, QObject* parent = nullptr);

    void setModel(WickModel* model);
    WickModel* model() const;
    // The window the alerts are shown over.
    void setDialogParent(std::function<QWidget*()> parent) { m_dialogParent = std::move(parent); }

    // The decision itself. "now" has already disabled the output and stopped the local test
    // output (when there is a model); "later" has started the save whose outcome answers.
    Reply decide();
    // A request to quit: decides and, for "now", terminates. Ignored while a save before quitting
    // is pending. The reply given.
    Reply request();
    // A termination signal: no questions; the output is disabled and the test output stopped
    // when there is a model, then the application ends.
    void terminateNow();
    // A save before quitting has not answered yet.
    bool pending() const { return m_pending; }

private:
    void stopOutputs(WickModel& model);
    void saved(bool success);

    QuitPrompter& m_prompter;
    std::function<void()> m_terminate;
    std::function<QWidget*()> m_dialogParent;
    QPointer<WickModel> m_model;
    bool m_pending = false;
};

} // namespace wick
