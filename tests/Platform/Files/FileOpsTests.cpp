#include "Platform/Files/FileOps.h"
#include "Platform/Core/OperatorError.h"
#include "support/FaultyFileOps.h"
#include "support/TreeSnapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using wick::FileSystemError;
using wick::platform::FileOps;
using wick::platform::FileStatus;

namespace {

void writeFile(const QString& path, const QByteArray& data, mode_t mode = 0644)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int errnoOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const FileSystemError& error) {
        return error.errorNumber();
    }
    return 0;
}

class FileOpsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    QTemporaryDir m_dir;
    FileOps& files = FileOps::system();
};

TEST_F(FileOpsTest, CopiesRegularFilesOnlyAndNeverOverwrites)
{
    const QByteArray content = QByteArray(3 * 1024 * 1024 + 3, 'm');
    // The copy is private whatever the source's mode.
    writeFile(path("source.mov"), content, 0644);
    files.copyFile(path("source.mov"), path("copy.mov"), content.size());
    EXPECT_EQ(readFile(path("copy.mov")), content);
    EXPECT_EQ(modeOf(path("copy.mov")), 0600);

    writeFile(path("existing.mov"), "keep");
    ASSERT_EQ(::symlink(QFile::encodeName(path("source.mov")).constData(), QFile::encodeName(path("link.mov")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(path("nowhere")).constData(), QFile::encodeName(path("dangling.mov")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.mov")).constData(), 0600), 0);
    struct Case {
        const char* what;
        QString from;
        QString to;
        qint64 limit;
        int error;
    };
    for (const Case& c : {Case{"existing target", path("source.mov"), path("existing.mov"), content.size(), EEXIST},
                          Case{"dangling link as target", path("source.mov"), path("dangling.mov"), content.size(), EEXIST},
                          Case{"link as source", path("link.mov"), path("a.mov"), content.size(), ELOOP},
                          Case{"FIFO as source", path("fifo.mov"), path("b.mov"), content.size(), EINVAL},
                          Case{"folder as source", m_dir.path(), path("c.mov"), content.size(), EINVAL},
                          Case{"larger than the limit", path("source.mov"), path("d.mov"), content.size() - 1, EFBIG}}) {
        EXPECT_EQ(errnoOf([&] { files.copyFile(c.from, c.to, c.limit); }), c.error) << c.what;
    }
    EXPECT_EQ(readFile(path("existing.mov")), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
    // Refused copies leave nothing behind, not even a partial one.
    for (const char* name : {"a.mov", "b.mov", "c.mov", "d.mov"})
        EXPECT_FALSE(QFileInfo::exists(path(QString::fromLatin1(name)))) << name;
}

TEST_F(FileOpsTest, MakesEachMissingLevelPrivateWhateverTheUmask)
{
    const mode_t previous = ::umask(022);
    files.makeFolders(path("a/b/c"));
    files.makeFolders(path("a/b/c"));
    ::umask(previous);
    for (const char* level : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(modeOf(path(QString::fromLatin1(level))), 0700) << level;

    // An existing folder keeps its mode; a file in the way is refused.
    ASSERT_TRUE(QDir().mkpath(path("open")));
    ASSERT_EQ(::chmod(QFile::encodeName(path("open")).constData(), 0755), 0);
    files.makeFolders(path("open/inner"));
    EXPECT_EQ(modeOf(path("open")), 0755);
    writeFile(path("file"), "x");
    EXPECT_EQ(errnoOf([&] { files.makeFolders(path("file/inner")); }), ENOTDIR);

    EXPECT_EQ(errnoOf([&] { files.makeFolder(path("open")); }), EEXIST);
    EXPECT_EQ(errnoOf([&] { files.makeFolder(path("missing/inner")); }), ENOENT);
}

TEST_F(FileOpsTest, StatusNeverFollowsLinks)
{
    writeFile(path("file"), "12345");
    ASSERT_EQ(::symlink(QFile::encodeName(path("file")).constData(), QFile::encodeName(path("link")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(m_dir.path()).constData(), QFile::encodeName(path("folder-link")).constData()), 0);

    EXPECT_EQ(files.linkStatus(path("file"))->type, FileStatus::Type::Regular);
    EXPECT_EQ(files.linkStatus(path("file"))->size, 5);
    EXPECT_EQ(files.linkStatus(path("link"))->type, FileStatus::Type::SymbolicLink);
    EXPECT_EQ(files.linkStatus(m_dir.path())->type, FileStatus::Type::Directory);
    EXPECT_FALSE(files.linkStatus(path("missing")).has_value());

    EXPECT_EQ(errnoOf([&] { files.openFile(path("link")); }), ELOOP);
    // Linux answers ENOTDIR for a link opened with O_DIRECTORY|O_NOFOLLOW.
    EXPECT_EQ(errnoOf([&] { files.folderStatus(path("folder-link")); }), ENOTDIR);
    EXPECT_EQ(errnoOf([&] { files.folderStatus(path("file")); }), ENOTDIR);
    auto reader = files.openFile(path("file"));
    EXPECT_TRUE(reader->status().sameFile(*files.linkStatus(path("file"))));
    char buffer[16];
    EXPECT_EQ(reader->read(buffer, sizeof buffer), 5);
    EXPECT_EQ(reader->read(buffer, sizeof buffer), 0);
}

TEST_F(FileOpsTest, MovesOnlyWhereNothingIsAndReplacesWhole)
{
    ASSERT_TRUE(QDir().mkpath(path("new")));
    writeFile(path("new/timeline.json"), "new");
    ASSERT_TRUE(QDir().mkpath(path("empty")));
    EXPECT_EQ(errnoOf([&] { files.moveFolder(path("new"), path("empty")); }), EEXIST);
    files.moveFolder(path("new"), path("placed"));
    EXPECT_EQ(readFile(path("placed/timeline.json")), QByteArray("new"));

    ASSERT_TRUE(QDir().mkpath(path("newer")));
    writeFile(path("newer/timeline.json"), "newer");
    files.replaceFolder(path("newer"), path("placed"));
    EXPECT_EQ(readFile(path("placed/timeline.json")), QByteArray("newer"));
    EXPECT_FALSE(QFileInfo::exists(path("newer")));

    files.removeAll(path("placed"));
    files.removeAll(path("placed"));
    EXPECT_FALSE(QFileInfo::exists(path("placed")));
}

// File systems as the rename calls see them: ext4 and tmpfs know both renameat2 flags, some
// know no-replace but not exchange, NFS knows neither.
struct RenameFlags {
    const char* what;
    bool exchange;
    bool noReplace;
};
const RenameFlags kFileSystems[] = {
    {"both flags", true, true},
    {"no exchange", false, true},
    {"no renameat2 flags", false, false},
};

void lackFlags(FaultyFileOps& files, const RenameFlags& flags)
{
    if (!flags.exchange)
        files.failEvery(FaultyFileOps::Step::Exchange, EINVAL);
    if (!flags.noReplace)
        files.failEvery(FaultyFileOps::Step::Rename, EINVAL);
}

TEST_F(FileOpsTest, MovingAndReplacingFoldersWorkWithOrWithoutRenameFlags)
{
    for (const RenameFlags& flags : kFileSystems) {
        SCOPED_TRACE(flags.what);
        QDir(path("saves")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(path("saves/new")));
        writeFile(path("saves/new/timeline.json"), "new");
        ASSERT_TRUE(QDir().mkpath(path("saves/empty")));
        writeFile(path("saves/file"), "a file");
        FaultyFileOps ops;
        lackFlags(ops, flags);

        // Nothing is ever replaced by a move, not even an empty folder.
        EXPECT_EQ(errnoOf([&] { ops.moveFolder(path("saves/new"), path("saves/empty")); }), EEXIST);
        EXPECT_EQ(errnoOf([&] { ops.moveFolder(path("saves/new"), path("saves/file")); }), EEXIST);
        ops.moveFolder(path("saves/new"), path("saves/placed"));
        EXPECT_EQ(readFile(path("saves/placed/timeline.json")), QByteArray("new"));

        ASSERT_TRUE(QDir().mkpath(path("saves/newer")));
        writeFile(path("saves/newer/timeline.json"), "newer");
        ops.replaceFolder(path("saves/newer"), path("saves/placed"));
        EXPECT_EQ(readFile(path("saves/placed/timeline.json")), QByteArray("newer"));
        EXPECT_EQ(folderEntries(path("saves")), (QStringList{"empty", "file", "placed"}));
        EXPECT_EQ(errnoOf([&] { ops.replaceFolder(path("saves/empty"), path("saves/file")); }), ENOTDIR);
    }
}

TEST_F(FileOpsTest, AReplaceThatFailsAtAnyStepLeavesTheOldFolderInPlace)
{
    const QString staging = path("saves/.writing-1");
    const QString target = path("saves/Show");
    auto prepare = [&] {
        QDir(path("saves")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(target + "/Media"));
        writeFile(target + "/timeline.json", "old");
        ASSERT_TRUE(QDir().mkpath(staging + "/Media"));
        writeFile(staging + "/timeline.json", "new");
        writeFile(staging + "/Media/A.mp4", "movie");
    };
    for (const RenameFlags& flags : kFileSystems) {
        SCOPED_TRACE(flags.what);
        prepare();
        FaultyFileOps rehearsal;
        lackFlags(rehearsal, flags);
        rehearsal.replaceFolder(staging, target);

        // Every call the replace made, each failed in turn for real.
        for (const FaultyFileOps::Call& call : rehearsal.trace()) {
            if (call.step == FaultyFileOps::Step::Replace)
                continue;
            SCOPED_TRACE(rehearsal.log().at(rehearsal.trace().indexOf(call)).toStdString());
            prepare();
            const auto oldTree = treeSnapshot(target);
            const auto newTree = treeSnapshot(staging);
            FaultyFileOps ops;
            lackFlags(ops, flags);
            ops.failAt(call.step, call.occurrence, EIO);
            EXPECT_EQ(errnoOf([&] { ops.replaceFolder(staging, target); }), EIO);
            EXPECT_EQ(treeSnapshot(target), oldTree);
            EXPECT_EQ(treeSnapshot(staging), newTree);
            EXPECT_EQ(folderEntries(path("saves")), (QStringList{".writing-1", "Show"}));
        }
    }

    // A move whose folder sync fails puts the folder back where it was.
    prepare();
    QDir(target).removeRecursively();
    FaultyFileOps ops;
    ops.failAt(FaultyFileOps::Step::SyncFolder, 1, EIO);
    EXPECT_EQ(errnoOf([&] { ops.moveFolder(staging, target); }), EIO);
    EXPECT_EQ(folderEntries(path("saves")), (QStringList{".writing-1"}));
}

} // namespace
