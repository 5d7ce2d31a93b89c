// The operator window over a real model: which commands are enabled in which state, the key
// equivalents, the unsaved-changes dialog, packages opened from outside, the error alert, the
// add-slide sheet and the window's look at its default and minimum sizes.
#include "WickUI/Window/OperatorView.h"
#include "WickUI/Window/OperatorWindow.h"
#include "WickUI/Google/GoogleSlidesSheet.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/ElidedLabel.h"
#include "WickUI/Window/MagneticTimelineView.h"
#include "WickUI/Window/OutsideRequestBar.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/TimelineInspector.h"

#include "support/ModelRig.h"
#include "support/OpenedShow.h"
#include "support/QtPrinters.h"
#include "support/ShownText.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace wick;
using wick::test::ModelRig;
using wick::test::waitUntil;

namespace {

// Looks up a descendant by object name, searching recursively, and casts it to T. A missing child
// records a non-fatal failure that names the object, but the null pointer is still returned and
// the test goes on.
template <typename T = QWidget>
T* child(const QWidget& root, const char* name)
{
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Saves the screenshots under the build's artifacts directory. mkpath creates any missing parents
// and also succeeds when the directory already exists, so every caller may call it again.
QString artifact(const QString& name)
{
    QDir().mkpath(QStringLiteral(WICK_ARTIFACTS_DIR));
    return QDir(QStringLiteral(WICK_ARTIFACTS_DIR)).filePath(name);
}

// An operator window shown and active over the rig's model.
struct Window {
    // The comma operator applies the theme to the application before the ModelRig is built. rig is
    // declared before window, so it is constructed first, and the window can take the model from
    // *rig. Members are destroyed in reverse order, so the window goes before the model it shows.
    explicit Window(bool demo = true) : rig((theme::apply(*qApp), demo)), window(*rig)
    {
        // The words of a request from outside count at once here; the window's question tests
        // keep the pause.
        view().outsideRequest().setSettleTime(std::chrono::milliseconds(0));
        // Showing, activating and waiting for activation let the later QTest key clicks reach the
        // window's shortcuts rather than an inactive window.
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    OperatorView& view() { return window.view(); }
    QPushButton* button(const char* name) { return child<QPushButton>(window, name); }
    WickModel& model() { return *rig; }
    // A rename is enough to make the model dirty. The ASSERT only returns from makeDirty, so the
    // calling test goes on but is marked as failed.
    void makeDirty() { model().rename(QStringLiteral("Evening gala")); ASSERT_TRUE(model().dirty()); }
    // The bar of a request from outside, while it asks.
    bool barAsks() { return view().outsideRequest().phase() == OutsideOpenRequest::Phase::asking && view().outsideBar()->isVisible(); }
    // Looks the button up inside the bar only, so it cannot match the unsaved dialog's buttons,
    // which use the same object names.
    QPushButton* barButton(const char* name) { return child<QPushButton>(*view().outsideBar(), name); }
    ModelRig rig;
    OperatorWindow window;
};

// A saved package, written once for the tests that open one.
const QString& savedPackage()
{
    // Function-local statics write the package once per test process. The temporary directory
    // lives until the program exits, so every later test finds the same path.
    static QTemporaryDir folder;
    static QString path;
    // An empty path marks that the package has not been written yet.
    if (path.isEmpty()) {
        ModelRig rig(true);
        rig->rename(QStringLiteral("Saved show"));
        path = folder.filePath(QStringLiteral("Saved show.stagelarkshow"));
        // Saving runs in the background. The wait on working() keeps the path from being handed
        // out before the package is on disk.
        rig->save(path);
        EXPECT_TRUE(waitUntil([&] { return !rig->working(); }));
        // The package is checked with QDir, so it is a directory on disk, not a single file.
        EXPECT_TRUE(QDir(path).exists());
    }
    return path;
}

} // namespace

TEST(OperatorView, CommandsAreEnabledByTheModelsState)
{
    // Each case names a model state and the enabled states it expects. take and next are for the
    // transport buttons; fileCommands covers New, Open, Save, Add files and Add slide together.
    struct Case {
        const char* name;
        bool demo;
        std::function<void(WickModel&)> arrange;
        bool take, next, fileCommands;
    };
    // Selecting puts the item in Preview. This needs a timeline with at least one item, so only
    // the demo cases call it.
    const auto selectFirst = [](WickModel& model) { model.select(model.show().document().items().first().id()); };
    const Case cases[] = {
        {"a Preview item that can be taken", true, selectFirst, true, true, true},
        {"a blocked Preview item", true,
         [selectFirst](WickModel& model) {
             // Works on a copy of the first item and writes it back with update. A
             // blocker-severity issue makes Take unavailable, while Next stays enabled.
             TimelineItem item = model.show().document().items().first();
             item.slide.issues.append(CompatibilityIssue{QStringLiteral("animation"), QStringLiteral("slide 1"),
                                                         QStringLiteral("Animations are not played."),
                                                         CompatibilityIssue::Severity::blocker});
             model.update(item);
             selectFirst(model);
         },
         false, true, true},
        {"an empty timeline, so no Preview item", false, [](WickModel&) {}, false, false, true},
        {"working", true,
         [selectFirst](WickModel& model) {
             // beginDrop puts the model into its working state. In that state the file commands go
             // off and the progress bar shows, while Take and Next stay on.
             selectFirst(model);
             ASSERT_TRUE(model.beginDrop());
         },
         true, true, false},
    };
    // Each case builds a fresh window and model, so no state carries over from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(c.demo);
        c.arrange(w.model());
        EXPECT_EQ(w.button("takeButton")->isEnabled(), c.take);
        EXPECT_EQ(w.button("nextButton")->isEnabled(), c.next);
        for (const char* name : {"newButton", "openButton", "saveButton", "addFilesButton", "addSlideButton"})
            EXPECT_EQ(w.button(name)->isEnabled(), c.fileCommands) << name;
        // Always at hand: the transport's other commands, the Google sheet, the title and the test output.
        for (const char* name : {"clearButton", "blackoutButton", "disableButton", "googleButton",
                                 "outputWindowButton", "startTestButton"})
            EXPECT_TRUE(w.button(name)->isEnabled()) << name;
        EXPECT_TRUE(child<QLineEdit>(w.window, "titleField")->isEnabled());
        // The progress bar is visible exactly when the file commands are disabled, which in this
        // table is only the working case.
        EXPECT_EQ(child<QProgressBar>(w.window, "progress")->isVisible(), !c.fileCommands);
    }
}

TEST(OperatorView, KeyEquivalentsFollowTheButtons)
{
    Window w;
    WickModel& model = w.model();
    // outputSequence counts output changes. Each Take or Next below is expected to raise it by one
    // from zero.
    const auto sequence = [&] { return model.outputSequence(); };

    const QList<TimelineItem> items = model.show().document().items();
    ASSERT_GE(items.size(), 2);
    // Take is disabled for a Preview item that cannot be taken: Ctrl+Return and the keypad's
    // Enter do nothing.
    TimelineItem blocked = items[1];
    // Blocks the second item by adding a blocker issue to a copy of it, so the first key checks
    // run against a disabled Take button.
    blocked.slide.issues.append(CompatibilityIssue{QStringLiteral("animation"), QStringLiteral("slide 2"),
                                                   QStringLiteral("Animations are not played."),
                                                   CompatibilityIssue::Severity::blocker});
    model.update(blocked);
    model.select(blocked.id());
    ASSERT_FALSE(w.button("takeButton")->isEnabled());
    QTest::keyClick(&w.window, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(&w.window, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    // Neither key combination took anything, and neither one set an error on the model.
    EXPECT_EQ(sequence(), 0u);
    EXPECT_EQ(model.error(), std::nullopt);
    // Writing back the untouched copy from the list removes the blocker again.
    model.update(items[1]);

    // Keypad Enter with Ctrl takes items[1]: the sequence goes to 1 and that item is live.
    // Ctrl+Return then takes items[0] (sequence 2), and Ctrl+Right is Next, which moves on to
    // items[1] (sequence 3).
    model.select(items[1].id());
    QTest::keyClick(&w.window, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(sequence(), 1u);
    EXPECT_EQ(model.show().liveItem()->id(), items[1].id());
    model.select(items[0].id());
    QTest::keyClick(&w.window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sequence(), 2u);
    EXPECT_EQ(model.show().liveItem()->id(), items[0].id());
    QTest::keyClick(&w.window, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(sequence(), 3u);
    EXPECT_EQ(model.show().liveItem()->id(), items[1].id());

    // Ctrl+S saves, but not while the model works.
    const auto drop = model.beginDrop();
    QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
    // panels->shown counts the save or open panels the rig was asked to show. While working,
    // Ctrl+S shows none; after finishDrop it shows one.
    EXPECT_EQ(w.rig.panels->shown, 0);
    model.finishDrop(*drop);
    QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(w.rig.panels->shown, 1);
}

// The operator window over a model with its own Google workspace, so that the Google sheet is the
// real one with its fields.
struct GoogleWindow {
    // The theme is applied with the same comma trick. The members are initialised in their
    // declared order: panels shares own's panel counter and model refers into own, so own must
    // come first.
    GoogleWindow() : own((theme::apply(*qApp), true)), panels(own.panels), model(*own), window(model)
    {
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    test::OwnWorkspaceModel own;
    std::shared_ptr<test::ChosenPanels> panels;
    WickModel& model;
    OperatorWindow window;
};

TEST(OperatorView, WhileTheOperatorTypesOnlySavingIsTheWindowsKey)
{
    GoogleWindow w;
    WickModel& model = w.model;
    const QList<TimelineItem> items = model.show().document().items();
    ASSERT_GE(items.size(), 2);
    // The inspector holds the notes editor and the seconds field that the loop below types in.
    auto* inspector = w.window.findChild<TimelineInspector*>();
    ASSERT_NE(inspector, nullptr);
    // The second item waits 5 s after its Take, so its seconds field shows.
    TimelineItem timed = items[1];
    timed.advance = TimelineAdvance::after(5);
    model.update(timed);

    // The editors are the places that can hold the focus: none means the window itself has it.
    enum class Editor { none, title, notes, seconds, googleLink };
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // What the key does when the window handles it.
        enum { take, next, save } does;
    };
    const Key keys[] = {
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, Key::take},
        {"keypad Ctrl+Enter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, Key::take},
        {"Ctrl+Right", Qt::Key_Right, Qt::ControlModifier, Key::next},
        {"Ctrl+S", Qt::Key_S, Qt::ControlModifier, Key::save},
    };
    const std::pair<Editor, const char*> editors[] = {{Editor::none, "no editor"},
                                                       {Editor::title, "the event title"},
                                                       {Editor::notes, "the presenter notes"},
                                                       {Editor::seconds, "the seconds field"},
                                                       {Editor::googleLink, "the Google sheet's link field"}};
    // Five editors times four keys gives twenty runs. Each run sets the output up afresh, so runs
    // do not depend on each other.
    for (const auto& [editor, editorName] : editors) {
        for (const Key& key : keys) {
            SCOPED_TRACE(std::string(key.name) + " with the focus in " + editorName);
            // The first item on air, the second in Preview: Take and Next both put the second on air.
            model.select(items[0].id());
            model.take();
            model.select(items[1].id());
            // The baselines for this run: the output sequence and the count of save panels.
            const quint64 sequence = model.outputSequence();
            const int shown = w.panels->shown;

            QWidget* target = nullptr;
            switch (editor) {
            case Editor::none: target = &w.window; break;
            case Editor::title: target = child(w.window, "titleField"); break;
            case Editor::notes: target = inspector->notesEditor(); break;
            case Editor::seconds: target = inspector->secondsField(); break;
            // The Google sheet is a window of its own. It has to be requested, found by its first
            // line edit, and made the active window before its field can take focus.
            case Editor::googleLink:
                model.setGoogleSheetRequested(true);
                ASSERT_TRUE(w.window.view().googleSheet() && w.window.view().googleSheet()->isVisible());
                target = w.window.view().googleSheet()->findChild<QLineEdit*>();
                ASSERT_NE(target, nullptr);
                w.window.view().googleSheet()->activateWindow();
                ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == w.window.view().googleSheet(); }));
                break;
            }
            ASSERT_TRUE(target->isVisible());
            // Focus goes into the editor before the key, so the shortcut is tested with the editor
            // active.
            if (editor != Editor::none) {
                target->setFocus();
                ASSERT_EQ(QApplication::focusWidget(), target);
            }
            QTest::keyClick(target, key.key, key.modifiers);

            // Take and Next must do nothing while any editor, the Google link included, has the
            // focus. The output then stays on items[0] and the sequence stays the same.
            const bool typing = editor != Editor::none;
            const bool takes = key.does == Key::take && !typing;
            const bool nexts = key.does == Key::next && !typing;
            EXPECT_EQ(model.outputSequence(), sequence + (takes || nexts ? 1 : 0));
            EXPECT_EQ(model.show().liveItem()->title(), (takes || nexts ? items[1] : items[0]).title());
            // Saving is the window's key also while the operator types in the window (the Google
            // sheet is a window of its own, with keys of its own).
            const bool saves = key.does == Key::save && editor != Editor::googleLink;
            EXPECT_EQ(w.panels->shown, shown + (saves ? 1 : 0));
            // Closing the sheet lets the next run start over the operator window again.
            if (editor == Editor::googleLink)
                w.window.view().googleSheet()->reject();
            // Each run ends with disable, before the next run's select and Take.
            model.disable();
        }
    }

    // An editor keeps the keys it edits with: Ctrl+Right moves the title's cursor by a word.
    auto* title = child<QLineEdit>(w.window, "titleField");
    // The cursor starts at 0 so the Ctrl+Right word move gives a position above 0. The unchanged
    // sequence shows the key did not reach Next.
    title->setFocus();
    title->setCursorPosition(0);
    const quint64 before = model.outputSequence();
    QTest::keyClick(title, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_GT(title->cursorPosition(), 0);
    EXPECT_EQ(model.outputSequence(), before);
}

TEST(OperatorView, EscapeTabOrAClickElsewhereLeavesTheEditor)
{
    Window w;
    WickModel& model = w.model();
    const QList<TimelineItem> items = model.show().document().items();
    // An advance after 5 seconds makes the seconds field appear, so all three editors are visible.
    TimelineItem timed = items[0];
    timed.advance = TimelineAdvance::after(5);
    model.update(timed);
    model.select(items[0].id());
    auto* inspector = w.window.findChild<TimelineInspector*>();
    ASSERT_NE(inspector, nullptr);

    enum class Leave { escape, tab, click };
    const std::pair<Leave, const char*> ways[] = {{Leave::escape, "Escape"}, {Leave::tab, "Tab"},
                                                  {Leave::click, "a click on the monitors"}};
    // The editors are gathered once, and each is left in each of the three ways, nine runs in all.
    const std::pair<QWidget*, const char*> editors[] = {{child(w.window, "titleField"), "the event title"},
                                                        {inspector->notesEditor(), "the presenter notes"},
                                                        {inspector->secondsField(), "the seconds field"}};
    QWidget* monitors = child(w.window, "monitors");
    for (const auto& [editor, editorName] : editors) {
        for (const auto& [way, wayName] : ways) {
            SCOPED_TRACE(std::string(wayName) + " from " + editorName);
            editor->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), editor);
            switch (way) {
            case Leave::escape: QTest::keyClick(editor, Qt::Key_Escape); break;
            case Leave::tab: QTest::keyClick(editor, Qt::Key_Tab); break;
            // The click lands on the monitors, half way across and 4 pixels from the top edge.
            case Leave::click: QTest::mouseClick(monitors, Qt::LeftButton, {}, QPoint(monitors->width() / 2, 4)); break;
            }
            EXPECT_NE(QApplication::focusWidget(), editor);
            // Tab is only checked for leaving the editor. Where the focus moves to is not checked,
            // so the rest of the run is skipped.
            if (way == Leave::tab)
                continue;
            // Out of the editor, the window's keys are back: Ctrl+Right is Next.
            EXPECT_EQ(QApplication::focusWidget(), w.window.view().findChild<QScrollArea*>(QStringLiteral("timelineStrip")));
            // Takes the selected items[0], so that Ctrl+Right as Next puts items[1] on air and
            // raises the sequence by exactly one.
            model.take();
            const quint64 before = model.outputSequence();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right, Qt::ControlModifier);
            EXPECT_EQ(model.outputSequence(), before + 1);
            EXPECT_EQ(model.show().liveItem()->title(), items[1].title());
            // Re-selects the first item so the next run's Take starts from the same place.
            model.select(items[0].id());
        }
    }
}

