/*
 * Parses one ZIP archive held in memory, checking everything before any entry is expanded. The
 * constructor finds the end record, walks every central-directory record, and checks each one
 * against its local header and the fixed limits. It records each accepted entry in m_entries.
 * Later, data() looks up one of those entries, copies or inflates its payload, and verifies the
 * CRC. All byte access goes through the bounds-checked u16, u32 and slice helpers, so a bad offset
 * from the file ends in a fixed WickError sentence instead of a read past the buffer.
 */
#include "WickCore/Import/BoundedArchive.h"

#include "Lumenwick/wick_zlib.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Files/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace wick {

namespace {

// Little-endian signatures of the end record, the central-directory record and the local header;
// each size below is the fixed part of its record, before the variable name, extra and comment
// fields.
constexpr quint32 endRecordSignature = 0x06054B50;
constexpr quint32 directorySignature = 0x02014B50;
constexpr quint32 localSignature = 0x04034B50;
constexpr qint64 endRecordSize = 22;
constexpr qint64 directoryRecordSize = 46;
constexpr qint64 localHeaderSize = 30;
constexpr qint64 encryptionFlags = 0x41; // bit 0 traditional, bit 6 strong encryption
constexpr quint32 unixSymlinkType = 0xA;  // upper nibble of the Unix mode in the external attributes

// Every structural refusal in this file goes through here, so each one becomes WickError::invalid
// carrying its fixed sentence.
[[noreturn]] void fail(const char* sentence)
{
    throw WickError::invalid(QString::fromUtf8(sentence));
}

// QString::fromUtf8 would quietly substitute U+FFFD; a name that is not valid UTF-8 is refused.
// An initial byte-order mark is kept as a character, as it is part of the name's bytes.
std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // Any invalid byte sequence refuses the whole name instead of yielding a partly replaced
    // string.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Folds a name for duplicate detection: composed form, then lower case, so "A.xml" and "a.xml", or
// precomposed and decomposed accented letters, give the same key.
QString nameKey(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C).toLower();
}

// Bytes from an entry's local header to the end of its stored data, used to refuse entries whose
// bytes overlap.
struct Span {
    qint64 begin;
    qint64 end;
};

} // namespace

qint64 BoundedArchive::u16(qint64 at) const
{
    // Compared as at > size - 2 rather than at + 2 > size; with a 22-byte buffer, offset 20 passes
    // and 21 fails.
    if (at < 0 || at > m_bytes.size() - 2)
        fail("Truncated archive.");
    const auto* p = reinterpret_cast<const uchar*>(m_bytes.constData()) + at;
    return qint64(p[0]) | (qint64(p[1]) << 8);
}

quint32 BoundedArchive::u32(qint64 at) const
{
    if (at < 0 || at > m_bytes.size() - 4)
        fail("Truncated archive.");
    const auto* p = reinterpret_cast<const uchar*>(m_bytes.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

QByteArrayView BoundedArchive::slice(qint64 start, qint64 length) const
{
    // Start and length are each checked against the buffer without being added together; with 100
    // bytes, start 90 and length 10 pass, while length 11 fails.
    if (start < 0 || length < 0 || start > m_bytes.size() || length > m_bytes.size() - start)
        fail("Truncated archive payload.");
    return QByteArrayView(m_bytes.constData() + start, length);
}

bool BoundedArchive::safeName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(u':')
        || name.contains(QChar(0)))
        return false;
    // "ppt/media/" splits into "ppt", "media" and a final empty piece, which is allowed; "a//b"
    // has an empty middle piece and is refused.
    const QStringList pieces = name.split(u'/', Qt::KeepEmptyParts);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        if (piece == u"." || piece == u"..")
            return false;
        if (piece.isEmpty() && i != pieces.size() - 1)
            return false;
    }
    return true;
}

