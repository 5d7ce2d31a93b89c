/*
 * Tests the wire codec for PdfWorker questions and answers. Each question encodes as a four-byte
 * length, a kind byte and its fields. A PdfWorkerAnswerDecoder built for one question is then fed
 * an answer's bytes. It ends done with a typed answer, malformed, or still waiting for more. The
 * helpers build answers field by field. Each table row pairs a question with answer bytes, an
 * expected outcome and a check of the answer. Every row is decoded in three piece sizes, with
 * trailing bytes that must be left untaken.
 */
#include "Platform/Imaging/PdfWorkerAnswer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using wick::platform::PdfWorkerAnswer;
using wick::platform::PdfWorkerAnswerDecoder;
using wick::platform::PdfWorkerQuestion;
using namespace wick::platform::pdfworker;

namespace {

QByteArray u32(quint32 value)
{
    QByteArray bytes(4, '\0');
    putU32(reinterpret_cast<unsigned char*>(bytes.data()), value);
    return bytes;
}

QByteArray f64(double value)
{
    QByteArray bytes(8, '\0');
    putF64(reinterpret_cast<unsigned char*>(bytes.data()), value);
    return bytes;
}

// An answer whose length prefix counts what follows, unless LENGTH says otherwise.
QByteArray message(quint8 kind, const QByteArray& fields = {}, std::optional<quint32> length = {})
{
    // The prefix counts the kind byte plus the fields, so message(1, u32(3)) is 9 bytes: a length
    // of 5, kind 1 and the count. Passing LENGTH writes a false prefix and leaves the fields as
    // given.
    return u32(length.value_or(quint32(1 + fields.size()))) + char(kind) + fields;
}

// Pixels of a WIDTH x HEIGHT picture, each 0x00RRGGBB with channels from its position.
QByteArray pixels(int width, int height)
{
    QByteArray bytes;
    // qRgb sets the top byte to 0xff and the mask clears it, so the decoder must make the picture
    // opaque itself. For example, pixel 2,1 is 0x00503207.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes += u32(quint32(qRgb(x * 40, y * 50, 7)) & 0x00ffffffu);
    return bytes;
}

// done means the decoder finished an answer; malformed means it rejected the bytes; incomplete
// means it did neither and still wants more.
enum class Outcome { done, malformed, incomplete };

struct Row {
    const char* what;
    PdfWorkerQuestion question;
    QByteArray bytes;
    Outcome outcome;
    // Set only for rows whose outcome is done; it is called on the taken answer.
    std::function<void(const PdfWorkerAnswer&)> check = {};
};

// Feeds BYTES in pieces of PIECE bytes, then the decoder's outcome.
Outcome decode(const PdfWorkerQuestion& question, const QByteArray& bytes, qsizetype piece, PdfWorkerAnswer* answer,
               qsizetype* taken)
{
    PdfWorkerAnswerDecoder decoder(question);
    *taken = 0;
    // Every piece is PIECE bytes except the last, which takes what remains. TAKEN sums what feed
    // reports it used, so bytes left after a finished answer show up as a shortfall.
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        *taken += decoder.feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
    // done is asked before malformed, and take is called only once the decoder is done.
    if (decoder.done()) {
        *answer = decoder.take();
        return Outcome::done;
    }
    return decoder.malformed() ? Outcome::malformed : Outcome::incomplete;
}

} // namespace

TEST(PdfWorkerAnswer, QuestionsHaveTheirWireForm)
{
    // A length of 1 counts only the kind byte, because an open carries no fields.
    EXPECT_EQ(PdfWorkerQuestion::open().encoded(), QByteArray("\x01\0\0\0\x01", 5));
    // A length of 5 is the kind plus a four-byte page written low byte first: 258 is 0x0102,
    // giving 02 01 00 00.
    EXPECT_EQ(PdfWorkerQuestion::pageSize(258).encoded(), QByteArray("\x05\0\0\0\x02\x02\x01\0\0", 9));
    // A length of 13 is kind, page, width and height; 1920 is 0x0780 and 1080 is 0x0438, each
    // written low byte first.
    EXPECT_EQ(PdfWorkerQuestion::render(1, {1920, 1080}).encoded(),
              QByteArray("\x0d\0\0\0\x03\x01\0\0\0\x80\x07\0\0\x38\x04\0\0", 17));

    // Sides up to 8192 are accepted, and the bound on pixel count lies between 8192x3906 and
    // 8192x3907. A side of zero or below is refused.
    EXPECT_TRUE(PdfWorkerQuestion::render(0, {8192, 3906}).isValid());
    for (const QSize size : {QSize(0, 10), QSize(10, -1), QSize(8193, 1), QSize(1, 8193), QSize(8192, 3907)})
        EXPECT_FALSE(PdfWorkerQuestion::render(0, size).isValid()) << size.width() << "x" << size.height();
    // A question never asked has no answer.
    PdfWorkerAnswerDecoder decoder(PdfWorkerQuestion::render(0, {0, 0}));
    // A decoder built for an invalid question starts out malformed, and its space() is empty from
    // the start.
    EXPECT_TRUE(decoder.malformed());
    EXPECT_TRUE(decoder.space().empty());
}

