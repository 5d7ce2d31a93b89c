#include "WickCore/Feed/PresentationPacketMediaForm.h"

#include <QtEndian>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

namespace wick::PresentationPacketMediaForm {

using Kind = PresentationPacket::Kind;

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every pair of Base64 characters, indexed by the 12 bits they stand for.
constexpr std::array<char, 2 * 4096> makePairs()
{
    std::array<char, 2 * 4096> pairs{};
    for (int i = 0; i < 4096; ++i) {
        pairs[std::size_t(2 * i)] = alphabet[i >> 6];
        pairs[std::size_t(2 * i + 1)] = alphabet[i & 63];
    }
    return pairs;
}
constexpr std::array<char, 2 * 4096> pairs = makePairs();

// One table per position in a group of four characters, each digit already shifted into place;
// anything that is not a digit ("=", "\", a quote, any other byte) sets the invalid bit.
constexpr quint32 invalid = 0x0100'0000;
constexpr std::array<quint32, 256> makeDigits(int shift)
{
    std::array<quint32, 256> table{};
    for (auto& entry : table)
        entry = invalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = quint32(i) << shift;
    return table;
}
constexpr std::array<quint32, 256> digits0 = makeDigits(18);
constexpr std::array<quint32, 256> digits1 = makeDigits(12);
constexpr std::array<quint32, 256> digits2 = makeDigits(6);
constexpr std::array<quint32, 256> digits3 = makeDigits(0);

// The members before the payload, in the general writer's field order. The longest numbers have
// 20 digits.
constexpr std::string_view versionKey = "{\"version\":";
constexpr std::string_view kindKey = ",\"kind\":\"";
constexpr std::string_view generationKey = "\",\"generation\":";
constexpr std::string_view sequenceKey = ",\"sequence\":";
constexpr std::string_view firstFrameKey = ",\"firstFrame\":";
constexpr std::string_view ptsKey = ",\"pts\":";
constexpr std::string_view audioExpectedKey = ",\"audioExpected\":";
constexpr std::string_view payloadKey = ",\"payload\":\"";
constexpr std::string_view closing = "\"}";
constexpr qsizetype headRoom = 256;

std::string_view nameOf(Kind kind)
{
    return kind == Kind::picture ? "picture" : "audio";
}

char* put(char* out, std::string_view text)
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

template <typename Number>
char* putNumber(char* out, Number value)
{
    return std::to_chars(out, out + 20, value).ptr;
}

// One Base64 character, "/" escaped as the general writer escapes it.
char* putDigit(char* out, unsigned digit)
{
    if (digit == 63)
        *out++ = '\\';
    *out++ = alphabet[digit];
    return out;
}

// Standard padded Base64 of the payload with every "/" written "\/".
char* putPayload(char* out, const QByteArray& payload)
{
    const auto* in = reinterpret_cast<const unsigned char*>(payload.constData());
    const qsizetype n = payload.size();
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const quint32 v = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | in[i + 2];
        // A sextet of six set bits is a "/", which needs its escape.
        const quint32 ones = v & (v >> 1) & (v >> 2) & (v >> 3) & (v >> 4) & (v >> 5);
        if ((ones & 0x041041) == 0) {
            std::memcpy(out, &pairs[std::size_t(2 * (v >> 12))], 2);
            std::memcpy(out + 2, &pairs[std::size_t(2 * (v & 4095))], 2);
            out += 4;
            continue;
        }
        out = putDigit(out, v >> 18);
        out = putDigit(out, (v >> 12) & 63);
        out = putDigit(out, (v >> 6) & 63);
        out = putDigit(out, v & 63);
    }
    if (n - i == 1) {
        const quint32 v = quint32(in[i]) << 16;
        out = putDigit(out, v >> 18);
        out = putDigit(out, (v >> 12) & 63);
        out = put(out, "==");
    } else if (n - i == 2) {
        const quint32 v = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8);
        out = putDigit(out, v >> 18);
        out = putDigit(out, (v >> 12) & 63);
        out = putDigit(out, (v >> 6) & 63);
        *out++ = '=';
    }
    return out;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The bytes of Base64 text in which "/" may be written "\/", under the strict rules of
