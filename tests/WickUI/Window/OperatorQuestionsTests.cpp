// The operator window's questions and what other programs ask of it, through the real window:
// the unsaved-changes question opens with its safe button at every showing; a request raised by
// another program is a bar that takes no typing as its answer and leaves the focus where it was;
// an outside open while the output is on asks first; an outside open that fails is said on the
// status line, without an alert, and the transport keeps working; an outside open while a panel
// or question is open, or while the model works, waits and is asked about afterwards, never lost;
// after an Open the keys go to the strip; the status lines of a failed save and of Next at the
// end say what happened.
#include "WickUI/Window/OperatorView.h"
#include "WickUI/Window/OperatorWindow.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/ElidedLabel.h"
#include "WickUI/Window/OutsideRequestBar.h"
#include "WickUI/Window/TimelineInspector.h"
#include "WickUI/Window/Theme.h"

#include "support/ModelRig.h"
#include "support/QtPrinters.h"
#include "support/SavedPackage.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace wick;
using wick::test::ModelRig;
using wick::test::Packages;
using wick::test::savedPackage;
using wick::test::waitUntil;

namespace {

// An operator window shown and active over a rig's model with the demonstration deck.
struct Window {
    Window() : rig((theme::apply(*qApp), true)), window(*rig)
    {
        // The pause before the bar's words count is the display tests' concern.
        view().outsideRequest().setSettleTime(std::chrono::milliseconds(0));
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    OperatorView& view() { return window.view(); }
    WickModel& model() { return *rig; }
    QPushButton* button(const char* name) { return window.findChild<QPushButton*>(QString::fromLatin1(name)); }
    QString status() { return window.findChild<ElidedLabel*>(QStringLiteral("statusLine"))->text(); }
    QWidget* strip() { return window.findChild<QScrollArea*>(QStringLiteral("timelineStrip")); }
    // A key of the window, once it has the keyboard again (after a question or an alert).
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, key, modifiers);
    }
    void takeFirst()
    {
        model().select(model().show().document().items().first().id());
        key(Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(model().cleanFrame().mode, CleanFrame::Mode::slide);
    }
    // The question, once it is shown and has the keyboard.
    QMessageBox* question()
    {
        QMessageBox* shown = view().unsavedDialog();
        if (!shown || !waitUntil([&] { return shown->isVisible(); }))
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
        return shown;
    }
    bool asked() { return view().unsavedDialog() && view().unsavedDialog()->isVisible(); }
    // The bar of a request from outside, once it asks.
    OutsideRequestBar* bar()
    {
        if (!waitUntil([&] { return barAsks(); }))
            return nullptr;
        return view().outsideBar();
    }
    bool barAsks()
    {
        return view().outsideRequest().phase() == OutsideOpenRequest::Phase::asking && view().outsideBar()->isVisible();
    }
    bool barShown() { return view().outsideBar()->isVisible(); }
    QPushButton* barButton(const char* name) { return view().outsideBar()->findChild<QPushButton*>(QString::fromLatin1(name)); }
    ModelRig rig;
    OperatorWindow window;
};

// Keys as the keyboard gives them: to the widget that has the focus, in the active window.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, modifiers);
}

void type(const QString& text)
{
    for (const QChar c : text) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_NE(target, nullptr);
        if (c == QLatin1Char('\n'))
            QTest::keyClick(target, Qt::Key_Return);
        else
            QTest::keyClicks(target, QString(c));
    }
}

const QString kOpened = QStringLiteral("Timeline opened. Output is disabled; nothing resumes automatically.");

} // namespace

