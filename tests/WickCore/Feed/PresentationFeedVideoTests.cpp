/*
 * Tests for PresentationFeedVideo, which reads and writes a single-picture H.264 container. From
 * what the tests show, the container has an 8-byte magic, then a big-endian SPS length at offset 8
 * and a PPS length at offset 12. The two parameter sets follow, then an access unit made of 4-byte
 * length-prefixed units. parse checks each layout, limit, unit-type and dimension rule and reports
 * its own sentence. packet turns an encoder sample into the same container. The last test checks
 * that anything packet builds also passes parse.
 */
#include "WickCore/Feed/PresentationFeedVideo.h"

#include "Platform/Core/OperatorError.h"
#include "support/H264Writer.h"
#include "support/QtPrinters.h"
#include "support/FeedFailure.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>

using namespace wick;
using namespace wick::test;

namespace {

// Single units for building pictures. In the reader cases, idr is the unit that makes a picture
// independent. sei, delimiter and filler may sit beside it, but those three alone give
// notIndependent.
const QByteArray idr("\x65\x88\x84\x00\x21", 5);
const QByteArray sei("\x06\x05\x01\x80", 4);
const QByteArray delimiter("\x09\xF0", 2);
const QByteArray filler("\x0C\xFF\xFF\x80", 4);

QByteArray sps1080() { return spsFor(1920, 1080); }

// A frame SPS of the given coded size in macroblocks, cropped on the right and bottom to the
// shown size.
QByteArray codedAndShown(int widthInMacroblocks, int heightInMacroblocks, int width, int height)
{
    SpsFields fields;
    fields.widthInMacroblocks = widthInMacroblocks;
    fields.heightInMapUnits = heightInMacroblocks;
    // Crop is counted in two-pixel steps here. For 240 macroblocks shown as 1920 wide, (3840 −
    // 1920) / 2 = 960. For 135 macroblocks shown as 1080 high, (2160 − 1080) / 2 = 540.
    fields.cropRight = (widthInMacroblocks * 16 - width) / 2;
    fields.cropBottom = (heightInMacroblocks * 16 - height) / 2;
    return writeSps(fields);
}

// Works on a copy, so the original container stays usable. Offsets 8 and 12 hit the SPS and PPS
// length fields. Offset 16 + SPS + PPS hits the first unit's length prefix.
QByteArray withLength(QByteArray bytes, qsizetype offset, quint32 value)
{
    qToBigEndian(value, bytes.data() + offset);
    return bytes;
}

// One idr followed by count − 1 sei units. It probes the limit on units per access unit: 1,024
// parse, 1,025 do not.
QByteArray units(int count)
{
    QList<QByteArray> list(count, sei);
    list[0] = idr;
    return container(sps1080(), writePps(), list);
}

const QString ok = QStringLiteral("(no error)");
const QString invalidPicture = QStringLiteral("Invalid independent video picture.");
const QString invalidLengths = QStringLiteral("Invalid video parameter lengths.");
const QString invalidSets = QStringLiteral("Invalid video parameter sets.");
const QString truncated = QStringLiteral("Truncated video access unit.");
const QString invalidUnitLength = QStringLiteral("Invalid video access-unit length.");
const QString onlyIndependent = QStringLiteral("Only independent video pictures are accepted.");
const QString notIndependent = QStringLiteral("Video picture is not independently decodable.");
const QString malformed = QStringLiteral("Malformed video configuration.");
const QString dimensions = QStringLiteral("Unsupported video dimensions.");

// One reader row. bytes is only built inside the loop, and message is the sentence feedFailure
// must return, with ok meaning parse threw nothing.
struct ReaderCase {
    const char* name;
    std::function<QByteArray()> bytes;
    QString message;
};

} // namespace

