/*
 * Builds ZIP archive bytes from the fields a test sets on a ZipBuilder. stored and deflated make
 * entries with their CRC and sizes computed. build writes, in order, the prefix, each local header
 * with its payload, the central directory, the extra bytes, the end record, the comment and the
 * trailer. It records the offset of each record so putU16 and putU32 can patch single fields
 * afterwards. Every multi-byte field is little-endian.
 */
#include "support/ZipBuilder.h"

#include <zlib.h>

#include <stdexcept>

namespace {

void appendU16(QByteArray& out, quint16 value)
{
    // Low byte first: 0x0102 appends 0x02 and then 0x01.
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void appendU32(QByteArray& out, quint32 value)
{
    appendU16(out, quint16(value & 0xFFFF));
    appendU16(out, quint16(value >> 16));
}

} // namespace

QByteArray ZipBuilder::rawDeflate(const QByteArray& data, int level, int strategy)
{
    z_stream stream{};
    // Window bits of -15 give raw deflate data with no zlib header or checksum, which is the form
    // ZIP method 8 stores; 9 is the memory level.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 9, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound is the worst case for the whole input, so the single Z_FINISH call below always
    // has room; the 16 extra bytes are spare.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 16, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const auto produced = stream.total_out;
    // The stream is freed before the status is checked, so a failure leaks nothing.
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.truncate(qsizetype(produced));
    return out;
}

quint32 ZipBuilder::crc32(const QByteArray& data)
{
    return quint32(::crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

ZipBuilder::Entry ZipBuilder::stored(QByteArray name, QByteArray data)
{
    Entry entry;
    entry.name = std::move(name);
    entry.crc = crc32(data);
    entry.size = quint32(data.size());
    entry.compressedSize = quint32(data.size());
    entry.payload = std::move(data);
    return entry;
}

ZipBuilder::Entry ZipBuilder::deflated(QByteArray name, QByteArray data, int level, int strategy)
{
    Entry entry;
    entry.name = std::move(name);
    // Method 8 is deflate, which matches the raw stream in the payload.
    entry.method = 8;
    entry.crc = crc32(data);
    entry.size = quint32(data.size());
    entry.payload = rawDeflate(data, level, strategy);
    entry.compressedSize = quint32(entry.payload.size());
    return entry;
}

void ZipBuilder::putU16(QByteArray& bytes, qint64 at, quint16 value)
{
    // Overwrites in place, so the bytes from AT through AT+1 (or AT+3 for putU32) must already
    // exist, for example at an offset taken from Built.
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

void ZipBuilder::putU32(QByteArray& bytes, qint64 at, quint32 value)
{
    putU16(bytes, at, quint16(value & 0xFFFF));
    putU16(bytes, at + 2, quint16(value >> 16));
}

ZipBuilder::Built ZipBuilder::build() const
{
    Built built;
    QByteArray& out = built.bytes;
    out = prefix;

    for (const Entry& entry : entries) {
        // Nothing is written for this entry here, and its directory record points at the given
        // offset, wherever that lands.
        if (entry.localHeaderAt) {
            built.localOffsets.append(*entry.localHeaderAt);
            continue;
        }
        // Taken before the header is written, so the offset points at the signature.
        built.localOffsets.append(out.size());
        const QByteArray localName = entry.localName.value_or(entry.name);
        appendU32(out, 0x04034B50);
        appendU16(out, 20);
        appendU16(out, entry.localFlags.value_or(entry.flags));
        appendU16(out, entry.localMethod.value_or(entry.method));
        appendU16(out, 0); // time
        // A fixed time of zero and a fixed date keep the output identical from one build to the
        // next.
        appendU16(out, 0x21); // date
        // With a data descriptor, the local header holds zeros and the real values follow the
        // payload.
        appendU32(out, entry.dataDescriptor ? 0 : entry.crc);
        appendU32(out, entry.dataDescriptor ? 0 : entry.compressedSize);
        appendU32(out, entry.dataDescriptor ? 0 : entry.size);
        appendU16(out, quint16(localName.size()));
        appendU16(out, quint16(entry.localExtra.size()));
        out.append(localName);
        out.append(entry.localExtra);
        out.append(entry.payload);
        if (entry.dataDescriptor) {
            appendU32(out, 0x08074B50);
            appendU32(out, entry.crc);
            appendU32(out, entry.compressedSize);
            appendU32(out, entry.size);
        }
    }

    built.directoryOffset = out.size();
    // Record i reads localOffsets[i], and the first loop appended exactly one offset per entry,
    // including entries that set localHeaderAt.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        built.directoryOffsets.append(out.size());
        appendU32(out, 0x02014B50);
        appendU16(out, 0x031E); // made by Unix, version 3.0
        appendU16(out, 20);
        appendU16(out, entry.flags);
        appendU16(out, entry.method);
        appendU16(out, 0);
        appendU16(out, 0x21);
        appendU32(out, entry.crc);
        appendU32(out, entry.compressedSize);
        appendU32(out, entry.size);
        appendU16(out, quint16(entry.name.size()));
        appendU16(out, quint16(entry.directoryExtra.size()));
        appendU16(out, quint16(entry.directoryComment.size()));
        appendU16(out, 0); // disk
        appendU16(out, 0); // internal attributes
        appendU32(out, entry.externalAttributes);
        // The offset is cut to 32 bits, so a prefix past 4 GiB would wrap.
        appendU32(out, quint32(built.localOffsets[i]));
        out.append(entry.name);
        out.append(entry.directoryExtra);
        out.append(entry.directoryComment);
    }
    // Measured before betweenDirectoryAndEnd is appended, so bytes inserted there fall outside the
    // recorded directory size.
    const qint64 size = out.size() - built.directoryOffset;
    out.append(betweenDirectoryAndEnd);

    built.endOffset = out.size();
    appendU32(out, 0x06054B50);
    appendU16(out, thisDisk);
    appendU16(out, directoryDisk);
    // Each override lets a test declare a count, size, offset or comment length that disagrees
    // with the bytes actually written; without it, the real value is used.
    appendU16(out, entriesOnDisk.value_or(quint16(entries.size())));
    appendU16(out, totalEntries.value_or(quint16(entries.size())));
    appendU32(out, directorySize.value_or(quint32(size)));
    appendU32(out, directoryOffset.value_or(quint32(built.directoryOffset)));
    appendU16(out, commentLength.value_or(quint16(comment.size())));
    out.append(comment);
    out.append(trailer);
    return built;
}
