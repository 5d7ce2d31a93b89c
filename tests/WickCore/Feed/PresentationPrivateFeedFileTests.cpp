/*
 * Tests File::write and File::validateParent, which store a small byte record at a file URL inside
 * a folder that must be a 0700 directory owned by the effective user. Each case builds a fresh
 * Scratch folder and calls the functions. It then checks the outcome through four things: the
 * failure sentence from feedFailure, the folder's listing, the file's mode, and the count of open
 * descriptors. A refused or failed write must therefore leave no file behind and no descriptor
 * open. The last test passes a scripted WriteCall to force short writes, interruptions and errors.
 */
#include "WickCore/Feed/PresentationPrivateFeedFile.h"

#include "Platform/Core/OperatorError.h"
#include "support/QtPrinters.h"
#include "support/FeedFailure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wick;
using wick::test::feedFailure;
namespace File = wick::PresentationPrivateFeedFile;

namespace {

// The exact sentences the failures carry; feedFailure's result is compared with these, so a change
// of wording in the code under test has to be made here too.
const QString notPrivate = QStringLiteral("Rendezvous requires an owned private directory.");
const QString invalidSize = QStringLiteral("Invalid private rendezvous size.");
const QString cannotCreate = QStringLiteral("Cannot exclusively create private rendezvous.");
const QString invalidPermissions = QStringLiteral("Invalid private rendezvous permissions.");
const QString cannotWrite = QStringLiteral("Cannot write complete private rendezvous.");

qsizetype openDescriptors()
{
    // Counts the entries of /proc/self/fd, one per open descriptor of this process, so a count
    // taken before and after a call reveals a descriptor the call left open; this ties the tests
    // to Linux.
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

QStringList entries(const QString& folder)
{
    // Hidden is included so that a leftover name starting with a dot still shows up when listings
    // are compared.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    // lstat reports a link itself rather than its target, so a link at the path is never mistaken
    // for the file it points to.
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so a
    // plain owner read-write file compares equal to 0600.
    return status.st_mode & 07777;
}

// A 0700 folder of the effective user inside a scratch folder.
struct Scratch {
    QTemporaryDir root;
    QString folder;
    Scratch()
    {
        folder = root.filePath(QStringLiteral("private"));
        // mkdir's mode is reduced by the process umask, so the chmod that follows is what
        // guarantees exactly 0700.
        EXPECT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }
    QUrl file(const QString& name = QStringLiteral("feed.address")) const
    {
        return QUrl::fromLocalFile(folder + u'/' + name);
    }
};

// A sample record for tests where only success or the failure sentence matters, not the content.
const QByteArray address = "stagelark://127.0.0.1:5000?cap=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

} // namespace

TEST(PresentationPrivateFeedFile, WritesAFreshPrivateFile)
{
    // 1, 100 and maximumBytes itself: both ends of the accepted range are inclusive.
    for (qsizetype size : {qsizetype(1), qsizetype(100), File::maximumBytes}) {
        SCOPED_TRACE(size);
        Scratch scratch;
        const QByteArray bytes(size, 'r');
        const qsizetype before = openDescriptors();
        File::write(bytes, scratch.file());
        // write must close every descriptor it opened, on success as well as on failure.
        EXPECT_EQ(openDescriptors(), before);
        QFile written(scratch.file().toLocalFile());
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), bytes);
        // The file ends up 0600 whatever the umask of this process is.
        EXPECT_EQ(modeOf(written.fileName()), mode_t(0600));
    }
}

TEST(PresentationPrivateFeedFile, ATrailingSlashNamesTheLastFolderAsTheFile)
{
    Scratch scratch;
    // The path ends in a slash, yet write creates a plain file named record in the private folder
    // instead of treating record as a folder.
    File::write(address, QUrl::fromLocalFile(scratch.folder + QStringLiteral("/record/")));
    QFile written(scratch.folder + QStringLiteral("/record"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), address);
}

