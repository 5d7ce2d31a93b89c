// Which processes count as the installed browser: real processes started from real files, the
// system's own and copies of them in places an ordinary program could write.
#include "Platform/Capture/InstalledBrowser.h"

#include "support/ChildProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wick;
using platform::InstalledBrowser;

namespace {

// A process of PROGRAM that sleeps until the test ends it.
class Sleeper {
public:
    explicit Sleeper(const QByteArray& program, QList<QByteArray> before = {})
        : m_pid(test::startChild(before << program << "600", {}))
    {
    }
    ~Sleeper()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid;
};

TEST(InstalledBrowser, TheDefaultBinariesAreTheSystemsChromiumAndGoogleChrome)
{
    const QStringList binaries = InstalledBrowser::defaultBinaries();
    EXPECT_TRUE(binaries.contains("/usr/lib/chromium/chromium"));
    EXPECT_TRUE(binaries.contains("/opt/google/chrome/chrome"));
    for (const QString& binary : binaries) {
        EXPECT_TRUE(binary.startsWith("/usr/") || binary.startsWith("/opt/")) << binary.toStdString();
    }
    EXPECT_FALSE(InstalledBrowser().runs(::getpid())) << "this test program is no browser";
}

TEST(InstalledBrowser, OnlyAnInstalledBinaryCounts)
{
    QTemporaryDir folder;
    const QString copy = folder.filePath("chromium");
    ASSERT_TRUE(QFile::copy("/usr/bin/sleep", copy));
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    struct Case {
        const char* name;
        QString path;
        bool installed;
    };
    const Case cases[] = {
        {"a root-owned program in a system folder", "/usr/bin/sleep", true},
        {"a copy outside the system folders", copy, false},
        {"a folder", "/usr/bin", false},
        {"a relative path", "usr/bin/sleep", false},
        {"a missing file", "/usr/lib/chromium/no-such-binary", false},
        {"a link in place of the program", "/usr/bin/sh", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstalledBrowser::isInstalledBinary(c.path), c.installed);
    }
}

TEST(InstalledBrowser, AProcessCountsByTheFileItRunsNotByItsName)
{
    QTemporaryDir folder;
    const QString copy = folder.filePath("sleep");
    ASSERT_TRUE(QFile::copy("/usr/bin/sleep", copy));
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    Sleeper system("/usr/bin/sleep");
    Sleeper copied(QFile::encodeName(copy));
    // Another user's: the tests run as root, who can start one as nobody.
    Sleeper foreign("/usr/bin/sleep", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_GT(system.pid(), 0);
    ASSERT_GT(copied.pid(), 0);
    ASSERT_GT(foreign.pid(), 0);
    // exec has happened once /proc shows the program's own file (root reads any process's link).
    auto runsFrom = [](pid_t pid, const QString& path) {
        for (int i = 0; i < 500; ++i) {
            if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == path)
                return true;
            ::usleep(10000);
        }
        return false;
    };
    ASSERT_TRUE(runsFrom(copied.pid(), copy));
    ASSERT_TRUE(runsFrom(system.pid(), "/usr/bin/sleep"));
    ASSERT_TRUE(runsFrom(foreign.pid(), "/usr/bin/sleep"));

    struct Case {
        const char* name;
        QStringList binaries;
        pid_t process;
        bool runs;
    };
    const Case cases[] = {
        {"the installed program itself", {"/usr/bin/sleep"}, system.pid(), true},
        {"an installed program among others", {"/usr/lib/chromium/no-such-binary", "/usr/bin/sleep"}, system.pid(),
         true},
        {"a copy of it elsewhere", {"/usr/bin/sleep"}, copied.pid(), false},
        {"a copy named as a browser binary", {copy}, copied.pid(), false},
        {"another program", {"/usr/lib/chromium/chromium"}, system.pid(), false},
        {"the installed program run by another user", {"/usr/bin/sleep"}, foreign.pid(), false},
        {"no process", {"/usr/bin/sleep"}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstalledBrowser(c.binaries).runs(c.process), c.runs);
    }
}

} // namespace
