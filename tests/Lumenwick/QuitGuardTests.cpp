// The quit decision in every state of the model, answered by a fake prompter, and the same flows
// through the real message boxes, clicked by their labels.
#include "Lumenwick/QuitGuard.h"
#include "WickUI/Model/WickModel.h"

#include "support/ModelRig.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

using namespace wick;
using wick::test::ModelRig;
using wick::test::waitUntil;

namespace {

// Counts how often each prompt is shown and answers the save question with whatever the test set.
// Between counting and answering it runs `during`, so a test can change the world while the
// question is still up.
struct FakePrompter final : QuitPrompter {
    void refuseWhileWorking(QWidget*) override { ++refusals; }
    Choice askToSave(QWidget*) override
    {
        ++questions;
        if (during)
            during();
        return answer;
    }
    int refusals = 0;
    int questions = 0;
    // Cancel is the default. It is only read when the model has unsaved changes, because only then
    // is the question put.
    Choice answer = Choice::cancel;
    std::function<void()> during;
};

// A model with its welcome slide on the output and the local test output serving.
struct Running {
    // Serves the output, then selects and takes the first item of the show, which puts the welcome
    // slide on the output. The later checks by outputsRunning and outputsStopped start from this
    // state.
    Running()
    {
        rig.serve();
        rig->select(rig->show().document().items().first().id());
        rig->take();
        EXPECT_EQ(rig->cleanFrame().mode, CleanFrame::Mode::slide);
    }
    void makeDirty() { rig->rename(QStringLiteral("Evening gala")); ASSERT_TRUE(rig->dirty()); }
    // Each of these needs both its frame mode and its serving state to match. A half-stopped
    // output satisfies neither, so each test checks the one it expects.
    bool outputsStopped() { return rig->cleanFrame().mode == CleanFrame::Mode::disabled && !rig->serving(); }
    bool outputsRunning() { return rig->cleanFrame().mode == CleanFrame::Mode::slide && rig->serving(); }
    ModelRig rig{true};
};

} // namespace

TEST(QuitGuard, WithoutAModelQuitsAtOnceAndAsksNothing)
{
    FakePrompter prompter;
    int terminated = 0;
    QuitGuard guard(prompter, [&] { ++terminated; });
    EXPECT_EQ(guard.request(), QuitGuard::Reply::now);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(prompter.refusals + prompter.questions, 0);

    // A model that went away counts as none.
    auto model = std::make_unique<ModelRig>(true);
    // The guard is given the model and the rig is then destroyed. The next request must still
    // answer now and terminate a second time, which brings the count to 2.
    guard.setModel(model->model.get());
    model.reset();
    EXPECT_EQ(guard.request(), QuitGuard::Reply::now);
    EXPECT_EQ(terminated, 2);
}

TEST(QuitGuard, WhileWorkingOnlyTheOneButtonRefusalEvenWithUnsavedChanges)
{
    // Runs clean and dirty alike. This shows that the refusal while working comes before any save
    // question, even when there are unsaved changes.
    for (const bool dirty : {false, true}) {
        SCOPED_TRACE(dirty ? "dirty" : "clean");
        Running running;
        if (dirty)
            running.makeDirty();
        // beginDrop gives the drop's id. The rig reports working until finishDrop is called with
        // that id.
        const auto drop = running.rig->beginDrop();
        ASSERT_TRUE(drop && running.rig->working());
        FakePrompter prompter;
        int terminated = 0;
        QuitGuard guard(prompter, [&] { ++terminated; });
        guard.setModel(running.rig.model.get());
        // The refusal counts once and the question none. The outputs keep running and the dirty
        // state is left as it was.
        EXPECT_EQ(guard.request(), QuitGuard::Reply::cancel);
        EXPECT_EQ(prompter.refusals, 1);
        EXPECT_EQ(prompter.questions, 0);
        EXPECT_EQ(terminated, 0);
        EXPECT_TRUE(running.outputsRunning());
        EXPECT_EQ(running.rig->dirty(), dirty);
        // The operation goes on and ends as usual; then the quit is decided on its merits.
        EXPECT_TRUE(running.rig->finishDrop(*drop));
        EXPECT_FALSE(running.rig->working());
        // Discard lets the dirty pass quit. The clean pass is never asked, so it quits either way.
        prompter.answer = QuitPrompter::Choice::discard;
        EXPECT_EQ(guard.request(), QuitGuard::Reply::now);
        EXPECT_EQ(terminated, 1);
    }
}