TEST(OperatorQuestions, TheUnsavedQuestionOpensWithSaveFocusedAtEveryShowing)
{
    Window w;
    WickModel& model = w.model();
    // First showing: "Discard changes and continue" for New empties the timeline.
    model.rename(QStringLiteral("Evening gala"));
    w.button("newButton")->click();
    QMessageBox* first = w.question();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), "saveTimeline");
    // With the mouse, as an operator does: the button pressed takes the focus.
    QTest::mouseClick(first->findChild<QPushButton*>(QStringLiteral("discardChanges")), Qt::LeftButton);
    ASSERT_TRUE(model.show().document().items().isEmpty());

    // Every later showing opens on "Save timeline…" again: Return saves (the panel, cancelled
    // here), and the changes stay.
    for (int showing = 2; showing <= 3; ++showing) {
        SCOPED_TRACE(showing);
        model.addSlide(QStringLiteral("Kept"), QStringLiteral("Still here"));
        ASSERT_TRUE(model.dirty());
        const int panels = w.rig.panels->shown;
        w.button("newButton")->click();
        QPointer<QMessageBox> question = w.question();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "saveTimeline");
        press(Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !w.asked(); }));
        EXPECT_EQ(w.rig.panels->shown, panels + 1);
        EXPECT_TRUE(model.dirty());
        EXPECT_FALSE(model.show().document().items().isEmpty());
        // Escape the next time round is Cancel, whatever was pressed before.
        w.button("newButton")->click();
        ASSERT_NE(w.question(), nullptr);
        press(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !w.asked(); }));
        EXPECT_EQ(w.rig.panels->shown, panels + 1);
        EXPECT_FALSE(model.show().document().items().isEmpty());
    }
}

TEST(OperatorQuestions, AnOutsideOpenWhileANoteIsTypedTakesNoneOfTheTyping)
{
    const Packages packages;
    Window w;
    WickModel& model = w.model();
    w.takeFirst();
    model.rename(QStringLiteral("Evening gala"));
    const quint64 sequence = model.outputSequence();
    const QString title = model.show().document().title;

    // Typing presenter notes in the edited show, when another program asks to open a package.
    QPlainTextEdit* notes = w.window.findChild<TimelineInspector*>()->notesEditor();
    notes->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), notes);
    type(QStringLiteral("Thank the "));
    w.view().openURL(QUrl::fromLocalFile(packages.first));
    OutsideRequestBar* bar = w.bar();
    ASSERT_NE(bar, nullptr);
    // It names the package and says what opening it does to the output; it is no modal question,
    // and the typing goes on where it was.
    EXPECT_TRUE(bar->text().contains(QStringLiteral("Another program asks to open show1.stagelarkshow. "
                                                    "Opening it disables the output.")));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), notes);
    for (QPushButton* button : bar->findChildren<QPushButton*>())
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
    // The rest of the typing, Return, Enter and spaces among it, answers nothing.
    type(QStringLiteral("sponsors\nand the crew.\n"));
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(w.barAsks());
    EXPECT_TRUE(notes->toPlainText().contains(QStringLiteral("Thank the sponsors\nand the crew.")));
    EXPECT_EQ(w.rig.panels->shown, 0);
    EXPECT_TRUE(model.dirty());
    EXPECT_EQ(model.show().document().title, title);
    EXPECT_EQ(model.projectURL(), std::nullopt);
    EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::slide);
    EXPECT_EQ(model.outputSequence(), sequence);

    // Escape is Cancel, also from the editor: nothing changed, and the focus stays in the notes.
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !w.barShown(); }));
    EXPECT_FALSE(QTest::qWaitFor([&] { return model.working(); }, 300));
    EXPECT_EQ(model.projectURL(), std::nullopt);
    EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::slide);
    EXPECT_TRUE(model.dirty());
    EXPECT_EQ(QApplication::focusWidget(), notes);
    EXPECT_EQ(w.status(), "show1.stagelarkshow was not opened. Output unchanged.");
}

