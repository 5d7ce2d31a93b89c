/*
 * Runs the private-file helpers against a fresh temporary folder for each test. The helpers cover
 * bounded reads that refuse links, fifos, folders and oversized input, atomic replacement of whole
 * files and whole folders, private folder and exclusive file creation, and tree removal. Most
 * checks catch a thrown FileSystemError through errorOf and compare its errno, so one table of
 * paths can be held against several calls. Two tests run a reader thread while the main thread
 * replaces the target again and again, and count every read that finds something partial or
 * missing.
 */
#include "Platform/Files/PrivateFiles.h"

#include "Platform/Core/OperatorError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace wick;
using namespace wick::platform;

namespace {

// Each test gets its own QTemporaryDir, removed with the fixture, so names such as "plain" or
// "link" never meet an entry left by another test.
class PrivateFiles : public ::testing::Test {
protected:
    // If the temporary folder could not be made, every path below would point nowhere, so the test
    // stops here.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Writes through QFile rather than the helpers under test, so setup does not depend on them.
    // An ASSERT inside this void helper ends only the helper, not the calling test.
    void writePlain(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Returns the errno carried by a FileSystemError thrown from CALL, or 0 when CALL returns
    // normally. Any other exception passes through and fails the test.
    static int errorOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const FileSystemError& e) {
            return e.errorNumber();
        }
        return 0;
    }

    static mode_t modeOf(const QString& p)
    {
        struct stat info {};
        // Uses lstat, not stat, so a path that is a link reports the link entry itself rather than
        // what it points to.
        EXPECT_EQ(::lstat(QFile::encodeName(p).constData(), &info), 0);
        // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so a
        // private regular file compares as 0600, not 0100600.
        return info.st_mode & 07777;
    }