TEST(OperatorView, TheUnsavedChangesDialogDecidesForNewAndOpen)
{
    enum class Action { newTimeline, open };
    enum class Answer { save, discard, cancel, escape };
    // Two actions times four answers gives eight runs, each over a fresh empty, dirty model.
    for (const Action action : {Action::newTimeline, Action::open}) {
        for (const Answer answer : {Answer::save, Answer::discard, Answer::cancel, Answer::escape}) {
            SCOPED_TRACE(testing::Message() << "action " << int(action) << ", answer " << int(answer));
            Window w(false);
            w.makeDirty();
            WickModel& model = w.model();
            // While the dialog is up, replaceAction holds the action that waits on the answer.
            const QString waiting = action == Action::newTimeline ? OperatorView::kNewAction : OperatorView::kOpenAction;
            w.button(action == Action::newTimeline ? "newButton" : "openButton")->click();
            // Each showing is a question of its own.
            QPointer<QMessageBox> dialog = w.view().unsavedDialog();
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(dialog->isVisible());
            EXPECT_EQ(w.view().replaceAction(), waiting);
            EXPECT_EQ(dialog->text(), "This timeline has unsaved changes.");
            EXPECT_EQ(dialog->informativeText(),
                      "Save first to keep your order, timing and imported media. Output does not change when saving.");
            // Nothing was asked of the model yet.
            EXPECT_EQ(w.rig.panels->shown, 0);
            EXPECT_TRUE(model.dirty());

            switch (answer) {
            case Answer::save: child<QPushButton>(*dialog, "saveTimeline")->click(); break;
            case Answer::discard: child<QPushButton>(*dialog, "discardChanges")->click(); break;
            case Answer::cancel: child<QPushButton>(*dialog, "cancel")->click(); break;
            case Answer::escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
            }
            // Waits until the dialog is gone or hidden and until any save or open started by the
            // answer has finished.
            ASSERT_TRUE(waitUntil([&] { return (!dialog || !dialog->isVisible()) && !model.working(); }));
            // Every answer, Cancel and Escape included, clears the waiting action.
            EXPECT_EQ(w.view().replaceAction(), std::nullopt);

            const bool discarded = answer == Answer::discard;
            // Save shows the save panel (cancelled here) and drops the waiting action; Open asks
            // for a package with the open panel (cancelled here).
            const int panels = answer == Answer::save ? 1 : discarded && action == Action::open ? 1 : 0;
            EXPECT_EQ(w.rig.panels->shown, panels);
            // Only Discard before New leaves a clean model, and that model's timeline is empty.
            // Every other answer keeps the rename.
            EXPECT_EQ(model.dirty(), !(discarded && action == Action::newTimeline));
            if (discarded && action == Action::newTimeline) {
                EXPECT_TRUE(model.show().document().items().isEmpty());
            }
            // Both panels are cancelled, so no run gives the model a project path.
            EXPECT_EQ(model.projectURL(), std::nullopt);
        }
    }
}