TEST(PresentationFeedVideoTests, ReaderRefusesEachFaultWithItsSentence)
{
    const QByteArray good = container(sps1080(), writePps(), {idr});
    // The set sizes locate the first unit's length prefix at 16 + spsBytes + ppsBytes for the
    // "length past the end" row.
    const qsizetype spsBytes = sps1080().size();
    const qsizetype ppsBytes = writePps().size();
    // Rows show these rules. Each set length must fit the range that 1 and 4,097 fall outside. SPS
    // + PPS may not run past the data. Leftover bytes too short for a prefix are truncated. A zero
    // or overlong unit length is refused. Unit types 1, 7 and 8 and a set forbidden bit are
    // refused inside a picture. The shown size must not exceed 3840 wide or 2160 high, with no
    // portrait. The coded size is bounded even when cropping brings the shown size down.
    const QList<ReaderCase> cases = {
        {"good", [&] { return good; }, ok},
        {"16 bytes", [&] { return good.first(16); }, invalidPicture},
        {"empty", [] { return QByteArray(); }, invalidPicture},
        {"wrong magic", [&] { return QByteArray(good).replace(7, 1, "3"); }, invalidPicture},
        {"2,097,153 bytes",
         [&] {
             // The container totals 16 + SPS + PPS + 4 + idr + 4 + filler. good.size() already
             // covers all but the second prefix and the filler, so a filler of maximum + 1 − good
             // − 4 makes the total exactly maximum + 1.
             QList<QByteArray> list{idr, QByteArray(PresentationFeedVideo::maximum + 1 - good.size() - 4, '\x0C')};
             return container(sps1080(), writePps(), list);
         },
         invalidPicture},
        {"exactly 2,097,152 bytes",
         [&] {
             // The same sum without the + 1 lands exactly on maximum and must still parse, so the
             // size bound is inclusive.
             QList<QByteArray> list{idr, QByteArray(PresentationFeedVideo::maximum - good.size() - 4, '\x0C')};
             return container(sps1080(), writePps(), list);
         },
         ok},
        {"S of 1", [&] { return withLength(good, 8, 1); }, invalidLengths},
        {"S of 4,097", [&] { return withLength(good, 8, 4097); }, invalidLengths},
        {"P of 1", [&] { return withLength(good, 12, 1); }, invalidLengths},
        {"P of 4,097", [&] { return withLength(good, 12, 4097); }, invalidLengths},
        {"S+P one over the size",
         [&] { return withLength(good, 12, quint32(good.size() - 16 - spsBytes + 1)); }, invalidLengths},
        {"S+P exactly the size: empty access unit",
         [&] { return container(sps1080(), writePps(), {}); }, notIndependent},
        {"SPS of type 8", [&] { return container(writePps(), writePps(), {idr}); }, invalidSets},
        {"PPS of type 7", [&] { return container(sps1080(), sps1080(), {idr}); }, invalidSets},
        {"one stray byte", [&] { return good + QByteArray(1, '\0'); }, truncated},
        {"three stray bytes", [&] { return good + QByteArray(3, '\x01'); }, truncated},
        {"length 0", [&] { return good + QByteArray(4, '\0'); }, invalidUnitLength},
        {"length past the end", [&] { return withLength(good, 16 + spsBytes + ppsBytes, quint32(idr.size() + 1)); },
         invalidUnitLength},
        {"1,024 units", [] { return units(1024); }, ok},
        {"1,025 units", [] { return units(1025); }, invalidUnitLength},
        {"type-1 slice", [&] { return container(sps1080(), writePps(), {idr, QByteArray("\x41\x9a", 2)}); },
         onlyIndependent},
        {"type-7 unit in the picture", [&] { return container(sps1080(), writePps(), {sps1080(), idr}); },
         onlyIndependent},
        {"type-8 unit in the picture", [&] { return container(sps1080(), writePps(), {idr, writePps()}); },
         onlyIndependent},
        {"forbidden bit 0x85", [&] { return container(sps1080(), writePps(), {QByteArray("\x85\x88", 2)}); },
         onlyIndependent},
        {"SEI, delimiter and filler only", [&] { return container(sps1080(), writePps(), {delimiter, sei, filler}); },
         notIndependent},
        {"all allowed types", [&] { return container(sps1080(), writePps(), {delimiter, sei, idr, filler}); }, ok},
        {"SPS that stops short",
         [&] { return container(sps1080().first(6), writePps(), {idr}); }, malformed},
        {"PPS naming another SPS", [&] { return container(sps1080(), writePps(0, 3), {idr}); }, malformed},
        {"3840x2160", [&] { return container(spsFor(3840, 2160), writePps(), {idr}); }, ok},
        {"2160x2160", [&] { return container(spsFor(2160, 2160), writePps(), {idr}); }, ok},
        {"2160x3840 portrait", [&] { return container(spsFor(2160, 3840), writePps(), {idr}); }, dimensions},
        {"3856x2160", [&] { return container(spsFor(3856, 2160), writePps(), {idr}); }, dimensions},
        {"3840x2176", [&] { return container(spsFor(3840, 2176), writePps(), {idr}); }, dimensions},
        {"1920x1080 cropped from a 16384-wide coded picture",
         [&] { return container(codedAndShown(1024, 68, 1920, 1080), writePps(), {idr}); }, dimensions},
        {"1920x1080 cropped from 4,096 coded lines",
         [&] { return container(codedAndShown(120, 256, 1920, 1080), writePps(), {idr}); }, dimensions},
        {"1920x1080 cropped from a 3840x2160 coded picture",
         [&] { return container(codedAndShown(240, 135, 1920, 1080), writePps(), {idr}); }, ok},
        {"2160 lines coded as 68 field pairs",
         [&] {
             SpsFields fields;
             fields.widthInMacroblocks = 240;
             fields.heightInMapUnits = 68;
             // With framesOnly false, each map unit is a field pair, so 68 units give 68 × 32 =
             // 2176 coded lines. Per H.264 the bottom crop then counts in four-line steps, so 4
             // removes 16 lines and leaves 2160.
             fields.framesOnly = false;
             fields.cropBottom = 4;
             return container(writeSps(fields), writePps(), {idr});
         },
         ok},
    };
    for (const ReaderCase& row : cases) {
        const QByteArray bytes = row.bytes();
        // Each row parses its own freshly built bytes, so one row's copy-and-patch never leaks
        // into another.
        EXPECT_EQ(feedFailure([&] { PresentationFeedVideo::parse(bytes); }), row.message) << row.name;
    }
}

