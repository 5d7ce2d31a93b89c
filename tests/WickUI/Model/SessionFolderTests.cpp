#include "WickUI/Model/SessionFolder.h"

#include "Platform/Core/Process.h"
#include "WickCore/Package/OwnerMark.h"
#include "support/PidNamespaceChild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wick;

namespace {

const QString kSessionA = QStringLiteral("Stagelark-session-0F6B3C7E-2A1D-4C55-9E21-7D0C1B2A3F40");
const QString kSessionB = QStringLiteral("Stagelark-session-1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D");
const QString kSessionC = QStringLiteral("Stagelark-session-2B3C4D5E-6F7A-4B2C-9D3E-4F5A6B7C8D9E");
const QString kSessionD = QStringLiteral("Stagelark-session-3C4D5E6F-7A8B-4C3D-8E4F-5A6B7C8D9EAF");
const QString kSessionE = QStringLiteral("Stagelark-session-4D5E6F7A-8B9C-4D4E-9F5A-6B7C8D9EAFB0");
const QString kSessionF = QStringLiteral("Stagelark-session-5E6F7A8B-9CAD-4E5F-8A6B-7C8D9EAFB0C1");
const QString kSessionG = QStringLiteral("Stagelark-session-6F7A8B9C-ADBE-4F6A-9B7C-8D9EAFB0C1D2");

// A process that has really ended (and been reaped): its id names no process now.
qint64 deadProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return qint64(child);
}