TEST(OperatorView, TheBarDecidesForAnOutsideOpenWithUnsavedChanges)
{
    enum class Answer { save, discard, cancel, escape };
    const QString package = savedPackage();
    for (const Answer answer : {Answer::save, Answer::discard, Answer::cancel, Answer::escape}) {
        SCOPED_TRACE(testing::Message() << "answer " << int(answer));
        Window w(false);
        // With unsaved changes, an open from outside is asked about in the bar and not in a modal
        // dialog.
        w.makeDirty();
        WickModel& model = w.model();
        w.view().openURL(QUrl::fromLocalFile(package));
        // No modal question: the bar asks, and it says which package it is about.
        EXPECT_EQ(w.view().unsavedDialog(), nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        ASSERT_TRUE(w.barAsks());
        OutsideRequestBar& bar = *w.view().outsideBar();
        EXPECT_EQ(bar.title(), "This timeline has unsaved changes.");
        // The bar adds a line naming the package's file to the dialog's usual informative text.
        EXPECT_EQ(bar.text(), "Save first to keep your order, timing and imported media. Output does not change when "
                              "saving.\n\nAnother program asks to open Saved show.stagelarkshow.");
        EXPECT_EQ(w.barButton("discardChanges")->text(), "Discard changes and continue");
        EXPECT_EQ(w.rig.panels->shown, 0);
        EXPECT_TRUE(model.dirty());

        switch (answer) {
        case Answer::save: w.barButton("saveTimeline")->click(); break;
        case Answer::discard: w.barButton("discardChanges")->click(); break;
        case Answer::cancel: w.barButton("cancel")->click(); break;
        // Escape goes to whichever widget has the focus. The bar still has to take it as Cancel.
        case Answer::escape: QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); break;
        }
        ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
        // Save does not finish because its panel is cancelled, so the open waits and the bar asks
        // again. Cancel then ends the run.
        if (answer == Answer::save) {
            // The package waited for the save; not saved (the panel was cancelled), it is asked
            // about again.
            ASSERT_TRUE(waitUntil([&] { return w.barAsks(); }));
            EXPECT_EQ(w.rig.panels->shown, 1);
            w.barButton("cancel")->click();
        }
        EXPECT_FALSE(bar.isVisible());
        EXPECT_EQ(model.dirty(), answer != Answer::discard);
        // Only Discard opens the package. The project path is then the package's path, and the
        // model is clean.
        EXPECT_EQ(model.projectURL(), answer == Answer::discard ? std::optional(package) : std::nullopt);
        if (answer != Answer::discard) {
            // Every answer that does not open says so on the status line, naming the package's
            // file.
            EXPECT_EQ(w.window.findChild<ElidedLabel*>(QStringLiteral("statusLine"))->text(),
                      "Saved show.stagelarkshow was not opened. Output unchanged.");
        }
    }
}

