/*
 * Encodes bytes as standard padded Base64 and decodes such text back, refusing anything that is
 * not the exact encoding of some bytes. Both directions share one alphabet. Encode indexes it by
 * 6-bit value. Decode looks characters up in a reverse table built from it at compile time. Decode
 * reads every unpadded quad in a fast loop, then the padded last quad separately, where it checks
 * the bits the padding leaves over.
 */
#include "Platform/Core/Base64.h"

#include <array>

namespace wick::platform::Base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Any byte outside the alphabet, '=' included, maps to -1, so decode can refuse it by its sign.
constexpr std::array<signed char, 256> makeTable()
{
    std::array<signed char, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr std::array<signed char, 256> decodeTable = makeTable();

} // namespace

QByteArray encode(QByteArrayView data)
{
    const qsizetype n = data.size();
    // The length rounds up to whole quads: 4 bytes give ((4 + 2) / 3) * 4 = 8 characters.
    QByteArray out(((n + 2) / 3) * 4, Qt::Uninitialized);
    char* o = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    qsizetype i = 0;
    for (; i + 2 < n; i += 3) {
        // Three bytes pack into 24 bits and split into four 6-bit indexes; "Man" (0x4D616E) gives
        // 19, 22, 5, 46.
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    // One leftover byte gives two digits and "=="; two leftover bytes give three digits and "=".
    if (n - i == 1) {
        const unsigned v = unsigned(in[i]) << 16;
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = '=';
    }
    return out;
}

std::optional<QByteArray> decode(QByteArrayView text)
{
    const qsizetype n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    if (n == 0)
        return QByteArray();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    qsizetype padding = 0;
    // Padding is only looked for at the end; an '=' anywhere else fails the table lookup. Since n
    // >= 4 here, in[n - 2] is in range.
    if (in[n - 1] == '=')
        padding = in[n - 2] == '=' ? 2 : 1;

    // For "TWE=" (n 4, padding 1) this is 3 - 1 = 2 bytes.
    QByteArray out((n / 4) * 3 - padding, Qt::Uninitialized);
    char* o = out.data();
    // Every quad but a padded last one holds four digits: read without the padding's cases.
    const qsizetype whole = padding ? n - 4 : n;
    qsizetype i = 0;
    for (; i < whole; i += 4) {
        const int a = decodeTable[in[i]], b = decodeTable[in[i + 1]], c = decodeTable[in[i + 2]],
                  d = decodeTable[in[i + 3]];
        // Any -1 sets the sign bit of the OR, so one test refuses all four.
        if ((a | b | c | d) < 0)
            return std::nullopt;
        const unsigned v = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
        o[0] = char(v >> 16);
        o[1] = char(v >> 8);
        o[2] = char(v);
        o += 3;
    }
    // Runs at most once, for the padded last quad; padded places count as zero digits.
    for (; i < n; i += 4) {
        const bool last = i + 4 == n;
        const int kept = last ? int(4 - padding) : 4;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            int digit = 0;
            if (k < kept) {
                digit = decodeTable[in[i + k]];
                if (digit < 0)
                    return std::nullopt;
            }
            v = (v << 6) | unsigned(digit);
        }
        if (kept == 4) {
            *o++ = char(v >> 16);
            *o++ = char(v >> 8);
            *o++ = char(v);
        } else if (kept == 3) {
            // The low bits the padding leaves must be zero, so each byte string has one text:
            // "TWE=" gives "Ma", while "TWF=" is refused.
            if (v & 0xff)
                return std::nullopt;
            *o++ = char(v >> 16);
            *o++ = char(v >> 8);
        } else {
            if (v & 0xffff)
                return std::nullopt;
            *o++ = char(v >> 16);
        }
    }
    return out;
}

} // namespace wick::platform::Base64
