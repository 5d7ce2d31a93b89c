// Another program floods the running application with requests to open packages over the real
// session bus (200 in about ten seconds, each replacing the one before), while the operator
// blacks out and takes again with the X server's own clicks and keys: every click and key lands,
// nothing is opened, and once the flood has passed the one request left is answered by Escape.
#include "Lumenwick/SessionInstance.h"
#include "Lumenwick/WickApp.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/ElidedLabel.h"
#include "WickUI/Window/OperatorView.h"
#include "WickUI/Window/OperatorWindow.h"
#include "WickUI/Window/OutsideRequestBar.h"
#include "WickUI/Window/Theme.h"

#include "support/ModelRig.h"
#include "support/QtPrinters.h"
#include "support/RealInput.h"
#include "support/SavedPackage.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>

using namespace wick;
using wick::test::ModelRig;
using wick::test::realClick;
using wick::test::realKeys;
using wick::test::savedPackage;
using wick::test::waitUntil;
using Mode = CleanFrame::Mode;

namespace {

// Only the test's patience on a busy machine: a click that does not land at all fails.
constexpr std::chrono::seconds kLands{10};
constexpr int kRequests = 200;

struct FloodQuitPrompter final : QuitPrompter {
    void refuseWhileWorking(QWidget*) override { }
    Choice askToSave(QWidget*) override { return Choice::cancel; }
};

// The application over a rig's model with the demonstration deck, its operator window open.
struct App {
    App()
    {
        theme::apply(*qApp);
        WickApp::Options options;
        options.makeModel = [this] { return std::move(rig.model); };
        options.prompter = std::make_unique<FloodQuitPrompter>();
        options.terminate = [] {};
        app = std::make_unique<WickApp>(std::move(options));
        window = app->openOperatorWindow();
        window->resize(1440, 960);
    }
    WickModel& model() { return app->model(); }

    ModelRig rig{true};
    std::unique_ptr<WickApp> app;
    OperatorWindow* window = nullptr;
};

} // namespace

