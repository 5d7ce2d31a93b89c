/*
 * Builds, checks and converts feed packets. validate() applies each kind's payload and range
 * rules, and is called before both writers produce a frame. wire() prefers the media fast form for
 * pictures and sound and falls back to the general JSON writer. generalWire() always uses the
 * general writer. fromJson() is the strict inverse of toJson(). samples() and pcm() convert
 * between little-endian float bytes and float values for audio payloads.
 */
#include "WickCore/Feed/PresentationPacket.h"

#include "WickCore/Feed/PresentationPacketMediaForm.h"

#include "Platform/Core/Base64.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/JsonBytes.h"
#include "Platform/Core/OperatorError.h"

#include <QtEndian>

#include <array>
#include <cmath>
#include <cstring>

namespace wick {

using platform::JsonDecodeError;
using platform::JsonValue;

namespace {

// Indexed by the Kind value, so the order must match the enum: the name at index i is the wire
// name of Kind i.
constexpr std::array<const char*, 12> kindNames = {
    "hello", "challenge", "proof", "ready", "reset", "picture",
    "audio", "clear", "blackout", "disabled", "heartbeat", "endAudio",
};

// These seven kinds must have an empty payload. The other five kinds have their own size rules in
// validate().
bool carriesNoPayload(PresentationPacket::Kind kind)
{
    using Kind = PresentationPacket::Kind;
    switch (kind) {
    case Kind::ready:
    case Kind::reset:
    case Kind::clear:
    case Kind::blackout:
    case Kind::disabled:
    case Kind::heartbeat:
    case Kind::endAudio:
        return true;
    default:
        return false;
    }
}

// Reads four little-endian bytes as an IEEE float; memcpy reinterprets the bits without violating
// aliasing rules.
float floatAt(const char* bytes)
{
    const quint32 bits = qFromLittleEndian<quint32>(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The JSON is written behind the room for its length, not copied there afterwards.
QByteArray framedJson(const JsonValue& json)
{
    // The four prefix bytes are filled once the body size is known. A 100-byte body gets the
    // prefix 00 00 00 64.
    QByteArray framed(PresentationPacket::lengthBytes, Qt::Uninitialized);
    platform::appendJson(framed, json);
    qToBigEndian<quint32>(static_cast<quint32>(framed.size() - PresentationPacket::lengthBytes), framed.data());
    return framed;
}

} // namespace

QString kindName(PresentationPacket::Kind kind)
{
    // at() checks the index, so a Kind value outside the twelve names throws instead of reading
    // past the array.
    return QString::fromLatin1(kindNames.at(static_cast<std::size_t>(kind)));
}

std::optional<PresentationPacket::Kind> kindFromName(QStringView name)
{
    // A linear search in which the position of the matching name becomes the Kind value. An
    // unknown name gives nothing.
    for (std::size_t i = 0; i < kindNames.size(); ++i) {
        if (name == QLatin1String(kindNames[i]))
            return static_cast<PresentationPacket::Kind>(i);
    }
    return std::nullopt;
}

PresentationPacket::PresentationPacket(Kind kind, quint64 generation, quint64 sequence, qint64 pts,
                                       QByteArray payload)
    : kind(kind), generation(generation), sequence(sequence), pts(pts), payload(std::move(payload))
{
}

void PresentationPacket::validate() const
{
    // Compared as unsigned so that every negative value fails too.
    if (version != wireVersion || static_cast<quint64>(firstFrame) > maximumFirstFrame
        || static_cast<quint64>(pts) > maximumPts)
        throw PresentationFeedError("Invalid media version or timestamp.");
    const qsizetype size = payload.size();
    switch (kind) {
    case Kind::hello:
    case Kind::proof:
        if (size != nonceBytes)
            throw PresentationFeedError("Invalid connection capability.");
        return;
    case Kind::challenge:
        if (size != challengeBytes)
            throw PresentationFeedError("Invalid server challenge.");
        return;
    case Kind::picture:
        if (size == 0 || size > maximumPictureBytes)
            throw PresentationFeedError("Oversized presentation image.");
        return;
    case Kind::audio: {
        // One frame is two 4-byte floats. The largest block is 4,800 frames, or 38,400 bytes. A
        // 12-byte payload fails because it is not a whole number of frames.
        if (size == 0 || size > maximumAudioBytes || size % audioFrameBytes != 0)
            throw PresentationFeedError("Invalid stereo audio block.");
        const char* bytes = payload.constData();
        // Every float of the block must lie within -1 to 1.
        for (qsizetype offset = 0; offset + 4 <= size; offset += 4) {
            const float sample = floatAt(bytes + offset);
            // NaN fails the comparison, so it is refused with the infinities.
            if (!(std::fabs(sample) <= 1.0f))
                throw PresentationFeedError("Invalid audio sample.");
        }
        return;
    }
    default:
        if (carriesNoPayload(kind) && size != 0)
            throw PresentationFeedError("Unexpected media payload.");
        return;
    }
}

JsonValue PresentationPacket::toJson() const
{
    JsonValue object = JsonValue::object();
    object.insert("version", version);
    object.insert("kind", kindName(kind));
    object.insert("generation", generation);
    object.insert("sequence", sequence);
    object.insert("firstFrame", firstFrame);
    object.insert("pts", pts);
    object.insert("audioExpected", audioExpected);
    object.insert("payload", platform::jsonLatin1String(platform::Base64::encode(payload)));
    return object;
}

PresentationPacket PresentationPacket::fromJson(const JsonValue& value)
{
    PresentationPacket packet;
    // Reads every member into the packet but applies no range rules. validate() must be called
    // separately, as the decoder does.
    packet.version = value.at(u"version").toInt64();
    const QString name = value.at(u"kind").toString();
    const auto kind = kindFromName(name);
    if (!kind)
        throw JsonDecodeError(JsonDecodeError::Kind::Corrupt, "unknown packet kind");
    packet.kind = *kind;
    packet.generation = value.at(u"generation").toUInt64();
    packet.sequence = value.at(u"sequence").toUInt64();
    packet.firstFrame = value.at(u"firstFrame").toInt64();
    packet.pts = value.at(u"pts").toInt64();
    packet.audioExpected = value.at(u"audioExpected").toBool();
    // Base64 text is ASCII; anything else cannot decode.
    const auto payload = platform::Base64::decode(platform::jsonStringUtf8(value.at(u"payload")));
    if (!payload)
        throw JsonDecodeError(JsonDecodeError::Kind::Corrupt, "payload is not Base64");
    packet.payload = *payload;
    return packet;
}

QByteArray PresentationPacket::wire() const
{
    validate();
    // Only pictures and audio have a fast form; every other kind gets nothing and is written as
    // general JSON.
    std::optional<QByteArray> fast = PresentationPacketMediaForm::frame(*this);
    QByteArray framed = fast ? std::move(*fast) : framedJson(toJson());
    // The bound applies to the JSON body alone, not the four prefix bytes. The Base64 payload and
    // escaped slashes can make the body larger than the raw payload.
    if (framed.size() - lengthBytes > maximumJsonBytes)
        throw PresentationFeedError("Media packet exceeds its limit.");
    return framed;
}

QByteArray PresentationPacket::generalWire() const
{
    validate();
    QByteArray framed = framedJson(toJson());
    if (framed.size() - lengthBytes > maximumJsonBytes)
        throw PresentationFeedError("Media packet exceeds its limit.");
    return framed;
}

QList<float> PresentationPacket::samples(QByteArrayView bytes)
{
    // Trailing bytes are dropped by integer division: 10 bytes give 2 floats.
    const qsizetype count = bytes.size() / 4;
    QList<float> result;
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        result.append(floatAt(bytes.data() + i * 4));
    return result;
}

QByteArray PresentationPacket::pcm(std::span<const float> samples)
{
    // Each sample takes four little-endian bytes, matching what samples() and validate() read
    // back.
    QByteArray bytes(static_cast<qsizetype>(samples.size()) * 4, Qt::Uninitialized);
    char* out = bytes.data();
    for (const float sample : samples) {
        quint32 bits;
        std::memcpy(&bits, &sample, sizeof bits);
        qToLittleEndian<quint32>(bits, out);
        out += 4;
    }
    return bytes;
}

QByteArray PresentationPacket::pcm(const QList<float>& samples)
{
    return pcm(std::span<const float>(samples.constData(), static_cast<std::size_t>(samples.size())));
}

} // namespace wick
