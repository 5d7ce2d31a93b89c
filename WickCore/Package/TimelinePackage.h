#pragma once

#include "Platform/Files/FileOps.h"
#include "WickCore/Package/OwnerMark.h"
#include "WickCore/Show/TimelineDocument.h"

#include <QList>
#include <QString>

// The saved form of an event: a "<name>.stagelarkshow" folder holding "timeline.json" and a
// verified copy of every movie the document plays, under "Media". Every operation is synchronous
// and runs off the main thread; failures are WickError sentences or the file system's and the
// JSON decoder's errors passed through. Paths are local file paths.
namespace wick::TimelinePackage {

inline constexpr qint64 kMaxTimelineBytes = 100'663'296; // 96 MiB of "timeline.json"
inline constexpr qint64 kMaxMovieBytes = 536'870'912;    // 512 MiB per movie
inline constexpr qint64 kHashBlockBytes = 1'048'576;
inline const QString kPackageExtension = QStringLiteral("stagelarkshow");
inline const QString kStagingPrefix = QStringLiteral(".stagelark-writing-");
// Inside a staging folder while a save writes it: the writing process's id, and the lock file
// whose lock the writing process holds.
inline const QString kStagingOwnerFile = OwnerMark::kFileName;
inline const QString kStagingLockFile = OwnerMark::kLockFileName;
inline const QString kTimelineFile = QStringLiteral("timeline.json");
inline const QString kMediaFolder = QStringLiteral("Media");

// The one measure of a movie file: its size and SHA-256 as 64 lower-case hexadecimal digits.
struct MovieDigest {
    qint64 bytes = 0;
    QString sha256;
    bool operator==(const MovieDigest&) const = default;
};

// Writes the document and its movies (taken from the working media folder) as a package at
// target, through a hidden staging folder beside it. An existing target is replaced only when it
// opens as a valid package; it is never left half-replaced. Staging folders of the same target
// that a save killed midway left behind (nobody holds their lock; see OwnerMark::abandoned) are
// removed first.
//
// The staging folder's name is the prefix, a digest of the target's name and a UUID; it holds
// the owner files until it is moved into place.
void save(const TimelineDocument& document, const QString& media, const QString& target,
          platform::FileOps& files = platform::FileOps::system());

// The refusal of a package whose path holds NAME, a name that cannot be read as text (or reads as
// the same text as such a name beside it).
QString unreadableNameSentence(const QString& name);

// Opens a package and verifies everything in it; copies nothing. The slide pictures of the
// document returned are normalised (withNormalizedImages).
TimelineDocument load(const QString& package, platform::FileOps& files = platform::FileOps::system());

// Opens a package and copies its movies into the working media folder (made when missing). A
// movie that fails its check or copy removes the whole media folder, so the caller passes a
// fresh one.
TimelineDocument loadSession(const QString& package, const QString& media,
                             platform::FileOps& files = platform::FileOps::system());

// The path of the movie's file in folder after checking the folder, the name, size and SHA-256.
QString verifiedMovie(const TimelineVideo& video, const QString& folder,
                      platform::FileOps& files = platform::FileOps::system());

// verifiedMovie of a working copy about to be played. Its name is the application's own and
// means nothing to the operator, so a copy that is gone or cannot be read fails the integrity
// check like a changed one, instead of giving the file system's sentence about it.
QString verifiedWorkingMovie(const TimelineVideo& video, const QString& media,
                             platform::FileOps& files = platform::FileOps::system());

// Size and SHA-256 of a local regular file (not a link) of 1 byte to 512 MiB, read in 1 MiB blocks.
MovieDigest hashMovie(const QString& path, platform::FileOps& files = platform::FileOps::system());

// The document's rules, then every slide picture normalised and its size against the slide's.
void validateImages(const TimelineDocument& document);

// As validateImages, giving the document with every slide picture replaced by its normalised PNG
// (what an import would have made of it), which must keep the document within its rules. A
// package is opened this way, so what is shown and sent is always a clean PNG of our own.
TimelineDocument withNormalizedImages(const TimelineDocument& document);

// The first movie record per exact file name, in document order.
QList<TimelineVideo> movieReferences(const TimelineDocument& document);

} // namespace wick::TimelinePackage
