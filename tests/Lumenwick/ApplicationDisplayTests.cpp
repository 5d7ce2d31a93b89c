// The real program on an X server of its own with a window manager: the operator window at its
// default and minimum sizes, the quit key with a clean and with an edited timeline, the
// termination signal, and a package named on the command line. Screenshots of each stage are kept
// under the build's artifacts folder.
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/OperatorView.h"

#include "support/ModelRig.h"
#include "support/PrivateDisplay.h"
#include "support/ProgramOnDisplay.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace wick;
using wick::test::PrivateDisplay;
using wick::test::ProgramOnDisplay;
using wick::test::waitUntil;

namespace {

const QString kOperatorTitle = QStringLiteral("Stagelark Native Output Development");
const QString kUnsavedQuestion = QStringLiteral("Save this timeline before quitting?");

// The program on an X server of its own with a window manager.
struct OwnDisplay {
    PrivateDisplay display{PrivateDisplay::Options{{}, true}};
};

class Program : private OwnDisplay, public ProgramOnDisplay {
public:
    Program() : ProgramOnDisplay(display, QStringLiteral(LUMENWICK_BINARY)) { }
    void start(const QStringList& arguments = {}) { ASSERT_TRUE(ProgramOnDisplay::start(arguments)); }
    void screenshot(const QString& name) { ProgramOnDisplay::screenshot(name, QStringLiteral(WICK_ARTIFACTS_DIR)); }
};

} // namespace

TEST(Application, OpensTheOperatorWindowAndQuitsACleanShowAtOnce)
{
    Program program;
    program.start();
    const QString window = program.waitForWindow(kOperatorTitle);
    ASSERT_FALSE(window.isEmpty());
    // The clean output window is never opened at launch.
    EXPECT_TRUE(program.xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("Clean Presentation Output")}).isEmpty());
    EXPECT_EQ(program.size(window), QSize(1440, 960));
    QThread::msleep(300);
    program.screenshot(QStringLiteral("Application-default.png"));

    // The window manager keeps the window at its minimum size.
    program.xdotool({QStringLiteral("windowsize"), window, QStringLiteral("600"), QStringLiteral("400")});
    ASSERT_TRUE(waitUntil([&] { return program.size(window) != QSize(1440, 960); }, std::chrono::seconds(5)));
    const QSize smallest = program.size(window);
    EXPECT_GE(smallest.width(), OperatorView::kMinimumWidth);
    EXPECT_GE(smallest.height(), OperatorView::kMinimumHeight);
    QThread::msleep(300);
    program.screenshot(QStringLiteral("Application-minimum.png"));

    program.keys(window, {QStringLiteral("ctrl+q")});
    EXPECT_EQ(program.finished(), 0);
    // The session's media went with the model.
    EXPECT_EQ(program.leftMedia(), "");
}

TEST(Application, AnEditedShowAsksBeforeQuittingAndATerminationSignalEndsItWithoutAsking)
{
    Program program;
    program.start();
    QString window = program.waitForWindow(kOperatorTitle);
    ASSERT_FALSE(window.isEmpty());
    // The window opens with the focus on the timeline strip: typing there changes nothing. A click
    // in the event title, then typing, renames the event.
    program.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    program.type(QStringLiteral("x"));
    program.keys(window, {QStringLiteral("ctrl+q")});
    EXPECT_EQ(program.finished(), 0);
    program.start();
    window = program.waitForWindow(kOperatorTitle);
    ASSERT_FALSE(window.isEmpty());
    program.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    program.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("300"),
                     QStringLiteral("31"), QStringLiteral("click"), QStringLiteral("1")});
    program.type(QStringLiteral(" gala"));
    program.keys(window, {QStringLiteral("ctrl+q")});
    const QString question = program.waitForWindow(kUnsavedQuestion, std::chrono::seconds(10));
    ASSERT_FALSE(question.isEmpty());
    QThread::msleep(300);
    program.screenshot(QStringLiteral("Application-unsaved-quit.png"));

    // Escape cancels: the program keeps running with its changes.
    program.keys(question, {QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntil([&] { return program.waitForWindow(kUnsavedQuestion, std::chrono::milliseconds(1)).isEmpty(); },
                          std::chrono::seconds(5)));
    EXPECT_TRUE(program.running());

    // Asked again, the question is there again; a termination signal ends the program anyway.
    program.keys(window, {QStringLiteral("ctrl+q")});
    ASSERT_FALSE(program.waitForWindow(kUnsavedQuestion, std::chrono::seconds(10)).isEmpty());
    program.terminate();
    EXPECT_EQ(program.finished(), 0);
    EXPECT_EQ(program.leftMedia(), "");
}

TEST(Application, OpensAPackageNamedOnTheCommandLine)
{
    QTemporaryDir folder;
    const QString package = folder.filePath(QStringLiteral("Command line.stagelarkshow"));
    {
        test::ModelRig saver(true);
        saver->rename(QStringLiteral("Command line"));
        saver->save(package);
        ASSERT_TRUE(waitUntil([&] { return !saver->working(); }));
    }
    Program program;
    program.start({package});
    const QString window = program.waitForWindow(kOperatorTitle);
    ASSERT_FALSE(window.isEmpty());
    // While the package is still being read the quit is refused with the one-button alert; once
    // it is open, the show is clean and quitting asks nothing.
    bool refused = false;
    for (int attempt = 0; attempt < 30 && program.running(); ++attempt) {
        program.keys(window, {QStringLiteral("ctrl+q")});
        if (program.finished(1000) == 0)
            break;
        const QString refusal =
            program.waitForWindow(QStringLiteral("A timeline operation is still running."), std::chrono::milliseconds(1));
        if (refusal.isEmpty())
            continue;
        if (!refused)
            program.screenshot(QStringLiteral("Application-quit-while-opening.png"));
        refused = true;
        program.keys(refusal, {QStringLiteral("Return")});
    }
    EXPECT_EQ(program.finished(), 0);
    EXPECT_EQ(program.leftMedia(), "");
}

TEST(Application, AlertsShowTheirWholeTitleAndMessage)
{
    // A package that is no timeline: opening it from the command line shows the error alert.
    QTemporaryDir folder;
    const QString package = folder.filePath(QStringLiteral("Broken show.stagelarkshow"));
    ASSERT_TRUE(QDir().mkpath(package));
    Program program;
    program.start({package});
    ASSERT_FALSE(program.waitForWindow(kOperatorTitle).isEmpty());
    const QString alert = program.waitForWindow(QStringLiteral("Timeline or output issue"));
    ASSERT_FALSE(alert.isEmpty());
    QThread::msleep(500);
    program.screenshot(QStringLiteral("Application-error-alert.png"));
    // Wide enough for the title beside the window manager's icon and buttons (which cut it in the
    // middle otherwise), and never a narrow column of words.
    const QSize size = program.size(alert);
    QFont bold = QApplication::font();
    bold.setBold(true);
    EXPECT_GE(size.width(), QFontMetrics(bold).horizontalAdvance(QStringLiteral("Timeline or output issue")) + 150);
    EXPECT_GE(size.width(), 360);
    program.keys(alert, {QStringLiteral("Return")});
    ASSERT_TRUE(waitUntil([&] { return program.waitForWindow(QStringLiteral("Timeline or output issue"),
                                                             std::chrono::milliseconds(1)).isEmpty(); },
                          std::chrono::seconds(5)));
    program.keys(program.waitForWindow(kOperatorTitle), {QStringLiteral("ctrl+q")});
    EXPECT_EQ(program.finished(), 0);
}
