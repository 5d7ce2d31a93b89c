/*
 * Thin POSIX layer for the application's files: status without following links, reading, folders
 * made 0700, size-limited copies into new private files, and renames that refuse to replace or
 * that swap two entries. Every failure throws wick::FileSystemError through fail, carrying the
 * path and a verb. replaceFolder and moveFolder sync the parent folders after renaming and try to
 * undo the rename when syncing fails; replaceFolder falls back to replaceByMovingAside when
 * renameat2's exchange is not supported.
 */
#include "Platform/Files/FileOps.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Files/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace wick::platform {
namespace {

constexpr qint64 kCopyBlockBytes = 1 << 20;

// The default reads errno at the call, so fail must come before anything else can change errno, or
// be given the number saved earlier.
[[noreturn]] void fail(const QString& path, const char* verb, int error = errno)
{
    throw wick::FileSystemError(path, QString::fromLatin1(verb), error);
}

QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

FileStatus statusOf(const struct stat& st)
{
    FileStatus status;
    // Any other file type leaves type as FileStatus sets it by default.
    if (S_ISREG(st.st_mode))
        status.type = FileStatus::Type::Regular;
    else if (S_ISDIR(st.st_mode))
        status.type = FileStatus::Type::Directory;
    else if (S_ISLNK(st.st_mode))
        status.type = FileStatus::Type::SymbolicLink;
    status.size = st.st_size;
    status.device = st.st_dev;
    status.inode = st.st_ino;
    status.owner = st.st_uid;
    // Whole nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
    auto nanoseconds = [](const timespec& time) { return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
    status.modified = nanoseconds(st.st_mtim);
    status.changed = nanoseconds(st.st_ctim);
    return status;
}

// Owns one descriptor; closing errors are ignored, as every file here is either only read or
// synced before it is closed.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// O_NONBLOCK keeps a FIFO planted under a movie's name from blocking the open; it changes
// nothing for regular files and folders.
constexpr int kOutsideOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

class SystemFileReader final : public FileReader {
public:
    SystemFileReader(QString path, int fd, FileStatus status)
        : m_path(std::move(path)), m_fd(fd), m_status(status)
    {
    }
    const FileStatus& status() const override { return m_status; }
    // Retries only when a signal interrupted the read; 0 means end of file, and any other error
    // throws.
    qint64 read(char* buffer, qint64 capacity) override
    {
        for (;;) {
            const ssize_t count = ::read(m_fd.get(), buffer, size_t(capacity));
            if (count >= 0)
                return count;
            if (errno != EINTR)
                fail(m_path, "read");
        }
    }

private:
    QString m_path;
    Descriptor m_fd;
    FileStatus m_status;
};

void writeAll(const QString& path, int fd, const char* data, qint64 count)
{
    // write may take fewer bytes than asked: of 10 bytes, if 4 are taken, data advances by 4 and
    // the other 6 are written next.
    while (count > 0) {
        const ssize_t written = ::write(fd, data, size_t(count));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(path, "saved");
        }
        data += written;
        count -= written;
    }
}

// A concrete type with nothing of its own, so system() can hand out one shared instance of the
// base's behaviour.
class SystemFileOps final : public FileOps {};

} // namespace

FileOps& FileOps::system()
{
    static SystemFileOps ops;
    return ops;
}

std::optional<FileStatus> FileOps::linkStatus(const QString& path)
{
    struct stat st {};
    // lstat reports a link itself, never what it points to.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // Only a missing entry is an answer; any other error throws.
        if (errno == ENOENT)
            return std::nullopt;
        fail(path, "opened");
    }
    return statusOf(st);
}

std::unique_ptr<FileReader> FileOps::openFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), kOutsideOpenFlags);
    if (fd < 0)
        fail(path, "opened");
    // Closes the descriptor if fstat throws; release() passes it to the reader only on success.
    Descriptor guard(fd);
    struct stat st {};
    // The status comes from the open descriptor, so it describes the very file later reads come
    // from.
    if (::fstat(fd, &st) != 0)
        fail(path, "opened");
    // Reads block normally from here on; only the open itself had to avoid waiting.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<SystemFileReader>(path, guard.release(), statusOf(st));
}

