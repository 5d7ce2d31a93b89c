#include "WickCore/Package/TimelinePackage.h"

#include "Platform/Core/Crypto.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Files/FileNames.h"
#include "WickCore/Import/Rasterizer.h"
#include "WickCore/Package/OwnerMark.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <vector>

namespace wick::TimelinePackage {

using platform::FileOps;
using platform::FileStatus;

namespace {

const QString kLinkedFolder = QStringLiteral("Linked or invalid timeline folders are not accepted.");
const QString kNotLocalMovie = QStringLiteral("Movie must be a local regular file up to 512 MiB, not a link.");
const QString kMovieOverLimit = QStringLiteral("Movie changed size or exceeded its limit.");
const QString kMovieChangedWhileReading = QStringLiteral("Movie changed while reading. Try importing it again.");
const QString kInvalidMovieName = QStringLiteral("Invalid saved movie filename.");
const QString kMovieIntegrity = QStringLiteral("Movie is missing, changed, or failed its integrity check.");
const QString kThumbnailSize = QStringLiteral("Saved thumbnail dimensions are inconsistent.");
const QString kWrongTarget = QStringLiteral("Save as a Stagelark timeline package.");
const QString kEncodedTooLarge = QStringLiteral("Saved timeline exceeds its encoded size limit.");
const QString kMetadataInvalid = QStringLiteral("Timeline metadata is invalid or too large.");

} // namespace

QString unreadableNameSentence(const QString& name)
{
    return QStringLiteral("The name of \u201C%1\u201D cannot be read: it holds bytes that are not text, so it cannot "
                          "be told apart from other names. Rename the folder, then open it again.")
        .arg(name);
}

namespace {

QString child(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The path without trailing slashes, so that "x.stagelarkshow/" names the folder itself.
QString trimmed(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

FileStatus existing(FileOps& files, const QString& path)
{
    auto status = files.linkStatus(path);
    if (!status)
        throw FileSystemError(path, QStringLiteral("opened"), ENOENT);
    return *status;
}

bool isLinkRefusal(const FileSystemError& error)
{
    return error.errorNumber() == ELOOP || error.errorNumber() == ENOTDIR;
}

// A folder that is a folder now and is still the same one when opened without following links.
void checkDirectory(FileOps& files, const QString& path)
{
    const FileStatus status = existing(files, path);
    if (status.type != FileStatus::Type::Directory)
        throw WickError::invalid(kLinkedFolder);
    FileStatus opened;
    try {
        opened = files.folderStatus(path);
    } catch (const FileSystemError& error) {
        if (isLinkRefusal(error))
            throw WickError::invalid(kLinkedFolder);
        throw;
    }
    if (opened.type != FileStatus::Type::Directory || !opened.sameFile(status))
        throw WickError::invalid(kLinkedFolder);
}

// Opens a regular file found by lstat, refusing one that was swapped for a link or another file
// in between; the refusal is the caller's sentence.
std::unique_ptr<platform::FileReader> openChecked(FileOps& files, const QString& path, const FileStatus& status,
                                                  const QString& refusal)
{
    std::unique_ptr<platform::FileReader> reader;
    try {
        reader = files.openFile(path);
    } catch (const FileSystemError& error) {
        if (error.errorNumber() == ELOOP)
            throw WickError::invalid(refusal);
        throw;
    }
    if (reader->status().type != FileStatus::Type::Regular || !reader->status().sameFile(status))
        throw WickError::invalid(refusal);
    return reader;
}

QByteArray readTimelineFile(FileOps& files, const QString& path)
{
    const FileStatus status = existing(files, path);
    if (status.type != FileStatus::Type::Regular || status.size > kMaxTimelineBytes)
        throw WickError::invalid(kMetadataInvalid);
    auto reader = openChecked(files, path, status, kMetadataInvalid);
    // Read to the end, never past the limit, whatever the size said a moment ago.
    QByteArray data;
    data.resize(qsizetype(status.size) + 1);
    qint64 total = 0;
    for (;;) {
        if (total == data.size()) {
            if (total > kMaxTimelineBytes)
                throw WickError::invalid(kMetadataInvalid);
            data.resize(qsizetype(std::min<qint64>(kMaxTimelineBytes + 1, std::max<qint64>(total * 2, 4096))));
        }
        const qint64 count = reader->read(data.data() + total, data.size() - total);
        if (count == 0)
            break;
        total += count;
    }
    data.resize(qsizetype(total));
    return data;
}

void verifyAgainst(const TimelineVideo& video, const QString& path, FileOps& files)
{
    const MovieDigest digest = hashMovie(path, files);
    if (digest.bytes != video.bytes || digest.sha256 != video.sha256)
        throw WickError::invalid(kMovieIntegrity);
}

// Removes the staging folder on every way out of a save.
class StagingGuard {
public:
    StagingGuard(FileOps& files, QString path) : m_files(files), m_path(std::move(path)) {}
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;
    // The folder goes before its owner's lock is let go, so no other save ever finds it unowned
    // and removes it beside this one.
    ~StagingGuard() { m_files.removeAll(m_path); }

    // Marks the folder as this process's for as long as the guard lives.
    void mark() { m_owner = OwnerMark::write(m_files, m_path); }

private:
    FileOps& m_files;
    QString m_path;
    platform::FileLock m_owner;
};

// The start of the names of the staging folders of the target called NAME: the prefix and a
// digest of the name (a name of 255 bytes leaves no room for itself in a staging folder's).
QString stagingStem(const QString& name)
{
    return kStagingPrefix + platform::Crypto::sha256Hex(name.toUtf8()).left(16) + QLatin1Char('-');
}

// Removes the staging folders of TARGET that no live process writes: left by a save that was
// killed (or lost its machine) midway. Only real folders of this user whose whole name is that of
// such a staging folder; the old package a replace put aside ("-old") is never touched.
void removeStaleStaging(FileOps& files, const QString& parent, const QString& targetName)
{
    const QString stem = stagingStem(targetName);
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QStringList names = QDir(parent).entryList({stem + QLatin1Char('*')},
                                                     QDir::AllEntries | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& name : names) {
        if (!name.startsWith(stem) || !uuid.match(name.mid(stem.size())).hasMatch())
            continue;
        const QString staging = child(parent, name);
        if (OwnerMark::abandoned(files, staging))
            files.removeAll(staging);
    }
}

} // namespace

MovieDigest hashMovie(const QString& path, FileOps& files)
{
    const FileStatus status = existing(files, path);
    if (status.type != FileStatus::Type::Regular || status.size < 1 || status.size > kMaxMovieBytes)
        throw WickError::invalid(kNotLocalMovie);
    auto reader = openChecked(files, path, status, kNotLocalMovie);

    platform::Crypto::Sha256 digest;
    std::vector<char> block(static_cast<size_t>(kHashBlockBytes));
    qint64 total = 0;
    for (;;) {
        const qint64 count = reader->read(block.data(), kHashBlockBytes);
        if (count == 0)
            break;
        total += count;
        if (total > kMaxMovieBytes)
            throw WickError::invalid(kMovieOverLimit);
        digest.update(QByteArrayView(block.data(), qsizetype(count)));
    }
    if (total != status.size)
        throw WickError::invalid(kMovieChangedWhileReading);
    return MovieDigest{total, digest.finishHex()};
}

QString verifiedMovie(const TimelineVideo& video, const QString& folder, FileOps& files)
{
    checkDirectory(files, folder);
    if (!TimelineDocument::validMediaFilename(video.filename))
        throw WickError::invalid(kInvalidMovieName);
    const QString path = child(folder, video.filename);
    verifyAgainst(video, path, files);
    return path;
}

QString verifiedWorkingMovie(const TimelineVideo& video, const QString& media, FileOps& files)
{
    try {
        return verifiedMovie(video, media, files);
    } catch (const FileSystemError&) {
        throw WickError::invalid(kMovieIntegrity);
    }
}

namespace {

// Every slide picture normalised and measured against its slide, in document order; PLACE is
// given each normalised PNG.
template <typename Place>
void normalizeImages(const TimelineDocument& document, Place&& place)
{
    document.validate();
    for (qsizetype section = 0; section < document.sections.size(); ++section) {
        const QList<TimelineItem>& items = document.sections[section].items;
        for (qsizetype index = 0; index < items.size(); ++index) {
            const Slide& slide = items[index].slide;
            Rasterizer::NormalizedImage normalized = Rasterizer::normalizeImageMeasured(slide.png);
            if (double(normalized.width) != slide.width || double(normalized.height) != slide.height)
                throw WickError::invalid(kThumbnailSize);
            place(section, index, std::move(normalized.png));
        }
    }
}

} // namespace

void validateImages(const TimelineDocument& document)
{
    normalizeImages(document, [](qsizetype, qsizetype, QByteArray&&) {});
}

TimelineDocument withNormalizedImages(const TimelineDocument& document)
{
    TimelineDocument normalized = document;
    normalizeImages(document, [&](qsizetype section, qsizetype index, QByteArray&& png) {
        normalized.sections[section].items[index].slide.png = std::move(png);
    });
    // A normalised picture may be larger than the one it replaces.
    normalized.validate();
    return normalized;
}

QList<TimelineVideo> movieReferences(const TimelineDocument& document)
{
    QList<TimelineVideo> references;
    QSet<QString> seen;
    for (const TimelineItem& item : document.items()) {
        if (item.video && !seen.contains(item.video->filename)) {
            seen.insert(item.video->filename);
            references.append(*item.video);
        }
    }
    return references;
}

void save(const TimelineDocument& document, const QString& media, const QString& targetPath, FileOps& files)
{
    validateImages(document);
    const QString target = trimmed(targetPath);
    const QFileInfo targetInfo(target);
    if (target.isEmpty() || !targetInfo.fileName().contains(QLatin1Char('.'))
        || targetInfo.suffix() != kPackageExtension)
        throw WickError::invalid(kWrongTarget);

    removeStaleStaging(files, targetInfo.absolutePath(), targetInfo.fileName());
    const QString staging = child(targetInfo.absolutePath(), stagingStem(targetInfo.fileName()) +
                                                                 platform::Uuid::random().text());
    files.makeFolder(staging);
    StagingGuard guard(files, staging);
    // Marks the folder as this process's while it writes; the mark's files leave before the
    // folder is moved into place, so a package never holds them, while the lock stays held.
    guard.mark();

    const QString stagedMedia = child(staging, kMediaFolder);
    files.makeFolder(stagedMedia);
    for (const TimelineVideo& video : movieReferences(document)) {
        const QString working = verifiedMovie(video, media, files);
        const QString copy = child(stagedMedia, video.filename);
        files.copyFile(working, copy, kMaxMovieBytes);
        verifiedMovie(video, stagedMedia, files);
        files.setMode(copy, 0600);
    }
    files.syncFolder(stagedMedia);

    const QByteArray encoded = platform::writeJson(document.toJson(), platform::JsonKeyOrder::Sorted);
    if (encoded.size() > kMaxTimelineBytes)
        throw WickError::invalid(kEncodedTooLarge);
    const QString timeline = child(staging, kTimelineFile);
    files.writeFileAtomically(timeline, encoded);
    files.setMode(timeline, 0600);
    files.syncFolder(staging);

    const bool replacing = files.linkStatus(target).has_value();
    // Only a package that opens may be replaced; anything else stays exactly as it is.
    if (replacing)
        load(target, files);
    OwnerMark::erase(files, staging);
    if (replacing) {
        files.replaceFolder(staging, target);
    } else {
        files.moveFolder(staging, target);
    }
}

TimelineDocument load(const QString& packagePath, FileOps& files)
{
    const QString package = trimmed(packagePath);
    // A folder renamed by another program may hold bytes that are no text; its name then reads
    // as a look-alike that may name another folder. Neither is opened in its place.
    if (const std::optional<QString> name = platform::FileNames::unreadableAlong(QFileInfo(package).absoluteFilePath()))
        throw WickError::invalid(unreadableNameSentence(*name));
    checkDirectory(files, package);
    const QByteArray data = readTimelineFile(files, child(package, kTimelineFile));
    const TimelineDocument document
        = withNormalizedImages(TimelineDocument::fromJson(platform::parseJson(data)));
    const QString media = child(package, kMediaFolder);
    for (const TimelineVideo& video : movieReferences(document))
        verifiedMovie(video, media, files);
    return document;
}

TimelineDocument loadSession(const QString& packagePath, const QString& media, FileOps& files)
{
    const QString package = trimmed(packagePath);
    const TimelineDocument document = load(package, files);
    files.makeFolders(media);
    try {
        const QString packageMedia = child(package, kMediaFolder);
        for (const TimelineVideo& video : movieReferences(document)) {
            const QString source = verifiedMovie(video, packageMedia, files);
            files.copyFile(source, child(media, video.filename), kMaxMovieBytes);
        }
    } catch (...) {
        files.removeAll(media);
        throw;
    }
    return document;
}

} // namespace wick::TimelinePackage
