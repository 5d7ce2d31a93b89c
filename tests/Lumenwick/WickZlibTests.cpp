/*
 * Checks the wick_inflate and wick_crc32 wrappers. wick_inflate must read exactly the whole raw
 * deflate input and fill exactly the requested output length, and it must refuse lengths that do
 * not fit in 32 bits. wick_crc32 must agree with ZipBuilder's checksum.
 */
#include "Lumenwick/wick_zlib.h"

#include "support/ZipBuilder.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

bool inflateInto(const QByteArray& input, qint64 outputLength)
{
    // The buffer always has at least one byte, so data() is never null, even for a zero length.
    // The length handed to wick_inflate is still outputLength, so a zero row asks for no output at
    // all.
    QByteArray output(qsizetype(std::max<qint64>(1, outputLength)), '\0');
    return wick_inflate(input.constData(), quint64(input.size()), output.data(), quint64(outputLength)) != 0;
}

} // namespace

TEST(WickZlib, InflateSucceedsOnlyOnAnExactStream)
{
    // 10 bytes repeated 300 times gives 3000 bytes of text.
    const QByteArray text = QByteArray("Lumenwick ").repeated(300);
    const QByteArray stream = ZipBuilder::rawDeflate(text);
    const QByteArray emptyStream("\x03\x00", 2);
    struct Row {
        const char* what;
        QByteArray input;
        qint64 outputLength;
        bool ok;
    };
    // Each row changes one thing against the exact case. A false result is expected whenever the
    // input is not used up exactly or the output is not filled exactly.
    const QList<Row> rows = {
        {"exact", stream, text.size(), true},
        {"output one byte short", stream, text.size() - 1, false},
        {"output one byte long", stream, text.size() + 1, false},
        {"one trailing input byte", stream + QByteArray(1, '\0'), text.size(), false},
        {"input cut short", stream.left(stream.size() - 2), text.size(), false},
        {"empty stream into nothing", emptyStream, 0, true},
        {"empty stream into one byte", emptyStream, 1, false},
        {"no input", QByteArray(), 0, false},
        {"not deflate", QByteArray("\xff\xff\xff\xff", 4), 10, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(inflateInto(row.input, row.outputLength), row.ok) << row.what;

    // The table checks only the result flag; this call also checks that the bytes come back
    // unchanged.
    QByteArray output(text.size(), '\0');
    ASSERT_TRUE(wick_inflate(stream.constData(), quint64(stream.size()), output.data(), quint64(output.size())));
    EXPECT_EQ(output, text);
}

TEST(WickZlib, InflateRefusesLengthsBeyond32Bits)
{
    const QByteArray stream = ZipBuilder::rawDeflate("abc");
    char output[3];
    // Lengths zlib's 32-bit counters would cut; no byte is touched past the buffers.
    EXPECT_EQ(wick_inflate(stream.constData(), quint64(1) << 32, output, 3), 0);
    // Cut to 32 bits, 2^32 + 3 would become 3, the exact output size. A zero result therefore
    // shows that the length is refused rather than truncated; the input length of 2^32 above would
    // likewise become 0.
    EXPECT_EQ(wick_inflate(stream.constData(), quint64(stream.size()), output, (quint64(1) << 32) + 3), 0);
}

TEST(WickZlib, Crc32IsTheZipChecksum)
{
    EXPECT_EQ(wick_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(wick_crc32("", 0), 0u);
    const QByteArray bytes(100000, '\x5a');
    // The qint32 cast matches the checksum's 32-bit length parameter; 100000 bytes is compared
    // against ZipBuilder's own CRC.
    EXPECT_EQ(wick_crc32(bytes.constData(), qint32(bytes.size())), ZipBuilder::crc32(bytes));
}
