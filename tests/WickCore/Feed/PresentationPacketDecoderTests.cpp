/*
 * Tests PresentationPacketDecoder, which buffers incoming bytes and yields whole
 * PresentationPacket frames. Each frame is a 4-byte big-endian length followed by a JSON body. The
 * decoder refuses bad lengths as soon as the prefix is complete. It refuses oversized chunks or
 * buffers without touching the buffer. Once a frame is refused it stays at the front of buffer, so
 * every later append repeats the same error.
 */
#include "WickCore/Feed/PresentationPacketDecoder.h"

#include "Platform/Core/OperatorError.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <random>

using namespace wick;
using Kind = PresentationPacket::Kind;

namespace {

QByteArray lengthPrefix(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

QByteArray frame(const QByteArray& json)
{
    return lengthPrefix(quint32(json.size())) + json;
}

// One packet of each kind, including a 70,000-byte picture and a PCM audio block. Together they
// give a stream long enough for multi-chunk splits.
QList<PresentationPacket> samplePackets()
{
    QList<PresentationPacket> packets;
    packets.append(PresentationPacket(Kind::hello, 0, 0, 0, QByteArray(32, '\x11')));
    packets.append(PresentationPacket(Kind::challenge, 0, 0, 0, QByteArray(64, '\xff')));
    PresentationPacket reset(Kind::reset, 4, 1, 0, {});
    reset.audioExpected = true;
    packets.append(reset);
    packets.append(PresentationPacket(Kind::picture, 4, 2, 40'000, QByteArray(70'000, '\x5a')));
    PresentationPacket audio(Kind::audio, 4, 3, 0, PresentationPacket::pcm(QList<float>(4'800 * 2, -0.75f)));
    audio.firstFrame = 96'000;
    packets.append(audio);
    PresentationPacket end(Kind::endAudio, 4, 4, 0, {});
    end.firstFrame = 100'800;
    packets.append(end);
    packets.append(PresentationPacket(Kind::heartbeat, 4, 5, 0, {}));
    return packets;
}

// Returns the OperatorError description, or an empty string when append throws nothing. Packets
// returned by a successful append are discarded here.
QString failure(PresentationPacketDecoder& decoder, QByteArrayView chunk)
{
    try {
        decoder.append(chunk);
    } catch (const OperatorError& e) {
        return e.description();
    }
    return {};
}

} // namespace

TEST(PresentationPacketDecoder, OneByteAtATimeCompletesOnTheLastByte)
{
    const PresentationPacket sent(Kind::picture, 1, 2, 3, "picture bytes");
    const QByteArray framed = sent.wire();
    PresentationPacketDecoder decoder;
    // Every byte but the last must leave the packet incomplete.
    for (qsizetype i = 0; i + 1 < framed.size(); ++i)
        ASSERT_TRUE(decoder.append(framed.sliced(i, 1)).isEmpty()) << "byte " << i;
    const QList<PresentationPacket> received = decoder.append(framed.sliced(framed.size() - 1));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], sent);
    EXPECT_TRUE(decoder.buffer.isEmpty());
}

TEST(PresentationPacketDecoder, RandomChunksGiveThePacketsInStreamOrder)
{
    const QList<PresentationPacket> sent = samplePackets();
    QByteArray stream;
    for (const PresentationPacket& p : sent)
        stream += p.wire();

    std::mt19937 random(20261215);
    for (int round = 0; round < 20; ++round) {
        PresentationPacketDecoder decoder;
        QList<PresentationPacket> received;
        // The first ten rounds use chunks of up to 64 bytes, which split prefixes and bodies. The
        // rest use chunks up to 200,000, which can cover several packets at once.
        std::uniform_int_distribution<qsizetype> size(1, round < 10 ? 64 : 200'000);
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype n = std::min(size(random), stream.size() - at);
            received += decoder.append(QByteArrayView(stream).sliced(at, n));
            at += n;
        }
        EXPECT_EQ(received, sent) << "round " << round;
        EXPECT_TRUE(decoder.buffer.isEmpty());
    }

    PresentationPacketDecoder whole;
    EXPECT_EQ(whole.append(stream), sent);
}

TEST(PresentationPacketDecoder, BadLengthsFailOnTheirFourBytesAlone)
{
    // 3,145,729 is one over the largest allowed body of 3,145,728. 0 and 0xFFFF'FFFF test both
    // ends of the range.
    for (quint32 length : {0u, 3'145'729u, 0xFFFF'FFFFu}) {
        PresentationPacketDecoder decoder;
        EXPECT_TRUE(decoder.append(lengthPrefix(length).first(3)).isEmpty());
        EXPECT_EQ(failure(decoder, lengthPrefix(length).sliced(3)), "Invalid media packet size.") << length;
        // The bad frame stays in front: the stream is finished.
        EXPECT_EQ(failure(decoder, "x"), "Invalid media packet size.") << length;
    }
    // The largest allowed length waits for its body.
    PresentationPacketDecoder decoder;
    // Refusal depends on the length alone, so the largest legal length is buffered rather than
    // refused.
    EXPECT_TRUE(decoder.append(lengthPrefix(3'145'728)).isEmpty());
}

TEST(PresentationPacketDecoder, ChunkAndBufferBoundsLeaveTheBufferUnchanged)
{
    {
        PresentationPacketDecoder decoder;
        // 3,145,733 is the largest frame, 3,145,728 + 4 prefix bytes, plus one. A single chunk
        // that size is refused before anything is buffered.
        EXPECT_EQ(failure(decoder, QByteArray(3'145'733, 0)), "Media receive buffer exceeded.");
        EXPECT_TRUE(decoder.buffer.isEmpty());
        // One largest frame is a legal chunk; it is only waiting here for nothing more.
        const QByteArray largest = lengthPrefix(3'145'728) + QByteArray(3'145'727, ' ');
        EXPECT_TRUE(decoder.append(largest).isEmpty());
    }
    {
        // Only a buffer that already holds a refused frame can grow this far.
        PresentationPacketDecoder decoder;
        // A buffer holding a largest-length prefix that is never decoded. It stands in for a
        // stream already stuck on a refused frame.
        decoder.buffer = lengthPrefix(3'145'728) + QByteArray(6'000'000 - 4, ' ');
        // The buffer cap is two largest frames: 2 × (3,145,728 + 4) = 6,291,464.
        const qsizetype room = 6'291'464 - decoder.buffer.size();
        const QByteArray before = decoder.buffer;
        EXPECT_EQ(failure(decoder, QByteArray(room + 1, ' ')), "Media receive buffer exceeded.");
        EXPECT_EQ(decoder.buffer, before);
        // Filling exactly to the cap is allowed. The decoder then parses the blank body, fails as
        // malformed data, and keeps all 6,291,464 bytes.
        EXPECT_EQ(failure(decoder, QByteArray(room, ' ')),
                  "The data couldn’t be read because it isn’t in the correct format.");
        EXPECT_EQ(decoder.buffer.size(), 6'291'464);
    }
}

TEST(PresentationPacketDecoder, ARefusedBodyEndsTheStream)
{
    const QByteArray good = PresentationPacket(Kind::clear, 1, 1, 0, {}).wire();
    struct Case {
        const char* name;
        QByteArray frame;
        QString message;
    };
    // Body failures report the decoding library's own sentences. Missing members and bad JSON get
    // different wording.
    const QString corrupt = "The data couldn’t be read because it isn’t in the correct format.";
    const QString missing = "The data couldn’t be read because it is missing.";
    const Case cases[] = {
        {"not JSON", frame("{"), corrupt},
        {"missing member", frame(R"({"version":2,"kind":"clear","generation":0,"sequence":0,"firstFrame":0,"pts":0,"payload":""})"), missing},
        {"unknown kind", frame(R"({"version":2,"kind":"video","generation":0,"sequence":0,"firstFrame":0,"pts":0,"audioExpected":false,"payload":""})"), corrupt},
        {"breaks a packet rule", frame(R"({"version":2,"kind":"heartbeat","generation":0,"sequence":0,"firstFrame":0,"pts":0,"audioExpected":false,"payload":"AA=="})"), "Unexpected media payload."},
        {"old version", frame(R"({"version":1,"kind":"clear","generation":0,"sequence":0,"firstFrame":0,"pts":0,"audioExpected":false,"payload":""})"), "Invalid media version or timestamp."},
    };
    for (const Case& c : cases) {
        PresentationPacketDecoder decoder;
        // The good packet before the bad frame is lost with the error, and its bytes are gone.
        EXPECT_EQ(failure(decoder, good + c.frame + good), c.message) << c.name;
        // The leading good packet has been consumed, and the refused frame now sits at the front
        // of the buffer.
        EXPECT_TRUE(decoder.buffer.startsWith(c.frame)) << c.name;
        // Even a valid packet appended later hits the stuck frame first and gets the same error.
        EXPECT_EQ(failure(decoder, good), c.message) << c.name;
    }
}