TEST(PdfWorkerAnswer, TakesOnlyTheAnswersItsQuestionAllows)
{
    const auto open = PdfWorkerQuestion::open();
    const auto size = PdfWorkerQuestion::pageSize(0);
    const auto render = PdfWorkerQuestion::render(0, {3, 2});
    const QByteArray picture = pixels(3, 2);
    const QByteArray threeByTwo = u32(3) + u32(2);
    // This is 33 for a 3x2 picture: one kind byte, eight bytes of size and 24 of pixels. The row
    // given pictureLength + 1 claims one byte past the picture. The appended trailing bytes supply
    // that byte, so the decoder sees a full message and must still reject it.
    const quint32 pictureLength = quint32(1 + threeByTwo.size() + picture.size());

    const QList<Row> rows = {
        {"opened", open, message(1, u32(3)), Outcome::done,
         [](const PdfWorkerAnswer& a) {
             EXPECT_EQ(a.kind, Answer::opened);
             EXPECT_EQ(a.pageCount, 3);
         }},
        {"opened without pages", open, message(1, u32(0)), Outcome::done,
         [](const PdfWorkerAnswer& a) { EXPECT_EQ(a.pageCount, 0); }},
        {"refused", open, message(2), Outcome::done, [](const PdfWorkerAnswer& a) { EXPECT_EQ(a.kind, Answer::refused); }},
        {"a page size", size, message(3, f64(612.5) + f64(792)), Outcome::done,
         [](const PdfWorkerAnswer& a) {
             EXPECT_EQ(a.kind, Answer::pageSize);
             EXPECT_EQ(a.pageSize, QSizeF(612.5, 792));
         }},
        // The importer judges the numbers; the decoder passes them on as they came.
        {"a page size that is no number", size, message(3, f64(std::nan("")) + f64(-1)), Outcome::done,
         [](const PdfWorkerAnswer& a) {
             EXPECT_TRUE(std::isnan(a.pageSize.width()));
             EXPECT_EQ(a.pageSize.height(), -1);
         }},
        {"no page", size, message(4), Outcome::done, [](const PdfWorkerAnswer& a) { EXPECT_EQ(a.kind, Answer::noPage); }},
        {"pixels", render, message(5, threeByTwo + picture), Outcome::done,
         [](const PdfWorkerAnswer& a) {
             ASSERT_EQ(a.kind, Answer::pixels);
             // The picture must have exactly the size the render question asked for; a 2x3 picture
             // of equal byte count is rejected.
             ASSERT_EQ(a.pixels.size(), QSize(3, 2));
             EXPECT_EQ(a.pixels.format(), QImage::Format_RGB32);
             // Opaque whatever the top byte said; every pixel in its place.
             for (int y = 0; y < 2; ++y)
                 for (int x = 0; x < 3; ++x)
                     EXPECT_EQ(a.pixels.pixel(x, y), qRgb(x * 40, y * 50, 7)) << x << "," << y;
         }},
        {"render failed", render, message(6), Outcome::done,
         [](const PdfWorkerAnswer& a) { EXPECT_EQ(a.kind, Answer::renderFailed); }},

        {"no length", open, message(2, {}, 0), Outcome::malformed},
        {"a length of 4 GiB", open, message(1, u32(3), 0xffffffffu), Outcome::malformed},
        {"a picture's length to an open", open, message(5, threeByTwo + picture), Outcome::malformed},
        {"opened with a negative count", open, message(1, u32(0xffffffffu)), Outcome::malformed},
        {"refused with a count", open, message(2, u32(1)), Outcome::malformed},
        {"a page size to an open", open, message(3, f64(1) + f64(1)), Outcome::malformed},
        {"no page to an open", open, message(4), Outcome::malformed},
        {"an unknown kind", open, message(9), Outcome::malformed},
        {"opened to a page size question", size, message(1, u32(1)), Outcome::malformed},
        {"refused to a page size question", size, message(2), Outcome::malformed},
        {"no page with a size", size, message(4, f64(1) + f64(1)), Outcome::malformed},
        {"a page size one byte short", size, message(3, f64(1) + f64(1).left(7)), Outcome::malformed},
        {"another picture size of as many bytes", render, message(5, u32(2) + u32(3) + picture), Outcome::malformed},
        {"a larger picture", render, message(5, u32(4) + u32(2) + pixels(4, 2)), Outcome::malformed},
        {"a failure as long as a picture", render, message(6, threeByTwo + picture), Outcome::malformed},
        {"pixels without pixels", render, message(5), Outcome::malformed},
        {"a page size to a render", render, message(3, f64(1) + f64(1)), Outcome::malformed},
        {"a picture's length, then more", render, message(5, threeByTwo + picture, pictureLength + 1), Outcome::malformed},

        {"half a length", open, u32(5).left(2), Outcome::incomplete},
        {"a length alone", size, u32(17), Outcome::incomplete},
        {"half a picture", render, message(5, threeByTwo + picture).chopped(12), Outcome::incomplete},
    };
    for (const Row& row : rows) {
        // The row is fed all at once (more than its bytes plus the four trailing ones), then one
        // byte at a time, then five at a time, whose cuts fall at other places in the fields.
        for (const qsizetype piece : {row.bytes.size() + 8, qsizetype(1), qsizetype(5)}) {
            SCOPED_TRACE(testing::Message() << row.what << ", in pieces of " << piece);
            PdfWorkerAnswer answer;
            qsizetype taken = 0;
            // Bytes after a complete answer are never taken.
            const Outcome outcome = decode(row.question, row.bytes + "next", piece, &answer, &taken);
            // Trailing bytes would reach the decoder as more of an unfinished answer. So an
            // incomplete row is decoded again without them, and it must then take every byte and
            // still want more.
            if (row.outcome == Outcome::incomplete) {
                EXPECT_EQ(decode(row.question, row.bytes, piece, &answer, &taken), Outcome::incomplete);
                EXPECT_EQ(taken, row.bytes.size());
                continue;
            }
            // ASSERT ends the whole test at the first mismatch, so no check runs on an answer that
            // was never taken.
            ASSERT_EQ(outcome, row.outcome);
            if (row.outcome == Outcome::done) {
                // For "opened", this is 9 of the 13 bytes fed.
                EXPECT_EQ(taken, row.bytes.size());
                row.check(answer);
            }
        }
    }
}