TEST(OperatorView, ALaterOutsideOpenWaitsForTheQuestionOfNew)
{
    const QString package = savedPackage();
    Window w;
    w.makeDirty();
    // The New question is now on screen, waiting for the operator.
    w.button("newButton")->click();
    ASSERT_EQ(w.view().replaceAction(), OperatorView::kNewAction);
    // The question shown stays the operator's: its buttons still mean New.
    w.view().openURL(QUrl::fromLocalFile(package));
    EXPECT_EQ(w.view().replaceAction(), OperatorView::kNewAction);
    EXPECT_EQ(w.view().outsideRequest().phase(), OutsideOpenRequest::Phase::waiting);
    // Discard answers New: the timeline becomes empty and has no project path.
    child<QPushButton>(*w.view().unsavedDialog(), "discardChanges")->click();
    EXPECT_TRUE(w.model().show().document().items().isEmpty());
    EXPECT_EQ(w.model().projectURL(), std::nullopt);
    // Then the package is asked about; "Open" opens it.
    ASSERT_TRUE(waitUntil([&] { return w.barAsks(); }));
    w.barButton("openPackage")->click();
    // Waits until the open has finished and the project path is set. The title then comes from the
    // package.
    ASSERT_TRUE(waitUntil([&] { return !w.model().working() && w.model().projectURL(); }));
    EXPECT_EQ(w.model().projectURL(), package);
    EXPECT_EQ(w.model().show().document().title, "Saved show");
}

