// One Lumenwick per desktop session, with real programs on the test session's bus and an X server
// of the test's own: a later start hands its package to the running application (which opens it,
// or asks first when its timeline has unsaved changes) and ends; a start with no package only
// brings the running window forward; arguments that name no package change nothing; once the
// first has quit, a new start runs on its own; without a bus every start runs on its own.
#include "Lumenwick/SessionInstance.h"
#include "WickUI/Model/WickModel.h"

#include "support/ModelRig.h"
#include "support/PrivateDisplay.h"
#include "support/ProgramOnDisplay.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace wick;
using wick::test::PrivateDisplay;
using wick::test::ProgramOnDisplay;
using wick::test::waitUntil;

namespace {

const QString kOperatorTitle = QStringLiteral("Stagelark Native Output Development");
const QString kUnsavedDialog = QStringLiteral("This timeline has unsaved changes.");
const QString kUnsavedQuestion = QStringLiteral("Save this timeline before quitting?");

struct Session {
    Session()
    {
        test::ModelRig saver(true);
        saver->rename(QStringLiteral("Handed over"));
        saver->save(package);
        EXPECT_TRUE(waitUntil([&] { return !saver->working(); }));
        EXPECT_TRUE(QFileInfo(package).isDir());
    }

    std::unique_ptr<ProgramOnDisplay> program()
    {
        return std::make_unique<ProgramOnDisplay>(display, QStringLiteral(LUMENWICK_BINARY));
    }
    // Starts PROGRAM as the session's first: its operator window once shown and it owns the
    // application's name, else nothing.
    QString startFirst(ProgramOnDisplay& program) const
    {
        if (!program.start())
            return {};
        const QString window = program.waitForWindow(kOperatorTitle);
        if (window.isEmpty() || !waitUntil([&] { return nameOwnerPid() == program.pid(); }, std::chrono::seconds(30)))
            return {};
        return window;
    }
    // The operator windows on the display, however many programs show them.
    int operatorWindows(const ProgramOnDisplay& any) const
    {
        const QString found = any.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                           QLatin1Char('^') + kOperatorTitle + QLatin1Char('$')});
        return found.isEmpty() ? 0 : int(found.split(QLatin1Char('\n')).size());
    }
    static qint64 nameOwnerPid()
    {
        const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(SessionInstance::kBusName);
        return pid.isValid() ? qint64(pid.value()) : -1;
    }
    void screenshot(const ProgramOnDisplay& any, const QString& name) const
    {
        QThread::msleep(300);
        any.screenshot(name, QStringLiteral(WICK_ARTIFACTS_DIR));
    }

    PrivateDisplay display{PrivateDisplay::Options{{}, true}};
    QTemporaryDir folder;
    const QString package = folder.filePath(QStringLiteral("Handed over.stagelarkshow"));
};

} // namespace

