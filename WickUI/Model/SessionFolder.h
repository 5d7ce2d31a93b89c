#pragma once

#include <QString>

// The folders "Stagelark-session-<UUID>" in the temporary directory, each holding the "Media"
// folder of the movie copies of one running application. A session folder carries its process's
// owner mark from the moment it appears under its name, its lock held until the folder is removed
// or the process ends, so that a later start (in this pid namespace or another that shares the
// temporary directory) can remove what a killed run left behind (every movie copy of its show)
// and never the folder of a live one.
namespace wick::SessionFolder {

inline const QString kPrefix = QStringLiteral("Stagelark-session-");

// The path of the media folder of a new session in TEMPORARY; nothing is made.
QString freshMedia(const QString& temporary);

// Makes the session folder around MEDIA, marked as this process's, unless it is there already.
// It is made and marked under a hidden name and renamed into place, so no other start ever finds
// it unmarked. Throws FileSystemError when it cannot.
void claim(const QString& media);

// Removes the session folder SESSION once nothing but its mark is left in it; whatever else is
// there stays.
void close(const QString& session);

// Removes MEDIA with everything in it, and the session folder around it as close() does.
void remove(const QString& media);

// Removes the session folders in TEMPORARY that runs of this user left when they were killed:
// real folders (never a link) named exactly as a session folder is, whose owner's lock nobody
// holds, or, made by an older build without a lock file, that OwnerMark::abandoned gives up.
// Links inside are removed, never followed.
void removeAbandoned(const QString& temporary);

} // namespace wick::SessionFolder
