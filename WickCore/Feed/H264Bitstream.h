#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace wick {

// The raw byte sequence of one NAL unit's payload: the header byte dropped and every emulation
// prevention byte (the 0x03 of 0x00 0x00 0x03) removed.
QByteArray h264Payload(QByteArrayView nalUnit);

// Reading an untrusted RBSP bit by bit. Every read is bounded: running past the end, or an
// Exp-Golomb code whose value cannot fit 32 bits, throws H264BitReader::Exhausted.
class H264BitReader {
public:
    struct Exhausted {};

    explicit H264BitReader(QByteArrayView bytes) : m_bytes(bytes) {}

    bool flag() { return bits(1) != 0; }
    // 1 to 32 bits, most significant first.
    quint32 bits(int count);
    // ue(v); more than 31 leading zeros is refused.
    quint32 unsignedCode();
    // se(v).
    qint64 signedCode();

    qint64 bitsLeft() const { return qint64(m_bytes.size()) * 8 - m_position; }

private:
    QByteArrayView m_bytes;
    qint64 m_position = 0;
};

} // namespace wick
