/*
 * Keeps the on-disk cache of offline snapshots, and the source registry, under one base folder.
 * Each snapshot lives in a folder named by its UUID, holding manifest.json and its page PNGs.
 * accept writes a snapshot into a ".pending-" staging folder and renames it into place without
 * replacing anything. list and load read snapshots back through readPrivate's size-capped reads
 * and validate, and remove deletes a folder. Every public method holds m_mutex, and listUnlocked
 * is the shared body for callers that already hold it.
 */
#include "WickCore/Google/GoogleSnapshotStore.h"

#include "Platform/Core/Graphemes.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Files/PrivateFiles.h"
#include "WickCore/Google/GoogleHash.h"
#include "WickCore/Import/Rasterizer.h"

#include <QDir>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

namespace wick {

namespace {

namespace sentence {
const char* const tooMany = "Too many cached Google snapshots. Review the cache before importing more.";
const char* const linkedFolder = "Linked cache folders are not accepted.";
const char* const badManifest = "Invalid Google snapshot manifest.";
const char* const identity = "Google snapshot identity mismatch.";
const char* const structure = "Invalid Google snapshot structure.";
const char* const pageMetadata = "Unsafe Google snapshot page metadata.";
const char* const incomplete = "Incomplete prepared snapshot.";
const char* const copyLimit = "Snapshot cache has reached its 32-copy limit.";
const char* const linkedEntry = "Linked cache entries are not accepted.";
const char* const cacheFull = "Cached Google images would exceed 256 mebibytes. Remove an unneeded snapshot first.";
const char* const duplicate = "This snapshot has already been accepted.";
const char* const hashMismatch = "Prepared image hash mismatch.";
const char* const dimensionsMismatch = "Prepared image dimensions mismatch.";
const char* const badImage = "Invalid cached Google image.";
const char* const integrity = "Cached Google snapshot failed integrity checks.";
const char* const inconsistent = "Cached image dimensions are inconsistent.";
const char* const badRegistry = "Invalid Google source registry.";
const char* const sourceLimit = "Source limit reached.";
} // namespace sentence

[[noreturn]] void fail(const char* text)
{
    throw WickError::invalid(QString::fromUtf8(text));
}

[[noreturn]] void missing(const QString& path)
{
    throw FileSystemError(path, QStringLiteral("opened"), ENOENT);
}

using Type = platform::FileStatus::Type;

// Used to require the 64-character GoogleHash form of the hash fields.
bool hasExactLength(const QString& text, qsizetype length)
{
    return platform::Graphemes::count(text, length) == length;
}

// Repeated ids collapse in the set, so the sizes differ: ids a, b, a give 2 against 3.
bool distinctIds(const QList<GooglePresentationSource>& sources)
{
    QSet<platform::Uuid> ids;
    for (const GooglePresentationSource& source : sources)
        ids.insert(source.id);
    return ids.size() == sources.size();
}

} // namespace

GoogleSnapshotStore::GoogleSnapshotStore(QString base, platform::FileOps& files)
    : m_base(std::move(base))
    , m_files(files)
{
}

QString GoogleSnapshotStore::defaultBase()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Lumenwick/GoogleSnapshots");
}

// Joins without checks. Callers pass UUID text, fixed names, or filenames from manifests that
// already passed validate.
QString GoogleSnapshotStore::path(const QString& name) const
{
    return m_base + u'/' + name;
}