TEST(SingleInstance, ALaterStartHandsItsPackageToTheRunningApplicationAndANewOneRunsOnceItHasQuit)
{
    Session session;
    auto first = session.program();
    const QString window = session.startFirst(*first);
    ASSERT_FALSE(window.isEmpty());
    ASSERT_EQ(first->leftMedia(), "");

    // Arguments that name no package (a folder and a file with other names, a package name in
    // the wrong letter case, a missing package) hand nothing over and change nothing; the start
    // says which on its standard error and ends with a failure.
    QDir(session.folder.path()).mkpath(QStringLiteral("Notes"));
    QDir(session.folder.path()).mkpath(QStringLiteral("Shouted.STAGELARKSHOW"));
    QFile text(session.folder.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    {
        const QStringList notPackages = {session.folder.filePath(QStringLiteral("Notes")), text.fileName(),
                                         session.folder.filePath(QStringLiteral("Shouted.STAGELARKSHOW")),
                                         session.folder.filePath(QStringLiteral("Missing.stagelarkshow")),
                                         QStringLiteral("https://example.com/Show.stagelarkshow"),
                                         QStringLiteral("/etc/passwd")};
        auto second = session.program();
        second->keepErrorOutput();
        ASSERT_TRUE(second->start(notPackages));
        EXPECT_EQ(second->finished(), 1);
        const QString said = second->errorOutput();
        for (const QString& argument : notPackages)
            EXPECT_TRUE(said.contains(QStringLiteral("lumenwick: %1 is not a timeline package folder; it was not handed "
                                                     "to the running Lumenwick.")
                                          .arg(argument)))
                << said.toStdString();
        EXPECT_EQ(second->leftMedia(), "");
    }
    // Nothing is opened, however long one waits; the bound only decides how long this test looks.
    EXPECT_FALSE(waitUntil([&] { return first->leftMedia() != ""; }, std::chrono::seconds(3)));
    EXPECT_EQ(session.operatorWindows(*first), 1);

    // A package: the running application opens it (its fresh session folder appears) and the
    // later start ends without a window or a session of its own.
    {
        auto second = session.program();
        ASSERT_TRUE(second->start({session.package}));
        EXPECT_EQ(second->finished(), 0);
        EXPECT_EQ(second->leftMedia(), "");
    }
    EXPECT_TRUE(waitUntil([&] { return first->leftMedia() != ""; }, std::chrono::seconds(30)));
    EXPECT_EQ(session.operatorWindows(*first), 1);
    EXPECT_TRUE(first->running());
    session.screenshot(*first, QStringLiteral("SingleInstance-handed-over.png"));

    // The opened show is clean: quitting asks nothing, and the name goes with the application.
    first->keys(window, {QStringLiteral("ctrl+q")});
    ASSERT_EQ(first->finished(), 0);
    EXPECT_EQ(first->leftMedia(), "");

    auto third = session.program();
    ASSERT_TRUE(third->start());
    EXPECT_FALSE(third->waitForWindow(kOperatorTitle).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return Session::nameOwnerPid() == third->pid(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(third->running());
    third->terminate();
    EXPECT_EQ(third->finished(), 0);
}

TEST(SingleInstance, WithUnsavedChangesTheRunningApplicationAsksBeforeOpeningAHandedOverPackage)
{
    Session session;
    auto first = session.program();
    const QString window = session.startFirst(*first);
    ASSERT_FALSE(window.isEmpty());
    // The window opens with the focus on the timeline strip: a click in the event title, then
    // typing, renames the event.
    first->xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    first->xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("300"),
                    QStringLiteral("31"), QStringLiteral("click"), QStringLiteral("1")});
    first->type(QStringLiteral(" gala"));

    auto handOver = [&] {
        auto second = session.program();
        ASSERT_TRUE(second->start({session.package}));
        EXPECT_EQ(second->finished(), 0);
    };
    // The running application asks on its window's bar, not in a window of its own: the
    // handed-over request has been shown once the later start has ended (it ends when its request
    // was answered).
    handOver();
    session.screenshot(*first, QStringLiteral("SingleInstance-unsaved.png"));
    EXPECT_TRUE(first->waitForWindow(kUnsavedDialog, std::chrono::milliseconds(1)).isEmpty());
    // Escape is "Cancel": nothing is opened, and the bar's key for opening finds nothing to open.
    first->keys(window, {QStringLiteral("Escape")});
    QThread::msleep(1000);
    first->keys(window, {QStringLiteral("alt+o")});
    EXPECT_FALSE(waitUntil([&] { return first->leftMedia() != ""; }, std::chrono::seconds(2)));

    // Asked again: Return, Enter and Space answer nothing (another program raised the question,
    // and the operator may have been typing); Alt+O, the key the bar names for "Discard changes
    // and continue", opens it once its words have stood a moment.
    handOver();
    QThread::msleep(1000);
    first->keys(window, {QStringLiteral("Return"), QStringLiteral("KP_Enter"), QStringLiteral("space")});
    EXPECT_FALSE(waitUntil([&] { return first->leftMedia() != ""; }, std::chrono::seconds(2)));
    first->keys(window, {QStringLiteral("alt+o")});
    EXPECT_TRUE(waitUntil([&] { return first->leftMedia() != ""; }, std::chrono::seconds(30)));

    // The opened show replaced the edited one: quitting asks nothing.
    first->keys(window, {QStringLiteral("ctrl+q")});
    EXPECT_EQ(first->finished(), 0);
    EXPECT_EQ(first->leftMedia(), "");
}

TEST(SingleInstance, AHandedOverPackageWhoseNameIsNoTextNeverOpensTheLookAlikeBesideIt)
{
    // A folder renamed with bytes that are no text, and a real package beside it named with the
    // replacement characters those bytes read as.
    Session session;
    const QString lookAlike = session.folder.filePath(QStringLiteral("Raw\uFFFD\uFFFD.stagelarkshow"));
    ASSERT_TRUE(QDir().rename(session.package, lookAlike));
    const QByteArray raw = QFile::encodeName(session.folder.path()) + "/Raw\xff\xfe.stagelarkshow";
    ASSERT_EQ(::mkdir(raw.constData(), 0700), 0);
    auto first = session.program();
    const QString window = session.startFirst(*first);
    ASSERT_FALSE(window.isEmpty());

    // A file manager hands the folder's bytes over as they are: the shell's printf writes them.
    auto second = std::make_unique<ProgramOnDisplay>(session.display, QStringLiteral("/bin/sh"));
    ASSERT_TRUE(second->start({QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf '%s/Raw\\377\\376.stagelarkshow' \"$1\")\""),
                               QStringLiteral(LUMENWICK_BINARY), session.folder.path()}));
    EXPECT_EQ(second->finished(), 0);
    // The look-alike is never opened, however long one waits; the bound only decides how long
    // this test looks. The status line says why (see the screenshot).
    EXPECT_FALSE(waitUntil([&] { return first->leftMedia() != ""; }, std::chrono::seconds(3)));
    session.screenshot(*first, QStringLiteral("SingleInstance-unreadable-name.png"));
    first->keys(window, {QStringLiteral("ctrl+q")});
    EXPECT_EQ(first->finished(), 0);
}

