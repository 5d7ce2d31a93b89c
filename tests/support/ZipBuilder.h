#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Writes ZIP archives field by field, so a test can produce both ordinary archives and every kind
// of malformed one: each header value can be set on its own, and the finished bytes come back with
// the offsets of every record so a test can patch a single field afterwards.
class ZipBuilder {
public:
    struct Entry {
        QByteArray name;             // raw bytes, written unchanged into both headers
        QByteArray payload;          // the data bytes exactly as they follow the local header
        quint16 method = 0;
        quint16 flags = 0;
        quint32 crc = 0;
        quint32 compressedSize = 0;  // as recorded in the directory
        quint32 size = 0;            // expanded size as recorded in the directory
        quint32 externalAttributes = 0;
        QByteArray directoryExtra;
        QByteArray directoryComment;
        QByteArray localExtra;
        // Local-header values that differ from the directory's (by default they are equal).
        std::optional<quint16> localFlags;
        std::optional<quint16> localMethod;
        std::optional<QByteArray> localName;
        // Write no local header: the directory record points at this offset instead.
        std::optional<quint32> localHeaderAt;
        // Write zero CRC and sizes in the local header and a data descriptor after the data.
        bool dataDescriptor = false;
    };

    // A correct stored or deflated entry (CRC and sizes filled in).
    static Entry stored(QByteArray name, QByteArray data);
    // LEVEL and STRATEGY are zlib's (9 is Z_BEST_COMPRESSION, 0 Z_DEFAULT_STRATEGY); large
    // fixtures trade size for speed.
    static Entry deflated(QByteArray name, QByteArray data, int level = 9, int strategy = 0);

    static QByteArray rawDeflate(const QByteArray& data, int level = 9, int strategy = 0);
    static quint32 crc32(const QByteArray& data);

    struct Built {
        QByteArray bytes;
        QList<qint64> localOffsets;     // per entry, as recorded in the directory
        QList<qint64> directoryOffsets; // per entry, the central-directory record
        qint64 directoryOffset = 0;
        qint64 endOffset = 0;           // the end record
    };

    QList<Entry> entries;
    QByteArray prefix;                  // bytes before the first local header
    QByteArray comment;                 // archive comment in the end record
    QByteArray trailer;                 // bytes after the comment (not counted by its length)
    std::optional<quint16> commentLength; // a declared comment length other than comment.size()
    quint16 thisDisk = 0;
    quint16 directoryDisk = 0;
    std::optional<quint16> entriesOnDisk;
    std::optional<quint16> totalEntries;
    std::optional<quint32> directorySize;
    std::optional<quint32> directoryOffset;
    QByteArray betweenDirectoryAndEnd;  // e.g. a Zip64 locator

    Built build() const;

    static void putU16(QByteArray& bytes, qint64 at, quint16 value);
    static void putU32(QByteArray& bytes, qint64 at, quint32 value);
};
