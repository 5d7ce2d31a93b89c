/*
 * Implements the flock-based lock: create makes and locks a file under a hidden unique name and
 * renames it into place, and probe opens an existing path and tries its lock. The object owns one
 * descriptor; closing it is what lets the lock go, so moves hand the descriptor over and leave -1
 * behind.
 */
#include "Platform/Files/FileLock.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Core/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace wick::platform {

FileLock::FileLock(FileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        // The lock this object already holds is let go before it takes the other's descriptor.
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileLock::~FileLock()
{
    release();
}

void FileLock::release() noexcept
{
    // Closing the one description that holds the lock lets it go.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

FileLock FileLock::create(const QString& path)
{
    const QFileInfo info(path);
    const QString making = info.dir().filePath(QLatin1Char('.') + info.fileName() + QLatin1Char('-') +
                                               Uuid::random().text());
    const QByteArray makingName = QFile::encodeName(making);
    // O_EXCL with the unique name means the file was made by this call; O_NOFOLLOW refuses a link.
    const int fd = ::open(makingName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw wick::FileSystemError(path, QStringLiteral("saved"), errno);
    FileLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(makingName.constData(), QFile::encodeName(path).constData()) != 0) {
        // Saved before unlink, which may change errno.
        const int error = errno;
        ::unlink(makingName.constData());
        throw wick::FileSystemError(path, QStringLiteral("saved"), error);
    }
    return lock;
}

FileLock::State FileLock::probe(const QString& path)
{
    // O_NONBLOCK: a FIFO planted under the name must not hold the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? State::Absent : State::Unknown;
    // Closes the descriptor on every return, which also lets go a lock taken below.
    const FileLock opened(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return State::Unknown;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return State::Free;
    // EWOULDBLOCK means another open file description holds the lock.
    return errno == EWOULDBLOCK ? State::Held : State::Unknown;
}

} // namespace wick::platform
