/*
 * Turns a NAL unit into its RBSP and reads that RBSP most significant bit first, with every read
 * bounds-checked; flag and the Exp-Golomb readers are built on bits.
 */
#include "WickCore/Feed/H264Bitstream.h"

namespace wick {

QByteArray h264Payload(QByteArrayView nalUnit)
{
    QByteArray payload;
    if (nalUnit.size() <= 1)
        return payload;
    payload.reserve(nalUnit.size() - 1);
    int zeros = 0;
    for (qsizetype index = 1; index < nalUnit.size(); ++index) {
        const char byte = nalUnit[index];
        // Example: 00 00 03 01 yields 00 00 01. The counter resets after a drop, so in 00 00 03 03
        // the second 03 is kept.
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        payload.append(byte);
    }
    return payload;
}

quint32 H264BitReader::bits(int count)
{
    Q_ASSERT(count >= 1 && count <= 32);
    if (bitsLeft() < count)
        throw Exhausted{};
    quint32 value = 0;
    for (int index = 0; index < count; ++index) {
        const auto byte = quint8(m_bytes[m_position / 8]);
        const int bit = (byte >> (7 - m_position % 8)) & 1;
        value = (value << 1) | quint32(bit);
        ++m_position;
    }
    return value;
}

quint32 H264BitReader::unsignedCode()
{
    int zeros = 0;
    while (!flag()) {
        // With at most 31 zeros the value is at most 2^31 − 1 + 2^31 − 1, which fits 32 bits; the
        // shift is done in 64 bits.
        if (++zeros > 31)
            throw Exhausted{};
    }
    if (zeros == 0)
        return 0;
    // Example: the bits 00101 give zeros = 2 and bits(2) = 1, so the value is 3 + 1 = 4.
    const quint64 value = (quint64(1) << zeros) - 1 + bits(zeros);
    return quint32(value);
}

qint64 H264BitReader::signedCode()
{
    const quint32 code = unsignedCode();
    // Codes 1, 2, 3 and 4 map to 1, −1, 2 and −2.
    const qint64 magnitude = (qint64(code) + 1) / 2;
    return code % 2 == 1 ? magnitude : -magnitude;
}

} // namespace wick
