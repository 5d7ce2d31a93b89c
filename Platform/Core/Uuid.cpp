/*
 * Converts a 16-byte identifier to and from its 36-character hyphenated text and its raw bytes,
 * and makes random version 4 ones. parse and text use the same hyphen positions, so text() of a
 * parsed value gives the input back with upper-case digits.
 */
#include "Platform/Core/Uuid.h"

#include "Platform/Core/HexDigit.h"
#include "Platform/Core/Crypto.h"

#include <cstring>

namespace wick::platform {

namespace {

constexpr char upperDigits[] = "0123456789ABCDEF";

bool isHyphenPosition(qsizetype i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

} // namespace

Uuid Uuid::random()
{
    const QByteArray random = Crypto::randomBytes(ByteLength);
    Uuid uuid;
    std::memcpy(uuid.m_bytes.data(), random.constData(), ByteLength);
    // Keeps the low nibble of byte 6 and sets its high nibble to 4: 0xAB becomes 0x4B.
    uuid.m_bytes[6] = std::uint8_t((uuid.m_bytes[6] & 0x0f) | 0x40); // version 4
    // Byte 8 keeps its low six bits and gets the top bits 10: 0xFF becomes 0xBF.
    uuid.m_bytes[8] = std::uint8_t((uuid.m_bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    return uuid;
}

std::optional<Uuid> Uuid::parse(QStringView text)
{
    if (text.size() != TextLength)
        return std::nullopt;
    Uuid uuid;
    // Counts hex digits only, so hyphens do not advance it; 32 digits fill the 16 bytes.
    int nibble = 0;
    for (qsizetype i = 0; i < TextLength; ++i) {
        const char16_t c = text[i].unicode();
        if (isHyphenPosition(i)) {
            if (c != u'-')
                return std::nullopt;
            continue;
        }
        const int value = hexDigitValue(c);
        if (value < 0)
            return std::nullopt;
        auto& byte = uuid.m_bytes[size_t(nibble / 2)];
        // An even nibble writes the high half afresh and an odd one ORs in the low half: "4f"
        // gives 0x40, then 0x4F.
        byte = std::uint8_t(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return uuid;
}

Uuid Uuid::fromBytes(QByteArrayView bytes)
{
    Uuid uuid;
    if (bytes.size() == ByteLength)
        std::memcpy(uuid.m_bytes.data(), bytes.data(), ByteLength);
    return uuid;
}

QString Uuid::text() const
{
    QString out(TextLength, Qt::Uninitialized);
    QChar* o = out.data();
    for (size_t i = 0; i < m_bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, the ones
        // parse requires.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *o++ = u'-';
        *o++ = QLatin1Char(upperDigits[m_bytes[i] >> 4]);
        *o++ = QLatin1Char(upperDigits[m_bytes[i] & 0x0f]);
    }
    return out;
}

QByteArray Uuid::bytes() const
{
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), ByteLength);
}

bool Uuid::isNull() const
{
    for (const auto b : m_bytes)
        if (b != 0)
            return false;
    return true;
}

size_t Uuid::hash(size_t seed) const noexcept
{
    // Hashes the 16 bytes, so equal identifiers hash alike for the same seed.
    return qHashBits(m_bytes.data(), m_bytes.size(), seed);
}

} // namespace wick::platform