// platform::Base64::decode (a multiple of four characters once unescaped, padding only at the
// end, no stray bits); nothing for any other text.
std::optional<QByteArray> decodeEscapedBase64(const unsigned char* p, const unsigned char* end)
{
    QByteArray out((end - p) / 4 * 3, Qt::Uninitialized);
    char* o = out.data();
    while (end - p >= 4) {
        const quint32 v = digits0[p[0]] | digits1[p[1]] | digits2[p[2]] | digits3[p[3]];
        if (!(v & invalid)) {
            o[0] = char(v >> 16);
            o[1] = char(v >> 8);
            o[2] = char(v);
            o += 3;
            p += 4;
            continue;
        }
        // A group with an escape, or the padded last group.
        unsigned char group[4];
        for (unsigned char& c : group) {
            if (p == end)
                return std::nullopt;
            c = *p++;
            if (c == '\\') {
                if (p == end || *p != '/')
                    return std::nullopt;
                c = *p++;
            }
        }
        int padding = 0;
        if (group[3] == '=') {
            if (p != end)
                return std::nullopt;
            padding = group[2] == '=' ? 2 : 1;
        }
        const int kept = 4 - padding;
        quint32 bits = 0;
        for (int k = 0; k < kept; ++k) {
            const quint32 digit = digits3[group[k]];
            if (digit & invalid)
                return std::nullopt;
            bits = (bits << 6) | digit;
        }
        bits <<= 6 * padding;
        if (padding == 0) {
            o[0] = char(bits >> 16);
            o[1] = char(bits >> 8);
            o[2] = char(bits);
            o += 3;
        } else if (padding == 1) {
            if (bits & 0xff)
                return std::nullopt;
            o[0] = char(bits >> 16);
            o[1] = char(bits >> 8);
            o += 2;
        } else {
            if (bits & 0xffff)
                return std::nullopt;
            o[0] = char(bits >> 16);
            o += 1;
        }
    }
    // A remainder of one to three characters: not a multiple of four.
    if (p != end)
        return std::nullopt;
    out.resize(o - out.constData());
    return out;
}

// Reading: a cursor over the body that declines at the first doubt.
class Cursor {
public:
    explicit Cursor(QByteArrayView body) : m_at(body.data()), m_end(body.data() + body.size()) {}

    bool literal(std::string_view text)
    {
        if (m_end - m_at < qsizetype(text.size()) || std::memcmp(m_at, text.data(), text.size()) != 0)
            return false;
        m_at += text.size();
        return true;
    }

    // Plain decimal digits without sign, leading zero, fraction or exponent, at most `maximum`
    // (what the general reader takes for the member's type without turning it into a double).
    bool number(quint64 maximum, quint64& value)
    {
        if (m_at == m_end || !isDigit(*m_at))
            return false;
        if (*m_at == '0') {
            ++m_at;
            value = 0;
            return m_at == m_end || !isDigit(*m_at);
        }
        quint64 v = 0;
        while (m_at != m_end && isDigit(*m_at)) {
            const unsigned digit = unsigned(*m_at - '0');
            if (v > (maximum - digit) / 10)
                return false;
            v = v * 10 + digit;
            ++m_at;
        }
        value = v;
        return true;
    }

    bool boolean(bool& value)
    {
        if (literal("true"))
            return value = true, true;
        if (literal("false"))
            return value = false, true;
        return false;
    }

    std::optional<Kind> kind()
    {
        if (literal("picture"))
            return Kind::picture;
        if (literal("audio"))
            return Kind::audio;
        return std::nullopt;
    }

