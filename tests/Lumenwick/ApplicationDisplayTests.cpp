// The real program on an X server of its own with a window manager: the operator window at its
// default and minimum sizes, the quit key with a clean and with an edited timeline, the
// termination signal, and a package named on the command line. Screenshots of each stage are kept
// under the build's artifacts folder.
#include "WickUI/Model/WickModel.h"

#include "support/ModelRig.h"
#include "support/PrivateDisplay.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace wick;
using wick::test::PrivateDisplay;
using wick::test::waitUntil;

namespace {

const QString kOperatorTitle = QStringLiteral("Stagelark Native Output Development");
const QString kUnsavedQuestion = QStringLiteral("Save this timeline before quitting?");

class Program {
public:
    Program() : m_display(PrivateDisplay::Options{{}, true}) { }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void start(const QStringList& arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display.name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("TMPDIR"), m_temporary.path());
        if (!environment.contains(QStringLiteral("LSAN_OPTIONS")))
            environment.insert(QStringLiteral("LSAN_OPTIONS"),
                               QStringLiteral("suppressions=" WICK_SOURCE_DIR "/sanitizers/lsan.supp:print_suppressions=0"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setProgram(QStringLiteral(LUMENWICK_BINARY));
        m_process.setArguments(arguments);
        m_process.start();
        ASSERT_TRUE(m_process.waitForStarted(10000));
    }

    QString xdotool(const QStringList& arguments)
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display.name());
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    // The window whose title is exactly TITLE, once it is mapped.
    QString waitForWindow(const QString& title, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout.count() && m_process.state() == QProcess::Running) {
            const QString found =
                xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
            if (!found.isEmpty())
                return found.split(QLatin1Char('\n')).first();
            QThread::msleep(50);
        }
        return {};
    }

    QSize size(const QString& window)
    {
        QSize result;
        for (const QString& line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
                                       .split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("WIDTH=")))
                result.setWidth(line.mid(6).toInt());
            if (line.startsWith(QLatin1String("HEIGHT=")))
                result.setHeight(line.mid(7).toInt());
        }
        return result;
    }

    void keys(const QString& window, const QStringList& keys)
    {
        xdotool(QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                            QStringLiteral("key"), QStringLiteral("--clearmodifiers")}
                + keys);
    }

    void type(const QString& text) { xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text}); }

    void screenshot(const QString& name)
    {
        QDir().mkpath(QStringLiteral(WICK_ARTIFACTS_DIR));
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-display"), m_display.name(), QStringLiteral("-window"), QStringLiteral("root"),
                           QDir(QStringLiteral(WICK_ARTIFACTS_DIR)).filePath(name)});
    }

    // Waits for the program to end; its exit code, or -1 when it did not end or crashed.
    int finished(int milliseconds = 30000)
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(milliseconds))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    bool running() { return m_process.state() == QProcess::Running; }
    void terminate() { m_process.terminate(); }

    // The session media folders the program left in its temporary folder, as one string.
    std::string leftMedia() const
    {
        QStringList found;
        QDirIterator it(m_temporary.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName() == QLatin1String("Media"))
                found.append(QDir(m_temporary.path()).relativeFilePath(path));
        }
        return found.join(QLatin1Char(' ')).toStdString();
    }

private:
    PrivateDisplay m_display;
    QTemporaryDir m_temporary;
    QProcess m_process;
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
    EXPECT_GE(smallest.width(), 1080);
    EXPECT_GE(smallest.height(), 800);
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