TEST(OperatorQuestions, AnOutsideOpenWhileTheOutputIsOnAsksFirst)
{
    const Packages packages;
    enum class Answer { cancel, escape, open, openKey };
    for (const Answer answer : {Answer::cancel, Answer::escape, Answer::open, Answer::openKey}) {
        SCOPED_TRACE(int(answer));
        Window w;
        WickModel& model = w.model();
        w.takeFirst();
        ASSERT_FALSE(model.dirty());
        const quint64 sequence = model.outputSequence();
        w.view().openURL(QUrl::fromLocalFile(packages.second));
        OutsideRequestBar* bar = w.bar();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->title(), "Open show2.stagelarkshow?");
        EXPECT_EQ(bar->text(), "Another program asks to open show2.stagelarkshow. Opening it replaces this timeline and "
                               "disables the output.");
        QPushButton* open = w.barButton("openPackage");
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->text(), "Open and disable output");
        EXPECT_EQ(bar->keys(), "Keys: Alt+O: Open and disable output \u00b7 Esc: Cancel");
        // Nothing happened yet, and Return and Space answer nothing.
        press(Qt::Key_Return);
        press(Qt::Key_Space);
        EXPECT_TRUE(w.barAsks());
        EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::slide);

        switch (answer) {
        case Answer::cancel: w.barButton("cancel")->click(); break;
        case Answer::escape: press(Qt::Key_Escape); break;
        case Answer::open: open->click(); break;
        case Answer::openKey: press(Qt::Key_O, Qt::AltModifier); break;
        }
        ASSERT_TRUE(waitUntil([&] { return !w.barShown() && !model.working(); }));
        if (answer == Answer::open || answer == Answer::openKey) {
            EXPECT_EQ(model.projectURL(), packages.second);
            EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::disabled);
            EXPECT_EQ(w.status(), kOpened);
        } else {
            EXPECT_EQ(model.projectURL(), std::nullopt);
            EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::slide);
            EXPECT_EQ(model.outputSequence(), sequence);
            EXPECT_EQ(w.status(), "show2.stagelarkshow was not opened. Output unchanged.");
        }
    }
}

TEST(OperatorQuestions, AnOutsideOpenThatFailsIsSaidOnTheStatusLineAndTheTransportGoesOn)
{
    QTemporaryDir folder;
    // A folder named as a package that holds no timeline.
    const QString damaged = folder.filePath(QStringLiteral("Damaged.stagelarkshow"));
    ASSERT_TRUE(QDir().mkpath(damaged));
    Window w;
    WickModel& model = w.model();
    w.rig.serve();
    w.takeFirst();
    w.view().openURL(QUrl::fromLocalFile(damaged));
    ASSERT_NE(w.bar(), nullptr);
    w.barButton("openPackage")->click();
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }));

    EXPECT_TRUE(w.status().startsWith(QStringLiteral("Could not open Damaged.stagelarkshow. "))) << w.status().toStdString();
    EXPECT_TRUE(w.status().endsWith(QStringLiteral(" Current timeline and output were retained.")));
    EXPECT_EQ(model.error(), std::nullopt);
    EXPECT_FALSE(w.view().errorAlert() && w.view().errorAlert()->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(w.rig.state().contains("\"mode\":\"slide\"")) << w.rig.state().toStdString();

    // The operator's clicks and keys reach the transport: Blackout, then Take again.
    QTest::mouseClick(w.button("blackoutButton"), Qt::LeftButton);
    EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::blackout);
    EXPECT_TRUE(waitUntil([&] { return w.rig.state().contains("\"mode\":\"blackout\""); }));
    w.key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::slide);
}

