// What another program asks of the operator window, through the real window on the X display with
// the X server's own clicks and keys: while its bar stands, Take, Next, Clear, Blackout and Disable
// act at once, by click and by key, and the keyboard focus stays where it was; its words follow
// the output while it stands, and a click on words that just changed does nothing; during a
// pending movie Take it asks and the answer cancels the Take; two quick requests are answered
// by Escape; a failed save names the package. Screenshots are kept under the build's artifacts.
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/ElidedLabel.h"
#include "WickUI/Window/OperatorView.h"
#include "WickUI/Window/OperatorWindow.h"
#include "WickUI/Window/OutsideRequestBar.h"
#include "WickUI/Window/Theme.h"

#include "support/HeldMovieCheck.h"
#include "support/ModelRig.h"
#include "support/MovieFixture.h"
#include "support/QtPrinters.h"
#include "support/RealInput.h"
#include "support/SavedPackage.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace wick;
using wick::test::HeldMovieCheck;
using wick::test::ModelRig;
using wick::test::realClick;
using wick::test::realKeys;
using wick::test::Packages;
using wick::test::savedPackage;
using wick::test::waitUntil;
using Mode = CleanFrame::Mode;

namespace {

// How long a click or key may take to show its effect here: only a bound for the test's patience
// on a busy machine, far above what the operator notices.
constexpr std::chrono::seconds kLands{10};

QString artifact(const QString& name)
{
    QDir().mkpath(QStringLiteral(WICK_ARTIFACTS_DIR));
    return QDir(QStringLiteral(WICK_ARTIFACTS_DIR)).filePath(name);
}

// An operator window shown and active at its default size over a rig's model (with the
// demonstration deck, or empty), whose movie check is held.
struct Window {
    explicit Window(bool demo = true) : rig((theme::apply(*qApp), demo), held.services()), window(*rig)
    {
        window.resize(1440, 960);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    ~Window() { held.release(); }
    OperatorView& view() { return window.view(); }
    WickModel& model() { return *rig; }
    QPushButton* button(const char* name) { return window.findChild<QPushButton*>(QString::fromLatin1(name)); }
    QString status() { return window.findChild<ElidedLabel*>(QStringLiteral("statusLine"))->text(); }
    QWidget* strip() { return window.findChild<QScrollArea*>(QStringLiteral("timelineStrip")); }
    OutsideRequestBar& bar() { return *view().outsideBar(); }
    QPushButton* barButton(const char* name) { return bar().findChild<QPushButton*>(QString::fromLatin1(name)); }
    bool asking()
    {
        return view().outsideRequest().phase() == OutsideOpenRequest::Phase::asking && bar().isVisible();
    }
    // Runs the event loop until the output is in MODE.
    bool lands(Mode mode) { return waitUntil([&] { return model().cleanFrame().mode == mode; }, kLands); }
    void save(const QString& target)
    {
        model().save(target);
        ASSERT_TRUE(waitUntil([&] { return !model().working(); }));
        ASSERT_FALSE(model().dirty());
    }
    void screenshot(const QString& name)
    {
        QApplication::processEvents();
        EXPECT_TRUE(window.screen()->grabWindow(window.winId()).save(artifact(name)));
    }

    HeldMovieCheck held;
    ModelRig rig;
    OperatorWindow window;
};

} // namespace

TEST(OutsideRequestDisplay, TheTransportActsAtOnceByClickAndKeyWhileARequestStands)
{
    const Packages packages;
    Window w;
    WickModel& model = w.model();
    const QList<TimelineItem> items = model.show().document().items();
    ASSERT_GE(items.size(), 2);
    model.select(items[0].id());
    ASSERT_EQ(QApplication::focusWidget(), w.strip());
    realKeys({QStringLiteral("ctrl+Return")});
    ASSERT_TRUE(w.lands(Mode::slide));

    // With unsaved changes, the longest words.
    model.rename(QStringLiteral("Evening gala"));
    const QSize smallest = w.window.minimumSizeHint();
    w.view().openURL(QUrl::fromLocalFile(packages.first));
    ASSERT_TRUE(waitUntil([&] { return w.asking(); }));
    QApplication::processEvents();
    // No modal window, and the keys are where the operator left them.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), w.strip());
    EXPECT_EQ(QApplication::activeWindow(), &w.window);
    w.screenshot(QStringLiteral("OutsideRequest-bar-on-air.png"));
    // The window needs no more room for it: the inspector below gives it up.
    EXPECT_EQ(w.window.minimumSizeHint(), smallest);
    // Its words are whole in the column's width, also at the window's smallest.
    const auto wordsWhole = [&] {
        for (const QLabel* words : w.bar().findChildren<QLabel*>())
            EXPECT_GE(words->height(), words->heightForWidth(words->width())) << words->objectName().toStdString();
    };
    wordsWhole();
    w.window.resize(w.window.minimumSizeHint());
    ASSERT_TRUE(waitUntil([&] { return w.window.size() == w.window.minimumSizeHint(); }));
    QTest::qWait(200);
    wordsWhole();
    w.screenshot(QStringLiteral("OutsideRequest-bar-smallest-window.png"));
    w.window.resize(1440, 960);
    ASSERT_TRUE(waitUntil([&] { return w.window.size() == QSize(1440, 960); }));
    QTest::qWait(200);
    // The bar is beside the show: it covers neither the monitors, nor the transport, nor the strip.
    const QRect bar(w.bar().mapTo(&w.window, QPoint()), w.bar().size());
    for (const char* name : {"monitors", "transport", "timelineStrip"}) {
        const QWidget* part = w.window.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(part, nullptr) << name;
        EXPECT_FALSE(bar.intersects(QRect(part->mapTo(&w.window, QPoint()), part->size()))) << name;
    }

    // Keys first, with the focus on the strip: Ctrl+Right is Next.
    realKeys({QStringLiteral("ctrl+Right")});
    EXPECT_TRUE(waitUntil([&] { return model.show().liveItem() && model.show().liveItem()->id() == items[1].id(); },
                          kLands));
    // Then the buttons, each clicked where it is drawn.
    struct Step {
        const char* button;
        Mode mode;
    };
    for (const Step step : {Step{"blackoutButton", Mode::blackout}, Step{"takeButton", Mode::slide},
                            Step{"clearButton", Mode::clear}, Step{"takeButton", Mode::slide},
                            Step{"disableButton", Mode::disabled}}) {
        SCOPED_TRACE(step.button);
        realClick(*w.button(step.button));
        EXPECT_TRUE(w.lands(step.mode));
        // The request still stands, its words following the output.
        EXPECT_TRUE(w.asking());
    }
    EXPECT_EQ(w.barButton("discardChanges")->text(), "Discard changes and continue");
    // Ctrl+Return with the focus on a button of the transport takes the Preview again.
    realKeys({QStringLiteral("ctrl+Return")});
    EXPECT_TRUE(w.lands(Mode::slide));
    EXPECT_EQ(w.barButton("discardChanges")->text(), "Discard changes and disable output");
    EXPECT_EQ(model.projectURL(), std::nullopt);
}

TEST(OutsideRequestDisplay, TheWordsFollowTheOutputAndAClickOnWordsJustChangedDoesNothing)
{
    const Packages packages;
    MovieFixture movies;
    QTemporaryDir folder;
    Window w(false);
    WickModel& model = w.model();
    w.rig.import({movies.colourCounter(QStringLiteral("movie8s.mp4"), 8, 30, false)});
    w.save(folder.filePath(QStringLiteral("Movie.stagelarkshow")));
    model.select(model.show().items().first().id());
    // The bar's words count only long after they changed here, so that a click in time is
    // certain on a slow machine.
    w.view().outsideRequest().setSettleTime(std::chrono::seconds(60));
    realKeys({QStringLiteral("ctrl+Return")});
    ASSERT_TRUE(waitUntil([&] { return model.pendingTake().has_value(); }, kLands));

    w.view().openURL(QUrl::fromLocalFile(packages.first));
    ASSERT_TRUE(waitUntil([&] { return w.asking(); }));
    EXPECT_EQ(w.bar().text(), "Another program asks to open show1.stagelarkshow. Opening it replaces this timeline and "
                              "cancels the Take of movie8s.mp4, which is being prepared.");
    EXPECT_EQ(w.barButton("openPackage")->text(), "Open and cancel the Take");
    // The movie comes on air while the bar stands: the words and the button say so.
    w.held.release();
    ASSERT_TRUE(w.lands(Mode::slide));
    EXPECT_EQ(w.bar().text(), "Another program asks to open show1.stagelarkshow. Opening it replaces this timeline and "
                              "disables the output.");
    QPushButton* open = w.barButton("openPackage");
    EXPECT_EQ(open->text(), "Open and disable output");
    w.screenshot(QStringLiteral("OutsideRequest-words-changed.png"));
    // A click and the key meant for the words of before do nothing.
    realClick(*open);
    realKeys({QStringLiteral("alt+o")});
    EXPECT_FALSE(waitUntil([&] { return model.working() || model.cleanFrame().mode != Mode::slide; },
                           std::chrono::seconds(1)));
    EXPECT_TRUE(w.asking());
    EXPECT_EQ(model.projectURL(), folder.filePath(QStringLiteral("Movie.stagelarkshow")));
}

TEST(OutsideRequestDisplay, AnOutsideOpenDuringAPendingMovieTakeAsksAndTheAnswerCancelsTheTake)
{
    const Packages packages;
    MovieFixture movies;
    QTemporaryDir folder;
    Window w(false);
    WickModel& model = w.model();
    w.view().outsideRequest().setSettleTime(std::chrono::milliseconds(0));
    w.rig.import({movies.colourCounter(QStringLiteral("movie8s.mp4"), 8, 30, false)});
    w.save(folder.filePath(QStringLiteral("Movie.stagelarkshow")));
    model.select(model.show().items().first().id());
    realKeys({QStringLiteral("ctrl+Return")});
    ASSERT_TRUE(waitUntil([&] { return model.pendingTake().has_value(); }, kLands));
    const QString preparing = QStringLiteral("Preparing movie8s.mp4\u2026 Previous output is held.");
    ASSERT_EQ(w.status(), preparing);
    ASSERT_EQ(model.cleanFrame().mode, Mode::disabled);

    // Disabled and saved, but the Take is about to change the output: it asks, and Escape keeps
    // the Take going, in sight on the status line.
    w.view().openURL(QUrl::fromLocalFile(packages.second));
    EXPECT_FALSE(model.working());
    ASSERT_TRUE(w.asking());
    realKeys({QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] { return !w.bar().isVisible(); }, kLands));
    EXPECT_EQ(w.status(), QStringLiteral("show2.stagelarkshow was not opened. Output unchanged. ") + preparing);
    EXPECT_EQ(model.pendingTake(), "movie8s.mp4");