TEST(OperatorView, OnlyLocalPackagesAreOpenedFromOutside)
{
    const QString package = savedPackage();
    // The same folder and name with the extension in upper case. Matching the extension must be
    // case-sensitive for this to be turned down.
    const QString upper = QFileInfo(package).path() + QStringLiteral("/Saved show.STAGELARKSHOW");
    struct Case {
        const char* name;
        QUrl url;
        std::function<void(Window&)> arrange;
        bool opens;
        bool asks;
    };
    const auto nothing = [](Window&) {};
    // Only a local file URL with the exact extension, while the model is idle, is considered.
    // Unsaved changes lead to the bar; a clean model opens at once, even with a trailing slash.
    const Case cases[] = {
        {"not a file URL", QUrl(QStringLiteral("https://example.com/Saved%20show.stagelarkshow")), nothing, false, false},
        {"the extension in other letter case", QUrl::fromLocalFile(upper), nothing, false, false},
        {"another extension", QUrl::fromLocalFile(QFileInfo(package).path() + QStringLiteral("/show.zip")), nothing,
         false, false},
        {"while working", QUrl::fromLocalFile(package), [](Window& w) { w.model().beginDrop(); }, false, false},
        {"with unsaved changes", QUrl::fromLocalFile(package), [](Window& w) { w.makeDirty(); }, false, true},
        {"clean", QUrl::fromLocalFile(package), nothing, true, false},
        {"clean, named with a trailing slash", QUrl::fromLocalFile(package + QStringLiteral("/")), nothing, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh empty model.
        Window w(false);
        c.arrange(w);
        w.view().openURL(c.url);
        EXPECT_EQ(w.barAsks(), c.asks);
        // No case raises the modal unsaved dialog for an open from outside.
        EXPECT_EQ(w.view().unsavedDialog(), nullptr);
        if (c.opens) {
            ASSERT_TRUE(waitUntil([&] { return !w.model().working(); }));
            EXPECT_EQ(w.model().projectURL(), package);
        } else {
            EXPECT_EQ(w.model().projectURL(), std::nullopt);
        }
    }
}

TEST(OperatorView, TheErrorAlertShowsTheModelsErrorAndClearsItWhenDismissed)
{
    Window w;
    WickModel& model = w.model();
    // Setting an error on the model is enough to show the alert.
    model.setError(QStringLiteral("The first problem."));
    QMessageBox* alert = w.view().errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowTitle(), "Timeline or output issue");
    EXPECT_EQ(alert->informativeText(), "The first problem.");
    // A new error while the alert is up replaces its text.
    model.setError(QStringLiteral("The second problem."));
    EXPECT_EQ(alert->informativeText(), "The second problem.");
    alert->grab().save(artifact(QStringLiteral("OperatorView-error-alert.png")));
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), "OK");
    // Its only button, OK, hides the alert and clears the model's error.
    alert->buttons().first()->click();
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(model.error(), std::nullopt);

    // A later error opens it again, and Escape dismisses it as well.
    model.setError(QStringLiteral("A third problem."));
    EXPECT_TRUE(alert->isVisible());
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(model.error(), std::nullopt);
}

