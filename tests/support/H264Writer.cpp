/*
 * Writes minimal H.264 parameter sets for tests: BitWriter packs bits most significant first with
 * Exp-Golomb codes and trailing bits, writeSps and writePps lay out fields and put the escaped
 * payload behind a header byte, and container wraps a sequence set, a picture set and units into a
 * length-prefixed byte stream.
 */
#include "support/H264Writer.h"

#include <QtEndian>

namespace wick::test {

namespace {

class BitWriter {
public:
    void bit(bool value)
    {
        // A fresh zero byte is added when the last one is full; m_used counts the bits already
        // filled in it.
        if (m_used == 0)
            m_bytes.append(char(0));
        if (value)
            m_bytes[m_bytes.size() - 1] = char(quint8(m_bytes.back()) | (0x80 >> m_used));
        m_used = (m_used + 1) % 8;
    }
    void bits(quint32 value, int count)
    {
        for (int index = count - 1; index >= 0; --index)
            bit(((value >> index) & 1) != 0);
    }
    void ue(quint32 value)
    {
        // Unsigned Exp-Golomb: value 3 gives code 4 (binary 100) of length 2, so it writes 00 then
        // 100.
        const quint64 code = quint64(value) + 1;
        int length = 0;
        while ((code >> length) > 1)
            ++length;
        for (int index = 0; index < length; ++index)
            bit(false);
        for (int index = length; index >= 0; --index)
            bit(((code >> index) & 1) != 0);
    }
    // Signed mapping: 1 becomes 1, -1 becomes 2, 2 becomes 3 and 0 stays 0.
    void se(qint32 value) { ue(value > 0 ? quint32(2 * value - 1) : quint32(-2 * qint64(value))); }
    QByteArray finish()
    {
        // A stop bit of one, then zeros to the byte boundary; an already aligned writer still
        // gains a whole byte.
        bit(true);
        while (m_used != 0)
            bit(false);
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    int m_used = 0;
};

} // namespace

QByteArray withEmulationPrevention(const QByteArray& payload)
{
    QByteArray escaped;
    int zeros = 0;
    for (const char byte : payload) {
        // After two zero bytes any byte from 0 to 3 gets a 3 before it, so 00 00 01 becomes 00 00
        // 03 01; the zero count restarts after the inserted byte.
        if (zeros >= 2 && quint8(byte) <= 3) {
            escaped.append(char(3));
            zeros = 0;
        }
        escaped.append(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return escaped;
}

QByteArray writeSps(const SpsFields& fields)
{
    BitWriter writer;
    writer.bits(quint32(fields.profile), 8);
    writer.bits(0, 8);
    writer.bits(quint32(fields.level), 8);
    writer.ue(quint32(fields.id));
    // Only these profiles carry the chroma format, bit-depth and scaling fields in the sequence
    // set.
    if (fields.profile == 100 || fields.profile == 110 || fields.profile == 122 || fields.profile == 244) {
        writer.ue(quint32(fields.chromaFormat));
        if (fields.chromaFormat == 3)
            writer.bit(false);
        writer.ue(0);
        writer.ue(0);
        writer.bit(false);
        writer.bit(false); // no scaling matrix
    }
    writer.ue(0); // log2_max_frame_num - 4
    writer.ue(quint32(fields.pocType));
    if (fields.pocType == 0) {
        writer.ue(2);
    } else if (fields.pocType == 1) {
        writer.bit(false);
        writer.se(0);
        writer.se(0);
        writer.ue(quint32(fields.pocCycle));
        // The per-frame offsets cycle -1, 0, 1.
        for (int index = 0; index < fields.pocCycle; ++index)
            writer.se(index % 3 - 1);
    }
    writer.ue(1); // reference frames
    writer.bit(false);
    writer.ue(quint32(fields.widthInMacroblocks - 1));
    writer.ue(quint32(fields.heightInMapUnits - 1));
    writer.bit(fields.framesOnly);
    if (!fields.framesOnly)
        writer.bit(false);
    writer.bit(true);
    const bool crop = fields.cropRight != 0 || fields.cropBottom != 0;
    writer.bit(crop);
    if (crop) {
        writer.ue(0);
        writer.ue(quint32(fields.cropRight));
        writer.ue(0);
        writer.ue(quint32(fields.cropBottom));
    }
    writer.bit(false); // no VUI
    return QByteArray(1, char(0x67)) + withEmulationPrevention(writer.finish());
}

QByteArray spsFor(int width, int height)
{
    SpsFields fields;
    // Sizes round up to whole 16-pixel units and the padding is halved into the crop fields: 1920
    // x 1080 gives 120 x 68 with cropRight 0 and cropBottom (1088 - 1080) / 2 = 4.
    fields.widthInMacroblocks = (width + 15) / 16;
    fields.heightInMapUnits = (height + 15) / 16;
    fields.cropRight = (fields.widthInMacroblocks * 16 - width) / 2;
    fields.cropBottom = (fields.heightInMapUnits * 16 - height) / 2;
    return writeSps(fields);
}

QByteArray writePps(int id, int sequenceId)
{
    BitWriter writer;
    writer.ue(quint32(id));
    writer.ue(quint32(sequenceId));
    writer.bit(true);  // CABAC
    writer.bit(false);
    writer.ue(0);      // one slice group
    writer.ue(0);
    writer.ue(0);
    writer.bit(false);
    writer.bits(0, 2);
    writer.se(0);
    writer.se(0);
    writer.se(0);
    writer.bit(true);
    writer.bit(false);
    writer.bit(false);
    return QByteArray(1, char(0x68)) + withEmulationPrevention(writer.finish());
}

QByteArray container(const QByteArray& sps, const QByteArray& pps, const QList<QByteArray>& units)
{
    // Layout: the magic, the sequence and picture set sizes as big-endian 32-bit words, both sets,
    // then each unit after its own big-endian size.
    QByteArray bytes("SLKAVC02");
    char length[4];
    qToBigEndian(quint32(sps.size()), length);
    bytes.append(length, 4);
    qToBigEndian(quint32(pps.size()), length);
    bytes.append(length, 4);
    bytes += sps;
    bytes += pps;
    for (const QByteArray& unit : units) {
        qToBigEndian(quint32(unit.size()), length);
        bytes.append(length, 4);
        bytes += unit;
    }
    return bytes;
}

QByteArray smallContainer()
{
    return container(spsFor(1920, 1080), writePps(), {QByteArray("\x65\x88\x84\x00", 4)});
}

} // namespace wick::test
