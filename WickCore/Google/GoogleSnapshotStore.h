#pragma once

#include "Platform/Core/Uuid.h"
#include "Platform/Files/FileOps.h"
#include "WickCore/Google/GooglePresentationSource.h"
#include "WickCore/Google/GoogleSnapshot.h"
#include "WickCore/Show/Slide.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>

namespace wick {

// The private on-disk cache of accepted offline Google snapshots and the registry of Google
// sources. Everything on disk is untrusted: sizes are bounded while reading, symbolic links are
// refused, manifests are validated, and every page is re-hashed and re-measured before it becomes
// a slide. Layout under the base folder (0700): "sources.json" (0600), one folder per copy named
// by its upper-case id (0700) holding "manifest.json" and "page-NNN.png" (0600), and staging
// folders ".pending-<id>" that are never listed.
//
// The operations block (they hash and decode up to 64 MiB), so call them off the main thread;
// two of them never overlap on one store. Failures: WickError sentences, and the file system's
// FileSystemError, the JSON reader's errors and the rasterizer's, unchanged.
class GoogleSnapshotStore {
public:
    static constexpr qsizetype maxCopies = 32;
    static constexpr qsizetype maxSources = 32;
    static constexpr qint64 maxManifestBytes = 131072;
    static constexpr qint64 maxRegistryBytes = 32767; // read only when smaller than 32768
    static constexpr qint64 maxPageBytes = 8388608;
    static constexpr qint64 maxCopyBytes = 67108864;
    static constexpr qint64 maxCacheBytes = 268435456;
    static constexpr qsizetype maxPages = 50;
    static constexpr qsizetype maxTitleCharacters = 300;
    static constexpr double maxPageSide = 4096;
    static constexpr double maxSnapshotPixels = 32000000;

    struct Loaded {
        GoogleSnapshot manifest;
        QList<Slide> slides;
    };

    // Creates nothing on disk.
    explicit GoogleSnapshotStore(QString base, platform::FileOps& files = platform::FileOps::system());

    // The user's cache: $XDG_DATA_HOME/Lumenwick/GoogleSnapshots.
    static QString defaultBase();

    const QString& base() const { return m_base; }

    // Every cached manifest, newest importedAt first; one bad copy fails the whole listing.
    QList<GoogleSnapshot> list() const;
    // All or nothing: the copy's folder appears complete, every page verified, or not at all.
    void accept(const PreparedGoogleSnapshot& prepared);
    Loaded load(const platform::Uuid& id) const;
    void remove(const platform::Uuid& id);
    QList<GooglePresentationSource> loadSources() const;
    void saveSources(const QList<GooglePresentationSource>& sources);

    // The decoders of the two files, with every rule above (the size limits aside, which apply
    // while reading). Outside bytes: each fails with the sentences above or the JSON reader's.
    static GoogleSnapshot decodeManifest(QByteArrayView bytes);
    static QList<GooglePresentationSource> decodeSources(QByteArrayView bytes);

    // Called during accept() after the staging folder is complete and before it is moved into
    // place, with the final path (tests use it to make the move fail).
    std::function<void(const QString& finalPath)> beforeMove;

private:
    static void validate(const GoogleSnapshot& manifest);
    GoogleSnapshot readManifest(const QString& name) const;
    QList<GoogleSnapshot> listUnlocked() const;
    QByteArray readPrivate(const QString& path, qint64 limit, const char* refusal) const;
    QString path(const QString& name) const;

    QString m_base;
    platform::FileOps& m_files;
    mutable std::mutex m_mutex;
};

} // namespace wick