TEST(PresentationFeedVideoTests, ReaderGivesTheCroppedSizeAndSplitsConfigurationFromPicture)
{
    const QByteArray sps = sps1080();
    const QByteArray pps = writePps();
    const QByteArray bytes = container(sps, pps, {sei, idr});
    const PresentationFeedVideo::Picture picture = PresentationFeedVideo::parse(bytes);
    EXPECT_EQ(picture.width, 1920);
    EXPECT_EQ(picture.height, 1080);
    // configuration is the 16-byte header plus both parameter sets, taken verbatim. accessUnit is
    // every byte after that, still length-prefixed, here the sei and idr units.
    EXPECT_EQ(picture.configuration, bytes.first(16 + sps.size() + pps.size()));
    EXPECT_EQ(picture.accessUnit, bytes.sliced(16 + sps.size() + pps.size()));
    EXPECT_EQ(picture.format.sequenceParameterSet, sps);
    EXPECT_EQ(picture.format.pictureParameterSet, pps);
    EXPECT_TRUE(PresentationFeedVideo::isVideo(bytes));
    // A PNG signature lacks the magic, so it is not taken as video.
    EXPECT_FALSE(PresentationFeedVideo::isVideo(QByteArray("\x89PNG\r\n\x1a\n")));
    EXPECT_EQ(PresentationFeedVideo::magic(), QByteArrayView("SLKAVC02"));
}

namespace {

// A sample packet accepts as it stands: one key-frame sample, ready, with the same presentation
// and decode time and exactly an SPS and a PPS.
platform::EncodedSample goodSample(qint64 micros)
{
    platform::EncodedSample sample;
    sample.presentationMicros = micros;
    sample.decodeMicros = micros;
    sample.keyFrame = true;
    sample.sampleCount = 1;
    sample.dataReady = true;
    sample.parameterSets = {sps1080(), writePps()};
    // A container with empty parameter sets is the 16-byte header plus length-prefixed units.
    // Dropping the header leaves only the units, as the encoder sample carries them.
    sample.data = container({}, {}, {sei, idr}).sliced(16);
    return sample;
}

struct WriterCase {
    const char* name;
    std::function<void(platform::EncodedSample&)> change;
    QString message;
};

} // namespace