    // While a drop is read the request waits; the bar says so, and the status line keeps what is
    // pending on the output.
    const std::optional<platform::Uuid> drop = model.beginDrop();
    ASSERT_TRUE(drop);
    w.view().openURL(QUrl::fromLocalFile(packages.first));
    EXPECT_FALSE(w.asking());
    EXPECT_TRUE(w.bar().isVisible());
    EXPECT_EQ(w.bar().text(), "Opening show1.stagelarkshow waits until the current import or open is finished; you will "
                              "be asked then. Output unchanged.");
    EXPECT_TRUE(w.status().endsWith(preparing));
    model.finishDrop(*drop);

    // Then it asks: nothing was opened, and the Take still waits for its movie.
    ASSERT_TRUE(waitUntil([&] { return w.asking(); }));
    EXPECT_EQ(model.projectURL(), folder.filePath(QStringLiteral("Movie.stagelarkshow")));
    EXPECT_EQ(model.pendingTake(), "movie8s.mp4");
    EXPECT_EQ(w.barButton("openPackage")->text(), "Open and cancel the Take");
    w.screenshot(QStringLiteral("OutsideRequest-pending-take.png"));
    realKeys({QStringLiteral("alt+o")});
    ASSERT_TRUE(waitUntil([&] { return model.projectURL() == packages.first && !model.working(); }, kLands));
    EXPECT_EQ(model.pendingTake(), std::nullopt);
    EXPECT_EQ(w.status(), "Timeline opened. Output is disabled; nothing resumes automatically.");
    // The cancelled Take never comes on air, also once its movie is ready.
    w.held.release();
    EXPECT_FALSE(waitUntil([&] { return model.cleanFrame().mode != Mode::disabled; }, std::chrono::seconds(1)));
}

