/*
 * Checks that the fast media form of presentation packets behaves exactly like the general JSON
 * path. It covers the bytes PresentationPacketMediaForm::frame writes, the packets read and
 * readAnyLayout return, and every result or refusal a PresentationPacketDecoder gives with
 * generalOnly set and not set. packetTable supplies pictures, sound and the other kinds at their
 * edges. canonical and relaid lay each packet out as the general writer does and as a writer with
 * sorted members and blanks would. lengthPrefixed frames a body, and decodeStream feeds a framed
 * stream in chunks and records each chunk's outcome, so the two decoder settings can be compared
 * on hand-made bodies, random damage and the fuzz corpus.
 */
#include "WickCore/Feed/PresentationPacketMediaForm.h"

#include "WickCore/Feed/PresentationPacketDecoder.h"

#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <typeinfo>
#include <variant>

using namespace wick;
using Kind = PresentationPacket::Kind;

namespace {

// Frames a body as the decoder expects it: a four-byte big-endian length of the body, then the
// body. A 10-byte body gets 00 00 00 0A in front.
QByteArray lengthPrefixed(const QByteArray& json)
{
    QByteArray framed(4, Qt::Uninitialized);
    qToBigEndian(quint32(json.size()), framed.data());
    return framed + json;
}

// Deterministic filler: the same size and seed always give the same bytes, so a failing table
// entry can be reproduced. Each byte is the low eight bits of one Mersenne Twister draw.
QByteArray bytes(qsizetype size, quint32 seed)
{
    std::mt19937 random(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char& b : out)
        b = char(random());
    return out;
}

// Uses the convenience constructor, which leaves firstFrame at 0 and audioExpected false, then
// sets both. The defaults give generation 3, sequence 9 and pts 40 000.
PresentationPacket packet(Kind kind, QByteArray payload, quint64 generation = 3, quint64 sequence = 9,
                          qint64 pts = 40'000, qint64 firstFrame = 0, bool audioExpected = false)
{
    PresentationPacket p(kind, generation, sequence, pts, std::move(payload));
    p.firstFrame = firstFrame;
    p.audioExpected = audioExpected;
    return p;
}

// Turns floats into the little-endian PCM payload an audio packet carries; two values make one
// stereo frame of 8 bytes.
QByteArray samples(std::initializer_list<float> values)
{
    return PresentationPacket::pcm(QList<float>(values));
}

// Packets of every kind, valid and not, with payloads whose Base64 ends in every way and holds
// slashes at every place of a group.
QList<PresentationPacket> packetTable()
{
    QList<PresentationPacket> table;
    // Sizes 1 to 6 hit each remainder of three twice, so the Base64 ends with two '=', one '=' or
    // none. 47, 48 and 49 repeat that at a longer length, and 70 000 is large. Each size is also
    // its own seed.
    for (qsizetype size : {1, 2, 3, 4, 5, 6, 47, 48, 49, 70'000})
        table.append(packet(Kind::picture, bytes(size, quint32(size))));
    // All ones: every Base64 character a slash, and the tails that pad after one.
    for (qsizetype size : {1, 2, 3, 4, 5})
        table.append(packet(Kind::picture, QByteArray(size, '\xff')));
    table.append(packet(Kind::picture, QByteArray("\xfc\x0f\xc0\x3f", 4))); // slashes at 0 and 3, then 2
    table.append(packet(Kind::picture, QByteArray("\x03\xf0\x3f", 3)));     // slashes at 1 and 3
    // The picture bound itself and one byte over it: frame, read and both wire paths must still
    // agree on the invalid one.
    table.append(packet(Kind::picture, bytes(PresentationPacket::maximumPictureBytes, 7)));
    table.append(packet(Kind::picture, bytes(PresentationPacket::maximumPictureBytes + 1, 8))); // too large
    table.append(packet(Kind::picture, {}));                                                    // empty
    // Every numeric field at its largest, so the readers must carry the widest unsigned and signed
    // values unchanged.
    table.append(packet(Kind::picture, "x", std::numeric_limits<quint64>::max(), std::numeric_limits<quint64>::max(),
                        std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(), true));
    table.append(packet(Kind::picture, "x", 0, 0, 0, 0));
    // read declines negative numbers, so this entry also exercises the hand-off to the general
    // reader.
    table.append(packet(Kind::picture, "x", 1, 2, -1, -7)); // negative times: invalid
    PresentationPacket oldVersion = packet(Kind::picture, "x");
    oldVersion.version = 1;
    table.append(oldVersion);
    PresentationPacket negativeVersion = packet(Kind::audio, samples({0.5f, -0.5f}));
    // The most negative version is -2^63, which readAnyLayout declines although it reads other
    // negative numbers.
    negativeVersion.version = std::numeric_limits<qint64>::min();
    table.append(negativeVersion);
    table.append(packet(Kind::audio, samples({1.0f, -1.0f}), 5, 6, 0, 96'000, true));
    // 4 800 stereo frames of -0.75 placed at the largest first frame a packet allows.
    table.append(packet(Kind::audio, PresentationPacket::pcm(QList<float>(4'800 * 2, -0.75f)), 1, 1, 0,
                        PresentationPacket::maximumFirstFrame));
    table.append(packet(Kind::audio, samples({1.5f, 0.0f})));          // a sample out of range
    table.append(packet(Kind::audio, QByteArray(12, '\0')));           // not whole frames
    // 38 408 bytes is 4 801 frames of 8 bytes, one frame over the bound.
    table.append(packet(Kind::audio, QByteArray(38'408, '\0')));       // too long
    table.append(packet(Kind::audio, QByteArray(8, '\xff')));          // NaN, all slashes
    // The kinds the fast path leaves to the general one.
    table.append(packet(Kind::hello, QByteArray(32, '\xff'), 0, 0, 0));
    table.append(packet(Kind::challenge, bytes(64, 1), 0, 0, 0));
    table.append(packet(Kind::proof, bytes(32, 2), 0, 0, 0));
    // Payloadless kinds; only reset carries audioExpected true.
    for (Kind kind : {Kind::ready, Kind::reset, Kind::clear, Kind::blackout, Kind::disabled, Kind::heartbeat,
                      Kind::endAudio})
        table.append(packet(kind, {}, 4, 5, 0, 0, kind == Kind::reset));
    table.append(packet(Kind::heartbeat, "x")); // a payload where none belongs
    return table;
}

// What a call gave: its result, or the type and sentence of its refusal.
template <typename T>
using Outcome = std::variant<T, QString>;

// Runs work and turns an OperatorError into text: the name typeid gives for it, then its
// description. Two calls therefore compare equal only when they return equal results, or fail with
// the same type and the same sentence. Other exceptions pass through and fail the test.
template <typename T>
Outcome<T> outcome(const std::function<T()>& work)
{
    try {
        return work();
    } catch (const OperatorError& error) {
        return QString::fromLatin1(typeid(error).name()) + QStringLiteral(": ") + error.description();
    }
}

// A stream cut into chunks, through one decoder: every chunk's packets, or the refusal that
// ended it.
QList<Outcome<QList<PresentationPacket>>> decodeStream(QByteArrayView stream, qsizetype step, bool generalOnly)
{
    PresentationPacketDecoder decoder;
    decoder.generalOnly = generalOnly;
    QList<Outcome<QList<PresentationPacket>>> results;
    // Slices the stream into pieces of step bytes, with the last one shorter: 10 bytes at step 4
    // go in as 4, 4 and 2. An empty stream gives an empty list.
    for (qsizetype at = 0; at < stream.size(); at += step) {
        const QByteArrayView chunk = stream.sliced(at, std::min(step, stream.size() - at));
        results.append(outcome<QList<PresentationPacket>>([&] { return decoder.append(chunk); }));
        // The first refusal ends the stream, so no chunk is fed to a decoder after it has thrown.
        if (std::holds_alternative<QString>(results.back()))
            break;
    }
    return results;
}

// Both readers agree on the body, and the fast one read it itself when it is the canonical form.
void expectSameReading(const QByteArray& body, bool fastExpected, const char* name)
{
    SCOPED_TRACE(name);
    const QByteArray stream = lengthPrefixed(body);
    // One chunk holds the whole stream. It is read once by the general reader alone and once with
    // the fast path allowed, and their packet lists or refusals must match.
    const auto general = decodeStream(stream, stream.size(), true);
    const auto fast = decodeStream(stream, stream.size(), false);
    EXPECT_EQ(fast, general);
    // Separately, read must accept the body exactly when the case says so. A body it declines must
    // still decode the same on both decoder settings above.
    EXPECT_EQ(PresentationPacketMediaForm::read(body).has_value(), fastExpected);
}

// A body of a table and whether the fast reader under test reads it itself.
struct BodyCase {
    const char* name;
    QByteArray body;
    bool fastReaderTakesIt;
};

QByteArray canonical(const PresentationPacket& p)
{
    // The general writer's compact form. Members come in the order version, kind, generation,
    // sequence, firstFrame, pts, audioExpected, payload, with slashes written as \/, as the body
    // asserted in LeavesEveryOtherFormToTheGeneralReader shows.
    return platform::writeJson(p.toJson());
}

// The packet as a writer with other habits lays it out: members sorted by name, a blank after
// every colon and comma, slashes as they are, a line break at the end.
QByteArray relaid(const PresentationPacket& p)
{
    QByteArray json = platform::writeJson(p.toJson(), platform::JsonKeyOrder::Sorted);
    // Slashes are unescaped first. The other two replacements assume no colon or comma inside a
    // string, which holds because kind names and Base64 contain neither.
    return json.replace("\\/", "/").replace("\":", "\": ").replace(",\"", ", \"") + "\n";
}

// Both readers agree on the body, and the reader of other layouts read it itself when expected.
void expectSameReadingOfAnyLayout(const QByteArray& body, bool expected, const char* name)
{
    SCOPED_TRACE(name);
    const QByteArray stream = lengthPrefixed(body);
    const auto general = decodeStream(stream, stream.size(), true);
    EXPECT_EQ(decodeStream(stream, stream.size(), false), general);
    // readAnyLayout can return a packet validate would refuse, such as the oversized picture of
    // the table. So its result is checked against fromJson rather than against the table's packet.
    const std::optional<PresentationPacket> read = PresentationPacketMediaForm::readAnyLayout(body);
    EXPECT_EQ(read.has_value(), expected);
    if (!read)
        return;
    // What it read is what the general reader reads, valid or not.
    const auto generalPacket = outcome<PresentationPacket>(
        [&] { return PresentationPacket::fromJson(platform::parseJson(body)); });
    EXPECT_EQ(generalPacket, Outcome<PresentationPacket>(*read));
}

} // namespace

TEST(PresentationPacketMediaForm, WritesTheGeneralWritersBytes)
{
    for (const PresentationPacket& p : packetTable()) {
        SCOPED_TRACE(testing::Message() << kindName(p.kind).toStdString() << " of " << p.payload.size() << " bytes");
        const std::optional<QByteArray> fast = PresentationPacketMediaForm::frame(p);
        const bool media = p.kind == Kind::picture || p.kind == Kind::audio;
        // frame answers for every picture and audio packet of the table, the invalid ones
        // included, and declines every other kind. Its bytes must equal the general writer's
        // framed body.
        ASSERT_EQ(fast.has_value(), media);
        if (fast) {
            EXPECT_EQ(*fast, lengthPrefixed(canonical(p)));
        }
        // Framing as a whole: the same bytes or the same refusal on both paths.
        EXPECT_EQ(outcome<QByteArray>([&] { return p.wire(); }), outcome<QByteArray>([&] { return p.generalWire(); }));
    }
}

TEST(PresentationPacketMediaForm, AllSlashesPassTheLimitOnBothPaths)
{
    // Within its payload bound, but its Base64 is all slashes, escaped: over the JSON limit.
    const PresentationPacket p = packet(Kind::picture, QByteArray(PresentationPacket::maximumPictureBytes, '\xff'));
    // The expected refusal is spelled out as outcome renders it, type name first, so both paths
    // must throw that same type.
    const QString refusal = QString::fromLatin1(typeid(PresentationFeedError).name())
        + QStringLiteral(": Media packet exceeds its limit.");
    EXPECT_EQ(outcome<QByteArray>([&] { return p.wire(); }), Outcome<QByteArray>(refusal));
    EXPECT_EQ(outcome<QByteArray>([&] { return p.generalWire(); }), Outcome<QByteArray>(refusal));
}

TEST(PresentationPacketMediaForm, ReadsWhatTheGeneralReaderReads)
{
    for (const PresentationPacket& p : packetTable()) {
        // Negative numbers are the general reader's to read.
        const bool fast = (p.kind == Kind::picture || p.kind == Kind::audio) && p.version >= 0 && p.pts >= 0
            && p.firstFrame >= 0;
        const QByteArray body = canonical(p);
        expectSameReading(body, fast, qPrintable(kindName(p.kind) + QString::number(p.payload.size())));
        if (fast) {
            // Where read takes a body, it returns the very packet that produced it, even when
            // validate would refuse that packet.
            EXPECT_EQ(PresentationPacketMediaForm::read(body), p);
        }
    }
}

TEST(PresentationPacketMediaForm, LeavesEveryOtherFormToTheGeneralReader)
{
    const QByteArray body = canonical(packet(Kind::picture, QByteArray("\xfb\xff\xbf", 3)));
    // Three bytes that put '+' and '/' into the payload, so the cases below can vary the escaping.
    // The assertion pins the exact text the replacements work on.
    ASSERT_EQ(body, R"({"version":2,"kind":"picture","generation":3,"sequence":9,"firstFrame":0,"pts":40000,)"
                    R"("audioExpected":false,"payload":"+\/+\/"})");
    const auto replaced = [&](QByteArrayView from, QByteArrayView to) { return QByteArray(body).replace(from, to); };
    // read accepts only this compact layout in this member order, with slashes escaped or plain
    // and plain integers up to 2^63 - 1 and 2^64 - 1. Its Base64 padding must leave no stray bits,
    // as AQ== does and AB== does not. Every other variation must be declined, and both decoder
    // settings must still agree on it.
    const BodyCase cases[] = {
        {"canonical", body, true},
        {"slashes unescaped", replaced(R"(+\/+\/)", "+/+/"), true},
        {"one slash unescaped", replaced(R"(+\/+\/)", R"(+/+\/)"), true},
        {"audio sound true", replaced("false", "true"), true},
        {"white space after a colon", replaced(R"("version":2)", R"("version": 2)"), false},
        {"white space at the end", body + " ", false},
        {"a byte order mark", "\xef\xbb\xbf" + body, false},
        {"members in another order", replaced(R"("generation":3,"sequence":9)", R"("sequence":9,"generation":3)"), false},
        {"an extra member", replaced(R"({"version")", R"({"x":1,"version")"), false},
        {"a duplicate member", replaced(R"({"version":2)", R"({"version":7,"version":2)"), false},
        {"a missing member", replaced(R"("audioExpected":false,)", ""), false},
        {"version 2.0", replaced(R"("version":2)", R"("version":2.0)"), false},
        {"version 2e0", replaced(R"("version":2)", R"("version":2e0)"), false},
        {"version 02", replaced(R"("version":2)", R"("version":02)"), false},
        {"version -0", replaced(R"("version":2)", R"("version":-0)"), false},
        {"version as text", replaced(R"("version":2)", R"("version":"2")"), false},
        {"pts -1", replaced(R"("pts":40000)", R"("pts":-1)"), false},
        {"pts 2^63", replaced(R"("pts":40000)", R"("pts":9223372036854775808)"), false},
        {"pts 2^63 - 1", replaced(R"("pts":40000)", R"("pts":9223372036854775807)"), true},
        {"generation 2^64", replaced(R"("generation":3)", R"("generation":18446744073709551616)"), false},
        {"generation 2^64 - 1", replaced(R"("generation":3)", R"("generation":18446744073709551615)"), true},
        {"sequence 1e3", replaced(R"("sequence":9)", R"("sequence":1e3)"), false},
        {"audioExpected as a number", replaced("false", "0"), false},
        {"kind in capitals", replaced("picture", "Picture"), false},
        {"kind heartbeat", replaced("picture", "heartbeat"), false},
        {"kind escaped", replaced("picture", R"(pictur\u0065)"), false},
        {"payload with a unicode escape", replaced(R"(+\/+\/)", R"(\u002b\/+\/)"), false},
        {"payload with another escape", replaced(R"(+\/+\/)", R"(+\\+\/)"), false},
        {"payload with a quote", replaced(R"(+\/+\/)", R"(+\/"+\/)"), false},
        {"payload cut short", replaced(R"(+\/+\/)", R"(+\/+)"), false},
        {"payload with white space", replaced(R"(+\/+\/)", R"(+\/ +\/)"), false},
        {"payload with a line break", replaced(R"(+\/+\/)", "+\\/\n+\\/"), false},
        {"padding in the middle", replaced(R"(+\/+\/)", R"(+\/==+\/+\/)"), false},
        {"stray bits before padding", replaced(R"(+\/+\/)", R"(+\/+\/AB==)"), false},
        {"clean padding", replaced(R"(+\/+\/)", R"(+\/+\/AQ==)"), true},
        {"three padding characters", replaced(R"(+\/+\/)", R"(+\/+\/A===)"), false},
        {"padding alone", replaced(R"(+\/+\/)", R"(+\/+\/====)"), false},
        {"a padded slash", replaced(R"(+\/+\/)", R"(+\/+\/\/w==)"), true},
        {"an escape at the very end", replaced(R"(+\/+\/)", R"(+\/+\)"), false},
        {"a NUL in the payload", replaced(R"(+\/+\/)", QByteArray("+\\/\0+\\/", 7)), false},
        {"empty payload", replaced(R"(+\/+\/)", ""), true},
        {"no closing brace", body.chopped(1), false},
        {"something after the object", body + "{}", false},
        {"not JSON at all", "picture", false},
        {"empty", "", false},
    };
    for (const BodyCase& c : cases)
        expectSameReading(c.body, c.fastReaderTakesIt, c.name);
}

TEST(PresentationPacketMediaForm, ReadsOtherLayoutsOfPicturesAndSoundAsTheGeneralReaderDoes)
{
    // readAnyLayout takes every media entry of the table, negative pts and firstFrame included,
    // except the version of -2^63.
    for (const PresentationPacket& p : packetTable()) {
        const bool media = p.kind == Kind::picture || p.kind == Kind::audio;
        // The table's extremes: 2^63 - 1 and the most negative version, which is left to the
        // general reader.
        const bool taken = media && p.version != std::numeric_limits<qint64>::min();
        expectSameReadingOfAnyLayout(relaid(p), taken, qPrintable(kindName(p.kind) + QString::number(p.payload.size())));
    }

    // The same three-byte picture relaid: sorted members, a blank after each colon and comma,
    // plain slashes and a closing line break.
    const QByteArray body = relaid(packet(Kind::picture, QByteArray("\xfb\xff\xbf", 3)));
    ASSERT_EQ(body, R"({"audioExpected": false, "firstFrame": 0, "generation": 3, "kind": "picture", "payload": "+/+/", )"
                    R"("pts": 40000, "sequence": 9, "version": 2})"
                    "\n");
    const auto replaced = [&](QByteArrayView from, QByteArrayView to) { return QByteArray(body).replace(from, to); };
    // readAnyLayout accepts any JSON white space, any member order, escaped or plain slashes and
    // negative integers down to -(2^63 - 1). It declines -2^63, -0, fractional, exponent or quoted
    // numbers and nested values. It also declines escapes other than \/ in names, kinds or
    // payload, duplicate, missing or extra members, and anything beyond one object.
    const BodyCase cases[] = {
        {"sorted members with blanks", body, true},
        {"the general writer's form", canonical(packet(Kind::picture, QByteArray("\xfb\xff\xbf", 3))), true},
        {"slashes escaped", replaced("+/+/", R"(+\/+\/)"), true},
        {"every kind of white space", replaced(", ", ",\r\n\t ").replace(": ", " \t: \n"), true},
        {"white space before the object", " \n\t" + body, true},
        {"no white space", replaced(", ", ",").replace(": ", ":"), true},
        {"sound", replaced("picture", "audio"), true},
        {"audio expected", replaced("false", "true"), true},
        {"a negative time", replaced("40000", "-40000"), true},
        {"pts -(2^63 - 1)", replaced("40000", "-9223372036854775807"), true},
        {"pts -2^63", replaced("40000", "-9223372036854775808"), false},
        {"pts -0", replaced("40000", "-0"), false},
        {"pts a minus alone", replaced("40000", "-"), false},
        {"generation -1", replaced(R"("generation": 3)", R"("generation": -1)"), false},
        {"generation 2^64 - 1", replaced(R"("generation": 3)", R"("generation": 18446744073709551615)"), true},
        {"generation 2^64", replaced(R"("generation": 3)", R"("generation": 18446744073709551616)"), false},
        {"version 2.0", replaced(R"("version": 2)", R"("version": 2.0)"), false},
        {"version 2e0", replaced(R"("version": 2)", R"("version": 2e0)"), false},
        {"version 02", replaced(R"("version": 2)", R"("version": 02)"), false},
        {"version as text", replaced(R"("version": 2)", R"("version": "2")"), false},
        {"version null", replaced(R"("version": 2)", R"("version": null)"), false},
        {"a number run into a letter", replaced(R"("version": 2)", R"("version": 2x)"), false},
        {"True in capitals", replaced("false", "False"), false},
        {"a byte order mark", "\xef\xbb\xbf" + body, false},
        {"an extra member", replaced(R"({"audioExpected")", R"({"x": 1, "audioExpected")"), false},
        {"a duplicate member", replaced(R"("pts": 40000)", R"("pts": 7, "pts": 40000)"), false},
        {"a missing member", replaced(R"("firstFrame": 0, )", ""), false},
        {"a member name escaped", replaced(R"("payload")", R"("p\u0061yload")"), false},
        {"a member name not ASCII", replaced(R"("payload")", "\"payl\xc3\xb6" "ad\""), false},
        {"a nested value", replaced(R"("firstFrame": 0)", R"("firstFrame": {"a": 0})"), false},
        {"kind heartbeat", replaced("picture", "heartbeat"), false},
        {"kind escaped", replaced("picture", R"(pictur\u0065)"), false},
        {"kind in capitals", replaced("picture", "Picture"), false},
        {"payload with a unicode escape", replaced("+/+/", R"(\u002b/+/)"), false},
        {"payload with an escaped quote", replaced("+/+/", R"(+/\"+/)"), false},
        {"payload with another escape", replaced("+/+/", R"(+\\+/)"), false},
        {"payload with a blank", replaced("+/+/", "+/ +/"), false},
        {"payload cut short", replaced("+/+/", "+/+"), false},
        {"payload not closed", replaced(R"(+/+/", )", "+/+/, "), false},
        {"stray bits before padding", replaced("+/+/", "+/+/AB=="), false},
        {"clean padding", replaced("+/+/", "+/+/AQ=="), true},
        {"empty payload", replaced("+/+/", ""), true},
        {"a NUL between members", replaced(", \"pts\"", QByteArray(",\0\"pts\"", 6)), false},
        {"a trailing comma", replaced("2}", "2,}"), false},
        {"a leading comma", replaced("{", "{,"), false},
        {"a colon missing", replaced(R"("pts": )", R"("pts" )"), false},
        {"a comma missing", replaced(R"(40000, )", "40000 "), false},
        {"no closing brace", replaced("}", ""), false},
        {"something after the object", body + "{}", false},
        {"two closing braces", replaced("}", "}}"), false},
        {"an empty object", "{}", false},
        {"an array", "[1]", false},
        {"empty", "", false},
    };
    for (const BodyCase& c : cases)
        expectSameReadingOfAnyLayout(c.body, c.fastReaderTakesIt, c.name);
}

TEST(PresentationPacketMediaForm, DamagedFramesGetTheSameAnswerFromBothReaders)
{
    // Every packet of the table, framed, with bytes flipped, dropped or doubled at random, read
    // whole and in small chunks.
    std::mt19937 random(20'261'216);
    const auto table = packetTable();
    // Every other round the packet is laid out as another writer would, for the reader of other
    // layouts.
    for (int round = 0; round < 4'000; ++round) {
        const PresentationPacket& p = table[qsizetype(random() % quint32(table.size()))];
        // Skips the 70 000-byte picture and the two entries at the picture bound, which keeps the
        // rounds quick.
        if (p.payload.size() > 10'000)
            continue;
        // Odd rounds use the relaid form, even rounds the canonical one.
        QByteArray stream = lengthPrefixed(round % 2 ? relaid(p) : canonical(p));
        // One to three edits, each overwriting, removing or doubling the byte at a random place.
        // The stream is never empty here, because it starts with four length bytes plus a body.
        const int edits = 1 + int(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const qsizetype at = qsizetype(random() % quint32(stream.size()));
            switch (random() % 3) {
            case 0: stream[at] = char(random()); break;
            case 1: stream.remove(at, 1); break;
            default: stream.insert(at, stream[at]); break;
            }
        }
        // Keep the length right most of the time, so that the body reaches the readers.
        if (stream.size() > 4 && random() % 4 != 0)
            qToBigEndian(quint32(stream.size() - 4), stream.data());
        // Chunks of 1 to 200 bytes split bodies across appends. ASSERT stops at the first round
        // where the two settings differ.
        const qsizetype step = 1 + qsizetype(random() % 200);
        SCOPED_TRACE(round);
        ASSERT_EQ(decodeStream(stream, step, false), decodeStream(stream, step, true));
    }
}

TEST(PresentationPacketMediaForm, TheFuzzCorpusGetsTheSameAnswerFromBothReaders)
{
    // The seeds of the decoder's fuzz target, read as the target reads them.
    const QDir corpus(QStringLiteral(WICK_SOURCE_DIR "/fuzz/corpus/PresentationPacketDecoder"));
    const QStringList seeds = corpus.entryList(QDir::Files);
    // An empty or missing corpus fails here rather than passing with nothing checked.
    ASSERT_FALSE(seeds.isEmpty());
    for (const QString& name : seeds) {
        SCOPED_TRACE(name.toStdString());
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray seed = file.readAll();
        // An empty seed has no byte to pick a step with, so it is skipped.
        if (seed.isEmpty())
            continue;
        // The first byte picks the chunk size, from 1 to 64: a first byte of 69 gives 69 % 64 + 1
        // = 6. The rest of the seed is the stream.
        const qsizetype step = 1 + static_cast<unsigned char>(seed[0]) % 64;
        const QByteArrayView stream = QByteArrayView(seed).sliced(1);
        EXPECT_EQ(decodeStream(stream, step, false), decodeStream(stream, step, true));
    }
}