TEST(OperatorView, AlertsAreWideEnoughForTheirWholeTitleAndShowTheirWholeMessage)
{
    Window w;
    WickModel& model = w.model();
    const QString longMessage = QStringLiteral(
        "Drop was not inserted: The file \u201ctimeline.json\u201d couldn\u2019t be opened: No such file or directory. "
        "Nothing was read, nothing was inserted, and the output was not changed.");
    struct Case {
        const char* name;
        std::function<QMessageBox*()> open;
    };
    // Each case opens a message box and returns it, so the same size checks run over all three.
    const Case cases[] = {
        {"the error alert with a short message",
         [&] {
             model.setError(QStringLiteral("Bad."));
             return w.view().errorAlert();
         }},
        {"the error alert with a long message",
         [&] {
             model.setError(longMessage);
             return w.view().errorAlert();
         }},
        {"the unsaved-changes dialog",
         [&] {
             w.makeDirty();
             w.button("newButton")->click();
             return w.view().unsavedDialog();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMessageBox* box = c.open();
        ASSERT_TRUE(box && box->isVisible());
        // Processing events lets the box finish its layout before its sizes are measured.
        QApplication::processEvents();
        // The window manager's title bar has the title with room for its icon and buttons.
        QFont bold = QApplication::font();
        bold.setBold(true);
        // The box needs room for its bold title plus 150 pixels, and at least 360 pixels. For
        // example, a title 180 pixels wide needs 330, so the 360 floor decides.
        EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 150);
        EXPECT_GE(box->width(), 360);
        // Every text lies inside the box with all its lines.
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            // The label's rectangle, mapped into the box's coordinates, must lie inside the box.
            EXPECT_TRUE(box->rect().contains(QRect(label->mapTo(box, QPoint()), label->size())))
                << label->text().toStdString();
            // A wrapping label must be as tall as its text needs at its width. A label that does
            // not wrap must be as wide as its size hint.
            if (label->wordWrap())
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            else
                EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        }
        // The case name with spaces turned into dashes gives the file name, e.g.
        // OperatorView-alert-the-unsaved-changes-dialog.png.
        box->grab().save(artifact(QStringLiteral("OperatorView-alert-%1.png").arg(QString::fromLatin1(c.name).replace(' ', '-'))));
        // Closes the box and clears the error, so the next case opens a fresh one.
        box->reject();
        model.setError(std::nullopt);
    }
}

// Titles from outside (a remote deck's, a file's) in the add-slide sheet's insertion line and in
// an error sentence read as they stand, never as markup.
TEST(OperatorView, OutsideTitlesInItsLinesAndTheAlertReadAsTheyStand)
{
    // A title made of markup. If either label took it as rich text, the text shown would differ
    // from the text set.
    const QString title = QStringLiteral("<b>x</b><img src='p.png'>");
    Window w;
    WickModel& model = w.model();
    wick::test::openShow(w.rig, TimelineDocument("Event", {wick::test::pictureDeck(title, 1)}));
    // Putting the insertion inside the deck's section makes the sheet's insertion line include the
    // deck's title.
    model.setInsertion(TimelineInsertion::inside(model.show().document().sections[0].id));
    w.button("addSlideButton")->click();
    QDialog* sheet = w.view().slideSheet();
    ASSERT_NE(sheet, nullptr);
    auto* insertion = child<QLabel>(*sheet, "slideInsertion");
    ASSERT_TRUE(insertion->text().contains(title));
    // shownText gives what the label shows for its text format. Matching the raw text means the
    // markup was shown as it stands.
    EXPECT_EQ(wick::test::shownText(insertion->text(), insertion->textFormat()), insertion->text());
    child<QPushButton>(*sheet, "slideCancel")->click();

    const QString sentence = "Could not read " + title + ".";
    model.setError(sentence);
    QMessageBox* alert = w.view().errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), sentence);
    QLabel* shown = nullptr;
    // Looks for the label in the alert whose text is the whole sentence.
    for (QLabel* label : alert->findChildren<QLabel*>())
        if (label->text() == sentence)
            shown = label;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(wick::test::shownText(shown->text(), shown->textFormat()), sentence);
}

TEST(OperatorView, TheAddSlideSheetKeepsWhatWasTypedLast)
{
    Window w;
    WickModel& model = w.model();
    const qsizetype before = model.show().document().items().size();
    w.button("addSlideButton")->click();
    QDialog* sheet = w.view().slideSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    // showSlide is true while the sheet is open and turns false when it closes.
    EXPECT_TRUE(w.view().showSlide());
    auto* title = child<QLineEdit>(*sheet, "slideTitle");
    auto* body = child<QPlainTextEdit>(*sheet, "slideBody");
    // On first opening, the sheet shows its default title and body, and the place the slide will
    // go.
    EXPECT_EQ(title->text(), "A new idea");
    EXPECT_EQ(body->toPlainText(), "Give it a moment.");
    EXPECT_EQ(child<QLabel>(*sheet, "slideInsertion")->text(), "Insert at: " + model.insertionLabel());
    EXPECT_EQ(body->size(), QSize(480, 160));
    sheet->grab().save(artifact(QStringLiteral("OperatorView-add-slide.png")));

    // Cancel adds nothing.
    child<QPushButton>(*sheet, "slideCancel")->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(w.view().showSlide());
    EXPECT_EQ(model.show().document().items().size(), before);

    w.button("addSlideButton")->click();
    title->setText(QStringLiteral("Doors open"));
    body->setPlainText(QStringLiteral("At seven."));
    // Add inserts one item with the title that was typed.
    child<QPushButton>(*sheet, "slideAdd")->click();
    EXPECT_FALSE(sheet->isVisible());
    const QList<TimelineItem> items = model.show().document().items();
    ASSERT_EQ(items.size(), before + 1);
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const TimelineItem& item) { return item.title() == "Doors open"; }));

    // Opening the sheet again keeps the last values typed. The same sheet and fields are reused,
    // and the view's newTitle and newBody hold them.
    w.button("addSlideButton")->click();
    EXPECT_EQ(title->text(), "Doors open");
    EXPECT_EQ(body->toPlainText(), "At seven.");
    EXPECT_EQ(w.view().newTitle(), "Doors open");
    EXPECT_EQ(w.view().newBody(), "At seven.");
}