TEST(OutsideRequestDisplay, TwoQuickOutsideOpensAreAnsweredByEscape)
{
    const Packages packages;
    Window w;
    WickModel& model = w.model();
    const QList<TimelineItem> items = model.show().document().items();
    model.select(items[0].id());
    realKeys({QStringLiteral("ctrl+Return")});
    ASSERT_TRUE(w.lands(Mode::slide));
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        w.view().openURL(QUrl::fromLocalFile(packages.first));
        w.view().openURL(QUrl::fromLocalFile(packages.second));
        ASSERT_TRUE(waitUntil([&] { return w.asking(); }));
        EXPECT_TRUE(w.bar().text().endsWith(
            QStringLiteral(" It replaces the request to open show1.stagelarkshow, which will not be opened.")));
        EXPECT_EQ(QApplication::focusWidget(), w.strip());
        realKeys({QStringLiteral("Escape")});
        ASSERT_TRUE(waitUntil([&] { return !w.bar().isVisible(); }, kLands));
        EXPECT_EQ(w.status(), "show2.stagelarkshow was not opened. Output unchanged.");
        EXPECT_EQ(QApplication::focusWidget(), w.strip());
        EXPECT_EQ(model.projectURL(), std::nullopt);
        EXPECT_EQ(model.cleanFrame().mode, Mode::slide);
    }
    // The keys are still the window's.
    realKeys({QStringLiteral("ctrl+Right")});
    EXPECT_TRUE(waitUntil([&] { return model.show().liveItem()->id() == items[1].id(); }, kLands));
}

