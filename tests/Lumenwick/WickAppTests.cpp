// The application's windows over the one model: the clean output window only on demand and only
// once, several operator windows sharing the model and one quit question, closing the last
// operator window as a quit request, and packages named on the command line.
#include "Lumenwick/WickApp.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/CleanOutputWindow.h"
#include "WickUI/Window/OperatorView.h"
#include "WickUI/Window/OutsideRequestBar.h"
#include "WickUI/Window/OperatorWindow.h"

#include "WickCore/Package/TimelinePackage.h"
#include "support/ModelRig.h"
#include "support/MovieFixture.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace wick;
using wick::test::ModelRig;
using wick::test::waitUntil;

namespace {

struct CountingPrompter final : QuitPrompter {
    explicit CountingPrompter(int& questions) : questions(questions) { }
    void refuseWhileWorking(QWidget*) override { ++questions; }
    Choice askToSave(QWidget*) override { ++questions; return Choice::cancel; }
    int& questions;
};

// The application over a rig's model, ended by a counter instead of leaving the main loop.
struct App {
    App()
    {
        WickApp::Options options;
        options.makeModel = [this] { return std::move(rig.model); };
        options.prompter = std::make_unique<CountingPrompter>(questions);
        options.terminate = [this] { ++terminated; };
        app = std::make_unique<WickApp>(std::move(options));
    }
    QList<QWidget*> cleanWindows() const
    {
        QList<QWidget*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowTitle() == CleanOutputWindow::kTitle)
                found.append(widget);
        return found;
    }
    ModelRig rig{true};
    int questions = 0;
    int terminated = 0;
    std::unique_ptr<WickApp> app;
};

QPushButton* outputWindowButton(OperatorWindow& window)
{
    return window.findChild<QPushButton*>(QStringLiteral("outputWindowButton"));
}

} // namespace

TEST(WickApp, TheCleanOutputWindowOpensOnlyOnDemandAndOnlyOnce)
{
    App a;
    OperatorWindow* operatorWindow = a.app->openOperatorWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(operatorWindow));
    EXPECT_TRUE(a.cleanWindows().isEmpty());
    EXPECT_EQ(a.app->windows().window(CleanOutputWindow::kID), nullptr);
    // Showing the operator window handed the model to the quit decision.
    EXPECT_EQ(a.app->guard().model(), &a.app->model());

    outputWindowButton(*operatorWindow)->click();
    ASSERT_EQ(a.cleanWindows().size(), 1);
    QWidget* clean = a.cleanWindows().first();
    EXPECT_EQ(clean->size(), QSize(960, 540));
    ASSERT_TRUE(QTest::qWaitForWindowActive(clean));
    QDir().mkpath(QStringLiteral(WICK_ARTIFACTS_DIR));
    clean->grab().save(QDir(QStringLiteral(WICK_ARTIFACTS_DIR)).filePath(QStringLiteral("CleanOutputWindow.png")));

    // A second press brings the same window forward.
    operatorWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(operatorWindow));
    outputWindowButton(*operatorWindow)->click();
    ASSERT_EQ(a.cleanWindows().size(), 1);
    EXPECT_EQ(a.cleanWindows().first(), clean);
    EXPECT_TRUE(QTest::qWaitForWindowActive(clean));

    // Closed, it goes; asked again, it comes back new. Closing it never asks about quitting.
    const QPointer<QWidget> closed = clean;
    clean->close();
    ASSERT_TRUE(waitUntil([&] { return closed.isNull(); }));
    EXPECT_TRUE(a.cleanWindows().isEmpty());
    EXPECT_EQ(a.questions + a.terminated, 0);
    outputWindowButton(*operatorWindow)->click();
    EXPECT_EQ(a.cleanWindows().size(), 1);
}

