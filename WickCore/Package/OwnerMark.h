#pragma once

#include "Platform/Files/FileLock.h"
#include "Platform/Files/FileOps.h"

#include <QString>
#include <chrono>
#include <optional>

// The mark a process leaves inside a folder it is working in, so that a later run can tell a
// folder that a killed process left behind from one that a live process still uses: a lock file
// whose advisory lock the owner holds for as long as it works there, and beside it a small file
// holding the owner's process id (which older builds go by). Used by the package's staging
// folders and by the session folders of the movie copies.
namespace wick::OwnerMark {

inline const QString kFileName = QStringLiteral(".owner");
inline const QString kLockFileName = QStringLiteral(".owner.lock");

// A folder without a lock file was made by an older build, which marked its folders with a
// process id alone, or is one being made this instant. A process id means nothing outside its
// own pid namespace, so such a folder goes only once its mark names no process here and nothing
// at its top has changed for this long: a run of an older build in another namespace that is
// still at work keeps its folder, and a folder being made is never taken.
inline constexpr std::chrono::hours kUnlockedQuietTime{24};

// Writes this process's id as FOLDER's mark (atomically, mode 0600) and makes its lock file,
// locked: the folder is this process's while the returned lock is held. Throws FileSystemError.
[[nodiscard]] platform::FileLock write(platform::FileOps& files, const QString& folder);

// Removes FOLDER's mark and lock file; the lock itself is held until its holder lets it go.
void erase(platform::FileOps& files, const QString& folder);

// Whether NAME is one of the mark's own files.
bool isMarkFile(const QString& name);

// The process id FOLDER's mark names; none when there is no mark or it cannot be read as one
// (not a regular file, larger than a process id can be, not a number).
std::optional<qint64> read(platform::FileOps& files, const QString& folder);

// Whether FOLDER is a real folder of this user (not a link) that no live process claims: with a
// lock file, when its lock can be taken; without one, when the process-id rule above says so.
// Anything unclear (a lock file that is a link or cannot be tried) keeps the folder.
bool abandoned(platform::FileOps& files, const QString& folder);

} // namespace wick::OwnerMark
