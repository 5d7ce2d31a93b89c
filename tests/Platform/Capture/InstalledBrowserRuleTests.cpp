// Which processes count as the installed browser: real processes started from real files, the
// system's own and copies of them in places an ordinary program could write.
#include "Platform/Capture/InstalledBrowser.h"

#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wick;
using platform::InstalledBrowser;

namespace {

// A process of PROGRAM that sleeps until the test ends it.
class Sleeper {
public:
    // "600" is the program's argument. BEFORE is a prefix command such as setpriv; the list is
    // taken by value, so << extends only this copy.
    explicit Sleeper(const QByteArray& program, QList<QByteArray> before = {})
        : m_pid(test::startChild(before << program << "600", {}))
    {
    }
    // The destructor acts only on a positive pid. SIGKILL ends the sleep, and waitpid reaps the
    // child so no zombie is left.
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

// Waits until PID has started PATH (exec has happened once /proc shows the program's own file;
// root reads any process's link).
bool runsFrom(pid_t pid, const QString& path)
{
    // 500 tries 10 ms apart give about five seconds. Until exec, the forked child's exe link still
    // names the parent's binary, so only the exact path shows that exec has happened.
    for (int i = 0; i < 500; ++i) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == path)
            return true;
        ::usleep(10000);
    }
    return false;
}

// A browser installed the way a package installs one, in a folder of its own below /opt: root's,
// written by nobody else, with a copy of a system program as its binary. The test changes one
// thing of it at a time.
class InstalledFixture {
public:
    // QTemporaryDir replaces the Xs with a unique name. Creating it below /opt needs root, and on
    // failure m_valid stays false.
    InstalledFixture() : m_top(QStringLiteral("/opt/lumenwick-browser-XXXXXX"))
    {
        if (!m_top.isValid())
            return;
        // The fresh folder is opened to 0755: writable by its owner only, and readable and
        // searchable by everyone.
        chmod(m_top.path(), 0755);
        m_folder = m_top.filePath(QStringLiteral("chromium"));
        m_binary = m_folder + QStringLiteral("/chromium");
        // m_valid is true only if both the folder and the copy were made. The chmods that follow
        // set the exact starting modes that each case changes one at a time.
        m_valid = QDir().mkdir(m_folder) && QFile::copy(QStringLiteral("/usr/bin/sleep"), m_binary);
        chmod(m_folder, 0755);
        chmod(m_binary, 0755);
    }
    bool valid() const { return m_valid; }
    QString top() const { return m_top.path(); }
    const QString& folder() const { return m_folder; }
    const QString& binary() const { return m_binary; }

    // An ASSERT failure here records a fatal failure but only returns from this helper, not from
    // the test.
    static void chmod(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path), mode), 0); }
    static void chown(const QString& path, uid_t user)
    {
        // lchown changes the named entry itself rather than a link target; gid_t(-1) leaves the
        // group unchanged.
        ASSERT_EQ(::lchown(QFile::encodeName(path), user, gid_t(-1)), 0);
    }

private:
    QTemporaryDir m_top;
    QString m_folder;
    QString m_binary;
    bool m_valid = false;
};