// Shared by decodeManifest and accept; any failure throws. The schema must be currentSchema, with
// 1 to maxPages pages, the title within maxTitleCharacters, and both hashes 64 characters long.
void GoogleSnapshotStore::validate(const GoogleSnapshot& manifest)
{
    if (manifest.schema != GoogleSnapshot::currentSchema || manifest.pages.isEmpty()
        || manifest.pages.size() > maxPages || platform::Graphemes::exceeds(manifest.title, maxTitleCharacters)
        || !hasExactLength(manifest.accountFingerprint, 64) || !hasExactLength(manifest.revision, 64))
        fail(sentence::structure);
    QSet<QString> objectIDs;
    double pixels = 0;
    for (const GooglePageAsset& page : manifest.pages) {
        objectIDs.insert(page.objectID);
        pixels += page.width * page.height;
    }
    // Written so that a sum that is not a number fails too.
    if (objectIDs.size() != manifest.pages.size() || !(pixels <= maxSnapshotPixels))
        fail(sentence::structure);
    for (qsizetype index = 0; index < manifest.pages.size(); ++index) {
        const GooglePageAsset& page = manifest.pages[index];
        const auto sideOK = [](double side) { return std::isfinite(side) && side > 0 && side <= maxPageSide; };
        // The page at position 0 must be named page-001.png, and so on, so a manifest cannot name
        // a path outside its folder. Each side must be finite, positive and at most maxPageSide.
        if (!page.hasExpectedFilename(index + 1) || !hasExactLength(page.sha256, 64) || !sideOK(page.width)
            || !sideOK(page.height))
            fail(sentence::pageMetadata);
    }
}

// Reads a regular file through a no-follow open, checks that the descriptor is the file that was
// looked at and reads at most limit + 1 bytes, so a file swapped or grown meanwhile is refused.
QByteArray GoogleSnapshotStore::readPrivate(const QString& filePath, qint64 limit, const char* refusal) const
{
    const std::optional<platform::FileStatus> before = m_files.linkStatus(filePath);
    if (!before)
        missing(filePath);
    // Only regular files up to limit are read; a symbolic link shows as its own type here and is
    // refused.
    if (before->type != Type::Regular || before->size > limit)
        fail(refusal);
    const std::unique_ptr<platform::FileReader> reader = m_files.openFile(filePath);
    // sameFile against the earlier status refuses a file replaced between the look and the open.
    if (reader->status().type != Type::Regular || !reader->status().sameFile(*before))
        fail(refusal);
    QByteArray data;
    // The buffer holds one byte more than expected, so growth past the limit shows as filled >
    // limit. With limit 100 and a 100-byte file the buffer is 101; if the file has grown, 101
    // bytes are read and the file is refused.
    data.resize(qsizetype(std::min<qint64>(before->size, limit) + 1));
    qint64 filled = 0;
    while (filled < data.size()) {
        const qint64 count = reader->read(data.data() + filled, data.size() - filled);
        // A read of 0 ends the loop as end of file.
        if (count == 0)
            break;
        filled += count;
    }
    if (filled > limit)
        fail(refusal);
    data.truncate(qsizetype(filled));
    return data;
}

GoogleSnapshot GoogleSnapshotStore::decodeManifest(QByteArrayView bytes)
{
    const platform::JsonValue json = platform::parseJson(bytes);
    // The schema must be an integral JSON number as written: 1.0 is not read as 1.
    if (!json.at(u"schema").isInteger())
        throw platform::JsonDecodeError::corrupt(QStringLiteral("schema is not an integer"));
    GoogleSnapshot manifest = GoogleSnapshot::fromJson(json);
    validate(manifest);
    return manifest;
}

QList<GooglePresentationSource> GoogleSnapshotStore::decodeSources(QByteArrayView bytes)
{
    // The registry may hold at most maxSources entries, with distinct ids.
    QList<GooglePresentationSource> sources = GooglePresentationSource::listFromJson(platform::parseJson(bytes));
    if (sources.size() > maxSources || !distinctIds(sources))
        fail(sentence::badRegistry);
    return sources;
}

GoogleSnapshot GoogleSnapshotStore::readManifest(const QString& name) const
{
    const QString folder = path(name);
    const std::optional<platform::FileStatus> status = m_files.linkStatus(folder);
    if (!status)
        missing(folder);
    // A linked snapshot folder is refused here; readPrivate covers manifest.json itself.
    if (status->type == Type::SymbolicLink)
        fail(sentence::linkedFolder);
    const GoogleSnapshot manifest = decodeManifest(
        readPrivate(folder + QStringLiteral("/manifest.json"), maxManifestBytes, sentence::badManifest));
    // The folder name must equal the manifest's own id, so a manifest copied into another UUID
    // folder is refused.
    if (name != manifest.id.text())
        fail(sentence::identity);
    return manifest;
}