TEST(QuitGuard, EachAnswerToTheUnsavedChangesQuestion)
{
    struct Case {
        const char* name;
        bool dirty;
        QuitPrompter::Choice answer;
        bool saveChosen;      // the save panel names a package (else it is cancelled)
        QuitGuard::Reply reply;
        bool terminates;
        bool packageWritten;
    };
    using Choice = QuitPrompter::Choice;
    using Reply = QuitGuard::Reply;
    // In the cancel row, saveChosen is true but no package is written, which shows the save panel
    // is never reached without Save. In the row where the save panel is cancelled, the reply is
    // later, with neither termination nor package.
    const Case cases[] = {
        {"clean", false, Choice::cancel, false, Reply::now, true, false},
        {"discard", true, Choice::discard, false, Reply::now, true, false},
        {"cancel", true, Choice::cancel, true, Reply::cancel, false, false},
        {"save, panel cancelled", true, Choice::save, false, Reply::later, false, false},
        {"save, written", true, Choice::save, true, Reply::later, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Running running;
        if (c.dirty)
            running.makeDirty();
        // Whether this folder exists afterwards tells whether the save actually wrote the package.
        const QString package = running.rig.folder.filePath(QStringLiteral("Gala.stagelarkshow"));
        if (c.saveChosen)
            running.rig.panels->saveChoice = package;
        FakePrompter prompter;
        prompter.answer = c.answer;
        int terminated = 0;
        QuitGuard guard(prompter, [&] { ++terminated; });
        guard.setModel(running.rig.model.get());
        EXPECT_EQ(guard.request(), c.reply);
        // The question is asked only when the model is dirty. The clean case quits without reading
        // its cancel answer.
        EXPECT_EQ(prompter.questions, c.dirty ? 1 : 0);
        EXPECT_EQ(prompter.refusals, 0);
        // A later reply means the save is still running. The guard stays pending until it ends,
        // and during that time the panel is shown once, whatever further requests come in.
        if (c.reply == Reply::later) {
            EXPECT_TRUE(guard.pending());
            // A second request while the save runs asks nothing more.
            EXPECT_EQ(guard.request(), Reply::later);
            EXPECT_EQ(prompter.questions, 1);
            // Turns events until the save has ended, so the termination count and the package
            // check below see its outcome.
            ASSERT_TRUE(waitUntil([&] { return !guard.pending(); }));
            EXPECT_EQ(running.rig.panels->shown, 1);
        }
        EXPECT_EQ(terminated, c.terminates ? 1 : 0);
        EXPECT_EQ(QDir(package).exists(), c.packageWritten);
        if (c.terminates) {
            EXPECT_TRUE(running.outputsStopped());
        } else {
            // Nothing changed: the output stays on air and the changes stay unsaved.
            EXPECT_TRUE(running.outputsRunning());
            EXPECT_TRUE(running.rig->dirty());
        }
    }
}

// terminateNow asks nothing and shows no refusal, even with unsaved changes. It still stops the
// frame and the serving before terminating once.
TEST(QuitGuard, ATerminationSignalAsksNothingAndStopsTheOutputs)
{
    Running running;
    running.makeDirty();
    FakePrompter prompter;
    int terminated = 0;
    QuitGuard guard(prompter, [&] { ++terminated; });
    guard.setModel(running.rig.model.get());
    guard.terminateNow();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(prompter.questions + prompter.refusals, 0);
    EXPECT_TRUE(running.outputsStopped());
}

// Resetting `running` inside the question destroys the rig and its model before askToSave returns.
// After the discard, the guard must still reply now and terminate once.
TEST(QuitGuard, TheModelGoingAwayDuringTheQuestionEndsWithoutTouchingIt)
{
    auto running = std::make_unique<Running>();
    running->makeDirty();
    FakePrompter prompter;
    prompter.answer = QuitPrompter::Choice::discard;
    prompter.during = [&] { running.reset(); };
    int terminated = 0;
    QuitGuard guard(prompter, [&] { ++terminated; });
    guard.setModel(running->rig.model.get());
    EXPECT_EQ(guard.request(), QuitGuard::Reply::now);
    EXPECT_EQ(terminated, 1);
}

namespace {

// What a message box showed, read while it was up.
struct Shown {
    QString text;
    QString detail;
    QStringList buttons;  // left to right
    QString defaultButton;
};

// Runs ANSWER on the modal message box as soon as it is up.
void onNextBox(std::function<void(QMessageBox*)> answer)
{
    // The timer has no parent and deletes itself once a box is found. request() does not return
    // until the box is answered, so the timer can only fire inside the box's own event loop,
    // polling every 5 ms until the box is visible.
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer = std::move(answer)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Another modal widget, or a box not yet shown, leaves the poll running for the next tick.
        if (!box || !box->isVisible())
            return;
        // Stops the timer before answering, so the answer runs only once.
        poll->stop();
        poll->deleteLater();
        answer(box);
    });
    poll->start();
}