TEST(InstalledBrowser, TheDefaultBinariesAreTheSystemsChromiumAndGoogleChrome)
{
    const QStringList binaries = InstalledBrowser::defaultBinaries();
    EXPECT_TRUE(binaries.contains("/usr/lib/chromium/chromium"));
    EXPECT_TRUE(binaries.contains("/opt/google/chrome/chrome"));
    for (const QString& binary : binaries) {
        EXPECT_TRUE(binary.startsWith("/usr/") || binary.startsWith("/opt/")) << binary.toStdString();
    }
    // A default-constructed InstalledBrowser uses defaultBinaries(), and none of them is this test
    // program.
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
    // Only the root-owned program in a system folder passes. A byte-identical copy in a temporary
    // folder, a directory, a relative path, a missing file and a symlink are each refused.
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
    // Each process must have reached exec, or runs() would be asked about the test program's own
    // binary.
    ASSERT_TRUE(runsFrom(copied.pid(), copy));
    ASSERT_TRUE(runsFrom(system.pid(), "/usr/bin/sleep"));
    ASSERT_TRUE(runsFrom(foreign.pid(), "/usr/bin/sleep"));

    struct Case {
        const char* name;
        QStringList binaries;
        pid_t process;
        bool runs;
    };
    // runs() is true only when the process's file is one of the listed binaries, that binary is
    // installed, and the process runs as this user. A copy fails both whether or not it is listed,
    // and pid 0 matches nothing.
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

// Each rule of the installed binary on its own: the fixture passes as it is made, and fails with
// exactly one thing changed.
TEST(InstalledBrowser, EachRuleOfAnInstalledBinaryHolds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a binary root's and another user's needs root";
    constexpr uid_t nobody = 65534;
    struct Case {
        const char* name;
        std::function<void(const InstalledFixture&)> change;
    };
    // Each lambda makes exactly one change: 0775 adds group write, 0757 adds write for others, and
    // chown hands the file or a folder to user 65534.
    const Case cases[] = {
        {"the binary writable by its group", [](const auto& f) { InstalledFixture::chmod(f.binary(), 0775); }},
        {"the binary writable by others", [](const auto& f) { InstalledFixture::chmod(f.binary(), 0757); }},
        {"the binary owned by another user", [=](const auto& f) { InstalledFixture::chown(f.binary(), nobody); }},
        {"its folder writable by others", [](const auto& f) { InstalledFixture::chmod(f.folder(), 0777); }},
        {"its folder writable by its group", [](const auto& f) { InstalledFixture::chmod(f.folder(), 0775); }},
        {"its folder owned by another user", [=](const auto& f) { InstalledFixture::chown(f.folder(), nobody); }},
        {"a folder further up owned by another user",
         [=](const auto& f) { InstalledFixture::chown(f.top(), nobody); }},
    };
    {
        // The scope ends the untouched fixture before the loop. The Sleeper is declared after the
        // fixture, so the process is killed before its folder is removed.
        InstalledFixture untouched;
        ASSERT_TRUE(untouched.valid());
        EXPECT_TRUE(InstalledBrowser::isInstalledBinary(untouched.binary())) << "the fixture as a package makes it";
        Sleeper browser(QFile::encodeName(untouched.binary()));
        ASSERT_TRUE(runsFrom(browser.pid(), untouched.binary()));
        EXPECT_TRUE(InstalledBrowser({untouched.binary()}).runs(browser.pid()));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps changes from piling up across cases.
        InstalledFixture fixture;
        ASSERT_TRUE(fixture.valid());
        Sleeper browser(QFile::encodeName(fixture.binary()));
        ASSERT_TRUE(runsFrom(browser.pid(), fixture.binary()));
        // The change comes after the process has started, so runs() must judge the binary as it is
        // when called, not as it was at exec.
        c.change(fixture);
        EXPECT_FALSE(InstalledBrowser::isInstalledBinary(fixture.binary()));
        EXPECT_FALSE(InstalledBrowser({fixture.binary()}).runs(browser.pid()));
    }
}

// The installed binary's process runs as this user: both its real and its effective user.
TEST(InstalledBrowser, AProcessCountsOnlyWhenBothItsUsersAreOurs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a process under another user id needs root";
    InstalledFixture fixture;
    ASSERT_TRUE(fixture.valid());
    const QByteArray binary = QFile::encodeName(fixture.binary());
    struct Case {
        const char* name;
        QList<QByteArray> setpriv;
        bool runs;
    };
    // setpriv --euid changes only the effective user and --ruid only the real user; each alone
    // must fail.
    const Case cases[] = {
        {"both users ours", {}, true},
        {"only the real user ours", {"setpriv", "--euid=65534"}, false},
        {"only the effective user ours", {"setpriv", "--ruid=65534"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sleeper browser(binary, c.setpriv);
        ASSERT_TRUE(runsFrom(browser.pid(), fixture.binary()));
        EXPECT_EQ(InstalledBrowser({fixture.binary()}).runs(browser.pid()), c.runs);
    }
}

// A file is one inode on one device: the same inode number on another file system is another
// file. Two fresh file systems made alike number their files alike.
TEST(InstalledBrowser, AProcessCountsByDeviceAndInodeTogether)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting file systems needs root";
    InstalledFixture fixture;
    ASSERT_TRUE(fixture.valid());
    QStringList binaries;
    // Each Mount detaches its tmpfs on destruction. MNT_DETACH succeeds even while a file on it is
    // still open, and an empty path means nothing was mounted.
    struct Mount {
        QByteArray path;
        ~Mount()
        {
            if (!path.isEmpty())
                ::umount2(path.constData(), MNT_DETACH);
        }
    } mounts[2];
    for (int i = 0; i < 2; ++i) {
        const QString folder = fixture.folder() + QStringLiteral("/copy%1").arg(i);
        ASSERT_TRUE(QDir().mkdir(folder));
        // Each copy folder gets its own tmpfs with mode 0755, so the two binaries sit on different
        // devices that also meet the installed rules.
        if (::mount("lumenwick-test", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "mode=0755,size=16m") != 0)
            GTEST_SKIP() << "this machine cannot mount a file system here";
        // The path is recorded only after a successful mount, so the destructor never unmounts a
        // folder that was not mounted.
        mounts[i].path = QFile::encodeName(folder);
        const QString binary = folder + QStringLiteral("/chromium");
        ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/sleep"), binary));
        InstalledFixture::chmod(binary, 0755);
        binaries.append(binary);
    }
    struct stat first {};
    struct stat second {};
    ASSERT_EQ(::stat(QFile::encodeName(binaries[0]).constData(), &first), 0);
    ASSERT_EQ(::stat(QFile::encodeName(binaries[1]).constData(), &second), 0);
    ASSERT_NE(first.st_dev, second.st_dev);
    // The device-and-inode rule can only be shown when the inode numbers match; otherwise the test
    // is skipped.
    if (first.st_ino != second.st_ino)
        GTEST_SKIP() << "this kernel numbers the files of fresh file systems apart";

    Sleeper browser(QFile::encodeName(binaries[0]));
    ASSERT_TRUE(runsFrom(browser.pid(), binaries[0]));
    // binaries[1] passes every installed rule, so the false result below can come only from the
    // device not matching.
    EXPECT_TRUE(InstalledBrowser::isInstalledBinary(binaries[1]));
    EXPECT_TRUE(InstalledBrowser({binaries[0]}).runs(browser.pid())) << "the file it runs";
    EXPECT_FALSE(InstalledBrowser({binaries[1]}).runs(browser.pid())) << "the same inode number on another device";
}

} // namespace