TEST(OperatorQuestions, AnOutsideOpenWhileTheSavePanelIsOpenWaitsAndIsAskedAboutAfterTheSave)
{
    const Packages packages;
    QTemporaryDir folder;
    Window w;
    WickModel& model = w.model();
    w.takeFirst();
    const QString title = model.show().document().title;
    const QString target = folder.filePath(QStringLiteral("Tonight.stagelarkshow"));
    w.rig.panels->saveChoice = target;
    QString said;
    w.rig.panels->whileShown = [&] {
        w.view().openURL(QUrl::fromLocalFile(packages.second));
        said = w.view().outsideBar()->text();
        EXPECT_TRUE(w.view().outsideBar()->isVisible());
        EXPECT_FALSE(w.status().contains(QStringLiteral("show2")));
    };
    w.key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(w.rig.panels->shown, 1);
    // Said at once, by name, on the bar; nothing was opened under the panel, and the status line
    // says what it said before.
    EXPECT_EQ(said, "Opening show2.stagelarkshow waits until the open panel or question is closed; you will be "
                    "asked then. Output unchanged.");
    ASSERT_TRUE(waitUntil([&] { return w.barAsks(); }));
    // The show the operator meant was saved where the operator said, and the output stayed.
    EXPECT_EQ(model.projectURL(), target);
    EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::slide);
    ModelRig reader;
    reader->open(target);
    ASSERT_TRUE(waitUntil([&] { return !reader->working(); }));
    EXPECT_EQ(reader->show().document().title, title);

    // Then the waiting request is asked about.
    OutsideRequestBar* bar = w.bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->title(), "Open show2.stagelarkshow?");
    w.barButton("cancel")->click();
    EXPECT_EQ(model.projectURL(), target);
}

TEST(OperatorQuestions, OutsideOpensInQuickSuccessionAreNeitherLostSilently)
{
    const Packages packages;
    QTemporaryDir folder;
    const QString third = savedPackage(folder, QStringLiteral("show3"));
    Window w;
    WickModel& model = w.model();
    // The first opens at once (nothing to lose: saved, output disabled); the others arrive while
    // it is read, and the latest waits, said by name.
    w.view().openURL(QUrl::fromLocalFile(packages.first));
    ASSERT_TRUE(model.working());
    w.view().openURL(QUrl::fromLocalFile(packages.second));
    OutsideRequestBar* bar = w.view().outsideBar();
    EXPECT_EQ(bar->text(), "Opening show2.stagelarkshow waits until the current import or open is finished; you will "
                           "be asked then. Output unchanged.");
    w.view().openURL(QUrl::fromLocalFile(third));
    EXPECT_EQ(bar->text(), "Opening show3.stagelarkshow waits until the current import or open is finished; you will "
                           "be asked then. It replaces the request to open show2.stagelarkshow, which will not be "
                           "opened. Output unchanged.");
    ASSERT_TRUE(waitUntil([&] { return w.barAsks(); }));
    EXPECT_EQ(model.projectURL(), packages.first);
    EXPECT_EQ(bar->title(), "Open show3.stagelarkshow?");
    EXPECT_EQ(bar->text(), "Another program asks to open show3.stagelarkshow. Opening it replaces this timeline. It "
                           "replaces the request to open show2.stagelarkshow, which will not be opened.");
    for (QPushButton* button : bar->findChildren<QPushButton*>())
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
    w.barButton("openPackage")->click();
    ASSERT_TRUE(waitUntil([&] { return !model.working() && model.projectURL() == third; }));
    EXPECT_EQ(w.status(), kOpened);
}

TEST(OperatorQuestions, SaveTimelineInAnOutsideQuestionOpensThePackageOnceSaved)
{
    const Packages packages;
    QTemporaryDir folder;
    struct Case {
        const char* name;
        bool saved;
    };
    for (const Case c : {Case{"saved", true}, Case{"save panel cancelled", false}}) {
        SCOPED_TRACE(c.name);
        Window w;
        WickModel& model = w.model();
        model.rename(QStringLiteral("Evening gala"));
        const QString target = folder.filePath(QStringLiteral("Evening gala.stagelarkshow"));
        if (c.saved)
            w.rig.panels->saveChoice = target;
        w.view().openURL(QUrl::fromLocalFile(packages.first));
        ASSERT_NE(w.bar(), nullptr);
        w.barButton("saveTimeline")->click();
        if (c.saved) {
            // Saved, with the output disabled: it goes on and opens.
            ASSERT_TRUE(waitUntil([&] { return !model.working() && model.projectURL() == packages.first; }));
            EXPECT_EQ(model.show().document().title, "show1");
            EXPECT_TRUE(QDir(target).exists());
        } else {
            // Not saved: it is asked about again.
            ASSERT_NE(w.bar(), nullptr);
            EXPECT_TRUE(model.dirty());
            EXPECT_TRUE(w.view().outsideBar()->text().contains(QStringLiteral("show1.stagelarkshow")));
            w.barButton("cancel")->click();
            EXPECT_EQ(model.projectURL(), std::nullopt);
        }
    }
}