TEST(PresentationPrivateFeedFile, RefusesEveryFolderThatIsNotPrivate)
{
    struct Case {
        const char* name;
        std::function<QUrl(Scratch&)> prepare;
    };
    // Builds a prepare step that changes only the folder's mode. 0750 and 0701 add group or other
    // bits and 0500 removes the owner's write bit; all are refused, so the accepted mode is
    // exactly 0700.
    const auto withMode = [](mode_t mode) {
        return [mode](Scratch& s) {
            ::chmod(QFile::encodeName(s.folder).constData(), mode);
            return s.file();
        };
    };
    const Case cases[] = {
        {"mode 0750", withMode(0750)},
        {"mode 0777", withMode(0777)},
        {"mode 0701", withMode(0701)},
        {"mode 0500", withMode(0500)},
        {"owned by another user",
         [](Scratch& s) {
             // The folder keeps mode 0700 here, so only its ownership makes it unacceptable.
             EXPECT_EQ(::chown(QFile::encodeName(s.folder).constData(), 65534, 65534), 0);
             return s.file();
         }},
        {"a link to a private folder",
         [](Scratch& s) {
             // The link's target is a valid private folder; the case is refused because the parent
             // path itself is a symbolic link.
             const QString link = s.root.filePath(QStringLiteral("link"));
             EXPECT_TRUE(QFile::link(s.folder, link));
             return QUrl::fromLocalFile(link + QStringLiteral("/feed.address"));
         }},
        {"a missing folder", [](Scratch& s) { return QUrl::fromLocalFile(s.folder + QStringLiteral("/missing/feed.address")); }},
        {"a file in place of the folder",
         [](Scratch& s) {
             // Opening for writing creates the plain file, so the URL's parent path passes through
             // a regular file.
             QFile plain(s.folder + QStringLiteral("/plain"));
             EXPECT_TRUE(plain.open(QIODevice::WriteOnly));
             return QUrl::fromLocalFile(plain.fileName() + QStringLiteral("/feed.address"));
         }},
        {"not a file URL", [](Scratch&) { return QUrl(QStringLiteral("https://127.0.0.1/feed.address")); }},
        {"an empty URL", [](Scratch&) { return QUrl(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const QUrl url = c.prepare(scratch);
        // Listing and descriptor count are taken before the calls to show that a refusal has no
        // side effects.
        const QStringList before = entries(scratch.folder);
        const qsizetype descriptors = openDescriptors();
        // validateParent and write give the same sentence, so write refuses a bad parent before
        // anything else.
        EXPECT_EQ(feedFailure([&] { File::validateParent(url); }), notPrivate);
        EXPECT_EQ(feedFailure([&] { File::write(address, url); }), notPrivate);
        EXPECT_EQ(entries(scratch.folder), before);
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}

TEST(PresentationPrivateFeedFile, RefusesSizesOutsideTheRecordBeforeCreatingAnything)
{
    // 0 is below the range, maximumBytes + 1 is just above it, and 100000 is far above it.
    for (qsizetype size : {qsizetype(0), File::maximumBytes + 1, qsizetype(100000)}) {
        SCOPED_TRACE(size);
        Scratch scratch;
        const qsizetype descriptors = openDescriptors();
        EXPECT_EQ(feedFailure([&] { File::write(QByteArray(size, 'x'), scratch.file()); }), invalidSize);
        // The size is checked before any name is created, so the folder stays empty.
        EXPECT_TRUE(entries(scratch.folder).isEmpty());
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}

TEST(PresentationPrivateFeedFile, NeverOpensAnExistingName)
{
    struct Case {
        const char* name;
        std::function<void(Scratch&)> prepare;
        std::function<void(Scratch&)> check;
    };
    // Each case puts something at the target name beforehand; check confirms that thing is
    // unchanged after the refused write.
    const Case cases[] = {
        {"an existing file keeps its contents",
         [](Scratch& s) {
             QFile existing(s.file().toLocalFile());
             EXPECT_TRUE(existing.open(QIODevice::WriteOnly));
             existing.write("earlier");
         },
         [](Scratch& s) {
             QFile existing(s.file().toLocalFile());
             EXPECT_TRUE(existing.open(QIODevice::ReadOnly));
             EXPECT_EQ(existing.readAll(), "earlier");
         }},
        {"a dangling link is not followed",
         [](Scratch& s) { EXPECT_TRUE(QFile::link(s.root.filePath(QStringLiteral("target")), s.file().toLocalFile())); },
         [](Scratch& s) { EXPECT_FALSE(QFile::exists(s.root.filePath(QStringLiteral("target")))); }},
        {"a link to an existing file leaves it alone",
         [](Scratch& s) {
             QFile target(s.root.filePath(QStringLiteral("target")));
             EXPECT_TRUE(target.open(QIODevice::WriteOnly));
             target.write("other");
             EXPECT_TRUE(QFile::link(target.fileName(), s.file().toLocalFile()));
         },
         [](Scratch& s) {
             QFile target(s.root.filePath(QStringLiteral("target")));
             EXPECT_TRUE(target.open(QIODevice::ReadOnly));
             EXPECT_EQ(target.readAll(), "other");
         }},
        {"a folder of that name",
         [](Scratch& s) { EXPECT_TRUE(QDir().mkdir(s.file().toLocalFile())); },
         [](Scratch& s) { EXPECT_TRUE(QFileInfo(s.file().toLocalFile()).isDir()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        c.prepare(scratch);
        const QStringList before = entries(scratch.folder);
        const qsizetype descriptors = openDescriptors();
        // All four cases fail the same way, because creation is exclusive and does not follow a
        // link at the final name.
        EXPECT_EQ(feedFailure([&] { File::write(address, scratch.file()); }), cannotCreate);
        // Nothing is removed either: the name that was already there stays as it was.
        EXPECT_EQ(entries(scratch.folder), before);
        EXPECT_EQ(openDescriptors(), descriptors);
        c.check(scratch);
    }
}

// Under umask 0277 a file requested as 0600 is created as 0600 & ~0277 = 0400, without the owner's
// write bit. write notices this and refuses with invalidPermissions.
TEST(PresentationPrivateFeedFile, AUmaskThatStripsTheOwnerBitsLeavesNoFile)
{
    // The umask belongs to the whole process, so a child sets it and reports by its exit status.
    Scratch scratch;
    const QUrl url = scratch.file();
    // The child inherits the scratch folder path through url; only its exit status comes back.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::umask(0277);
        const QString message = feedFailure([&] { File::write(address, url); });
        ::_exit(message == invalidPermissions ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The file created with the wrong mode has been removed.
    EXPECT_TRUE(entries(scratch.folder).isEmpty());
}

TEST(PresentationPrivateFeedFile, WritesThroughInterruptionsAndRemovesTheFileWhenWritingFails)
{
    struct Case {
        const char* name;
        // Results handed out in turn before the real write takes over; a negative value is -errno.
        std::vector<ssize_t> script;
        bool completes;
    };
    const Case cases[] = {
        {"interrupted twice", {-EINTR, -EINTR}, true},
        {"one byte at a time", {1, 1, 1, -EINTR, 1}, true},
        {"nothing written", {0}, false},
        {"a partial write, then nothing", {10, 0}, false},
        {"an input-output error", {5, -EIO}, false},
        {"no space", {-ENOSPC}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        size_t step = 0;
        // Each call consumes the next script entry. A negative entry sets errno and returns -1. A
        // non-negative entry caps the real write at that many bytes, so 0 writes nothing. For
        // example, {1, 1, 1, -EINTR, 1} gives four single bytes and one interruption before real
        // writes finish the record, so write must loop on short writes and retry EINTR.
        const File::WriteCall scripted = [&](int fd, const void* data, size_t count) -> ssize_t {
            if (step >= c.script.size())
                return ::write(fd, data, count);
            const ssize_t result = c.script[step++];
            if (result < 0) {
                errno = int(-result);
                return -1;
            }
            return ::write(fd, data, std::min(count, size_t(result)));
        };
        const qsizetype descriptors = openDescriptors();
        if (c.completes) {
            File::write(address, scratch.file(), scripted);
            QFile written(scratch.file().toLocalFile());
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_EQ(written.readAll(), address);
        } else {
            // A zero-byte result, EIO or ENOSPC ends the write with cannotWrite, including after a
            // partial write such as {10, 0}.
            EXPECT_EQ(feedFailure([&] { File::write(address, scratch.file(), scripted); }), cannotWrite);
            // The partly written file is removed, leaving the folder empty.
            EXPECT_TRUE(entries(scratch.folder).isEmpty());
        }
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}