TEST(OutsideRequestDisplay, AFailedSaveNamesThePackageAndWhatFailed)
{
    QTemporaryDir folder;
    Window w;
    WickModel& model = w.model();
    // A folder that is not there: the writer fails on a file of its own inside the package's place.
    w.rig.panels->saveChoice = folder.filePath(QStringLiteral("Gone/Tonight.stagelarkshow"));
    realKeys({QStringLiteral("ctrl+s")});
    ASSERT_TRUE(waitUntil([&] { return w.view().errorAlert() && w.view().errorAlert()->isVisible(); }, kLands));
    QMessageBox* alert = w.view().errorAlert();
    EXPECT_EQ(alert->text(), "\u201CTonight.stagelarkshow\u201D");
    EXPECT_EQ(alert->informativeText(), "Tonight.stagelarkshow was not saved: writing it failed (No such file or directory).");
    EXPECT_EQ(w.status(), "Save failed. Output unchanged.");
    EXPECT_EQ(model.projectURL(), std::nullopt);
    QApplication::processEvents();
    EXPECT_TRUE(alert->grab().save(artifact(QStringLiteral("OutsideRequest-failed-save.png"))));
    realKeys({QStringLiteral("Escape")});
    EXPECT_TRUE(waitUntil([&] { return !alert->isVisible(); }, kLands));
}