// Records the next message box and clicks the button labelled LABEL.
void answerNextBox(const QString& label, Shown& shown)
{
    onNextBox([label, &shown](QMessageBox* box) {
        shown.text = box->text();
        shown.detail = box->informativeText();
        QList<QAbstractButton*> buttons = box->buttons();
        // Sorts by on-screen x, so the recorded labels follow the left-to-right layout that the
        // tests compare against.
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
        });
        for (QAbstractButton* button : buttons) {
            shown.buttons.append(button->text());
            if (auto* push = qobject_cast<QPushButton*>(button); push && push->isDefault())
                shown.defaultButton = push->text();
            if (button->text() == label)
                QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        }
    });
}

} // namespace

TEST(QuitGuard, TheRealMessageBoxesShowTheTextsAndButtonsAndAnswerByLabel)
{
    using P = MessageBoxQuitPrompter;
    // The expected order of the unsaved-changes buttons, from left to right.
    const QStringList three = {P::kSave, P::kCancel, P::kDiscard};
    struct Case {
        const char* name;
        bool working;
        QString click;
        QuitGuard::Reply reply;
        bool stopped;
    };
    const Case cases[] = {
        {"working", true, P::kKeepOpen, QuitGuard::Reply::cancel, false},
        {"cancel", false, P::kCancel, QuitGuard::Reply::cancel, false},
        {"discard", false, P::kDiscard, QuitGuard::Reply::now, true},
        {"save", false, P::kSave, QuitGuard::Reply::later, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Running running;
        running.makeDirty();
        std::optional<platform::Uuid> drop;
        // Only the working case starts a drop, so that the one-button refusal box is shown instead
        // of the question.
        if (c.working)
            drop = running.rig->beginDrop();
        MessageBoxQuitPrompter prompter;
        int terminated = 0;
        QuitGuard guard(prompter, [&] { ++terminated; });
        guard.setModel(running.rig.model.get());
        Shown shown;
        answerNextBox(c.click, shown);
        EXPECT_EQ(guard.request(), c.reply);
        if (c.working) {
            EXPECT_EQ(shown.text, P::kWorkingMessage);
            EXPECT_EQ(shown.detail, P::kWorkingDetail);
            EXPECT_EQ(shown.buttons, QStringList{P::kKeepOpen});
            // The drop is finished once the refusal box has been checked.
            running.rig->finishDrop(*drop);
        } else {
            EXPECT_EQ(shown.text, P::kUnsavedMessage);
            EXPECT_EQ(shown.detail, P::kUnsavedDetail);
            EXPECT_EQ(shown.buttons, three);
            EXPECT_EQ(shown.defaultButton, P::kSave);
        }
        // No save choice is set in this test. So, as in the fake-prompter case with the panel
        // cancelled, the save ends without terminating and the outputs keep running.
        if (c.reply == QuitGuard::Reply::later) {
            ASSERT_TRUE(waitUntil([&] { return !guard.pending(); }));
        }
        EXPECT_EQ(terminated, c.stopped ? 1 : 0);
        EXPECT_EQ(running.outputsStopped(), c.stopped);
    }
}

TEST(QuitGuard, EscapeInTheRealQuestionCancels)
{
    Running running;
    running.makeDirty();
    MessageBoxQuitPrompter prompter;
    int terminated = 0;
    QuitGuard guard(prompter, [&] { ++terminated; });
    guard.setModel(running.rig.model.get());
    // Escape is sent straight to the box, with no button clicked. The reply must still be cancel.
    onNextBox([](QMessageBox* box) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &press);
    });
    EXPECT_EQ(guard.request(), QuitGuard::Reply::cancel);
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(running.outputsRunning());
}