TEST(OperatorQuestions, AfterAnOpenTheKeysGoToTheStrip)
{
    const Packages packages;
    Window w;
    WickModel& model = w.model();
    for (const bool outside : {true, false}) {
        SCOPED_TRACE(outside ? "from outside" : "from the open panel");
        // The operator was in the event title before.
        QLineEdit* title = w.window.findChild<QLineEdit*>(QStringLiteral("titleField"));
        title->setFocus();
        const QString package = outside ? packages.first : packages.second;
        if (outside) {
            w.view().openURL(QUrl::fromLocalFile(package));
        } else {
            w.rig.panels->openChoice = package;
            QTest::mouseClick(w.button("openButton"), Qt::LeftButton);
        }
        ASSERT_TRUE(waitUntil([&] { return !model.working() && model.projectURL() == package; }));
        EXPECT_EQ(w.status(), kOpened);
        EXPECT_EQ(QApplication::focusWidget(), w.strip());
        // The next keys are the window's: Ctrl+Right is Next, and nothing went into the title.
        const QString opened = model.show().document().title;
        press(Qt::Key_Right, Qt::ControlModifier);
        EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::slide);
        EXPECT_EQ(model.show().document().title, opened);
        model.disable();
    }
}

TEST(OperatorQuestions, AFailedSaveSaysSoOnTheStatusLine)
{
    QTemporaryDir folder;
    Window w;
    WickModel& model = w.model();
    w.rig.panels->saveChoice = folder.filePath(QStringLiteral("Saved.stagelarkshow"));
    w.key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
    ASSERT_EQ(w.status(), "Timeline saved with its media. Output activation was not saved.");

    struct Case {
        const char* name;
        bool edited;
        const char* status;
    };
    const Case cases[] = {
        {"with changes", true, "Save failed. Changes are not saved; output unchanged."},
        {"without changes", false, "Save failed. Output unchanged."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.edited)
            model.rename(QStringLiteral("Evening gala"));
        // Not a package name: the writer refuses it.
        w.rig.panels->saveChoice = folder.filePath(QStringLiteral("Saved.zip"));
        w.key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
        EXPECT_EQ(w.status(), c.status);
        EXPECT_EQ(model.dirty(), c.edited);
        ASSERT_TRUE(waitUntil([&] { return w.view().errorAlert() && w.view().errorAlert()->isVisible(); }));
        w.view().errorAlert()->accept();
        if (c.edited) {
            w.rig.panels->saveChoice = folder.filePath(QStringLiteral("Saved.stagelarkshow"));
            w.key(Qt::Key_S, Qt::ControlModifier);
            ASSERT_TRUE(waitUntil([&] { return !model.working() && !model.dirty(); }));
        }
    }
}

TEST(OperatorQuestions, NextAtTheEndSpeaksOfAutomaticAdvancementOnlyWhenItWasArmed)
{
    struct Case {
        const char* name;
        TimelineAdvance advance;
        const char* status;
    };
    const Case cases[] = {
        {"a manual item", TimelineAdvance::manual(), "End of timeline. Current output is held."},
        {"an item that advances after a minute", TimelineAdvance::after(60),
         "End of timeline. Current output is held; automatic advancement stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        WickModel& model = w.model();
        TimelineItem last = model.show().document().items().last();
        last.advance = c.advance;
        model.update(last);
        model.select(last.id());
        w.key(Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(model.show().liveItem()->id(), last.id());
        w.key(Qt::Key_Right, Qt::ControlModifier);
        EXPECT_EQ(w.status(), c.status);
        EXPECT_EQ(model.show().liveItem()->id(), last.id());
    }
}