QList<GoogleSnapshot> GoogleSnapshotStore::listUnlocked() const
{
    // A base folder that does not exist yet means an empty cache.
    if (!m_files.linkStatus(m_base))
        return {};
    QStringList names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(QFile::encodeName(m_base).toStdString(), error)) {
        const QString name = QFile::decodeName(entry.path().filename().c_str());
        // Dot names, including ".pending-" staging folders, are skipped; any other name counts
        // only when it parses as a UUID.
        if (name.startsWith(u'.'))
            continue;
        if (platform::Uuid::parse(name))
            names.append(name);
    }
    if (error)
        throw FileSystemError(m_base, QStringLiteral("read"), error.value());
    // Too many folders are refused before any manifest is read.
    if (names.size() > maxCopies)
        fail(sentence::tooMany);
    QList<GoogleSnapshot> manifests;
    for (const QString& name : names)
        manifests.append(readManifest(name));
    // Newest importedAt comes first; stable_sort keeps directory order among equal times.
    std::stable_sort(manifests.begin(), manifests.end(),
                     [](const GoogleSnapshot& a, const GoogleSnapshot& b) { return a.importedAt > b.importedAt; });
    return manifests;
}

QList<GoogleSnapshot> GoogleSnapshotStore::list() const
{
    std::lock_guard lock(m_mutex);
    return listUnlocked();
}

// All checks (manifest, image count, copy count, cache size) run before anything is written.
void GoogleSnapshotStore::accept(const PreparedGoogleSnapshot& prepared)
{
    std::lock_guard lock(m_mutex);
    const GoogleSnapshot& manifest = prepared.manifest;
    validate(manifest);
    if (prepared.images.size() != manifest.pages.size())
        fail(sentence::incomplete);
    const QList<GoogleSnapshot> cached = listUnlocked();
    // Uses >= because the new copy would push the count past maxCopies.
    if (cached.size() >= maxCopies)
        fail(sentence::copyLimit);

    // The total is the cached page files plus the new images, checked against maxCacheBytes. A
    // missing page file throws, and non-regular entries add nothing.
    qint64 total = 0;
    for (const GoogleSnapshot& copy : cached) {
        for (const GooglePageAsset& page : copy.pages) {
            const QString pagePath = path(copy.id.text()) + u'/' + page.filename;
            const std::optional<platform::FileStatus> status = m_files.linkStatus(pagePath);
            if (!status)
                missing(pagePath);
            if (status->type == Type::SymbolicLink)
                fail(sentence::linkedEntry);
            if (status->type == Type::Regular)
                total += status->size;
        }
    }
    for (const QByteArray& image : prepared.images)
        total += image.size();
    if (total > maxCacheBytes)
        fail(sentence::cacheFull);

    m_files.makeFolders(m_base);
    const QString finalPath = path(manifest.id.text());
    if (m_files.linkStatus(finalPath))
        fail(sentence::duplicate);
    // The staging name starts with '.', so listUnlocked ignores it if it is ever left behind.
    const QString staging = path(QStringLiteral(".pending-") + platform::Uuid::random().text());
    m_files.makeFolder(staging);
    try {
        for (qsizetype index = 0; index < manifest.pages.size(); ++index) {
            const GooglePageAsset& page = manifest.pages[index];
            const QByteArray& image = prepared.images[index];
            // Each image is rechecked against its page record: size cap, hash, then decoded
            // dimensions.
            if (image.size() > maxPageBytes || GoogleHash::digest(image) != page.sha256)
                fail(sentence::hashMismatch);
            const auto [width, height] = Rasterizer::imageDimensions(image);
            if (width != page.width || height != page.height)
                fail(sentence::dimensionsMismatch);
            m_files.writeFileAtomically(staging + u'/' + page.filename, image);
        }
        m_files.writeFileAtomically(staging + QStringLiteral("/manifest.json"),
                                    platform::writeJson(manifest.toJson(), platform::JsonKeyOrder::Sorted));
        // The staging contents are synced before the rename makes the folder visible under its
        // final name.
        m_files.syncFolder(staging);
        // Optional hook, called with the final path just before the rename.
        if (beforeMove)
            beforeMove(finalPath);
        // Never over a folder that appeared meanwhile, empty or not.
        m_files.renameNoReplace(staging, finalPath);
    } catch (...) {
        // Any failure removes the staging folder, then rethrows the original error.
        m_files.removeAll(staging);
        throw;
    }
}