TEST(OperatorView, TheHeaderNextLineAndTestOutputRowFollowTheModel)
{
    Window w;
    WickModel& model = w.model();
    auto* next = child<ElidedLabel>(w.window, "nextLine");
    const QList<TimelineItem> items = model.show().document().items();
    ASSERT_GE(items.size(), 2);

    // With the last item live, nothing follows it.
    model.select(items.last().id());
    model.take();
    EXPECT_EQ(next->text(), "NEXT: End of timeline");
    model.select(items.first().id());
    model.take();
    // With the first item live, the next line names the second.
    EXPECT_EQ(next->text(), "NEXT: " + items[1].title());
    // Removing the live item leaves no next position to name.
    model.remove(items.first().id());
    EXPECT_EQ(next->text(), "NEXT: Select and Take a new position");

    // The status line shows the model's sentence; the unsaved mark follows the model.
    EXPECT_EQ(child<ElidedLabel>(w.window, "statusLine")->text(), model.status());
    // The removal changed the timeline, so the model has unsaved changes and the mark shows.
    EXPECT_TRUE(child<QLabel>(w.window, "unsavedMark")->isVisible());

    // The title field shows the model's title, and typing renames.
    auto* title = child<QLineEdit>(w.window, "titleField");
    EXPECT_EQ(title->text(), model.show().document().title);
    // Selecting all and typing replaces the title. Each keystroke renames, and the cursor ends
    // after the 4 characters of "Gala".
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Gala"));
    EXPECT_EQ(model.show().document().title, "Gala");
    EXPECT_EQ(title->cursorPosition(), 4);

    EXPECT_EQ(child<QLabel>(w.window, "serverStatus")->text(), model.serverStatus());
    // While nothing is served, only Start shows. Serving swaps in Stop and Copy link.
    EXPECT_TRUE(w.button("startTestButton")->isVisible());
    EXPECT_FALSE(w.button("stopTestButton")->isVisible());
    EXPECT_FALSE(w.button("copyTestLinkButton")->isVisible());
    w.button("startTestButton")->click();
    // Starting the test output is waited for. Stopping is checked at once.
    ASSERT_TRUE(waitUntil([&] { return model.serving(); }));
    EXPECT_FALSE(w.button("startTestButton")->isVisible());
    EXPECT_TRUE(w.button("stopTestButton")->isVisible());
    EXPECT_TRUE(w.button("copyTestLinkButton")->isVisible());
    EXPECT_EQ(child<QLabel>(w.window, "serverStatus")->text(), model.serverStatus());
    w.button("stopTestButton")->click();
    EXPECT_FALSE(model.serving());
    EXPECT_TRUE(w.button("startTestButton")->isVisible());

    // "Output window" asks for the clean output window by its identifier.
    QStringList asked;
    // The lambda captures asked by reference. The connection lasts as long as the view, which
    // outlives this test's use of asked.
    QObject::connect(&w.view(), &OperatorView::openWindowRequested, [&](const QString& id) { asked.append(id); });
    w.button("outputWindowButton")->click();
    EXPECT_EQ(asked, QStringList{"clean-output"});
    // The Google sheet follows the model's request both ways.
    w.button("googleButton")->click();
    EXPECT_TRUE(model.googleSheetRequested());
    ASSERT_TRUE(w.view().googleSheet() && w.view().googleSheet()->isVisible());
    w.view().googleSheet()->reject();
    EXPECT_FALSE(model.googleSheetRequested());
}