FileStatus FileOps::folderStatus(const QString& path)
{
    // O_DIRECTORY makes the open fail on anything that is not a folder, and O_NOFOLLOW on a link.
    Descriptor fd(::open(QFile::encodeName(path).constData(), kOutsideOpenFlags | O_DIRECTORY));
    if (fd.get() < 0)
        fail(path, "opened");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail(path, "opened");
    return statusOf(st);
}

void FileOps::makeFolder(const QString& path)
{
    // Fails when anything already exists at the path; parent folders are not made.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        fail(path, "created");
}

void FileOps::makeFolders(const QString& path)
{
    // Each level is made here rather than by create_directories, which would use 0777 & ~umask.
    const std::filesystem::path target(QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString());
    std::filesystem::path level;
    // The first part of an absolute path is the root, whose mkdir fails with EEXIST and is taken
    // as existing.
    for (const auto& part : target) {
        level /= part;
        if (::mkdir(level.c_str(), 0700) == 0)
            continue;
        const int error = errno;
        struct stat st {};
        // An existing folder, or a link to one since stat follows links, is accepted with its mode
        // as it is; an existing non-folder is reported as ENOTDIR.
        if (error == EEXIST && ::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        fail(QFile::decodeName(level.c_str()), "created", error == EEXIST ? ENOTDIR : error);
    }
}

void FileOps::copyFile(const QString& from, const QString& to, qint64 limit)
{
    // O_NOFOLLOW refuses a link as the source; O_NONBLOCK is cleared once the file is known to be
    // regular.
    Descriptor source(::open(QFile::encodeName(from).constData(), kOutsideOpenFlags));
    if (source.get() < 0)
        fail(from, "opened");
    struct stat st {};
    if (::fstat(source.get(), &st) != 0)
        fail(from, "opened");
    if (!S_ISREG(st.st_mode))
        fail(from, "copied", EINVAL);
    ::fcntl(source.get(), F_SETFL, ::fcntl(source.get(), F_GETFL) & ~O_NONBLOCK);

    const QByteArray target = QFile::encodeName(to);
    // O_EXCL: the copy must be a new file, never an existing one or a link.
    Descriptor copy(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (copy.get() < 0)
        fail(to, "saved");
    try {
        // The copy is private, whatever the source allows: every file the application writes is
        // its user's alone (and the umask could have taken the owner's bits).
        if (::fchmod(copy.get(), 0600) != 0)
            fail(to, "saved");
        qint64 total = 0;
        bool kernelCopy = true;
        std::vector<char> buffer;
        for (;;) {
            // One byte past the limit is asked for so that a too-long source is noticed: with
            // limit 10 and nothing copied yet, 11 bytes are asked, and if 11 come, total 11
            // exceeds 10 and EFBIG is thrown.
            const qint64 room = limit + 1 - total;
            const qint64 want = std::min(kCopyBlockBytes, room);
            ssize_t count = -1;
            if (kernelCopy) {
                count = ::copy_file_range(source.get(), nullptr, copy.get(), nullptr, size_t(want), 0);
                // copy_file_range is given up for read and write only before any byte is copied,
                // when these errors say the kernel or the pair of file systems cannot do it;
                // continue retries the same block that way.
                if (count < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
                    && total == 0) {
                    kernelCopy = false;
                    continue;
                }
            } else {
                if (buffer.empty())
                    buffer.resize(size_t(kCopyBlockBytes));
                count = ::read(source.get(), buffer.data(), size_t(want));
                if (count > 0)
                    writeAll(to, copy.get(), buffer.data(), count);
            }
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                fail(from, "copied");
            }
            if (count == 0)
                break;
            total += count;
            if (total > limit)
                fail(from, "copied", EFBIG);
        }
        // The data reaches the disk before the copy is reported done.
        if (::fsync(copy.get()) != 0)
            fail(to, "saved");
    } catch (...) {
        ::unlink(target.constData());
        // Any failure after the create removes the partial copy before the error goes on.
        throw;
    }
}

void FileOps::setMode(const QString& path, mode_t mode)
{
    // O_NOFOLLOW makes fchmod change the file at the path itself, never the target of a link.
    Descriptor fd(::open(QFile::encodeName(path).constData(), kOutsideOpenFlags));
    if (fd.get() < 0)
        fail(path, "changed");
    if (::fchmod(fd.get(), mode) != 0)
        fail(path, "changed");
}

void FileOps::writeFileAtomically(const QString& path, const QByteArray& data)
{
    // Every file written this way gets mode 0600, readable and writable by its owner alone.
    platform::writeFileAtomically(path, data, 0600);
}

bool FileOps::lacksRenameFlag(int error)
{
    // The errors renameat2 gives when the kernel or file system does not support the flag asked
    // for.
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

void FileOps::renameEntry(const QString& from, const QString& to, RenameMode mode)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    int result = 0;
    switch (mode) {
    case RenameMode::NoReplace:
        result = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
        break;
    case RenameMode::Exchange:
        result = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE);
        break;
    case RenameMode::Plain:
        result = ::rename(source.constData(), target.constData());
        break;
    }
    if (result != 0)
        fail(to, "saved");
}