// Each page is read capped at maxPageBytes, with the running total capped at maxCopyBytes. Its
// hash is checked against the manifest, then it is normalised and its dimensions are compared once
// more.
GoogleSnapshotStore::Loaded GoogleSnapshotStore::load(const platform::Uuid& id) const
{
    std::lock_guard lock(m_mutex);
    Loaded loaded{readManifest(id.text()), {}};
    const QString folder = path(id.text());
    qint64 total = 0;
    for (qsizetype index = 0; index < loaded.manifest.pages.size(); ++index) {
        const GooglePageAsset& page = loaded.manifest.pages[index];
        const QByteArray bytes = readPrivate(folder + u'/' + page.filename, maxPageBytes, sentence::badImage);
        total += bytes.size();
        if (total > maxCopyBytes || GoogleHash::digest(bytes) != page.sha256)
            fail(sentence::integrity);
        const QByteArray png = Rasterizer::normalizeImage(bytes);
        const auto [width, height] = Rasterizer::imageDimensions(png);
        if (width != page.width || height != page.height)
            fail(sentence::inconsistent);
        Slide slide;
        // A fresh id on every load, so two loads of one snapshot give distinct slides.
        slide.id = platform::Uuid::random();
        // E.g. "Deck · 2 [Google offline]" for the second page of a deck titled "Deck".
        slide.title = loaded.manifest.title + QString::fromUtf8(u8" \u00b7 ") + QString::number(index + 1)
            + QStringLiteral(" [Google offline]");
        slide.png = png;
        slide.width = page.width;
        slide.height = page.height;
        slide.issues = {CompatibilityIssue{
            QStringLiteral("google-static-snapshot"), QStringLiteral("deck"),
            QStringLiteral("Static imported Google page; animations, transitions and media are not preserved."),
            CompatibilityIssue::Severity::warning}};
        slide.isStaticFallback = false;
        loaded.slides.append(std::move(slide));
    }
    return loaded;
}

void GoogleSnapshotStore::remove(const platform::Uuid& id)
{
    std::lock_guard lock(m_mutex);
    const QString folder = path(id.text());
    // A missing folder throws ENOENT instead of succeeding.
    if (!m_files.linkStatus(folder))
        throw FileSystemError(folder, QStringLiteral("removed"), ENOENT);
    platform::removeTree(folder);
}

QList<GooglePresentationSource> GoogleSnapshotStore::loadSources() const
{
    std::lock_guard lock(m_mutex);
    const QString registry = path(QStringLiteral("sources.json"));
    // No registry file yet means no sources.
    if (!m_files.linkStatus(registry))
        return {};
    return decodeSources(readPrivate(registry, maxRegistryBytes, sentence::badRegistry));
}

void GoogleSnapshotStore::saveSources(const QList<GooglePresentationSource>& sources)
{
    std::lock_guard lock(m_mutex);
    // The same limits decodeSources applies, so a saved registry can always pass them on reload.
    if (sources.size() > maxSources || !distinctIds(sources))
        fail(sentence::sourceLimit);
    m_files.makeFolders(m_base);
    m_files.writeFileAtomically(path(QStringLiteral("sources.json")),
                                platform::writeJson(GooglePresentationSource::listToJson(sources)));
}

} // namespace wick