TEST(OutsideFlood, BlackoutAndTakeLandWhileAnotherProgramFloodsTheWindowWithOpens)
{
    QTemporaryDir folder;
    const QStringList uris = {
        QUrl::fromLocalFile(savedPackage(folder, QStringLiteral("show1"))).toString(QUrl::FullyEncoded),
        QUrl::fromLocalFile(savedPackage(folder, QStringLiteral("show2"))).toString(QUrl::FullyEncoded)};

    App a;
    WickApp& app = *a.app;
    OperatorWindow* window = a.window;
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    WickModel& model = a.model();

    const QString name = QStringLiteral("org.lumenwick.tests.flood") + QUuid::createUuid().toString(QUuid::Id128);
    SessionInstance instance(name);
    ASSERT_EQ(instance.start({}), SessionInstance::Role::primary);
    int received = 0;
    instance.setHandlers({[&app] { app.raiseOperatorWindow(); },
                          [&](const QList<QUrl>& packages) {
                              ++received;
                              app.openFromOutside(packages);
                          },
                          [&app](const QStringList& names) { app.refuseUnreadable(names); }});

    const QList<TimelineItem> items = model.show().document().items();
    model.select(items.first().id());
    realKeys({QStringLiteral("ctrl+Return")});
    ASSERT_TRUE(waitUntil([&] { return model.cleanFrame().mode == Mode::slide; }, kLands));

    // One program, one request every 50 ms, each for the other package than the one before; each
    // call waits for its answer on a process of its own, so a slow answer does not slow the flood.
    const QString script = QStringLiteral("for i in $(seq 1 %1); do "
                                    "if [ $((i % 2)) -eq 0 ]; then u='%2'; else u='%3'; fi; "
                                    "gdbus call --session --dest '%4' --object-path '%5' "
                                    "--method org.freedesktop.Application.Open \"['$u']\" '{}' >/dev/null & "
                                    "sleep 0.05; done; wait")
                         .arg(kRequests)
                         .arg(uris[0], uris[1], name, SessionInstance::objectPath(name));
    QProcess flood;
    flood.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    ASSERT_TRUE(flood.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return received > 0; }, kLands));

    // While the requests pour in: Blackout by click, Take by Ctrl+Return, again and again.
    OutsideRequestBar* bar = window->view().outsideBar();
    QPushButton* blackout = window->findChild<QPushButton*>(QStringLiteral("blackoutButton"));
    qint64 slowest = 0;
    int tries = 0;
    while (flood.state() == QProcess::Running) {
        ++tries;
        SCOPED_TRACE(tries);
        const int before = received;
        QElapsedTimer clock;
        clock.start();
        realClick(*blackout);
        EXPECT_TRUE(waitUntil([&] { return model.cleanFrame().mode == Mode::blackout; }, kLands));
        slowest = std::max(slowest, clock.elapsed());
        clock.restart();
        realKeys({QStringLiteral("ctrl+Return")});
        EXPECT_TRUE(waitUntil([&] { return model.cleanFrame().mode == Mode::slide; }, kLands));
        slowest = std::max(slowest, clock.elapsed());
        // The requests went on meanwhile (unless the last had come before the program's end was
        // seen); the bar stands with the latest, and nothing was opened.
        QTest::qWait(150);
        EXPECT_TRUE(received > before || received == kRequests) << received << " after " << before;
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(model.projectURL(), std::nullopt);
    }
    EXPECT_GE(tries, 8);
    // For the person reading the run: the longest a click or key took from the X server to the
    // output, the xdotool start included (on a shared machine).
    std::cout << "slowest click or key during the flood: " << slowest << " ms over " << tries << " tries, "
              << received << " requests received so far" << std::endl;
    RecordProperty("slowestLandingMs", int(slowest));
    EXPECT_TRUE(waitUntil([&] { return flood.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
    EXPECT_TRUE(waitUntil([&] { return received == kRequests; }, kLands)) << received;
    EXPECT_TRUE(QDir().mkpath(QStringLiteral(WICK_ARTIFACTS_DIR)));
    QApplication::processEvents();
    window->screen()->grabWindow(window->winId()).save(QDir(QStringLiteral(WICK_ARTIFACTS_DIR)).filePath(
        QStringLiteral("OutsideFlood-after.png")));

    // One request stands, the latest; Escape lets it go, and the show is as the operator left it.
    ASSERT_TRUE(bar->isVisible());
    const std::optional<QString> standing = window->view().outsideRequest().package();
    ASSERT_TRUE(standing);
    const QString last = QFileInfo(*standing).fileName();
    EXPECT_EQ(bar->title(), QStringLiteral("Open %1?").arg(last));
    realKeys({QStringLiteral("Escape")});
    EXPECT_TRUE(waitUntil([&] { return !bar->isVisible(); }, kLands));
    EXPECT_EQ(window->findChild<ElidedLabel*>(QStringLiteral("statusLine"))->text(),
              QStringLiteral("%1 was not opened. Output unchanged.").arg(last));
    EXPECT_EQ(model.cleanFrame().mode, Mode::slide);
    EXPECT_EQ(model.projectURL(), std::nullopt);
    instance.release();
}

// The operator types in the clean output window (its Escape leaves full screen) when another
// program asks to open a package: the operator window shows the request, and the keyboard stays.
TEST(OutsideFlood, ARequestFromOutsideLeavesTheKeyboardWhereItIs)
{
    QTemporaryDir folder;
    const QString package = savedPackage(folder, QStringLiteral("show1"));
    App a;
    WickApp& app = *a.app;
    OperatorWindow* window = a.window;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    WickModel& model = a.model();
    model.select(model.show().document().items().first().id());
    model.take();
    QWidget* output = app.openWindow(QStringLiteral("clean-output"));
    ASSERT_NE(output, nullptr);
    output->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(output));

    app.openFromOutside({QUrl::fromLocalFile(package)});
    ASSERT_TRUE(waitUntil([&] { return window->view().outsideBar()->isVisible(); }));
    // Long enough for an activation to have reached the X server and come back.
    QTest::qWait(500);
    EXPECT_EQ(QApplication::activeWindow(), output);
    EXPECT_TRUE(window->isVisible());
}
