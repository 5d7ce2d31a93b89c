/*
 * Implements the private-file helpers on raw POSIX calls: each path is turned into bytes with
 * QFile::encodeName, and each failed call becomes a FileSystemError through fail. FileDescriptor
 * owns every descriptor opened here, so a throw between open and close still closes it. Reading
 * goes through openRegularFile and then readBounded. writeFileAtomically chains a temporary file,
 * writeAll, syncFile, rename and syncFolder in that order. Folder replacement is handed to
 * FileOps::system(), so the exchange and its fallback live in one place.
 */
#include "Platform/Files/PrivateFiles.h"

#include "Platform/Files/FileOps.h"
#include "Platform/Core/OperatorError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace wick::platform {

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Being [[noreturn]] lets callers use it as the whole body of an if, with no return after it.
[[noreturn]] void fail(const QString& path, const char* verb, int errorNumber)
{
    throw FileSystemError(path, QString::fromLatin1(verb), errorNumber);
}

QString parentOf(const QString& path)
{
    const QString parent = QFileInfo(path).path();
    // An empty parent becomes "." so that syncFolder and the temporary-name pattern always get a
    // folder to work in.
    return parent.isEmpty() ? QStringLiteral(".") : parent;
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // The incoming descriptor is released before reset, so this object's old descriptor is closed
    // and the other object is left empty at -1.
    if (this != &other)
        reset(other.release());
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    reset();
}

