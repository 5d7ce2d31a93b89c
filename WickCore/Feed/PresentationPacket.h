#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>
#include <span>

namespace wick::platform {
class JsonValue;
}

namespace wick {

// The unit of the paired feed. Every packet crosses the wire as a 4-byte big-endian length followed
// by one compact JSON object; both ends validate every packet they build or read.
struct PresentationPacket {
    // Raw values on the wire are the case names (see kindName).
    enum class Kind {
        hello,
        challenge,
        proof,
        ready,
        reset,
        picture,
        audio,
        clear,
        blackout,
        disabled,
        heartbeat,
        endAudio,
    };

    static constexpr qint64 wireVersion = 2;
    // Handshake payloads: a nonce or a proof, and a challenge (sender nonce followed by its proof).
    static constexpr qsizetype nonceBytes = 32;
    static constexpr qsizetype challengeBytes = 64;
    // One picture: a bounded PNG or one H.264 picture container.
    static constexpr qsizetype maximumPictureBytes = 2'097'152;
    // One stereo block of 32-bit floats at 48 kHz: 1 to 4,800 frames (at most 100 ms).
    static constexpr int sampleRate = 48'000;
    static constexpr int channels = 2;
    static constexpr qsizetype audioFrameBytes = 8;
    static constexpr qsizetype maximumAudioFrames = 4'800;
    static constexpr qsizetype maximumAudioBytes = maximumAudioFrames * audioFrameBytes;
    // 24 hours of 48 kHz frames and 24 hours in microseconds.
    static constexpr quint64 maximumFirstFrame = 4'147'200'000;
    static constexpr quint64 maximumPts = 86'400'000'000;
    // The largest JSON body of one packet, slashes escaped; the frame adds 4 length bytes.
    static constexpr qsizetype maximumJsonBytes = 3'145'728;
    static constexpr qsizetype lengthBytes = 4;

    qint64 version = wireVersion;
    Kind kind = Kind::heartbeat;
    // Incremented by each reset; 0 in handshake packets.
    quint64 generation = 0;
    // The sender's packet number after its handshake; 0 in handshake packets.
    quint64 sequence = 0;
    // audio: index of the block's first 48 kHz frame; endAudio: the end frame; otherwise 0.
    qint64 firstFrame = 0;
    // Presentation time of a picture in microseconds; otherwise 0.
    qint64 pts = 0;
    // On a reset: sound follows in the new generation.
    bool audioExpected = false;
    QByteArray payload;

    PresentationPacket() = default;
    PresentationPacket(Kind kind, quint64 generation, quint64 sequence, qint64 pts, QByteArray payload);

    // Throws PresentationFeedError naming the first rule the packet breaks.
    void validate() const;
    // The framed packet: length prefix and JSON. Throws PresentationFeedError (or the JSON
    // layer's encoding error) when the packet cannot be sent. Pictures and sound take the fast
    // path of PresentationPacketMediaForm, which writes the very bytes of the general writer.
    QByteArray wire() const;
    // The same through the general JSON writer for every kind: the reference of the fast path.
    QByteArray generalWire() const;

    platform::JsonValue toJson() const;
    // Strict reading: all eight members, integral numbers in range, a known kind, valid Base64.
    // Throws platform::JsonDecodeError. Does not validate.
    static PresentationPacket fromJson(const platform::JsonValue& value);

    // Little-endian 32-bit floats; trailing bytes short of a whole float are ignored.
    static QList<float> samples(QByteArrayView bytes);
    static QByteArray pcm(std::span<const float> samples);
    static QByteArray pcm(const QList<float>& samples);

    friend bool operator==(const PresentationPacket&, const PresentationPacket&) = default;
};

QString kindName(PresentationPacket::Kind kind);
std::optional<PresentationPacket::Kind> kindFromName(QStringView name);

} // namespace wick