TEST(WickApp, OperatorWindowsShareTheModelAndQuittingAsksOnce)
{
    App a;
    OperatorWindow* first = a.app->openOperatorWindow();
    OperatorWindow* second = a.app->openOperatorWindow();
    EXPECT_EQ(second->windowTitle(), first->windowTitle());
    EXPECT_EQ(&second->view().model(), &first->view().model());
    a.app->model().rename(QStringLiteral("Shared title"));
    EXPECT_EQ(second->findChild<QLineEdit*>(QStringLiteral("titleField"))->text(), "Shared title");
    ASSERT_TRUE(a.app->model().dirty());

    // The quit key asks once, whichever window it comes from.
    second->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second));
    QTest::keyClick(second, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(a.questions, 1);
    EXPECT_EQ(a.terminated, 0);

    // Closing one of two operator windows asks nothing; closing the last is a quit request,
    // refused here, so it stays open.
    EXPECT_TRUE(second->close());
    EXPECT_EQ(a.questions, 1);
    a.app->openWindow(CleanOutputWindow::kID);
    EXPECT_FALSE(first->close());
    EXPECT_EQ(a.questions, 2);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(a.terminated, 0);
}

TEST(WickApp, ClosingTheLastOperatorWindowOfACleanShowQuits)
{
    App a;
    OperatorWindow* window = a.app->openOperatorWindow();
    a.app->openWindow(CleanOutputWindow::kID);
    a.app->model().select(a.app->model().show().document().items().first().id());
    a.app->model().take();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(a.questions, 0);
    EXPECT_EQ(a.terminated, 1);
    EXPECT_EQ(a.app->model().cleanFrame().mode, CleanFrame::Mode::disabled);
}

TEST(WickApp, PackagesNamedOnTheCommandLineOpenLikeOutsideOpens)
{
    QTemporaryDir folder;
    const QString package = folder.filePath(QStringLiteral("Gala.stagelarkshow"));
    {
        ModelRig saver(true);
        saver->rename(QStringLiteral("Gala"));
        saver->save(package);
        ASSERT_TRUE(waitUntil([&] { return !saver->working(); }));
    }
    // Relative to the working folder, as a shell would pass it.
    const QString relative = QDir::current().relativeFilePath(package);
    for (const bool dirty : {false, true}) {
        SCOPED_TRACE(dirty ? "unsaved changes" : "no unsaved changes");
        App a;
        OperatorWindow* window = a.app->openOperatorWindow();
        window->view().outsideRequest().setSettleTime(std::chrono::milliseconds(0));
        WickModel& model = a.app->model();
        if (dirty)
            model.rename(QStringLiteral("Unsaved work"));
        a.app->openArguments({QStringLiteral("notes.txt"), relative});
        if (!dirty) {
            ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
            EXPECT_EQ(model.projectURL(), package);
            EXPECT_EQ(model.show().document().title, "Gala");
            continue;
        }
        // Asked on the window's bar, as a request from outside is.
        OutsideOpenRequest& request = window->view().outsideRequest();
        ASSERT_EQ(request.phase(), OutsideOpenRequest::Phase::asking);
        EXPECT_EQ(window->view().unsavedDialog(), nullptr);
        EXPECT_EQ(model.projectURL(), std::nullopt);
        window->view().outsideBar()->findChild<QPushButton*>(QStringLiteral("discardChanges"))->click();
        ASSERT_TRUE(waitUntil([&] { return !model.working() && model.projectURL(); }));
        EXPECT_EQ(model.projectURL(), package);
        EXPECT_FALSE(model.dirty());
    }
}

// The application ends while its model prepares a movie ahead: the preparation, suspended in
// its check when the model went, has ended when the application is gone, not left behind with
// its memory.
TEST(WickApp, AMovieBeingPreparedWhenTheApplicationEndsIsNotLeftBehind)
{
    MovieFixture movies;
    const QString clip = movies.colourCounter(QStringLiteral("clip.mp4"), 30);
    auto checking = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    WickModelServices services;
    services.verifyMovie = [checking, release](const TimelineVideo& video, const QString& media) {
        *checking = true;
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return TimelinePackage::verifiedMovie(video, media);
    };
    ModelRig rig(false, services);
    rig.import({clip});
    ASSERT_FALSE(rig->error()) << rig->error()->toStdString();
    const QList<TimelineItem> items = rig->show().items();
    ASSERT_EQ(items.size(), 1);
    rig->select(items.first().id());
    ASSERT_TRUE(waitUntil([&] { return checking->load(); }));
    EXPECT_GT(WickModel::preparationsRunning(), 0);

    WickApp::Options options;
    options.makeModel = [&rig] { return std::move(rig.model); };
    auto app = std::make_unique<WickApp>(std::move(options));
    app->model();
    *release = true;
    app.reset();
    EXPECT_EQ(WickModel::preparationsRunning(), 0);
}