TEST(SingleInstance, ALaterStartWithoutPackagesBringsTheRunningWindowForward)
{
    Session session;
    auto first = session.program();
    const QString window = session.startFirst(*first);
    ASSERT_FALSE(window.isEmpty());

    first->xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), window});
    ASSERT_TRUE(waitUntil([&] { return session.operatorWindows(*first) == 0; }, std::chrono::seconds(10)));
    auto second = session.program();
    ASSERT_TRUE(second->start());
    EXPECT_EQ(second->finished(), 0);
    EXPECT_EQ(first->waitForWindow(kOperatorTitle), window);
    EXPECT_EQ(session.operatorWindows(*first), 1);
    EXPECT_EQ(first->leftMedia(), "");
    first->terminate();
    EXPECT_EQ(first->finished(), 0);
}

TEST(SingleInstance, WithoutASessionBusEveryStartRunsOnItsOwn)
{
    Session session;
    QProcessEnvironment noBus;
    noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + session.folder.filePath(QStringLiteral("no-bus")));
    auto first = session.program();
    ASSERT_TRUE(first->start({}, noBus));
    ASSERT_FALSE(first->waitForWindow(kOperatorTitle).isEmpty());
    auto second = session.program();
    ASSERT_TRUE(second->start({session.package}, noBus));
    EXPECT_TRUE(waitUntil([&] { return session.operatorWindows(*first) == 2; }, std::chrono::seconds(30)));
    // The second opened its package itself, in its own session.
    EXPECT_TRUE(waitUntil([&] { return second->leftMedia() != ""; }, std::chrono::seconds(30)));
    EXPECT_TRUE(first->running());
    // Neither said anything on the bus there is.
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(SessionInstance::kBusName).value());
    first->terminate();
    second->terminate();
    EXPECT_EQ(first->finished(), 0);
    EXPECT_EQ(second->finished(), 0);
}
