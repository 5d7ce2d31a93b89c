#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace wick::platform {

// What lstat says about a path; never follows a final symbolic link.
struct FileStatus {
    enum class Type { Regular, Directory, SymbolicLink, Other };
    Type type = Type::Other;
    qint64 size = 0;
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    // Nanoseconds since the epoch. Any write to a file, and any change of its attributes, moves
    // its change time on.
    qint64 modified = 0;
    qint64 changed = 0;

    bool sameFile(const FileStatus& other) const { return device == other.device && inode == other.inode; }
    // The same file, untouched since the other status was taken.
    bool sameVersion(const FileStatus& other) const
    {
        return sameFile(other) && type == other.type && size == other.size && modified == other.modified &&
               changed == other.changed;
    }
};

// A file opened for reading without following a final link. status() is what fstat says about
// the opened descriptor, so callers can compare it with an earlier lstat of the path.
class FileReader {
public:
    virtual ~FileReader() = default;
    virtual const FileStatus& status() const = 0;
    // Reads at most capacity bytes; 0 at the end of the file. Throws FileSystemError.
    virtual qint64 read(char* buffer, qint64 capacity) = 0;
};

// The file steps of saving, opening and importing timelines, behind one interface so that tests
// can make any single step fail (the suite runs as root, where permission tricks fail nothing).
// Every failure throws wick::FileSystemError with the file system's reason.
class FileOps {
public:
    virtual ~FileOps() = default;

    // The real file system.
    static FileOps& system();

    // lstat of the path; nullopt when nothing is there.
    virtual std::optional<FileStatus> linkStatus(const QString& path);
    // Opens a file for reading with O_NOFOLLOW; a link or a non-regular file is refused by the
    // caller through status().
    virtual std::unique_ptr<FileReader> openFile(const QString& path);
    // Opens a folder with O_DIRECTORY|O_NOFOLLOW and reports what fstat says about it.
    virtual FileStatus folderStatus(const QString& path);

    // One folder, mode 0700, its parent must exist; an existing entry is an error.
    virtual void makeFolder(const QString& path);
    // Each missing level with mode 0700; an existing folder is accepted unchanged.
    virtual void makeFolders(const QString& path);
    // Copies a regular file (never through a link) to a new file that must not exist yet, with
    // mode 0600 whatever the source's, and syncs it. More than limit bytes in the source fails with
    // EFBIG and removes the partial copy.
    virtual void copyFile(const QString& from, const QString& to, qint64 limit);
    // chmod of a file or folder that is not a link.
    virtual void setMode(const QString& path, mode_t mode);
    // Writes through a temporary file in the same folder, syncs and renames; mode 0600.
    virtual void writeFileAtomically(const QString& path, const QByteArray& data);
    // Puts the synced staging folder in place of the target folder; afterwards the old target is
    // gone. The two are exchanged in one step where the file system can (renameat2 with
    // RENAME_EXCHANGE). Where it cannot, the old folder is first renamed aside to
    // "<staging name>-old" in the target's folder, the staging folder is renamed in, and the old one
    // is removed. A failure at any step puts the old folder back at the target and the new one back
    // at staging before it is thrown, so a failure always leaves the old target whole. (Only when
    // putting it back fails too does the old folder stay under its aside name.)
    virtual void replaceFolder(const QString& staging, const QString& target);
    // Renames a folder to a path where nothing may exist and syncs the parent; a failure leaves the
    // folder where it was.
    virtual void moveFolder(const QString& from, const QString& to);
    // Flushes a folder's entries to disk.
    virtual void syncFolder(const QString& path);
    // How one rename call treats what is at the new path.
    enum class RenameMode {
        NoReplace, // renameat2 RENAME_NOREPLACE: fails with EEXIST when anything is there
        Exchange,  // renameat2 RENAME_EXCHANGE: both paths must exist; they swap
        Plain,     // rename(2): a folder replaces at most an empty folder
    };
    // One rename call and nothing else: no check, no sync, no fallback. A file system without
    // renameat2 flags (NFS, for one) answers EINVAL, ENOSYS or EOPNOTSUPP to the first two.
    virtual void renameEntry(const QString& from, const QString& to, RenameMode mode);
    // Renames a folder to a path where nothing may exist. Where the file system lacks
    // RENAME_NOREPLACE, a plain rename after checking that nothing is there; it can then only
    // replace an empty folder that appears in between.
    void renameNoReplace(const QString& from, const QString& to);
    // Whether an errno from renameEntry means the file system lacks the mode's flag.
    static bool lacksRenameFlag(int error);

    // Removes a file or a whole tree without following links; errors are ignored, as every
    // caller is cleaning up after a success or on the way out of a failure.
    virtual void removeAll(const QString& path) noexcept;

private:
    // replaceFolder where the file system cannot exchange two folders.
    void replaceByMovingAside(const QString& staging, const QString& target);
};

} // namespace wick::platform