TEST(QuitGuard, AFailedSaveKeepsTheChangesUnsavedSoTheNextQuitAsksAgain)
{
    using Choice = QuitPrompter::Choice;
    // Each target makes a save path whose save fails, and prepares the folder the path needs.
    struct Target {
        const char* name;
        std::function<QString(const QDir& folder)> make;
    };
    const QList<Target> targets{
        {"inside a plain file",
         [](const QDir& folder) {
             // Creates "plain" as an ordinary file, so the package path beneath it has a file
             // where a folder would have to be.
             QFile file(folder.filePath("plain"));
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             return folder.filePath("plain/Gala.stagelarkshow");
         }},
        {"over a folder that is no package",
         [](const QDir& folder) {
             // An existing folder with the package name but only a notes folder inside.
             EXPECT_TRUE(folder.mkpath("Gala.stagelarkshow/notes"));
             return folder.filePath("Gala.stagelarkshow");
         }},
        {"without the package extension", [](const QDir& folder) { return folder.filePath("Gala"); }},
    };
    // Each failing target is tried through both routes: Save chosen in the quit question, and the
    // window's own Save.
    for (const bool beforeQuitting : {true, false}) {
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(beforeQuitting ? "Save… before quitting, " : "Save… in the window, ") + target.name);
            Running running;
            running.makeDirty();
            running.rig.panels->saveChoice = target.make(QDir(running.rig.folder.path()));
            FakePrompter prompter;
            int terminated = 0;
            QuitGuard guard(prompter, [&] { ++terminated; });
            guard.setModel(running.rig.model.get());
            if (beforeQuitting) {
                prompter.answer = Choice::save;
                EXPECT_EQ(guard.request(), QuitGuard::Reply::later);
                ASSERT_TRUE(waitUntil([&] { return !guard.pending(); }));
            } else {
                running.rig->chooseSave();
                // The window's save runs on its own. The test waits until the rig is no longer
                // working before reading the error and status.
                ASSERT_TRUE(waitUntil([&] { return !running.rig->working(); }));
            }
            EXPECT_EQ(running.rig.panels->shown, 1);
            ASSERT_TRUE(running.rig->error());
            EXPECT_FALSE(running.rig->error()->isEmpty());
            // The status line says the save failed, not what came before it.
            EXPECT_EQ(running.rig->status(), "Save failed. Changes are not saved; output unchanged.");
            EXPECT_TRUE(running.rig->dirty());
            EXPECT_EQ(terminated, 0);
            EXPECT_TRUE(running.outputsRunning());

            // Quitting again puts the question again, and Cancel keeps everything.
            const int asked = prompter.questions;
            prompter.answer = Choice::cancel;
            EXPECT_EQ(guard.request(), QuitGuard::Reply::cancel);
            EXPECT_EQ(prompter.questions, asked + 1);
            EXPECT_EQ(terminated, 0);
            EXPECT_TRUE(running.outputsRunning());
            EXPECT_TRUE(running.rig->dirty());
        }
    }
}
