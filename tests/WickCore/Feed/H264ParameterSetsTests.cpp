#include "WickCore/Feed/H264ParameterSets.h"

#include "WickCore/Feed/H264Bitstream.h"
#include "support/H264Writer.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;

TEST(H264ParameterSetsTests, SequenceSetsGiveTheirCroppedSize)
{
    struct Row {
        const char* name;
        SpsFields fields;
        int width;
        int height;
    };
    const auto with = [](auto change) {
        SpsFields fields;
        change(fields);
        return fields;
    };
    const QList<Row> rows = {
        {"1080 coded as 1088", with([](SpsFields& f) { f.cropBottom = 4; }), 1920, 1080},
        {"no crop", with([](SpsFields& f) { f.heightInMapUnits = 45; f.widthInMacroblocks = 80; }), 1280, 720},
        {"odd size cropped from the padded even one",
         with([](SpsFields& f) { f.widthInMacroblocks = 2; f.heightInMapUnits = 2; f.cropRight = 1; f.cropBottom = 1; }),
         30, 30},
        {"fields double the map units", with([](SpsFields& f) { f.framesOnly = false; f.heightInMapUnits = 34; f.cropBottom = 2; }),
         1920, 1080},
        {"main profile has no chroma syntax", with([](SpsFields& f) { f.profile = 77; f.cropBottom = 4; }), 1920, 1080},
        {"poc type 1 with a full cycle", with([](SpsFields& f) { f.pocType = 1; f.pocCycle = 255; }), 1920, 1088},
        {"poc type 2", with([](SpsFields& f) { f.pocType = 2; }), 1920, 1088},
        {"largest id", with([](SpsFields& f) { f.id = 31; }), 1920, 1088},
        {"4:4:4 crops by single samples",
         with([](SpsFields& f) { f.profile = 244; f.chromaFormat = 3; f.cropRight = 1; f.cropBottom = 8; }), 1919, 1080},
    };
    for (const Row& row : rows) {
        const auto set = H264SequenceParameterSet::parse(writeSps(row.fields));
        ASSERT_TRUE(set) << row.name;
        EXPECT_EQ(set->width, row.width) << row.name;
        EXPECT_EQ(set->height, row.height) << row.name;
        EXPECT_EQ(set->id, row.fields.id) << row.name;
        EXPECT_EQ(set->profile, row.fields.profile) << row.name;
    }
}

TEST(H264ParameterSetsTests, MalformedSequenceSetsAreRefused)
{
    const auto with = [](auto change) {
        SpsFields fields;
        change(fields);
        return writeSps(fields);
    };
    const QByteArray good = writeSps({});
    // ue(v) with 32 leading zeros where the id belongs.
    QByteArray tooLong = QByteArray("\x67\x64\x00\x33", 4) + QByteArray(4, '\0') + QByteArray("\x80\xff\xff", 3);
    const QList<std::pair<const char*, QByteArray>> rows = {
        {"id 32", with([](SpsFields& f) { f.id = 32; })},
        {"chroma format 4", with([](SpsFields& f) { f.chromaFormat = 4; })},
        {"poc type 3", with([](SpsFields& f) { f.pocType = 3; })},
        {"poc cycle of 256", with([](SpsFields& f) { f.pocType = 1; f.pocCycle = 256; })},
        {"crop of the whole width", with([](SpsFields& f) { f.widthInMacroblocks = 1; f.cropRight = 8; })},
        {"an exp-Golomb code of 32 zeros", withEmulationPrevention(tooLong)},
        {"cut short", good.first(good.size() - 2)},
        {"header only", QByteArray("\x67")},
        {"a picture set", writePps()},
    };
    for (const auto& [name, bytes] : rows)
        EXPECT_FALSE(H264SequenceParameterSet::parse(bytes)) << name;
}

TEST(H264ParameterSetsTests, EmulationPreventionIsRemovedBeforeReading)
{
    EXPECT_EQ(h264Payload(QByteArray("\x67\x00\x00\x03\x01\x00\x00\x03", 8)), QByteArray("\x00\x00\x01\x00\x00", 5));
    // Zero widths and crops produce long zero runs that need escaping in the written set.
    SpsFields fields;
    fields.widthInMacroblocks = 1;
    fields.heightInMapUnits = 1;
    fields.level = 0;
    fields.profile = 0;
    const QByteArray sps = writeSps(fields);
    ASSERT_TRUE(sps.contains(QByteArray("\x00\x00\x03", 3)));
    const auto set = H264SequenceParameterSet::parse(sps);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->width, 16);
    EXPECT_EQ(set->height, 16);
}

TEST(H264ParameterSetsTests, PictureSetsAndConfigurations)
{
    EXPECT_EQ(H264PictureParameterSet::parse(writePps(255, 31)), (H264PictureParameterSet{255, 31}));
    EXPECT_FALSE(H264PictureParameterSet::parse(writePps(256, 0)));
    EXPECT_FALSE(H264PictureParameterSet::parse(writePps(0, 32)));
    EXPECT_FALSE(H264PictureParameterSet::parse(QByteArray("\x68")));

    const QByteArray sps = spsFor(1920, 1080);
    const QByteArray pps = writePps();
    const auto configuration = H264Configuration::make(sps, pps);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->width, 1920);
    EXPECT_EQ(configuration->height, 1080);
    EXPECT_EQ(configuration->codedWidth, 1920);
    EXPECT_EQ(configuration->codedHeight, 1088);
    const QByteArray& avcC = configuration->avcC;
    ASSERT_EQ(avcC.size(), 11 + sps.size() + pps.size());
    EXPECT_EQ(avcC[0], 1);
    EXPECT_EQ(avcC.sliced(1, 3), sps.sliced(1, 3));
    EXPECT_EQ(quint8(avcC[4]) & 3, 3) << "4-byte lengths";
    EXPECT_EQ(quint8(avcC[5]) & 0x1F, 1);
    EXPECT_EQ(avcC.sliced(8, sps.size()), sps);
    EXPECT_EQ(avcC[8 + sps.size()], 1);
    EXPECT_EQ(avcC.sliced(11 + sps.size()), pps);
    EXPECT_FALSE(H264Configuration::make(sps, writePps(0, 1)));
}