TEST(OperatorView, TheWindowAtItsDefaultAndMinimumSizes)
{
    Window w;
    EXPECT_EQ(w.window.windowTitle(), "Stagelark Native Output Development");
    // The default where the screen has room for it, else the screen's free area less the frame
    // (the headless screen here is smaller than the window).
    EXPECT_EQ(OperatorWindow::openingSize(QRect(0, 0, 1920, 1050)), QSize(1440, 960));
    EXPECT_EQ(OperatorWindow::openingSize(QRect(0, 0, 1366, 768), QSize(2, 25)), QSize(1364, 743));
    EXPECT_EQ(OperatorWindow::openingSize(QRect(0, 0, 1280, 720)), QSize(1272, 680));
    w.window.resize(1440, 960);
    ASSERT_EQ(w.window.size(), QSize(1440, 960));
    // Takes the larger of the minimum size hint and the set minimum size in each dimension, since
    // the window cannot be made smaller than either.
    const QSize minimum = w.window.minimumSizeHint().expandedTo(w.window.minimumSize());
    EXPECT_GE(minimum.width(), OperatorView::kMinimumWidth);
    EXPECT_GE(minimum.height(), OperatorView::kMinimumHeight);
    // Low enough for a 1280x720 screen's free area below a title bar.
    EXPECT_LE(minimum.height(), 680);

    const QImage full = w.window.grab().toImage();
    full.save(artifact(QStringLiteral("OperatorView-1440x960.png")));
    ASSERT_EQ(full.size(), QSize(1440, 960));
    // The window's ground below the transport, and the banner along the bottom edge, darker.
    const QWidget* banner = child(w.window, "banner");
    const QWidget* left = child(w.window, "leftColumn");
    // A point 40 pixels below the middle of the left column, where the window's ground shows.
    const QPoint ground = left->mapTo(&w.window, QPoint(left->width() / 2, left->height() / 2 + 40));
    EXPECT_EQ(full.pixelColor(ground).name(), "#141414");
    const QRect bannerArea(banner->mapTo(&w.window, QPoint()), banner->size());
    // The banner's bottom row is 959, the last row of a window 960 pixels high. The banner is also
    // at least as wide as the window.
    EXPECT_EQ(bannerArea.bottom(), 959);
    EXPECT_GE(bannerArea.width(), 1440);
    // The colour is sampled two pixels inside the banner's top-left corner.
    EXPECT_EQ(full.pixelColor(bannerArea.topLeft() + QPoint(2, 2)).name(), "#0f0f0f");
    EXPECT_EQ(child<QLabel>(w.window, "bannerText")->text(),
              QString::fromUtf8("DEVELOPMENT \u00b7 Native movie window uses source resolution \u00b7 Paired movie feed "
                                "targets 4K30 with sound \u00b7 Google live sound unqualified \u00b7 No event qualification"));

    // 800 by 500 is asked for, but the window stays at or above its minimum in both dimensions.
    w.window.resize(800, 500);
    QApplication::processEvents();
    EXPECT_GE(w.window.width(), OperatorView::kMinimumWidth);
    EXPECT_GE(w.window.height(), OperatorView::kMinimumHeight);
    w.window.grab().save(artifact(QStringLiteral("OperatorView-minimum.png")));
    // The inspector's column keeps its bounds.
    const QWidget* inspector = w.window.findChild<TimelineInspector*>();
    ASSERT_NE(inspector, nullptr);
    // At the minimum size, the inspector stays between 265 and 340 pixels wide.
    EXPECT_GE(inspector->width(), 265);
    EXPECT_LE(inspector->width(), 340);
    const QWidget* strip = nullptr;
    // Any descendant that is a MagneticTimelineView counts; the last one found is checked.
    for (QWidget* widget : w.window.findChildren<QWidget*>())
        if (dynamic_cast<MagneticTimelineView*>(widget))
            strip = widget;
    ASSERT_NE(strip, nullptr);
    EXPECT_GE(strip->height(), 250);
}

TEST(ElidedLabel, CutsLongTextToItsLinesWithAnEllipsis)
{
    // The label is set to 3 lines at most; the long case shows the cut at that count.
    ElidedLabel label(3);
    label.setFont(theme::font(theme::TextStyle::caption));
    label.resize(200, 100);
    const struct {
        const char* name;
        QString text;
        int lines;
        bool elided;
    } cases[] = {
        {"empty", QString(), 0, false},
        {"one short line", QStringLiteral("Output unchanged."), 1, false},
        {"two explicit lines", QStringLiteral("First.\nSecond."), 2, false},
        {"far too long", QString(QStringLiteral("Timeline updated and the output held. ")).repeated(12), 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        label.setText(c.text);
        const QStringList lines = label.shownLines();
        EXPECT_EQ(lines.size(), c.lines);
        // When text is cut, the last line ends with an ellipsis character (U+2026).
        EXPECT_EQ(!lines.isEmpty() && lines.last().endsWith(QChar(0x2026)), c.elided);
        for (const QString& line : lines)
            EXPECT_LE(QFontMetrics(label.font()).horizontalAdvance(line), 200) << line.toStdString();
        // The height is one line spacing per shown line, and empty text still takes one line.
        EXPECT_EQ(label.heightForWidth(200), qMax(1, c.lines) * QFontMetrics(label.font()).lineSpacing());
        // The accessible name keeps the whole text even when the shown lines are cut.
        EXPECT_EQ(label.accessibleName(), c.text);
    }
}

TEST(OperatorView, TheGoogleButtonOpensTheGoogleSlidesSheetOverTheModelsWorkspace)
{
    theme::apply(*qApp);
    // A model with its own Google workspace, so the sheet found below is the real
    // GoogleSlidesSheet.
    test::OwnWorkspaceModel own(false);
    WickModel& model = *own;
    OperatorWindow window(model);
    window.show();
    window.findChild<QPushButton*>(QStringLiteral("googleButton"))->click();
    EXPECT_TRUE(model.googleSheetRequested());
    auto* sheet = dynamic_cast<GoogleSlidesSheet*>(window.view().googleSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // The sheet is window-modal, so it blocks only the operator window and not the whole
    // application.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->grab().save(artifact(QStringLiteral("OperatorView-google-sheet.png")));
    sheet->reject();
    EXPECT_FALSE(model.googleSheetRequested());
    // The model's own request opens it again.
    model.setGoogleSheetRequested(true);
    EXPECT_TRUE(sheet->isVisible());
    sheet->reject();
}
