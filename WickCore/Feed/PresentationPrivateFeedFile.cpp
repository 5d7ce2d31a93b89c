/*
 * Writes a small record into a newly created file whose folder must be a directory with mode 0700
 * owned by the effective user. The file URL is split into folder and name bytes, and the folder is
 * checked by path with lstat. write() then opens that folder as a descriptor, checks it again with
 * fstat, and creates the file relative to that descriptor, so the folder it verified is the one it
 * writes into. Once the file exists, any later failure closes and unlinks it before throwing.
 * Descriptor closes its handle on every path out, thrown errors included.
 */
#include "WickCore/Feed/PresentationPrivateFeedFile.h"

#include "Platform/Core/OperatorError.h"

#include <QFile>
#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wick::PresentationPrivateFeedFile {

namespace {

// Both are compared with the permission bits only (mode & 0777), so any group or other access
// refuses the folder or file.
constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;

const QString notPrivateFolder = QStringLiteral("Rendezvous requires an owned private directory.");
const QString invalidSize = QStringLiteral("Invalid private rendezvous size.");
const QString cannotOpenFolder = QStringLiteral("Cannot open private rendezvous directory.");
const QString folderChanged = QStringLiteral("Private rendezvous directory changed.");
const QString cannotCreate = QStringLiteral("Cannot exclusively create private rendezvous.");
const QString invalidPermissions = QStringLiteral("Invalid private rendezvous permissions.");
const QString cannotWrite = QStringLiteral("Cannot write complete private rendezvous.");

// Owns one descriptor and closes it at most once: close() sets it to -1, so an explicit close
// followed by the destructor does not close twice. Copying is deleted for the same reason.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

struct Location {
    QByteArray folder;
    QByteArray name;
};

// The folder is the URL without its last component; a trailing "/" makes the last folder the
// file's name, as file URLs are read elsewhere on the desktop.
std::optional<Location> locate(const QUrl& file)
{
    if (!file.isValid() || !file.isLocalFile())
        return std::nullopt;
    QString path = file.toLocalFile();
    // Trailing slashes are trimmed but a lone "/" is kept: "/run/a/feed/" becomes "/run/a/feed",
    // giving folder "/run/a" and name "feed".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    // A path without any slash has no folder part; validatedLocation turns this nullopt into the
    // not-private-folder error.
    if (slash < 0)
        return std::nullopt;
    // A slash at index 0 means the file sits directly under the root, so its folder is "/".
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    return Location{QFile::encodeName(folder), QFile::encodeName(path.mid(slash + 1))};
}

bool isPrivateFolder(const struct stat& status)
{
    // With lstat status, a symbolic link to a directory is not S_ISDIR, so a linked folder is
    // refused.
    return S_ISDIR(status.st_mode) && (status.st_mode & 0777) == privateFolderMode
        && status.st_uid == geteuid();
}

bool isPrivateFile(const struct stat& status)
{
    // st_nlink == 1 refuses a file that has a second hard link.
    return S_ISREG(status.st_mode) && (status.st_mode & 0777) == privateFileMode
        && status.st_uid == geteuid() && status.st_nlink == 1;
}

Location validatedLocation(const QUrl& file)
{
    const std::optional<Location> location = locate(file);
    struct stat status {};
    if (!location || ::lstat(location->folder.constData(), &status) != 0 || !isPrivateFolder(status))
        throw PresentationFeedError(notPrivateFolder);
    return *location;
}

// Loops until every byte is written, and retries after an interrupted call. For 100 bytes written
// as 60 and then 40, it returns true. A zero result or any other error returns false.
bool writeAll(int fd, QByteArrayView bytes, const WriteCall& writeCall)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t result = writeCall(fd, bytes.data() + written, size_t(bytes.size() - written));
        if (result > 0)
            written += result;
        else if (result < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

} // namespace

void validateParent(const QUrl& file)
{
    validatedLocation(file);
}

void write(QByteArrayView bytes, const QUrl& file)
{
    write(bytes, file, [](int fd, const void* data, size_t count) { return ::write(fd, data, count); });
}

void write(QByteArrayView bytes, const QUrl& file, const WriteCall& writeCall)
{
    const Location location = validatedLocation(file);
    // The size is checked after the folder, so a bad folder is reported first.
    if (bytes.isEmpty() || bytes.size() > maximumBytes)
        throw PresentationFeedError(invalidSize);

    // The folder may be replaced between the lstat check and this open. Opening it with O_NOFOLLOW
    // and checking it again with fstat pins the directory that was actually verified.
    Descriptor folder(::open(location.folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen())
        throw PresentationFeedError(cannotOpenFolder);
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0 || !isPrivateFolder(status))
        throw PresentationFeedError(folderChanged);

    // O_EXCL fails when the name already exists, so an existing file is never reused. The 0600
    // mode is still subject to the umask, which the fstat below confirms.
    Descriptor record(::openat(folder.get(), location.name.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFileMode));
    if (!record.isOpen())
        throw PresentationFeedError(cannotCreate);

    // Closes the file before unlinking it by name relative to the same folder descriptor. It
    // always throws, so no code after a call to it runs.
    auto removeAndFail = [&](const QString& sentence) {
        record.close();
        ::unlinkat(folder.get(), location.name.constData(), 0);
        throw PresentationFeedError(sentence);
    };
    if (::fstat(record.get(), &status) != 0 || !isPrivateFile(status))
        removeAndFail(invalidPermissions);
    if (!writeAll(record.get(), bytes, writeCall))
        removeAndFail(cannotWrite);
}

} // namespace wick::PresentationPrivateFeedFile
