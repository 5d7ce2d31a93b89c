/*
 * Checks the PresentationPacket rules on their own: the constructor's fixed fields, the wire names
 * of the kinds in enum order, and which rule validate reports first. It also covers the framed
 * compact JSON that wire writes and its size limit, how strictly fromJson reads members, the
 * toJson and fromJson round trip of every kind, and how pcm and samples convert float blocks.
 * failure turns validate's refusal into its message, and body strips the length prefix so the JSON
 * can be compared or parsed.
 */
#include "WickCore/Feed/PresentationPacket.h"

#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace wick;
using Kind = PresentationPacket::Kind;

namespace {

// Generation 3, sequence 9 and pts 0, so each validation case changes only what it tests.
PresentationPacket packet(Kind kind, QByteArray payload = {})
{
    return PresentationPacket(kind, 3, 9, 0, std::move(payload));
}

QByteArray stereo(std::initializer_list<float> samples)
{
    return PresentationPacket::pcm(QList<float>(samples));
}

// An empty string means validate passed. Only PresentationFeedError is caught, so any other
// exception fails the calling test.
QString failure(const PresentationPacket& p)
{
    try {
        p.validate();
    } catch (const PresentationFeedError& e) {
        return e.message();
    }
    return {};
}

QByteArray body(const QByteArray& framed)
{
    // Drops the length prefix, lengthBytes long, leaving the JSON body.
    return framed.mid(PresentationPacket::lengthBytes);
}

} // namespace

TEST(PresentationPacket, ConvenienceConstructorFixesVersionFrameAndSoundFlag)
{
    const PresentationPacket p(Kind::picture, 4, 5, 6, "x");
    // Version 2, firstFrame 0 and audioExpected false come from the constructor itself, not from
    // its arguments.
    EXPECT_EQ(p.version, 2);
    EXPECT_EQ(p.kind, Kind::picture);
    EXPECT_EQ(p.generation, 4u);
    EXPECT_EQ(p.sequence, 5u);
    EXPECT_EQ(p.pts, 6);
    EXPECT_EQ(p.firstFrame, 0);
    EXPECT_FALSE(p.audioExpected);
    EXPECT_EQ(p.payload, "x");
}

TEST(PresentationPacket, KindsAreNamedAsOnTheWire)
{
    const QStringList names = {"hello", "challenge", "proof", "ready", "reset", "picture",
                               "audio", "clear", "blackout", "disabled", "heartbeat", "endAudio"};
    for (int i = 0; i < names.size(); ++i) {
        // The enum runs in the order of the names, 0 for hello to 11 for endAudio, and
        // kindFromName must invert kindName for each.
        EXPECT_EQ(kindName(static_cast<Kind>(i)), names[i]);
        EXPECT_EQ(kindFromName(names[i]), static_cast<Kind>(i));
    }
    // Names match only exactly: other capitals and the empty string give no kind.
    EXPECT_FALSE(kindFromName(u"Hello"));
    EXPECT_FALSE(kindFromName(u"endaudio"));
    EXPECT_FALSE(kindFromName(u""));
}

