/*
 * Checks H264AnnexB::split, which splits a byte stream whose units are separated by 3- or 4-byte
 * start codes into the parameter sets, kept as single units, and every other unit rewritten with a
 * 4-byte length in front. Each row pairs a stream with the expected sets and rewritten bytes.
 */
#include "Platform/Media/H264AnnexB.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wick::platform;

TEST(H264AnnexBTests, SplitsParameterSetsFromLengthPrefixedUnits)
{
    struct Row {
        const char* name;
        QByteArray stream;
        QList<QByteArray> sets;
        QByteArray units;
    };
    const QByteArray sps("\x67\x64\x00\x33", 4);
    const QByteArray pps("\x68\xee\x3c\x80", 4);
    const QByteArray sei("\x06\x05\x01", 3);
    const QByteArray idr("\x65\x88\x00\x00\x03\x01\x84", 7);
    const QByteArray four("\0\0\0\1", 4);
    const QByteArray three("\0\0\1", 3);
    const auto prefixed = [](const QByteArray& unit) {
        // A 4-byte big-endian length with only the low byte set, which is enough for these short
        // units.
        return QByteArray("\0\0\0", 3) + char(unit.size()) + unit;
    };
    // Zero bytes after a unit are not part of it, the escape bytes inside the unit are kept as
    // written, bytes before the first start code are dropped, and an empty stream yields nothing.
    const QList<Row> rows = {
        {"4-byte start codes", four + sps + four + pps + four + sei + four + idr, {sps, pps}, prefixed(sei) + prefixed(idr)},
        {"3-byte start codes", three + sps + three + pps + three + idr, {sps, pps}, prefixed(idr)},
        {"trailing zeros dropped", four + sps + QByteArray(3, 0) + three + idr + QByteArray(2, 0), {sps}, prefixed(idr)},
        {"emulation prevention kept", three + idr, {}, prefixed(idr)},
        {"leading garbage ignored", QByteArray("\x12\x34") + three + idr, {}, prefixed(idr)},
        {"nothing", QByteArray(), {}, QByteArray()},
    };
    for (const Row& row : rows) {
        const H264AnnexB split = H264AnnexB::split(row.stream);
        EXPECT_EQ(split.parameterSets, row.sets) << row.name;
        EXPECT_EQ(split.lengthPrefixed, row.units) << row.name;
    }
}