    QStringList entries() const
    {
        // Hidden and system entries are included, so a dot-named temporary left behind by a failed
        // write would show in a before and after comparison.
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
};

TEST_F(PrivateFiles, ReadingRefusesWhatIsNotAPlainFile)
{
    writePlain("plain", "secret");
    ASSERT_EQ(::symlink(QFile::encodeName(path("plain")).constData(), QFile::encodeName(path("link")).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(path("dangling")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));

    struct Case {
        const char* name;
        int expected;
    };
    const Case cases[] = {
        {"link", ELOOP},       // a link in place of the file is refused, not followed
        {"dangling", ELOOP},
        {"fifo", EINVAL},      // and the open does not wait for a writer
        {"folder", EISDIR},
        {"missing", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path-based reader and openRegularFile must refuse each entry with the same errno.
        EXPECT_EQ(errorOf([&] { readBounded(path(c.name), 1024); }), c.expected);
        EXPECT_EQ(errorOf([&] { openRegularFile(path(c.name)); }), c.expected);
    }
    // The plain file in the same folder still reads, so the refusals above come from the kind of
    // entry and not from the folder.
    EXPECT_EQ(readBounded(path("plain"), 1024), QByteArray("secret"));
}

TEST_F(PrivateFiles, ReadingIsBoundedByTheBytesActuallyRead)
{
    writePlain("exact", QByteArray(100, 'x'));
    writePlain("empty", {});
    EXPECT_EQ(readBounded(path("exact"), 100).size(), 100);
    EXPECT_EQ(readBounded(path("empty"), 0), QByteArray());
    // One byte under the file's real size is refused with EFBIG rather than returned cut short.
    EXPECT_EQ(errorOf([&] { readBounded(path("exact"), 99); }), EFBIG);

    // A file whose size says 0 but which holds far more: the limit applies to what is read.
    ASSERT_GT(readBounded("/proc/self/maps", 64 << 20).size(), 200);
    // The read above proves the content is longer than 200 bytes, so a limit of 200 is certain to
    // be passed.
    EXPECT_EQ(errorOf([&] { readBounded("/proc/self/maps", 200); }), EFBIG);

    // A stream with no size at all is cut at the limit as well.
    for (const int length : {1000, 1001}) {
        SCOPED_TRACE(length);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        FileDescriptor reading(ends[0]);
        {
            // The writing end closes when this block ends, so the reader meets end-of-file after
            // exactly LENGTH bytes.
            FileDescriptor writing(ends[1]);
            writeAll(writing.get(), QByteArray(length, 'p'), "pipe");
        }
        // 1000 bytes fill the limit exactly and are returned whole; 1001 exceed it by one and are
        // refused.
        if (length <= 1000)
            EXPECT_EQ(readBounded(reading.get(), "pipe", 1000).size(), length);
        else
            EXPECT_EQ(errorOf([&] { readBounded(reading.get(), "pipe", 1000); }), EFBIG);
    }
}

TEST_F(PrivateFiles, RefusalsReadAsOperatorSentences)
{
    writePlain("notes.json", QByteArray(10, 'n'));
    try {
        readBounded(path("notes.json"), 5);
        // Reaching this line means nothing was thrown; FAIL ends the test, so the catch below is
        // the only way to pass.
        FAIL() << "an oversized file was read";
    } catch (const FileSystemError& e) {
        // The sentence names the file by its base name only, not by the temporary folder's path.
        EXPECT_EQ(e.description(), QString::fromUtf8("The file “notes.json” couldn’t be read: File too large."));
    }
}

TEST_F(PrivateFiles, AtomicWriteCreatesAndReplacesPrivateFiles)
{
    // With umask 0 the process mask removes nothing, so a 0600 result can come only from the
    // helper itself.
    const mode_t previous = ::umask(0);
    writeFileAtomically(path("state.json"), "first");
    EXPECT_EQ(readBounded(path("state.json"), 100), QByteArray("first"));
    EXPECT_EQ(modeOf(path("state.json")), 0600u);

    writePlain("wide", "old");
    ::chmod(QFile::encodeName(path("wide")).constData(), 0666);
    // The file being replaced was first made 0666; the new file is still 0600, so the old mode is
    // not carried over.
    writeFileAtomically(path("wide"), "new");
    EXPECT_EQ(readBounded(path("wide"), 100), QByteArray("new"));
    EXPECT_EQ(modeOf(path("wide")), 0600u);
    ::umask(previous);

    // A link at the target is replaced by the file; what it pointed to is untouched.
    writePlain("elsewhere", "keep");
    ASSERT_EQ(::symlink(QFile::encodeName(path("elsewhere")).constData(), QFile::encodeName(path("pointer")).constData()), 0);
    writeFileAtomically(path("pointer"), "written");
    EXPECT_EQ(readBounded(path("pointer"), 100), QByteArray("written"));
    EXPECT_EQ(readBounded(path("elsewhere"), 100), QByteArray("keep"));

    // Failures leave nothing behind: no temporary file, the folder unchanged.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    // The snapshot is taken after every earlier entry exists, so only leftovers from the two
    // failing writes below could change it.
    const QStringList before = entries();
    EXPECT_EQ(errorOf([&] { writeFileAtomically(path("folder"), "x"); }), EISDIR);
    // A parent folder that does not exist gives ENOENT, and nothing is made in its place.
    EXPECT_EQ(errorOf([&] { writeFileAtomically(path("missing/inner"), "x"); }), ENOENT);
    EXPECT_EQ(entries(), before);
}

TEST_F(PrivateFiles, ReadersSeeTheOldFileOrTheNewOneWhole)
{
    // Two different sizes, 96 KiB and 160 KiB, so neither a half-written file nor the old length
    // filled with new bytes could match either version.
    const QByteArray versions[] = {QByteArray(96 * 1024, 'a'), QByteArray(160 * 1024, 'b')};
    writeFileAtomically(path("doc"), versions[0]);

    std::atomic<bool> done = false;
    std::atomic<int> torn = 0;
    std::atomic<int> reads = 0;
    // A thrown error also counts as torn, because the name must never be briefly missing during a
    // replacement.
    std::thread reader([&] {
        while (!done) {
            try {
                const QByteArray seen = readBounded(path("doc"), 1 << 20);
                if (seen != versions[0] && seen != versions[1])
                    ++torn;
            } catch (const FileSystemError&) {
                ++torn;
            }
            ++reads;
        }
    });
    // i runs from 1 to 40, so the writes alternate b, a, b and so on, ending on a because 40 % 2
    // is 0.
    for (int i = 1; i <= 40; ++i)
        writeFileAtomically(path("doc"), versions[i % 2]);
    // Waits for at least ten reads, so the check cannot pass just because the reader never ran.
    while (reads < 10)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(PrivateFiles, FoldersAreCreatedPrivateAndChecked)
{
    const QString nested = path("a/b/c");
    // One call makes all three levels, and both the innermost and the outermost must come out
    // 0700.
    createPrivateFolder(nested);
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(path("a")), 0700u);

    // An existing folder of ours is accepted and made private.
    ::chmod(QFile::encodeName(nested).constData(), 0755);
    createPrivateFolder(nested);
    EXPECT_EQ(modeOf(nested), 0700u);

    writePlain("file", "x");
    ASSERT_EQ(::symlink(QFile::encodeName(nested).constData(), QFile::encodeName(path("link")).constData()), 0);
    // A link to a real folder is refused with ELOOP rather than accepted as that folder.
    EXPECT_EQ(errorOf([&] { createPrivateFolder(path("link")); }), ELOOP);
    EXPECT_EQ(errorOf([&] { createPrivateFolder(path("file")); }), ENOTDIR);
    // A file in the middle of the path gives ENOTDIR, just as the file itself does.
    EXPECT_EQ(errorOf([&] { createPrivateFolder(path("file/inner")); }), ENOTDIR);

    // The returned path's base name must start with the given prefix; this prefix starts with a
    // dot, so the folder is hidden.
    const QString staging = createTemporaryPrivateFolder(m_dir.path(), ".staging-");
    EXPECT_TRUE(QFileInfo(staging).fileName().startsWith(".staging-"));
    EXPECT_EQ(modeOf(staging), 0700u);
}

TEST_F(PrivateFiles, ExclusiveCreationRefusesAnythingInTheWay)
{
    writePlain("taken", "x");
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(path("dangling")).constData()), 0);
    EXPECT_EQ(errorOf([&] { createPrivateFile(path("taken")); }), EEXIST);
    // A dangling link must not be followed to create its target.
    EXPECT_EQ(errorOf([&] { createPrivateFile(path("dangling")); }), EEXIST);
    // The link's target name is still absent, so the EEXIST came from the link entry and nothing
    // was created through it.
    EXPECT_FALSE(QFileInfo::exists(path("nowhere")));

    // The returned descriptor owns the new file; reset closes it before its mode and content are
    // read back.
    FileDescriptor fd = createPrivateFile(path("fresh"), 0600);
    writeAll(fd.get(), "content", "fresh");
    syncFile(fd.get(), "fresh");
    fd.reset();
    EXPECT_EQ(modeOf(path("fresh")), 0600u);
    EXPECT_EQ(readBounded(path("fresh"), 100), QByteArray("content"));
}

TEST_F(PrivateFiles, FolderReplacementExchangesWholeFolders)
{
    createPrivateFolder(path("package"));
    writePlain("package/marker", "old");
    // "only-old" exists only in the first version, so its absence at the end shows the folders
    // were exchanged whole, not merged.
    writePlain("package/only-old", "x");

    // Readers of the target always find a marker, old or new, while it is replaced again and again.
    std::atomic<bool> done = false;
    std::atomic<int> missing = 0;
    std::atomic<int> reads = 0;
    std::thread reader([&] {
        while (!done) {
            try {
                const QByteArray seen = readBounded(path("package/marker"), 100);
                // The new markers run from "new0" to "new19", so any content beginning with "new"
                // counts as a whole version.
                if (seen != "old" && !seen.startsWith("new"))
                    ++missing;
            } catch (const FileSystemError&) {
                ++missing;
            }
            ++reads;
        }
    });
    // Each round builds a fresh staging folder, fills it and swaps it in; afterwards the staging
    // name must be gone.
    for (int i = 0; i < 20; ++i) {
        const QString staging = createTemporaryPrivateFolder(m_dir.path(), ".package-");
        writeFileAtomically(staging + "/marker", "new" + QByteArray::number(i));
        replaceFolderAtomically(staging, path("package"));
        EXPECT_FALSE(QFileInfo::exists(staging));
    }
    while (reads < 10)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(missing, 0);
    // The last round, i = 19, wrote "new19".
    EXPECT_EQ(readBounded(path("package/marker"), 100), QByteArray("new19"));
    EXPECT_FALSE(QFileInfo::exists(path("package/only-old")));

    // No target yet: the staging folder simply takes its name.
    const QString first = createTemporaryPrivateFolder(m_dir.path(), ".first-");
    // writePlain takes a name relative to the fixture folder, hence only FIRST's base name.
    writePlain(QFileInfo(first).fileName() + "/marker", "first");
    replaceFolderAtomically(first, path("fresh"));
    EXPECT_EQ(readBounded(path("fresh/marker"), 100), QByteArray("first"));

    // A link or a file in place of the target is refused and both sides stay as they were.
    const QString staging = createTemporaryPrivateFolder(m_dir.path(), ".refused-");
    ASSERT_EQ(::symlink(QFile::encodeName(path("package")).constData(), QFile::encodeName(path("link")).constData()), 0);
    writePlain("file", "plain");
    // A link to a folder, a file as the target and a file as the source are each refused with
    // ENOTDIR.
    EXPECT_EQ(errorOf([&] { replaceFolderAtomically(staging, path("link")); }), ENOTDIR);
    EXPECT_EQ(errorOf([&] { replaceFolderAtomically(staging, path("file")); }), ENOTDIR);
    EXPECT_EQ(errorOf([&] { replaceFolderAtomically(path("file"), path("package")); }), ENOTDIR);
    // Every entry is checked afterwards, so a refusal must not move or remove anything along the
    // way.
    EXPECT_TRUE(QFileInfo(staging).isDir());
    EXPECT_TRUE(QFileInfo(path("link")).isSymLink());
    EXPECT_EQ(readBounded(path("file"), 100), QByteArray("plain"));
    EXPECT_EQ(readBounded(path("package/marker"), 100), QByteArray("new19"));
}

TEST_F(PrivateFiles, RemovingATreeNeverFollowsLinks)
{
    createPrivateFolder(path("outside"));
    writePlain("outside/precious", "keep");
    createPrivateFolder(path("tree/inner"));
    writePlain("tree/inner/file", "x");
    // The link inside the tree points at a folder outside it, whose file must survive the removal.
    ASSERT_EQ(::symlink(QFile::encodeName(path("outside")).constData(), QFile::encodeName(path("tree/link")).constData()), 0);

    removeTree(path("tree"));
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
    EXPECT_EQ(readBounded(path("outside/precious"), 100), QByteArray("keep"));
    // A second removal of a path that no longer exists does not throw.
    EXPECT_NO_THROW(removeTree(path("tree")));
}

} // namespace
