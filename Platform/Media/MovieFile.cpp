#include "Platform/Media/MovieFile.h"

#include "Platform/Core/OperatorError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wick::platform {

struct MovieFile::Handle {
    Handle(QString path, int fd) : path(std::move(path)), fd(fd) {}
    ~Handle() { ::close(fd); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    const QString path;
    const int fd;
};

MovieFile::MovieFile(std::shared_ptr<const Handle> handle) : m(std::move(handle)) {}

MovieFile MovieFile::open(const QString& path)
{
    const QByteArray native = path.toLocal8Bit();
    // Without O_NONBLOCK the open of a FIFO put in the place of a movie waits for a writer that
    // never comes, and the thread (and the process's exit) with it. Only a regular file is read;
    // for it the flag means nothing, and it is cleared all the same before the first read.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw wick::FileSystemError(path, QStringLiteral("opened"), errno);
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    const int statError = errno;
    if (!statted || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int error = !statted ? statError : (S_ISREG(st.st_mode) ? errno : EINVAL);
        ::close(fd);
        throw wick::FileSystemError(path, QStringLiteral("opened"), error);
    }
    return MovieFile(std::make_shared<const Handle>(path, fd));
}

const QString& MovieFile::path() const
{
    return m->path;
}

int MovieFile::descriptor() const
{
    return m->fd;
}

} // namespace wick::platform
