#pragma once

#include "Platform/Files/FileOps.h"

#include <QString>
#include <optional>

// The mark a process leaves inside a folder it is working in, so that a later run can tell a
// folder that a killed process left behind from one that a live process still uses: a small file
// holding the writing process's id. Used by the package's staging folders and by the session
// folders of the movie copies.
namespace wick::OwnerMark {

inline const QString kFileName = QStringLiteral(".owner");

// Writes this process's id as FOLDER's mark (atomically, mode 0600).
void write(platform::FileOps& files, const QString& folder);

// The process id FOLDER's mark names; none when there is no mark or it cannot be read as one
// (not a regular file, larger than a process id can be, not a number).
std::optional<qint64> read(platform::FileOps& files, const QString& folder);

// Whether FOLDER is a real folder of this user (not a link) that no live process claims: its mark
// names neither this process nor one alive now, or it has no readable mark at all.
bool abandoned(platform::FileOps& files, const QString& folder);

} // namespace wick::OwnerMark
