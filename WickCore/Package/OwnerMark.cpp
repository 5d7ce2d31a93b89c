/*
 * Writes, reads, removes and judges the owner mark of a folder through FileOps. An owner calls
 * write before working in the folder. erase removes both files while the lock returned by write
 * stays held. abandoned decides in order: it checks the folder itself, then the lock file's probe,
 * then the process id in the mark, and last the quiet time of the folder's top. Errors while
 * reading count as no mark, and errors while checking the quiet time count as recent, so a doubt
 * always keeps the folder.
 */
#include "WickCore/Package/OwnerMark.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Core/Process.h"

#include <QByteArray>
#include <QDir>

namespace wick::OwnerMark {

using platform::FileLock;
using platform::FileOps;
using platform::FileStatus;

namespace {

QString inside(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Whether nothing at FOLDER's top (the folder itself and what it holds, links not followed) was
// modified within the quiet time. Anything that cannot be looked at counts as recent.
bool quietLongEnough(FileOps& files, const QString& folder)
{
    // Both values are nanoseconds, so a change made 23 hours ago falls within the 24-hour quiet
    // time and keeps the folder.
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const qint64 quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(kUnlockedQuietTime).count();
    QStringList paths{folder};
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort))
        paths.append(inside(folder, name));
    try {
        for (const QString& path : paths) {
            const std::optional<FileStatus> status = files.linkStatus(path);
            // An entry that vanished after the listing gives no status and is skipped. A
            // modification time in the future gives a negative difference and counts as recent.
            if (status && now - status->modified < quiet)
                return false;
        }
    } catch (const FileSystemError&) {
        return false;
    }
    return true;
}

} // namespace

FileLock write(FileOps& files, const QString& folder)
{
    files.writeFileAtomically(inside(folder, kFileName), QByteArray::number(platform::Process::currentID()) + '\n');
    return FileLock::create(inside(folder, kLockFileName));
}

void erase(FileOps& files, const QString& folder)
{
    files.removeAll(inside(folder, kFileName));
    files.removeAll(inside(folder, kLockFileName));
}

bool isMarkFile(const QString& name)
{
    return name == kFileName || name == kLockFileName;
}

std::optional<qint64> read(FileOps& files, const QString& folder)
{
    constexpr qint64 kLargestMarkBytes = 32;
    const QString path = inside(folder, kFileName);
    try {
        const std::optional<FileStatus> status = files.linkStatus(path);
        // A link, something that is not a regular file, or a file over 32 bytes is not a mark. The
        // opened file must then be the same file that was looked at, so a swap in between is
        // refused.
        if (!status || status->type != FileStatus::Type::Regular || status->size > kLargestMarkBytes)
            return std::nullopt;
        auto reader = files.openFile(path);
        if (reader->status().type != FileStatus::Type::Regular || !reader->status().sameFile(*status))
            return std::nullopt;
        // "4242\n" trims to 4242, while "42x" fails toLongLong and gives none.
        char text[kLargestMarkBytes + 1] = {};
        const qint64 count = reader->read(text, kLargestMarkBytes);
        bool ok = false;
        const qint64 id = QByteArray(text, qsizetype(count)).trimmed().toLongLong(&ok);
        return ok ? std::optional(id) : std::nullopt;
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

bool abandoned(FileOps& files, const QString& folder)
{
    try {
        const std::optional<FileStatus> status = files.linkStatus(folder);
        // A link, a non-folder or another user's folder is never judged abandoned.
        if (!status || status->type != FileStatus::Type::Directory || status->owner != platform::Process::currentUser())
            return false;
    } catch (const FileSystemError&) {
        return false;
    }
    // Held or Unknown keeps the folder, and Free means no owner holds the lock. Only Absent,
    // meaning no lock file, falls through to the process-id rule.
    switch (FileLock::probe(inside(folder, kLockFileName))) {
    case FileLock::State::Held:
    case FileLock::State::Unknown:
        return false;
    case FileLock::State::Free:
        return true;
    case FileLock::State::Absent:
        break;
    }
    const std::optional<qint64> owner = read(files, folder);
    // This process's own id counts as a live claim. A mark that cannot be read falls straight to
    // the quiet-time test.
    if (owner && (*owner == platform::Process::currentID() || platform::Process::alive(*owner)))
        return false;
    return quietLongEnough(files, folder);
}

} // namespace wick::OwnerMark