void FileOps::renameNoReplace(const QString& from, const QString& to)
{
    try {
        renameEntry(from, to, RenameMode::NoReplace);
    } catch (const wick::FileSystemError& error) {
        // Only a missing flag falls back; EEXIST and every other error go on to the caller.
        if (!lacksRenameFlag(error.errorNumber()))
            throw;
        // An lstat-based check, so even a dangling link at to counts as present.
        if (linkStatus(to))
            fail(to, "saved", EEXIST);
        renameEntry(from, to, RenameMode::Plain);
    }
}

void FileOps::replaceFolder(const QString& staging, const QString& target)
{
    // linkStatus does not follow links, so a link to a folder is refused as ENOTDIR.
    const auto current = linkStatus(target);
    if (!current)
        fail(target, "saved", ENOENT);
    if (current->type != FileStatus::Type::Directory)
        fail(target, "saved", ENOTDIR);
    const QString parent = parentOf(target);
    const QString stagingParent = parentOf(staging);

    try {
        // Swaps in one atomic step, so the target name is at no moment missing.
        renameEntry(staging, target, RenameMode::Exchange);
    } catch (const wick::FileSystemError& error) {
        if (!lacksRenameFlag(error.errorNumber()))
            throw;
        replaceByMovingAside(staging, target);
        return;
    }
    // The old folder is at staging now.
    try {
        // Syncing makes the swap durable; when both folders share a parent one sync covers both.
        syncFolder(parent);
        if (stagingParent != parent)
            syncFolder(stagingParent);
    } catch (const wick::FileSystemError&) {
        // A reported failure must mean the old folder is still the target.
        try {
            // Swaps back; if that also fails its error is dropped and the sync error is thrown.
            renameEntry(staging, target, RenameMode::Exchange);
        } catch (const wick::FileSystemError&) {
        }
        throw;
    }
    // Removes the old content, now under the staging name; errors are ignored.
    removeAll(staging);
}

void FileOps::replaceByMovingAside(const QString& staging, const QString& target)
{
    const QString parent = parentOf(target);
    const QString stagingParent = parentOf(staging);
    // Named after the staging folder, whose name is unique, so it collides with nothing and a
    // crash in between leaves it recognisable beside the target.
    const QString aside = parent + QLatin1Char('/') + QFileInfo(staging).fileName() + QStringLiteral("-old");

    // Between this rename and the next the target name is briefly missing, unlike with the
    // exchange.
    renameNoReplace(target, aside);
    bool movedIn = false;
    try {
        renameNoReplace(staging, target);
        movedIn = true;
        syncFolder(parent);
        if (stagingParent != parent)
            syncFolder(stagingParent);
    } catch (const wick::FileSystemError&) {
        try {
            // The new folder goes back to staging first, freeing the target name for the old one.
            if (movedIn)
                renameNoReplace(target, staging);
            renameNoReplace(aside, target);
        } catch (const wick::FileSystemError&) {
            // The old folder stays under its aside name rather than be removed.
        }
        throw;
    }
    removeAll(aside);
}

void FileOps::moveFolder(const QString& from, const QString& to)
{
    renameNoReplace(from, to);
    try {
        syncFolder(parentOf(to));
    } catch (const wick::FileSystemError&) {
        try {
            // On a failed sync the move is undone; a failed undo is dropped and the sync error
            // thrown.
            renameNoReplace(to, from);
        } catch (const wick::FileSystemError&) {
        }
        throw;
    }
}

void FileOps::syncFolder(const QString& path)
{
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // fsync on a folder's descriptor makes its entries, such as renames within it, durable.
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        fail(path, "saved");
}

void FileOps::removeAll(const QString& path) noexcept
{
    std::error_code ignored;
    // Errors, including a missing path, are ignored, so the call never throws.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

} // namespace wick::platform
