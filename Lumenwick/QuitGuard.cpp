#include "Lumenwick/QuitGuard.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/AlertRoom.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace wick {

void MessageBoxQuitPrompter::refuseWhileWorking(QWidget* parent)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("quitWorkingAlert"));
    box.setWindowTitle(kWorkingMessage);
    box.setText(kWorkingMessage);
    box.setInformativeText(kWorkingDetail);
    QPushButton* keep = box.addButton(kKeepOpen, QMessageBox::AcceptRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    giveRoomForTitle(box);
    box.exec();
}

QuitPrompter::Choice MessageBoxQuitPrompter::askToSave(QWidget* parent)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("quitUnsavedAlert"));
    box.setWindowTitle(kUnsavedMessage);
    box.setText(kUnsavedMessage);
    box.setInformativeText(kUnsavedDetail);
    box.setIcon(QMessageBox::Warning);
    // Shown in the order added (one role for all, so no desktop convention reorders them); the
    // first is the default, Cancel answers Escape and the window's close button.
    QPushButton* save = box.addButton(kSave, QMessageBox::ActionRole);
    QPushButton* cancel = box.addButton(kCancel, QMessageBox::ActionRole);
    QPushButton* discard = box.addButton(kDiscard, QMessageBox::ActionRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    giveRoomForTitle(box);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == save)
        return Choice::save;
    if (clicked == discard)
        return Choice::discard;
    return Choice::cancel;
}

QuitGuard::QuitGuard(QuitPrompter& prompter, std::function<void()> terminate, QObject* parent)
    : QObject(parent), m_prompter(prompter), m_terminate(std::move(terminate))
{
}

void QuitGuard::setModel(WickModel* model)
{
    m_model = model;
}

WickModel* QuitGuard::model() const
{
    return m_model;
}

void QuitGuard::stopOutputs(WickModel& model)
{
    model.disable();
    model.stopServer();
}

QuitGuard::Reply QuitGuard::decide()
{
    const QPointer<WickModel> model = m_model;
    if (!model)
        return Reply::now;
    QWidget* parent = m_dialogParent ? m_dialogParent() : nullptr;
    // Working comes first: an import or save must finish before anything else is asked.
    if (model->working()) {
        m_prompter.refuseWhileWorking(parent);
        return Reply::cancel;
    }
    if (!model->dirty()) {
        stopOutputs(*model);
        return Reply::now;
    }
    const QuitPrompter::Choice choice = m_prompter.askToSave(parent);
    // The alert ran its own event loop: the model may have gone meanwhile.
    if (!model)
        return choice == QuitPrompter::Choice::cancel ? Reply::cancel : Reply::now;
    switch (choice) {
    case QuitPrompter::Choice::discard:
        stopOutputs(*model);
        return Reply::now;
    case QuitPrompter::Choice::save:
        m_pending = true;
        // The save panel opens once this decision has returned, from the main loop.
        QTimer::singleShot(0, this, [this] {
            if (!m_model) {
                saved(false);
                return;
            }
            QPointer<QuitGuard> self(this);
            m_model->chooseSave([self](bool success) {
                if (self)
                    self->saved(success);
            });
        });
        return Reply::later;
    case QuitPrompter::Choice::cancel:
        break;
    }
    return Reply::cancel;
}

void QuitGuard::saved(bool success)
{
    m_pending = false;
    if (!success)
        return;
    if (m_model)
        stopOutputs(*m_model);
    m_terminate();
}

QuitGuard::Reply QuitGuard::request()
{
    // One question at a time: a second request while the save before quitting runs waits for it.
    if (m_pending)
        return Reply::later;
    const Reply reply = decide();
    if (reply == Reply::now)
        m_terminate();
    return reply;
}

void QuitGuard::terminateNow()
{
    if (m_model)
        stopOutputs(*m_model);
    m_terminate();
}

} // namespace wick