TEST(PresentationFeedVideoTests, WriterRefusesEachFaultWithItsSentence)
{
    const QString time = QStringLiteral("Encoder changed picture time or decode order.");
    const QString invalidSample = QStringLiteral("Invalid encoded video sample.");
    const QString dependent = QStringLiteral("Encoder produced a dependent picture.");
    const QString configuration = QStringLiteral("Unsupported encoder configuration.");
    const QString limit = QStringLiteral("Encoded video picture exceeded its limit.");
    // Writer rules shown here. The presentation time must equal the time passed to packet. A
    // decode time, if present, must equal it too. There must be one ready sample with
    // configuration and data, and it must be a key frame. There must be exactly two parameter sets
    // within the reader's length range and 4-byte unit lengths. The result must fit the reader's
    // size limit, and the reader's unit rules apply last.
    const QList<WriterCase> cases = {
        {"good", [](auto&) {}, ok},
        {"no decode time", [](auto& s) { s.decodeMicros.reset(); }, ok},
        {"pts one microsecond late", [](auto& s) { s.presentationMicros += 1; }, time},
        {"dts one microsecond early", [](auto& s) { s.decodeMicros = s.presentationMicros - 1; }, time},
        {"two samples", [](auto& s) { s.sampleCount = 2; }, invalidSample},
        {"no samples", [](auto& s) { s.sampleCount = 0; }, invalidSample},
        {"data not ready", [](auto& s) { s.dataReady = false; }, invalidSample},
        {"no configuration", [](auto& s) { s.parameterSets.clear(); }, invalidSample},
        {"no data block", [](auto& s) { s.data = QByteArray(); }, invalidSample},
        {"not a key frame", [](auto& s) { s.keyFrame = false; }, dependent},
        {"three parameter sets", [](auto& s) { s.parameterSets.append(writePps(1)); }, configuration},
        {"one parameter set", [](auto& s) { s.parameterSets.removeLast(); }, configuration},
        {"2-byte NAL lengths", [](auto& s) { s.nalLengthBytes = 2; }, configuration},
        {"PPS of 1 byte", [](auto& s) { s.parameterSets[1] = QByteArray("\x68"); }, configuration},
        {"SPS of 4,097 bytes", [](auto& s) { s.parameterSets[0].append(QByteArray(4097 - s.parameterSets[0].size(), 0)); },
         configuration},
        {"empty data", [](auto& s) { s.data = QByteArray(""); }, limit},
        {"data one byte over the limit",
         [](auto& s) {
             // room is what the data may take once the header and both sets are counted, so header
             // + sets + data ≤ maximum.
             const qsizetype room = PresentationFeedVideo::maximum - 16 - s.parameterSets[0].size()
                                    - s.parameterSets[1].size();
             // The data is 4 + idr + 4 + filler. A filler of room + 1 − 4 − idr − 4 makes it room
             // + 1, one byte over.
             s.data = container({}, {}, {idr, QByteArray(room + 1 - 4 - idr.size() - 4, '\x0C')}).sliced(16);
         },
         limit},
        {"data exactly at the limit",
         [](auto& s) {
             const qsizetype room = PresentationFeedVideo::maximum - 16 - s.parameterSets[0].size()
                                    - s.parameterSets[1].size();
             s.data = container({}, {}, {idr, QByteArray(room - 4 - idr.size() - 4, '\x0C')}).sliced(16);
         },
         ok},
        {"a slice the reader refuses", [](auto& s) { s.data = container({}, {}, {QByteArray("\x41\x9a", 2)}).sliced(16); },
         onlyIndependent},
    };
    // Every row starts from a fresh good sample, so each change is tested alone.
    for (const WriterCase& row : cases) {
        platform::EncodedSample sample = goodSample(1'000'000);
        row.change(sample);
        // The expected time matches the sample's, so only rows that move pts or dts hit the time
        // sentence.
        EXPECT_EQ(feedFailure([&] { PresentationFeedVideo::packet(sample, 1'000'000); }), row.message) << row.name;
    }
}

TEST(PresentationFeedVideoTests, EveryContainerTheWriterMakesPassesTheReader)
{
    // A fixed seed keeps the 500 rounds the same on every run.
    QRandomGenerator random(8);
    // Two kinds are ones the reader refuses. This ensures some rounds must throw rather than
    // produce a container.
    const QList<QByteArray> kinds = {idr, sei, delimiter, filler, QByteArray("\x41\x9a", 2), QByteArray("\x85", 1)};
    int written = 0;
    for (int round = 0; round < 500; ++round) {
        QList<QByteArray> list;
        const int count = random.bounded(1, 6);
        for (int index = 0; index < count; ++index) {
            QByteArray unit = kinds[random.bounded(kinds.size())];
            // Random trailing bytes change unit lengths without changing the leading byte that
            // sets each unit's kind.
            unit.append(QByteArray(random.bounded(0, 40), char(random.bounded(256))));
            list.append(unit);
        }
        platform::EncodedSample sample = goodSample(round);
        sample.data = container({}, {}, list).sliced(16);
        // One round in four gets a stray byte after the last unit, which the reader treats as a
        // truncated access unit.
        if (random.bounded(4) == 0)
            sample.data.append(char(random.bounded(256)));
        // packet may refuse a sample with PresentationFeedError. Only what it does return must
        // parse and keep the sample data as its tail.
        try {
            const QByteArray bytes = PresentationFeedVideo::packet(sample, round);
            EXPECT_EQ(feedFailure([&] { PresentationFeedVideo::parse(bytes); }), ok);
            EXPECT_EQ(bytes.sliced(bytes.size() - sample.data.size()), sample.data);
            ++written;
        } catch (const PresentationFeedError&) {
        }
    }
    // Guards against every round being refused, which would make the loop check nothing.
    EXPECT_GT(written, 0);
}