    // The rest of the body: the payload's text and the closing quote and brace.
    std::optional<QByteArray> payload()
    {
        if (m_end - m_at < qsizetype(closing.size())
            || std::memcmp(m_end - closing.size(), closing.data(), closing.size()) != 0)
            return std::nullopt;
        return decodeEscapedBase64(reinterpret_cast<const unsigned char*>(m_at),
                                   reinterpret_cast<const unsigned char*>(m_end - closing.size()));
    }

    // What readAnyLayout() needs beyond the exact form.

    // JSON's white space between tokens.
    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    bool consume(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    bool atEnd() const { return m_at == m_end; }

    // A string of printable ASCII without escapes (a member name, the kind), its text.
    std::optional<std::string_view> plainString()
    {
        if (!consume('"'))
            return std::nullopt;
        const char* const start = m_at;
        for (; m_at != m_end && *m_at != '"'; ++m_at) {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c < 0x20 || c >= 0x7f || c == '\\')
                return std::nullopt;
        }
        if (m_at == m_end)
            return std::nullopt;
        return std::string_view(start, std::size_t(m_at++ - start));
    }

    // As number(), with a minus sign allowed (not before 0, which the general reader may read as
    // a double); the magnitude at most `maximum`.
    bool signedNumber(quint64 maximum, qint64& value)
    {
        const bool negative = consume('-');
        quint64 magnitude = 0;
        if (!number(maximum, magnitude) || (negative && magnitude == 0))
            return false;
        value = negative ? -qint64(magnitude) : qint64(magnitude);
        return true;
    }

    // A quoted payload: its text runs to the first quote, which ends it unless escaped, and an
    // escaped quote is no Base64 and is declined with every other escape but "\/".
    std::optional<QByteArray> quotedPayload()
    {
        if (!consume('"'))
            return std::nullopt;
        const auto* quote = static_cast<const char*>(std::memchr(m_at, '"', std::size_t(m_end - m_at)));
        if (!quote)
            return std::nullopt;
        std::optional<QByteArray> payload = decodeEscapedBase64(reinterpret_cast<const unsigned char*>(m_at),
                                                                reinterpret_cast<const unsigned char*>(quote));
        m_at = quote + 1;
        return payload;
    }

private:
    const char* m_at;
    const char* m_end;
};

} // namespace

std::optional<QByteArray> frame(const PresentationPacket& packet)
{
    if (packet.kind != Kind::picture && packet.kind != Kind::audio)
        return std::nullopt;
    // Room for every Base64 character escaped; only what is written is ever touched.
    const qsizetype base64 = (packet.payload.size() + 2) / 3 * 4;
    QByteArray framed(PresentationPacket::lengthBytes + headRoom + 2 * base64, Qt::Uninitialized);
    char* const start = framed.data();
    char* out = start + PresentationPacket::lengthBytes;
    out = put(out, versionKey);
    out = putNumber(out, packet.version);
    out = put(out, kindKey);
    out = put(out, nameOf(packet.kind));
    out = put(out, generationKey);
    out = putNumber(out, packet.generation);
    out = put(out, sequenceKey);
    out = putNumber(out, packet.sequence);
    out = put(out, firstFrameKey);
    out = putNumber(out, packet.firstFrame);
    out = put(out, ptsKey);
    out = putNumber(out, packet.pts);
    out = put(out, audioExpectedKey);
    out = put(out, packet.audioExpected ? std::string_view("true") : std::string_view("false"));
    out = put(out, payloadKey);
    out = putPayload(out, packet.payload);
    out = put(out, closing);
    const qsizetype size = out - start;
    framed.resize(size);
    qToBigEndian<quint32>(quint32(size - PresentationPacket::lengthBytes), start);
    return framed;
}