TEST(PresentationPacket, ValidationNamesTheFirstBrokenRule)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto with = [](PresentationPacket p, auto change) { change(p); return p; };
    struct Case {
        const char* name;
        PresentationPacket packet;
        QString message; // empty: valid
    };
    const QString timestamp = "Invalid media version or timestamp.";
    const QString capability = "Invalid connection capability.";
    const QString challenge = "Invalid server challenge.";
    const QString image = "Oversized presentation image.";
    const QString block = "Invalid stereo audio block.";
    const QString sample = "Invalid audio sample.";
    const QString unexpected = "Unexpected media payload.";
    // Bounds are inclusive. pts runs up to 86 400 000 000, which the cases call 24 h, that is 86
    // 400 s in microseconds, and firstFrame up to 4 147 200 000. hello and proof need exactly 32
    // bytes and challenge exactly 64. A picture takes 1 to 2 097 152 bytes. Audio needs whole
    // 8-byte frames, 1 to 4 800 of them, with every sample within -1 and 1, NaN and infinity
    // refused. The empty hello with version 1 reports the timestamp rule, so versions and times
    // are checked before payloads.
    const Case cases[] = {
        {"version 1", with(packet(Kind::clear), [](auto& p) { p.version = 1; }), timestamp},
        {"version 3", with(packet(Kind::clear), [](auto& p) { p.version = 3; }), timestamp},
        {"pts -1", with(packet(Kind::picture, "x"), [](auto& p) { p.pts = -1; }), timestamp},
        {"pts at 24 h", with(packet(Kind::picture, "x"), [](auto& p) { p.pts = 86'400'000'000; }), {}},
        {"pts past 24 h", with(packet(Kind::picture, "x"), [](auto& p) { p.pts = 86'400'000'001; }), timestamp},
        {"firstFrame -1", with(packet(Kind::endAudio), [](auto& p) { p.firstFrame = -1; }), timestamp},
        {"firstFrame at 24 h", with(packet(Kind::endAudio), [](auto& p) { p.firstFrame = 4'147'200'000; }), {}},
        {"firstFrame past 24 h", with(packet(Kind::audio, stereo({0, 0})), [](auto& p) { p.firstFrame = 4'147'200'001; }), timestamp},
        {"timestamp before payload", with(packet(Kind::hello), [](auto& p) { p.version = 1; }), timestamp},
        {"hello 32", packet(Kind::hello, QByteArray(32, 'r')), {}},
        {"hello 31", packet(Kind::hello, QByteArray(31, 'r')), capability},
        {"hello empty", packet(Kind::hello), capability},
        {"proof 33", packet(Kind::proof, QByteArray(33, 'p')), capability},
        {"proof 32", packet(Kind::proof, QByteArray(32, 'p')), {}},
        {"challenge 64", packet(Kind::challenge, QByteArray(64, 'c')), {}},
        {"challenge 32", packet(Kind::challenge, QByteArray(32, 'c')), challenge},
        {"challenge 65", packet(Kind::challenge, QByteArray(65, 'c')), challenge},
        {"picture 1", packet(Kind::picture, "p"), {}},
        {"picture 2 MiB", packet(Kind::picture, QByteArray(2'097'152, 'p')), {}},
        {"picture 2 MiB + 1", packet(Kind::picture, QByteArray(2'097'153, 'p')), image},
        {"picture empty", packet(Kind::picture), image},
        {"audio full scale", packet(Kind::audio, stereo({1.0f, -1.0f})), {}},
        {"audio 12 bytes", packet(Kind::audio, stereo({0, 0, 0})), block},
        {"audio empty", packet(Kind::audio), block},
        {"audio 4800 frames", packet(Kind::audio, QByteArray(38'400, 0)), {}},
        {"audio 4801 frames", packet(Kind::audio, QByteArray(38'408, 0)), block},
        {"audio above 1", packet(Kind::audio, stereo({0, 1.0000001f})), sample},
        {"audio below -1", packet(Kind::audio, stereo({-1.0000001f, 0})), sample},
        {"audio NaN", packet(Kind::audio, stereo({0, 0, 0, nan})), sample},
        {"audio infinity", packet(Kind::audio, stereo({-inf, 0})), sample},
        {"audio 1.5", packet(Kind::audio, stereo({1.5f, 0})), sample},
        {"ready", packet(Kind::ready), {}},
        {"reset with sound", with(packet(Kind::reset), [](auto& p) { p.audioExpected = true; }), {}},
        {"heartbeat with a byte", packet(Kind::heartbeat, "h"), unexpected},
        {"ready with a byte", packet(Kind::ready, "r"), unexpected},
        {"reset with a byte", packet(Kind::reset, "r"), unexpected},
        {"clear with a byte", packet(Kind::clear, "c"), unexpected},
        {"blackout with a byte", packet(Kind::blackout, "b"), unexpected},
        {"disabled with a byte", packet(Kind::disabled, "d"), unexpected},
        {"endAudio with a byte", packet(Kind::endAudio, "e"), unexpected},
        {"generation and sequence free", with(packet(Kind::clear), [](auto& p) {
             // Generation and sequence have no bound: both at their largest still validate.
             p.generation = std::numeric_limits<quint64>::max();
             p.sequence = std::numeric_limits<quint64>::max();
         }), {}},
    };
    // A valid case carries an empty message, which is what failure returns when validate passes.
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.packet), c.message) << c.name;
}

TEST(PresentationPacket, WireIsALengthAndCompactJsonWithEveryMember)
{
    // A clear packet with no payload still writes all eight members, its payload as an empty
    // string.
    const QByteArray framed = packet(Kind::clear).wire();
    ASSERT_GE(framed.size(), 4);
    const quint32 length = qFromBigEndian<quint32>(framed.constData());
    // The four big-endian length bytes count only the body, not themselves.
    EXPECT_EQ(qsizetype(length), framed.size() - 4);
    EXPECT_EQ(body(framed),
              R"({"version":2,"kind":"clear","generation":3,"sequence":9,"firstFrame":0,"pts":0,)"
              R"("audioExpected":false,"payload":""})");

    // The largest generation and the largest valid firstFrame must come back as exact integers.
    // The payload is the Base64 of the two little-endian floats.
    PresentationPacket audio(Kind::audio, std::numeric_limits<quint64>::max(), 1, 0, stereo({0.5f, -0.25f}));
    audio.firstFrame = 4'147'200'000;
    const platform::JsonValue json = platform::parseJson(body(audio.wire()));
    EXPECT_EQ(json.members().size(), 8);
    EXPECT_EQ(json.at(u"generation").toUInt64(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(json.at(u"firstFrame").toInt64(), 4'147'200'000);
    EXPECT_EQ(json.at(u"payload").toString(), "AAAAPwAAgL4=");
}

TEST(PresentationPacket, WireEscapesSlashesAndCountsThemInTheLimit)
{
    // 0xFF bytes are all "/" in Base64, which the JSON writes as two characters each.
    const QByteArray slashes(3, char(0xFF));
    // Three 0xFF bytes make four Base64 slashes, each written as \/.
    EXPECT_TRUE(body(packet(Kind::picture, slashes).wire()).contains(R"("payload":"\/\/\/\/")"));

    // 1.5 MiB: well inside the picture bound, but its escaped Base64 is 4 MiB of JSON.
    const QByteArray heavy(1'572'864, char(0xFF));
    EXPECT_NO_THROW(packet(Kind::picture, heavy).validate());
    try {
        packet(Kind::picture, heavy).wire();
        FAIL() << "framed a packet over the JSON limit";
    } catch (const PresentationFeedError& e) {
        EXPECT_EQ(e.message(), "Media packet exceeds its limit.");
    }
    // Ordinary bytes of the largest picture stay within the limit.
    QByteArray largest(PresentationPacket::maximumPictureBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < largest.size(); ++i)
        largest[i] = char(i * 7 % 251);
    EXPECT_LE(packet(Kind::picture, largest).wire().size(), PresentationPacket::maximumJsonBytes + 4);
}

TEST(PresentationPacket, WireRefusesAnInvalidPacket)
{
    // wire validates before writing: a payload on a heartbeat and a sample of 1.5 both throw.
    EXPECT_THROW(packet(Kind::heartbeat, "x").wire(), PresentationFeedError);
    EXPECT_THROW(packet(Kind::audio, stereo({1.5f, 0})).wire(), PresentationFeedError);
}

TEST(PresentationPacket, JsonReadingIsStrictAboutMembersAndLenientAboutOrder)
{
    struct Case {
        const char* name;
        const char* json;
        bool accepted;
    };
    // fromJson accepts members in any order, extra members of any shape, a slash plain or escaped,
    // and a sequence up to 2^64 - 1. It refuses a missing member, a null payload, and a kind in
    // other capitals or given as a number. It also refuses a fractional pts, a negative
    // generation, a numeric flag, Base64 that is unpadded or holds a line break, and anything but
    // an object.
    const Case cases[] = {
        {"shuffled with an extra member and a plain slash",
         R"({"payload":"//8=","pts":5,"audioExpected":true,"kind":"picture","extra":[1,{"a":null}],)"
         R"("firstFrame":0,"sequence":18446744073709551615,"generation":2,"version":2})", true},
        {"escaped slash", R"({"version":2,"kind":"picture","generation":2,"sequence":18446744073709551615,)"
                          R"("firstFrame":0,"pts":5,"audioExpected":true,"payload":"\/\/8="})", true},
        {"missing audioExpected", R"({"version":2,"kind":"clear","generation":0,"sequence":0,)"
                                  R"("firstFrame":0,"pts":0,"payload":""})", false},
        {"null payload", R"({"version":2,"kind":"clear","generation":0,"sequence":0,)"
                         R"("firstFrame":0,"pts":0,"audioExpected":false,"payload":null})", false},
        {"unknown kind", R"({"version":2,"kind":"Clear","generation":0,"sequence":0,)"
                         R"("firstFrame":0,"pts":0,"audioExpected":false,"payload":""})", false},
        {"unpadded Base64", R"({"version":2,"kind":"picture","generation":0,"sequence":0,)"
                            R"("firstFrame":0,"pts":0,"audioExpected":false,"payload":"//8"})", false},
        {"Base64 with a line break", R"({"version":2,"kind":"picture","generation":0,"sequence":0,)"
                                     R"("firstFrame":0,"pts":0,"audioExpected":false,"payload":"//8=\n"})", false},
        {"fractional pts", R"({"version":2,"kind":"clear","generation":0,"sequence":0,)"
                           R"("firstFrame":0,"pts":0.5,"audioExpected":false,"payload":""})", false},
        {"negative generation", R"({"version":2,"kind":"clear","generation":-1,"sequence":0,)"
                                R"("firstFrame":0,"pts":0,"audioExpected":false,"payload":""})", false},
        {"numeric flag", R"({"version":2,"kind":"clear","generation":0,"sequence":0,)"
                         R"("firstFrame":0,"pts":0,"audioExpected":0,"payload":""})", false},
        {"kind as a number", R"({"version":2,"kind":7,"generation":0,"sequence":0,)"
                             R"("firstFrame":0,"pts":0,"audioExpected":false,"payload":""})", false},
        {"not an object", R"([2,"clear"])", false},
    };
    // Any OperatorError counts as a refusal. Both accepted cases must decode to the same picture,
    // with the two-byte payload FF FF.
    for (const Case& c : cases) {
        bool accepted = true;
        try {
            const PresentationPacket p = PresentationPacket::fromJson(platform::parseJson(c.json));
            if (c.accepted) {
                EXPECT_EQ(p.kind, Kind::picture) << c.name;
                EXPECT_EQ(p.payload, QByteArray("\xff\xff", 2)) << c.name;
                EXPECT_EQ(p.sequence, std::numeric_limits<quint64>::max()) << c.name;
                EXPECT_TRUE(p.audioExpected) << c.name;
                EXPECT_EQ(p.pts, 5) << c.name;
            }
        } catch (const OperatorError&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.name;
    }
}

TEST(PresentationPacket, EveryKindSurvivesItsJsonForm)
{
    for (int i = 0; i <= static_cast<int>(Kind::endAudio); ++i) {
        // The payload holds a NUL, a '/' and a '+'. For most kinds these five bytes, and
        // firstFrame -3 for every kind, break validate's rules. fromJson must still give back the
        // same packet, so it does not apply those rules.
        PresentationPacket p(static_cast<Kind>(i), 7, 8, 9, QByteArray("\x00\x01/+?", 5));
        p.firstFrame = -3;
        // audioExpected alternates so that both values go through the round trip.
        p.audioExpected = i % 2 == 0;
        EXPECT_EQ(PresentationPacket::fromJson(platform::parseJson(platform::writeJson(p.toJson()))), p)
            << kindName(p.kind).toStdString();
    }
}

TEST(PresentationPacket, SoundBlocksConvertToAndFromLittleEndianFloats)
{
    // Empty input gives empty output both ways.
    EXPECT_TRUE(PresentationPacket::pcm(QList<float>{}).isEmpty());
    EXPECT_TRUE(PresentationPacket::samples({}).isEmpty());
    // Each float becomes four little-endian IEEE bytes: 1.0 as 00 00 80 3f and -2.0 as 00 00 00
    // c0.
    EXPECT_EQ(PresentationPacket::pcm(QList<float>{1.0f, -2.0f}), QByteArray("\x00\x00\x80\x3f\x00\x00\x00\xc0", 8));

    // Trailing bytes short of a float are ignored.
    QByteArray nine = PresentationPacket::pcm(QList<float>{0.25f, -0.5f});
    // Nine bytes hold two whole floats and one stray byte, which samples drops.
    nine.append('\x7f');
    EXPECT_EQ(PresentationPacket::samples(nine), (QList<float>{0.25f, -0.5f}));

    QByteArray block(4'800 * 8, Qt::Uninitialized);
    QList<float> values;
    // 9 600 samples make 4 800 stereo frames, the largest valid block. Every value stays within -1
    // and 1, and two in three are scaled by 0.999 so the block varies.
    for (int i = 0; i < 9'600; ++i)
        values.append(std::sin(float(i) * 0.01f) * (i % 3 == 0 ? 1.0f : 0.999f));
    block = PresentationPacket::pcm(values);
    EXPECT_NO_THROW(packet(Kind::audio, block).validate());
    EXPECT_EQ(PresentationPacket::samples(block), values);
    // For whole floats, samples and pcm are exact inverses, so the bytes come back unchanged.
    EXPECT_EQ(PresentationPacket::pcm(PresentationPacket::samples(block)), block);
}