int FileDescriptor::release() noexcept
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FileDescriptor::reset(int fd) noexcept
{
    // Only a non-negative value is closed; -1 marks an empty holder.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

FileDescriptor openRegularFile(const QString& path)
{
    // O_NONBLOCK keeps a FIFO from blocking the open until a writer appears; it has no effect on
    // the regular files that pass the check below.
    FileDescriptor fd(::open(encoded(path).constData(),
                             O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.isValid())
        fail(path, "opened", errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail(path, "opened", errno);
    if (S_ISDIR(info.st_mode))
        fail(path, "opened", EISDIR);
    if (!S_ISREG(info.st_mode))
        fail(path, "opened", EINVAL);
    // Once the file is known to be regular, blocking mode is restored for later reads; if F_GETFL
    // fails, the descriptor is kept as it is.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

QByteArray readBounded(int fd, const QString& name, qint64 limit)
{
    // A negative limit counts as 0, so only an empty file passes.
    limit = std::max<qint64>(limit, 0);
    QByteArray data;
    struct stat info {};
    // The fstat size serves only as an early refusal and as a reservation hint; a descriptor that
    // is not a regular file skips this and relies on the loop.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (info.st_size > limit)
            fail(name, "read", EFBIG);
        data.reserve(qsizetype(std::min<qint64>(info.st_size, limit) + 1));
    }
    // Read one byte past the limit: the size above may be stale, and only the bytes actually
    // read tell whether the file is within it.
    for (;;) {
        // Example: limit 10 with 4 bytes read gives room 7, capped at kReadChunkBytes. An 11-byte
        // file fills 11 bytes, and the check below refuses it.
        const qint64 room = limit + 1 - data.size();
        const qint64 want = std::min(room, kReadChunkBytes);
        const qsizetype start = data.size();
        data.resize(start + qsizetype(want));
        const ssize_t got = ::read(fd, data.data() + start, size_t(want));
        if (got < 0) {
            const int error = errno;
            // The unused tail is dropped before a retry, so the next read starts right after the
            // real data.
            data.resize(start);
            if (error == EINTR)
                continue;
            fail(name, "read", error);
        }
        data.resize(start + qsizetype(got));
        if (data.size() > limit)
            fail(name, "read", EFBIG);
        // End of file is reached here only when the data is within the limit.
        if (got == 0)
            return data;
    }
}

QByteArray readBounded(const QString& path, qint64 limit)
{
    const FileDescriptor fd = openRegularFile(path);
    return readBounded(fd.get(), path, limit);
}

FileDescriptor createPrivateFile(const QString& path, mode_t mode)
{
    FileDescriptor fd(::open(encoded(path).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd.isValid())
        fail(path, "created", errno);
    // The mode given to open is filtered by the umask, so fchmod sets it exactly. If that fails,
    // the new file is unlinked so no file with the wrong mode remains.
    if (::fchmod(fd.get(), mode) != 0) {
        const int error = errno;
        ::unlink(encoded(path).constData());
        fail(path, "created", error);
    }
    return fd;
}

void writeAll(int fd, QByteArrayView data, const QString& name)
{
    const char* cursor = data.data();
    qsizetype left = data.size();
    // Short writes move the cursor on, and EINTR retries the same call.
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(name, "saved", errno);
        }
        cursor += written;
        left -= written;
    }
}

void syncFile(int fd, const QString& name)
{
    if (::fsync(fd) != 0)
        fail(name, "saved", errno);
}

void syncFolder(const QString& path)
{
    // A folder opened read-only is enough for fsync to flush its entries.
    FileDescriptor fd(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isValid())
        fail(path, "saved", errno);
    if (::fsync(fd.get()) != 0)
        fail(path, "saved", errno);
}

void createPrivateFolder(const QString& path)
{
    if (path.isEmpty())
        fail(path, "created", ENOENT);
    // Parents first; an existing parent is left as it is, whoever owns it (it may be /tmp).
    const std::filesystem::path target(encoded(path).toStdString());
    std::filesystem::path prefix;
    for (auto part = target.begin(); part != target.end(); ++part) {
        prefix /= *part;
        if (std::next(part) == target.end() || part->empty() || *part == "/")
            continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            fail(path, "created", errno);
    }
    if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST)
        fail(path, "created", errno);

    // Whether new or old, check what is there now through a descriptor that cannot be a link.
    // (A link opened this way reports ENOTDIR; the lstat only names that case better.)
    FileDescriptor fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid()) {
        const int error = errno;
        struct stat link {};
        fail(path, "created", ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? ELOOP : error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail(path, "created", errno);
    // A folder that already exists but belongs to another user is refused with EPERM.
    if (info.st_uid != ::geteuid())
        fail(path, "created", EPERM);
    // Masking with 07777 drops the file-type bits, so fchmod runs only when the permission bits
    // differ.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        fail(path, "created", errno);
}

QString createTemporaryPrivateFolder(const QString& parent, const QString& prefix)
{
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700.
    QByteArray pattern = encoded(parent + QLatin1Char('/') + prefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        fail(parent + QLatin1Char('/') + prefix, "created", errno);
    return QFile::decodeName(pattern);
}

void writeFileAtomically(const QString& path, QByteArrayView data, mode_t mode)
{
    const QString folder = parentOf(path);
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty())
        fail(path, "saved", EISDIR);

    // A hidden name beside the target, so the rename stays within one folder and file system.
    QByteArray temporary = encoded(folder + QStringLiteral("/.") + name) + ".XXXXXX.tmp";
    // The suffix length 4 keeps ".tmp" after the random characters.
    FileDescriptor fd(::mkostemps(temporary.data(), 4, O_CLOEXEC));
    if (!fd.isValid())
        fail(path, "saved", errno);
    try {
        if (::fchmod(fd.get(), mode) != 0)
            fail(path, "saved", errno);
        writeAll(fd.get(), data, path);
        syncFile(fd.get(), path);
        // The descriptor is released first so the catch cannot close it twice. A failed close can
        // report a write error that surfaced late.
        if (::close(fd.release()) != 0)
            fail(path, "saved", errno);
        if (::rename(temporary.constData(), encoded(path).constData()) != 0)
            fail(path, "saved", errno);
    } catch (...) {
        // This closes the descriptor only when the failure came before it was released.
        fd.reset();
        ::unlink(temporary.constData());
        throw;
    }
    // This makes the rename durable. If it fails, the new file is already in place when the error
    // is thrown.
    syncFolder(folder);
}

void replaceFolderAtomically(const QString& staging, const QString& target)
{
    struct stat info {};
    // lstat refuses a link at staging as ENOTDIR instead of following it.
    if (::lstat(encoded(staging).constData(), &info) != 0)
        fail(staging, "saved", errno);
    if (!S_ISDIR(info.st_mode))
        fail(staging, "saved", ENOTDIR);

    // One implementation of the swap and of its fallback where the file system cannot exchange.
    FileOps& files = FileOps::system();
    // Anything at target, not only a folder, goes through replaceFolder.
    if (files.linkStatus(target)) {
        files.replaceFolder(staging, target);
        return;
    }
    files.moveFolder(staging, target);
    // moveFolder syncs only the new parent, so when staging lived elsewhere its old parent is
    // synced too, recording the entry's removal.
    if (parentOf(staging) != parentOf(target))
        syncFolder(parentOf(staging));
}

void removeTree(const QString& path)
{
    std::error_code error;
    // The error_code overload turns a failure into FileSystemError. A missing path removes nothing
    // and sets no error.
    std::filesystem::remove_all(std::filesystem::path(encoded(path).toStdString()), error);
    if (error)
        fail(path, "removed", error.value());
}

} // namespace wick::platform