std::optional<PresentationPacket> read(QByteArrayView body)
{
    constexpr quint64 signedMaximum = quint64(std::numeric_limits<qint64>::max());
    constexpr quint64 unsignedMaximum = std::numeric_limits<quint64>::max();
    Cursor cursor(body);
    PresentationPacket packet;
    quint64 version = 0, firstFrame = 0, pts = 0;
    if (!cursor.literal(versionKey) || !cursor.number(signedMaximum, version) || !cursor.literal(kindKey))
        return std::nullopt;
    const std::optional<Kind> kind = cursor.kind();
    if (!kind || !cursor.literal(generationKey) || !cursor.number(unsignedMaximum, packet.generation)
        || !cursor.literal(sequenceKey) || !cursor.number(unsignedMaximum, packet.sequence)
        || !cursor.literal(firstFrameKey) || !cursor.number(signedMaximum, firstFrame)
        || !cursor.literal(ptsKey) || !cursor.number(signedMaximum, pts)
        || !cursor.literal(audioExpectedKey) || !cursor.boolean(packet.audioExpected)
        || !cursor.literal(payloadKey))
        return std::nullopt;
    std::optional<QByteArray> payload = cursor.payload();
    if (!payload)
        return std::nullopt;
    packet.version = qint64(version);
    packet.kind = *kind;
    packet.firstFrame = qint64(firstFrame);
    packet.pts = qint64(pts);
    packet.payload = std::move(*payload);
    return packet;
}

std::optional<PresentationPacket> readAnyLayout(QByteArrayView body)
{
    constexpr quint64 signedMaximum = quint64(std::numeric_limits<qint64>::max());
    constexpr quint64 unsignedMaximum = std::numeric_limits<quint64>::max();
    enum Member : unsigned {
        version = 1, kind = 2, generation = 4, sequence = 8, firstFrame = 16, pts = 32, audioExpected = 64, payload = 128,
    };
    constexpr unsigned all = 255;
    Cursor cursor(body);
    PresentationPacket packet;
    unsigned seen = 0;
    cursor.skipSpace();
    if (!cursor.consume('{'))
        return std::nullopt;
    do {
        cursor.skipSpace();
        const std::optional<std::string_view> name = cursor.plainString();
        cursor.skipSpace();
        if (!name || !cursor.consume(':'))
            return std::nullopt;
        cursor.skipSpace();
        unsigned member = 0;
        bool read = false;
        if (*name == "version") {
            member = version;
            read = cursor.signedNumber(signedMaximum, packet.version);
        } else if (*name == "kind") {
            member = kind;
            const std::optional<std::string_view> text = cursor.plainString();
            read = text && (*text == "picture" || *text == "audio");
            if (read)
                packet.kind = *text == "picture" ? Kind::picture : Kind::audio;
        } else if (*name == "generation") {
            member = generation;
            read = cursor.number(unsignedMaximum, packet.generation);
        } else if (*name == "sequence") {
            member = sequence;
            read = cursor.number(unsignedMaximum, packet.sequence);
        } else if (*name == "firstFrame") {
            member = firstFrame;
            read = cursor.signedNumber(signedMaximum, packet.firstFrame);
        } else if (*name == "pts") {
            member = pts;
            read = cursor.signedNumber(signedMaximum, packet.pts);
        } else if (*name == "audioExpected") {
            member = audioExpected;
            read = cursor.boolean(packet.audioExpected);
        } else if (*name == "payload") {
            member = payload;
            std::optional<QByteArray> bytes = cursor.quotedPayload();
            read = bytes.has_value();
            if (read)
                packet.payload = std::move(*bytes);
        }
        // An unknown or repeated member is the general reader's to decide.
        if (!read || (seen & member))
            return std::nullopt;
        seen |= member;
        cursor.skipSpace();
    } while (cursor.consume(','));
    if (!cursor.consume('}'))
        return std::nullopt;
    cursor.skipSpace();
    if (!cursor.atEnd() || seen != all)
        return std::nullopt;
    return packet;
}

} // namespace wick::PresentationPacketMediaForm