// A process that lives until the test ends.
struct LiveProcess {
    pid_t id = fork();
    LiveProcess()
    {
        if (id == 0) {
            for (;;)
                pause();
        }
    }
    ~LiveProcess()
    {
        kill(id, SIGKILL);
        waitpid(id, nullptr, 0);
    }
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A session folder as a run of an older build leaves it: its movie copy in "Media", and a mark
// naming OWNER (none for a folder of a run from before sessions were marked), but no lock file.
void makeSession(const QString& path, std::optional<qint64> owner)
{
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/Media")));
    writeFile(path + QStringLiteral("/Media/0F6B3C7E-2A1D-4C55-9E21-7D0C1B2A3F40.mp4"), QByteArray(4096, 'm'));
    if (owner)
        writeFile(path + QLatin1Char('/') + OwnerMark::kFileName, QByteArray::number(*owner) + '\n');
}

// Sets the modification time of PATH and of everything at its top (links themselves) to HOURS ago.
void leaveQuiet(const QString& path, int hours)
{
    timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - hours * 3600;
    QStringList paths{path};
    for (const QString& name : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        paths.append(path + QLatin1Char('/') + name);
    for (const QString& each : paths)
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(each).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A session folder as this build leaves it, claimed by a child that then ends: its lock is free.
QString sessionOfAnEndedRun(const QString& temporary)
{
    const QString media = SessionFolder::freshMedia(temporary);
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            SessionFolder::claim(media);
            QDir().mkpath(media);
            QFile movie(media + QStringLiteral("/clip.mp4"));
            ::_exit(movie.open(QIODevice::WriteOnly) && movie.write("movie") == 5 ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return QFileInfo(media).path();
}

// Holds the lock of the lock file at PATH, as the folder's live owner does, until it goes.
struct HeldLock {
    int fd;
    explicit HeldLock(const QString& path) : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldLock() { ::close(fd); }
};

bool there(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

} // namespace

// A start sweeps what killed runs of this user left, by the owner's lock, and nothing else: never
// a live run's folder (another's or its own), never a link or what it points to, never another
// user's folder, nor anything not named exactly as a session folder. A folder of an older build
// (no lock file) goes only when its mark names no live process and it has been quiet for a day.
TEST(SessionFolder, AStartRemovesOnlyTheFoldersOfRunsThatAreGone)
{
    QTemporaryDir temporary;
    QTemporaryDir elsewhere;
    const QString temp = temporary.path();
    const LiveProcess live;
    ASSERT_GT(live.id, 0);
    const qint64 dead = deadProcess();
    ASSERT_FALSE(platform::Process::alive(dead));

    makeSession(temp + '/' + kSessionA, dead);
    makeSession(temp + '/' + kSessionB, std::nullopt);
    makeSession(temp + '/' + kSessionC, qint64(live.id));
    makeSession(temp + '/' + kSessionD, platform::Process::currentID());
    // Another user's folder, even one whose run is gone.
    makeSession(temp + '/' + kSessionE, dead);
    ASSERT_EQ(::chown(QFile::encodeName(temp + '/' + kSessionE).constData(), 65534, 65534), 0);
    // A link named as a session folder, to a folder marked by the dead run.
    makeSession(elsewhere.path() + QStringLiteral("/target"), dead);
    ASSERT_TRUE(QFile::link(elsewhere.path() + QStringLiteral("/target"), temp + '/' + kSessionF));
    // A dead run's folder holding a link to something outside: the link goes, its target stays.
    makeSession(temp + '/' + kSessionG, dead);
    writeFile(elsewhere.path() + QStringLiteral("/keep.mp4"), "keep");
    ASSERT_TRUE(QFile::link(elsewhere.path() + QStringLiteral("/keep.mp4"), temp + '/' + kSessionG + "/Media/link.mp4"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), temp + '/' + kSessionG + "/Media/folder"));
    // Names that only look like a session folder's, and a file with a session folder's name.
    makeSession(temp + QStringLiteral("/Stagelark-session-TEST"), dead);
    makeSession(temp + QStringLiteral("/Stagelark-session-0f6b3c7e-2a1d-4c55-9e21-7d0c1b2a3f40"), dead);
    makeSession(temp + '/' + kSessionA + QStringLiteral("-old"), dead);
    const QString file = QStringLiteral("Stagelark-session-7A8B9CAD-BECF-4A7B-8C8D-9EAFB0C1D2E3");
    writeFile(temp + '/' + file, "not a folder");
    // The older build's folders of runs that are gone, quiet for a day and more; a folder of an
    // older build whose mark names no process here but that changed within the day, as one in use
    // in another pid namespace may have.
    for (const QString& quiet : {kSessionA, kSessionB, kSessionG})
        leaveQuiet(temp + '/' + quiet, 25);
    const QString recentOlder = QStringLiteral("Stagelark-session-8B9CADBE-CFD0-4B8C-9D9E-AFB0C1D2E3F4");
    makeSession(temp + '/' + recentOlder, dead);
    leaveQuiet(temp + '/' + recentOlder, 23);
    // This build's folders: one whose run ended (its lock is free, even though its mark names a
    // live process), and one whose lock is held (though its mark names a process that is gone).
    const QString ended = QFileInfo(sessionOfAnEndedRun(temp)).fileName();
    writeFile(temp + '/' + ended + '/' + OwnerMark::kFileName, QByteArray::number(qint64(live.id)));
    const QString held = QFileInfo(sessionOfAnEndedRun(temp)).fileName();
    writeFile(temp + '/' + held + '/' + OwnerMark::kFileName, QByteArray::number(dead));
    const HeldLock holder(temp + '/' + held + '/' + OwnerMark::kLockFileName);

    SessionFolder::removeAbandoned(temp);

    struct Case {
        QString name;
        bool kept;
    };
    const QList<Case> cases{
        {kSessionA, false},
        {kSessionB, false},
        {kSessionC, true},
        {kSessionD, true},
        {kSessionE, true},
        {kSessionF, true},
        {kSessionG, false},
        {QStringLiteral("Stagelark-session-TEST"), true},
        {QStringLiteral("Stagelark-session-0f6b3c7e-2a1d-4c55-9e21-7d0c1b2a3f40"), true},
        {kSessionA + QStringLiteral("-old"), true},
        {file, true},
        {recentOlder, true},
        {ended, false},
        {held, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(there(temp + '/' + c.name), c.kept);
        if (c.kept && !QFileInfo(temp + '/' + c.name).isSymLink() && c.name != file) {
            const QString movie = c.name == held ? QStringLiteral("clip.mp4")
                                                 : QStringLiteral("0F6B3C7E-2A1D-4C55-9E21-7D0C1B2A3F40.mp4");
            EXPECT_TRUE(QFileInfo::exists(temp + '/' + c.name + "/Media/" + movie));
        }
    }
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + QStringLiteral("/target/Media/0F6B3C7E-2A1D-4C55-9E21-7D0C1B2A3F40.mp4")));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + QStringLiteral("/target/") + OwnerMark::kFileName));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + QStringLiteral("/keep.mp4")));
}