BoundedArchive::BoundedArchive(QByteArray data)
    : m_bytes(std::move(data))
{
    const qint64 count = m_bytes.size();
    if (count < minArchive || count > maxArchive)
        fail("Invalid archive size.");

    // The end record nearest the end whose comment reaches exactly to the end of the buffer, so a
    // signature inside the comment cannot be mistaken for it.
    qint64 end = -1;
    // Scans backwards from the last place a 22-byte record fits, over at most the record plus a
    // 65535-byte comment; in a 1000-byte archive with no comment the record sits at 978, since 978
    // + 22 + 0 == 1000.
    for (qint64 p = count - endRecordSize; p >= std::max<qint64>(0, count - endRecordSearchWindow); --p) {
        if (u32(p) == endRecordSignature && p + endRecordSize + u16(p + 20) == count) {
            end = p;
            break;
        }
    }
    if (end < 0)
        fail("Archive end record missing.");

    // The disk numbers at +4 and +6 must be zero, and the entry count on this disk (+8) must equal
    // the total (+10).
    if (u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != u16(end + 10))
        fail("Multi-disk archives are unsupported.");

    // The directory must end exactly at the end record; a Zip64 locator would sit in between.
    const qint64 total = u16(end + 10);
    const qint64 directorySize = u32(end + 12);
    const qint64 directoryOffset = u32(end + 16);
    // Both values are widened into qint64, so their sum cannot wrap; requiring it to equal end
    // leaves no room for extra records before the end record.
    if (total < 1 || total > maxEntries || directoryOffset + directorySize != end)
        fail("Invalid or oversized archive directory.");

    QSet<QString> keys;
    std::vector<Span> spans;
    spans.reserve(size_t(total));
    qint64 expandedTotal = 0;
    qint64 cursor = directoryOffset;

    for (qint64 index = 0; index < total; ++index) {
        if (u32(cursor) != directorySignature)
            fail("Invalid archive directory entry.");

        const qint64 flags = u16(cursor + 8);
        const qint64 method = u16(cursor + 10);
        const qint64 stored = u32(cursor + 20);
        const qint64 expanded = u32(cursor + 24);
        const qint64 nameLength = u16(cursor + 28);
        const qint64 extraLength = u16(cursor + 30);
        const qint64 commentLength = u16(cursor + 32);
        const qint64 localOffset = u32(cursor + 42);
        const quint32 attributes = u32(cursor + 38);

        const QByteArrayView nameBytes = slice(cursor + directoryRecordSize, nameLength);
        const std::optional<QString> name = strictUtf8(nameBytes);
        if (!name || !safeName(*name))
            fail("Unsafe, duplicate or non-UTF-8 archive name.");
        const QString key = nameKey(*name);
        if (keys.contains(key))
            fail("Unsafe, duplicate or non-UTF-8 archive name.");
        keys.insert(key);

        // Integer quotient: with 1000 bytes stored, 500999 expanded gives 500 and passes, while
        // 501000 gives 501 and fails; a zero stored size with nonzero expanded size is refused
        // before any division.
        const bool excessiveRatio = expanded != 0 && (stored == 0 || expanded / stored > maxExpansionRatio);
        if ((flags & encryptionFlags) != 0 || (method != 0 && method != 8)
            || (attributes >> 28) == unixSymlinkType || expanded > maxEntry || stored > maxStoredEntry
            || excessiveRatio)
            fail("Encrypted, linked, unsupported or excessive archive entry.");

        // Summed from the declared sizes before anything is expanded.
        expandedTotal += expanded;
        if (expandedTotal > maxExpandedTotal)
            fail("Expanded archive exceeds 256 MiB limit.");

        // Only the signature, flags and method of the local header are compared: its sizes and
        // CRC are zero when a data descriptor follows the data.
        const qint64 local = localOffset;
        if (u32(local) != localSignature || u16(local + 6) != flags || u16(local + 8) != method)
            fail("Archive local header mismatch.");
        const qint64 localNameLength = u16(local + 26);
        if (slice(local + localHeaderSize, localNameLength) != nameBytes)
            fail("Archive filename mismatch.");

        // The data follows the local header's own name and extra lengths, which may differ from
        // the directory record's extra length.
        const qint64 dataStart = local + localHeaderSize + localNameLength + u16(local + 28);
        const qint64 dataEnd = dataStart + stored;
        if (dataEnd > directoryOffset)
            fail("Archive entry overlaps directory.");
        // Spans start at the local header, so shared headers are refused as well as overlapping
        // payloads; the pairwise check is bounded by maxEntries.
        for (const Span& earlier : spans) {
            if (earlier.begin < dataEnd && local < earlier.end)
                fail("Overlapping archive entries.");
        }
        spans.push_back({local, dataEnd});

        const quint32 crc = u32(cursor + 16);
        // Folded duplicates were already refused above, so this insert never replaces an earlier
        // entry.
        m_entries.insert(*name, Entry{*name, method, crc, expanded, stored, dataStart, flags});

        // Each variable length is at most 65535, so the step stays small; overshooting the end
        // record fails at once.
        cursor += directoryRecordSize + nameLength + extraLength + commentLength;
        if (cursor > end)
            fail("Archive directory is truncated.");
    }
    // The walk must land exactly on the end record, which ties the entry count to the declared
    // directory size.
    if (cursor != end)
        fail("Archive directory size mismatch.");
    m_directoryOffset = directoryOffset;
}

