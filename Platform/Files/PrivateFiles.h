#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <sys/types.h>

// Files and folders that belong to this user alone, handled so that a link, a device or a file
// swapped in by someone else is refused rather than followed.
//
// - Opens never follow a symbolic link in the last path component (O_NOFOLLOW) and check what was
//   actually opened with fstat, so the check and the use concern the same object.
// - Reads are bounded by a byte limit while reading, not only by a size check beforehand: a file
//   that grows after the check is still refused.
// - Folders are created 0700 and files 0600 (whatever the umask).
// - A file is replaced atomically: written under a temporary name beside it, synced, renamed over
//   the old one, then the folder is synced. Readers see the old file or the new one, never a part.
// - A folder is replaced atomically by exchanging it with a staging folder (renameat2 with
//   RENAME_EXCHANGE), so the target path always names one whole folder.
//
// Every failure throws wick::FileSystemError with the sentence
// "The file “NAME” couldn’t be VERB: REASON.", VERB being "opened", "read", "saved", "created" or
// "removed" as fits the call.
namespace wick::platform {

// An owned file descriptor, closed on destruction. Move-only.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const noexcept { return m_fd; }
    bool isValid() const noexcept { return m_fd >= 0; }
    int release() noexcept;
    void reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

// The largest single read readBounded makes at a time; the buffer grows with the data read.
inline constexpr qint64 kReadChunkBytes = 1 << 20;

// Opens an existing regular file for reading without following a link in its last component.
// A link fails with ELOOP, a folder with EISDIR, any other non-regular file (FIFO, socket,
// device) with EINVAL. A FIFO is opened without blocking, so it never hangs the caller.
FileDescriptor openRegularFile(const QString& path);

// Reads the whole regular file at `path`, refusing it (EFBIG, "File too large") when it holds more
// than `limit` bytes, even when it grew after it was opened.
QByteArray readBounded(const QString& path, qint64 limit);

// Reads from `fd` (already open, positioned where reading starts) until the end, refusing more
// than `limit` bytes. `name` is the file name used in the error sentence.
QByteArray readBounded(int fd, const QString& name, qint64 limit);

// Creates a new file exclusively (EEXIST when anything, a link included, is at `path`) with the
// given mode, for writing. The mode is applied exactly, not filtered by the umask.
FileDescriptor createPrivateFile(const QString& path, mode_t mode = 0600);

// Writes all of `data` to `fd`, retrying short writes and interrupted calls.
void writeAll(int fd, QByteArrayView data, const QString& name);

// fsync of an open file, and of a folder (so that a rename or creation inside it is durable).
void syncFile(int fd, const QString& name);
void syncFolder(const QString& path);

// Creates the folder at `path` with mode 0700, creating missing parent folders 0700 as well.
// An existing folder is accepted when it is a real folder (not a link) owned by this user; its
// mode is then set to 0700. Anything else at `path` fails (ENOTDIR, ELOOP or EPERM).
void createPrivateFolder(const QString& path);

// Creates a new, uniquely named folder (mode 0700) inside `parent`, named `prefix` followed by
// random characters, and returns its path. Used for staging folders beside a target.
QString createTemporaryPrivateFolder(const QString& parent, const QString& prefix);

// Writes `data` to `path` atomically with the given mode: a temporary file in the same folder,
// fsync, rename over `path`, fsync of the folder. On failure `path` is unchanged and the
// temporary file is removed. A link at `path` is replaced, never followed.
void writeFileAtomically(const QString& path, QByteArrayView data, mode_t mode = 0600);

// Puts the folder `staging` in place of the folder `target` in one step: when `target` exists the
// two are exchanged (renameat2 RENAME_EXCHANGE) and the old contents, now at `staging`, are
// removed (on a file system that cannot exchange, FileOps::replaceFolder's fallback: the old
// folder is moved aside, the new one in, and a failure puts the old one back); when it does not
// exist `staging` is renamed to it without replacing anything that appears meanwhile. Both must be on the same file system. `target`, when present, must be a real
// folder (ENOTDIR otherwise). Failing to remove the old contents after a successful exchange
// does not undo the exchange; the old copy is then left at `staging` and no error is thrown,
// since the replacement itself succeeded.
void replaceFolderAtomically(const QString& staging, const QString& target);

// Removes the file or folder at `path` and everything below it, never following links (a link is
// removed itself). A missing `path` is not an error.
void removeTree(const QString& path);

} // namespace wick::platform
