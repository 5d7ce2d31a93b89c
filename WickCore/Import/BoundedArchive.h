#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

namespace wick {

// A read-only, fail-closed view of one ZIP archive held in memory. Making it validates the whole
// central directory against fixed limits and expands nothing; data() expands one entry on demand
// and checks its CRC-32. Sizes and CRCs always come from the central directory: the local-header
// copies are never trusted (entries written with a trailing data descriptor carry zeros there).
//
// Every failure is a WickError with a fixed sentence; the order of the checks decides which one.
// Immutable once made and safe to read from any thread.
class BoundedArchive {
public:
    struct Entry {
        QString name;        // as decoded from the directory (strict UTF-8)
        qint64 method = 0;   // 0 stored, 8 deflate
        quint32 crc = 0;     // of the expanded bytes
        qint64 size = 0;     // expanded size
        qint64 compressed = 0; // stored data bytes
        qint64 offset = 0;   // first data byte, past the local header, its name and its extra field
        qint64 flags = 0;    // general-purpose bit flags
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    static constexpr qint64 maxArchive = 134'217'728;         // largest archive
    static constexpr qint64 maxEntry = 33'554'432;            // largest expanded entry
    static constexpr qint64 minArchive = 22;                  // one end record
    static constexpr qint64 maxEntries = 4'096;
    static constexpr qint64 maxStoredEntry = 134'217'728;
    static constexpr qint64 maxExpansionRatio = 500;          // integer quotient expanded / stored
    static constexpr qint64 maxExpandedTotal = 268'435'456;
    static constexpr qint64 endRecordSearchWindow = 22 + 65'535;

    // Validates the archive in the buffer. Throws WickError.
    explicit BoundedArchive(QByteArray data);

    // Reads the file, refusing one larger than maxArchive with "Archive exceeds 128 MiB limit."
    // (also when it grows while being read), then validates it as above. File-system failures
    // pass through as FileSystemError.
    static BoundedArchive fromFile(const QString& path);

    const QByteArray& bytes() const noexcept { return m_bytes; }
    // Keyed by the decoded name exactly (not by its folded form).
    const QMap<QString, Entry>& entries() const noexcept { return m_entries; }
    qint64 directoryOffset() const noexcept { return m_directoryOffset; }

    // Every entry name, ascending by the UTF-8 bytes of the names' composed (NFC) forms.
    QStringList names() const;

    // The expanded, CRC-verified bytes of the entry; nothing is cached. A failure leaves the
    // archive usable. Throws WickError ("Required archive part missing: NAME", ...).
    QByteArray data(const QString& name) const;

    // The archive's path rules: no empty name, no leading "/", no "\", ":" or NUL, no "." or ".."
    // piece, no empty piece except a trailing one (directory entries such as "ppt/media/").
    static bool safeName(const QString& name);

private:
    qint64 u16(qint64 at) const;
    quint32 u32(qint64 at) const;
    QByteArrayView slice(qint64 start, qint64 length) const;

    QByteArray m_bytes;
    QMap<QString, Entry> m_entries;
    qint64 m_directoryOffset = 0;
};

} // namespace wick