// A claimed session folder appears under its name already marked as this process's, so a start
// beside it leaves it; removing it takes the mark and the folder, and leaves nothing hidden.
TEST(SessionFolder, AClaimedFolderIsMarkedFromTheStartAndGoesWhole)
{
    QTemporaryDir temporary;
    const QString media = SessionFolder::freshMedia(temporary.path());
    const QString session = QFileInfo(media).path();
    EXPECT_FALSE(there(session));

    SessionFolder::claim(media);
    EXPECT_EQ(OwnerMark::read(platform::FileOps::system(), session), platform::Process::currentID());
    ASSERT_TRUE(QDir().mkpath(media));
    writeFile(media + QStringLiteral("/clip.mp4"), "movie");
    // Claiming again keeps what is there.
    SessionFolder::claim(media);
    EXPECT_TRUE(QFileInfo::exists(media + QStringLiteral("/clip.mp4")));

    SessionFolder::removeAbandoned(temporary.path());
    EXPECT_TRUE(QFileInfo::exists(media + QStringLiteral("/clip.mp4")));

    // Closing a folder that still holds something keeps it marked.
    SessionFolder::close(session);
    EXPECT_TRUE(QFileInfo::exists(session + '/' + OwnerMark::kFileName));

    SessionFolder::remove(media);
    EXPECT_EQ(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A process id means nothing outside its pid namespace: a start inside a container or sandbox
// that shares the temporary directory sees none of this run's processes. Its sweep leaves this
// run's folder, and this run's sweep leaves the other's while it runs and takes it once it ends.
TEST(SessionFolder, RunsInTwoPidNamespacesKeepEachOthersFoldersWhileTheyRun)
{
    QTemporaryDir temporary;
    const QString temp = temporary.path();
    const QString ours = SessionFolder::freshMedia(temp);
    SessionFolder::claim(ours);
    ASSERT_TRUE(QDir().mkpath(ours));
    writeFile(ours + QStringLiteral("/clip.mp4"), "movie");
    const QString gone = sessionOfAnEndedRun(temp);

    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const QString theirs = SessionFolder::freshMedia(temp);
    // The other start: it sweeps, claims its own folder, and runs until told to end.
    PidNamespaceChild other([&] {
        ::close(ready[0]);
        ::close(go[1]);
        try {
            SessionFolder::removeAbandoned(temp);
            SessionFolder::claim(theirs);
            QDir().mkpath(theirs);
        } catch (...) {
            return 1;
        }
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            return 2;
        return ::read(go[0], &byte, 1) == 1 ? 0 : 3;
    });
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!started) {
        ::close(go[1]);
        if (other.wait() == PidNamespaceChild::kNoNamespace)
            GTEST_SKIP() << "this machine does not let the test make a pid namespace";
        FAIL() << "the start in the other pid namespace failed";
    }

    EXPECT_TRUE(QFileInfo::exists(ours + QStringLiteral("/clip.mp4")));
    EXPECT_FALSE(there(gone));
    EXPECT_TRUE(QFileInfo(theirs).isDir());

    // Ours sweeps while the other runs, then after it has ended.
    SessionFolder::removeAbandoned(temp);
    EXPECT_TRUE(QFileInfo(theirs).isDir());
    EXPECT_EQ(::write(go[1], &byte, 1), 1);
    ::close(go[1]);
    EXPECT_EQ(other.wait(), 0);
    SessionFolder::removeAbandoned(temp);
    EXPECT_FALSE(there(QFileInfo(theirs).path()));
    EXPECT_TRUE(QFileInfo::exists(ours + QStringLiteral("/clip.mp4")));

    SessionFolder::remove(ours);
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}
