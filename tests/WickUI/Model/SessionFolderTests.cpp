#include "WickUI/Model/SessionFolder.h"

#include "Platform/Core/Process.h"
#include "WickCore/Package/OwnerMark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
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

// A session folder as a run leaves it: its movie copy in "Media", and a mark naming OWNER
// (none for a folder of a run from before sessions were marked).
void makeSession(const QString& path, std::optional<qint64> owner)
{
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/Media")));
    writeFile(path + QStringLiteral("/Media/0F6B3C7E-2A1D-4C55-9E21-7D0C1B2A3F40.mp4"), QByteArray(4096, 'm'));
    if (owner)
        writeFile(path + QLatin1Char('/') + OwnerMark::kFileName, QByteArray::number(*owner) + '\n');
}

bool there(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

} // namespace

// A start sweeps what killed runs of this user left, by the owner mark, and nothing else: never
// a live run's folder (another's or its own), never a link or what it points to, never another
// user's folder, nor anything not named exactly as a session folder.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(there(temp + '/' + c.name), c.kept);
        if (c.kept && !QFileInfo(temp + '/' + c.name).isSymLink() && c.name != file) {
            EXPECT_TRUE(QFileInfo::exists(temp + '/' + c.name + "/Media/0F6B3C7E-2A1D-4C55-9E21-7D0C1B2A3F40.mp4"));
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
