#include "Platform/FileOps.h"
#include "Platform/OperatorError.h"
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
    writeFile(path("source.mov"), content, 0640);
    files.copyFile(path("source.mov"), path("copy.mov"), content.size());
    EXPECT_EQ(readFile(path("copy.mov")), content);
    EXPECT_EQ(modeOf(path("copy.mov")), 0640);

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

} // namespace