BoundedArchive BoundedArchive::fromFile(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw FileSystemError(name, QStringLiteral("read"), errno);
    // Checks the size reported by stat so an oversized file is refused before it is opened and
    // read.
    if (info.st_size > maxArchive)
        fail("Archive exceeds 128 MiB limit.");
    QByteArray bytes;
    try {
        const platform::FileDescriptor file = platform::openRegularFile(path);
        bytes = platform::readBounded(file.get(), name, maxArchive);
    } catch (const FileSystemError& error) {
        if (error.errorNumber() == EFBIG)
            fail("Archive exceeds 128 MiB limit.");
        throw;
    }
    return BoundedArchive(std::move(bytes));
}

QStringList BoundedArchive::names() const
{
    QList<std::pair<QByteArray, QString>> keyed;
    keyed.reserve(m_entries.size());
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        keyed.append({it.key().normalized(QString::NormalizationForm_C).toUtf8(), it.key()});
    // Ties between different names with equal composed bytes fall back to QString order, so the
    // result never depends on map order.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    QStringList result;
    result.reserve(keyed.size());
    for (const auto& item : keyed)
        result.append(item.second);
    return result;
}

QByteArray BoundedArchive::data(const QString& name) const
{
    const auto found = m_entries.constFind(name);
    if (found == m_entries.cend())
        throw WickError::invalid(QStringLiteral("Required archive part missing: ") + name);
    const Entry& entry = *found;

    const QByteArrayView payload = slice(entry.offset, entry.compressed);
    QByteArray result;
    if (entry.method != 0) {
        // At least one byte so the pointer handed to zlib is never null for an empty entry.
        QByteArray output(qsizetype(std::max<qint64>(1, entry.size)), Qt::Uninitialized);
        // Inflates into exactly the declared expanded size taken from the directory; any failure
        // reported by wick_inflate becomes one sentence.
        if (!wick_inflate(payload.data(), quint64(payload.size()), output.data(), quint64(entry.size)))
            fail("Invalid compressed data.");
        // Drops the placeholder byte again when the declared size is zero.
        output.truncate(qsizetype(entry.size));
        result = std::move(output);
    } else {
        // A stored entry's payload length must equal its expanded size.
        if (payload.size() != entry.size)
            fail("Stored entry size mismatch.");
        result = payload.toByteArray();
    }
    // Checked against the directory's CRC for both methods; the qint32 cast holds because maxEntry
    // caps expanded entries at 32 MiB.
    if (wick_crc32(result.constData(), qint32(result.size())) != entry.crc)
        fail("Archive checksum mismatch.");
    return result;
}

} // namespace wick
