#include "WickCore/Feed/PresentationFeedImage.h"

#include "Platform/Core/OperatorError.h"
#include "support/Command.h"
#include "support/ImageFixture.h"
#include "support/ImageFixtures.h"
#include "support/QtPrinters.h"
#include "support/FeedFailure.h"

#include <QBuffer>
#include <QImageReader>
#include <gtest/gtest.h>
#include <functional>
#include <zlib.h>

using namespace wick;
using namespace wick::test;

namespace {

QSize pngSize(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "png");
    return reader.size();
}

const QString invalidDimensions = QStringLiteral("Invalid presentation image dimensions.");
const QString cannotPrepare = QStringLiteral("Cannot prepare presentation picture.");
const QString cannotResize = QStringLiteral("Cannot resize presentation picture.");
const QString exceedsLimit = QStringLiteral("Encoded picture exceeds the feed's limit.");
const QString malformed = QStringLiteral("Presentation image is malformed or exceeds its bounds.");

} // namespace

TEST(PresentationFeedImage, BoundedFitsTheFeedFrameWithoutEnlarging)
{
    struct Case {
        QSize source;
        const char* format;
        QSize expected;
    };
    const Case cases[] = {
        {{4096, 4096}, "png", {2160, 2160}},
        {{4000, 1000}, "png", {3840, 960}},
        {{1000, 4000}, "png", {540, 2160}},
        {{3840, 2160}, "png", {3840, 2160}},
        {{640, 480}, "png", {640, 480}},
        {{1, 4096}, "png", {1, 2160}},
        {{4096, 2}, "png", {3840, 2}},
        {{4000, 3000}, "jpeg", {2880, 2160}},
        {{800, 600}, "jpeg", {800, 600}},
        {{4096, 1024}, "tiff", {3840, 960}},
        {{300, 200}, "webp", {300, 200}},
        {{320, 200}, "gif", {320, 200}},
        {{640, 480}, "heic", {640, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.width() << "x" << c.source.height() << " " << c.format);
        const QImage picture = solidImage(c.source, QColor(40, 120, 200));
        const QByteArray format(c.format);
        const QByteArray input = format == "gif"    ? ImageFixture::animatedGif(c.source, {QColor(40, 120, 200)})
                                 : format == "heic" ? ImageFixture::heic(picture)
                                                    : encode(picture, c.format);
        const QByteArray out = PresentationFeedImage::bounded(input);
        EXPECT_EQ(pngSize(out), c.expected);
        EXPECT_LE(out.size(), PresentationFeedImage::maximumPictureBytes);
        // What the sender makes, the receiver accepts.
        EXPECT_EQ(PresentationFeedImage::decode(out).size(), c.expected);
    }
}

TEST(PresentationFeedImage, RoundingNeverStepsPastTheFrame)
{
    for (int w = 1; w <= 4096; w += 7) {
        for (int h : {1, 2, 1079, 1080, 2160, 2161, 3333, 4095, 4096}) {
            const QSize size = PresentationFeedImage::boundedSize(QSize(w, h));
            ASSERT_GE(size.width(), 1);
            ASSERT_GE(size.height(), 1);
            ASSERT_LE(size.width(), std::min(w, 3840)) << w << "x" << h;
            ASSERT_LE(size.height(), std::min(h, 2160)) << w << "x" << h;
        }
    }
}

TEST(PresentationFeedImage, BoundedAlwaysReencodesAndDropsTheSourceText)
{
    const QByteArray input = encode(solidImage({1920, 1080}, Qt::darkGreen), "png", "Comment", "private words");
    ASSERT_TRUE(pngChunkTypes(input).contains("tEXt"));
    const QByteArray out = PresentationFeedImage::bounded(input);
    EXPECT_NE(out, input);
    EXPECT_EQ(pngSize(out), QSize(1920, 1080));
    EXPECT_FALSE(pngChunkTypes(out).contains("tEXt"));
    EXPECT_FALSE(pngChunkTypes(out).contains("zTXt"));
    EXPECT_FALSE(pngChunkTypes(out).contains("iTXt"));
    const QImage decoded = PresentationFeedImage::decode(out);
    EXPECT_EQ(decoded.pixelColor(100, 100), QColor(Qt::darkGreen));
}

TEST(PresentationFeedImage, EveryEffortGivesTheSamePixels)
{
    // A drawn slide: a gradient the smallest effort compresses further, and hard edges.
    QImage slide(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < slide.height(); ++y) {
        for (int x = 0; x < slide.width(); ++x)
            slide.setPixelColor(x, y, (x / 240 + y / 135) % 2 ? QColor(x % 256, y % 256, 90) : QColor(Qt::white));
    }
    const QByteArray input = encode(slide, "png");
    const QByteArray smallest = PresentationFeedImage::bounded(input);
    const QImage pixels = PresentationFeedImage::decode(smallest);
    EXPECT_EQ(pixels.convertToFormat(QImage::Format_RGB32), slide);
    for (const auto effort : {platform::PngWriter::Effort::Quick, platform::PngWriter::Effort::Live}) {
        SCOPED_TRACE(int(effort));
        const QByteArray out = PresentationFeedImage::bounded(input, effort);
        EXPECT_EQ(PresentationFeedImage::decode(out), pixels);
        EXPECT_GE(out.size(), smallest.size());
    }
}

TEST(PresentationFeedImage, BoundedKeepsTheStoredOrientation)
{
    // Orientation 6 asks viewers to turn the picture; the feed sends it as stored.
    const QByteArray jpeg = withExifOrientation(encode(solidImage({400, 200}, Qt::red), "jpeg"), 6);
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader check(&buffer);
    check.setAutoTransform(true);
    ASSERT_EQ(check.read().size(), QSize(200, 400)) << "the fixture's orientation is not seen";

    EXPECT_EQ(pngSize(PresentationFeedImage::bounded(jpeg)), QSize(400, 200));
}

TEST(PresentationFeedImage, BoundedRefusals)
{
    const QByteArray png = encode(solidImage({64, 48}, Qt::blue), "png");
    struct Case {
        const char* name;
        QByteArray input;
        QString message;
    };
    const Case cases[] = {
        {"empty", {}, cannotPrepare},
        {"garbage", QByteArray(1000, 'x'), cannotPrepare},
        {"one byte over 32 MiB", QByteArray(PresentationFeedImage::maximumInputBytes + 1, '\0'), cannotPrepare},
        {"over 32 MiB of a real PNG", png + QByteArray(PresentationFeedImage::maximumInputBytes, '\0'), cannotPrepare},
        {"4097 wide", encode(solidImage({4097, 16}, Qt::blue), "png"), invalidDimensions},
        {"4097 high", encode(solidImage({16, 4097}, Qt::blue), "png"), invalidDimensions},
        {"zero wide", pngHeaderOnly(0, 100) + pngChunk("IEND", {}), invalidDimensions},
        {"zero high", pngHeaderOnly(100, 0) + pngChunk("IEND", {}), invalidDimensions},
        {"truncated pixels", png.left(png.size() - 20), cannotResize},
        // Only the formats a slide can hold are read, each by its own reader, chosen by the
        // bytes' signature: an ICO holding a far larger PNG is not a picture of its own size.
        {"ICO holding a larger PNG", ImageFixture::icoHolding(encode(solidImage({1000, 1000}, Qt::blue), "png"), 16),
         cannotPrepare},
        {"BMP", encode(solidImage({64, 48}, Qt::blue), "bmp"), cannotPrepare},
        {"XPM", encode(solidImage({64, 48}, Qt::blue), "xpm"), cannotPrepare},
        // A picture that decodes to another size than its header states is refused.
        {"HEIC claiming 100 x 100", ImageFixture::withIspe(ImageFixture::heic(solidImage({640, 480}, Qt::blue)), 100, 100),
         cannotResize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedFailure([&] { PresentationFeedImage::bounded(c.input); }), c.message);
    }
}

TEST(PresentationFeedImage, AnIncompressiblePictureIsRefusedRatherThanAdapted)
{
    const QByteArray noise = encode(noiseImage({3840, 2160}), "jpeg");
    EXPECT_EQ(feedFailure([&] { PresentationFeedImage::bounded(noise); }), exceedsLimit);
}

TEST(PresentationFeedImage, DecodeAcceptsStillPngsWithinTheFrame)
{
    for (QSize size : {QSize(1, 1), QSize(1080, 1920), QSize(3840, 2160), QSize(3840, 1), QSize(1, 2160)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage image = PresentationFeedImage::decode(encode(solidImage(size, Qt::yellow), "png"));
        EXPECT_EQ(image.size(), size);
        EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::yellow));
    }
}

TEST(PresentationFeedImage, DecodeAcceptsExactlyTheLimit)
{
    const QByteArray png = encode(solidImage({3840, 2160}, Qt::cyan), "png");
    // An ancillary chunk pads the picture to exactly 2 MiB.
    const qsizetype padding = PresentationFeedImage::maximumPictureBytes - png.size() - 12;
    ASSERT_GT(padding, 0);
    const QByteArray exact = insertBeforeEnd(png, pngChunk("prVt", QByteArray(padding, 'p')));
    ASSERT_EQ(exact.size(), PresentationFeedImage::maximumPictureBytes);
    EXPECT_EQ(PresentationFeedImage::decode(exact).size(), QSize(3840, 2160));

    const QByteArray over = insertBeforeEnd(png, pngChunk("prVt", QByteArray(padding + 1, 'p')));
    EXPECT_EQ(feedFailure([&] { PresentationFeedImage::decode(over); }), malformed);
}

TEST(PresentationFeedImage, DecodeRefusals)
{
    const QByteArray png = encode(solidImage({64, 48}, Qt::magenta), "png");
    QByteArray badPixels = png;
    badPixels[badPixels.size() - 20] = char(badPixels[badPixels.size() - 20] ^ 0x55);
    QByteArray twoFrames(8, '\0');
    twoFrames[3] = 2;
    QByteArray oneFrame(8, '\0');
    oneFrame[3] = 1;
    struct Case {
        const char* name;
        QByteArray input;
        bool accepted;
    };
    const Case cases[] = {
        {"well formed", png, true},
        {"single-frame animation", insertAfterHeader(png, pngChunk("acTL", oneFrame)), true},
        {"empty", {}, false},
        {"over 2 MiB of zeros", QByteArray(PresentationFeedImage::maximumPictureBytes + 1, '\0'), false},
        {"a JPEG", encode(solidImage({64, 48}, Qt::magenta), "jpeg"), false},
        {"a PNG body behind another signature", QByteArray("GIF89a") + png.mid(6), false},
        {"3841 wide", encode(solidImage({3841, 100}, Qt::gray), "png"), false},
        {"2161 high", encode(solidImage({100, 2161}, Qt::gray), "png"), false},
        {"zero wide", pngHeaderOnly(0, 10) + pngChunk("IEND", {}), false},
        {"header without pixels", pngHeaderOnly(10, 10) + pngChunk("IEND", {}), false},
        {"truncated in the pixels", png.left(png.size() - 20), false},
        {"truncated end", png.left(png.size() - 1), false},
        {"bytes after the end", png + "x", false},
        {"damaged pixels", badPixels, false},
        {"two-frame animation", insertAfterHeader(png, pngChunk("acTL", twoFrames)), false},
        {"second header", insertBeforeEnd(png, png.mid(8, 25)), false},
        {"chunk longer than the data", png.left(33) + QByteArray("\x7f\xff\xff\xffIDAT", 8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted)
            EXPECT_EQ(PresentationFeedImage::decode(c.input).size(), QSize(64, 48));
        else
            EXPECT_EQ(feedFailure([&] { PresentationFeedImage::decode(c.input); }), malformed);
    }
}

namespace {

// A 16 x 16 8-bit RGBA PNG whose one zlib stream inflates to IMAGEDATA bytes of zeros; the
// picture needs 16 rows of 64 bytes, each after its filter byte: 1,040.
QByteArray zeroRowsPng(qsizetype imageData)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray compressed;
    char out[1 << 16];
    for (qsizetype left = imageData; left >= 0;) {
        const qsizetype piece = std::min<qsizetype>(left, zeros.size());
        left -= piece;
        const bool last = left == 0;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(piece);
        int result;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out, qsizetype(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
        if (last)
            break;
    }
    deflateEnd(&stream);
    QByteArray header(13, '\0');
    header[3] = 16;
    header[7] = 16;
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed)
        + pngChunk("IEND", {});
}

// A PNG that ffmpeg's own encoder makes of its test picture, Adam7-interlaced or not.
QByteArray ffmpegPng(QSize size, const char* pixelFormat, bool interlaced)
{
    // The test source draws even sizes only; the scaler makes any other.
    QStringList arguments{"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48", "-vf",
                          QStringLiteral("scale=%1:%2").arg(size.width()).arg(size.height()),
                          "-frames:v", "1", "-pix_fmt", pixelFormat};
    if (interlaced)
        arguments << "-flags" << "+ildct";
    arguments << "-c:v" << "png" << "-f" << "image2pipe" << "-";
    return runTool("ffmpeg", arguments);
}

} // namespace

TEST(PresentationFeedImage, DecodeRefusesImageDataBeyondWhatThePictureNeeds)
{
    // Exactly the rows and their filter bytes is a picture; a byte more or less is not, and a
    // small payload that would inflate to hundreds of megabytes is refused without expanding it.
    ASSERT_EQ(PresentationFeedImage::decode(zeroRowsPng(1'040)).size(), QSize(16, 16));
    struct Case {
        const char* name;
        qsizetype imageData;
    };
    for (const Case& c : {Case{"one byte more", 1'041}, Case{"one byte less", 1'039},
                          Case{"a row more", 1'040 + 65}, Case{"256 MiB of zeros", qsizetype(256) << 20}}) {
        SCOPED_TRACE(c.name);
        const QByteArray png = zeroRowsPng(c.imageData);
        ASSERT_LE(png.size(), PresentationFeedImage::maximumPictureBytes);
        EXPECT_EQ(feedFailure([&] { PresentationFeedImage::decode(png); }), malformed);
    }
}

TEST(PresentationFeedImage, DecodeAcceptsEveryPixelLayoutAndInterlacing)
{
    // Another encoder's PNGs, at sizes that leave partial bytes and partial interlace passes: what
    // the image data must inflate to is counted right for every depth and colour type.
    const char* const pixelFormats[] = {"rgb24", "rgba", "rgb48be", "rgba64be", "gray", "gray16be", "ya8", "pal8", "monob"};
    for (const char* pixelFormat : pixelFormats) {
        for (const QSize size : {QSize(3, 2), QSize(37, 23)}) {
            for (const bool interlaced : {false, true}) {
                SCOPED_TRACE(testing::Message() << pixelFormat << " " << size.width() << "x" << size.height()
                                                << (interlaced ? " interlaced" : ""));
                const QByteArray png = ffmpegPng(size, pixelFormat, interlaced);
                ASSERT_FALSE(png.isEmpty());
                const QImage image = PresentationFeedImage::decode(png);
                EXPECT_EQ(image.size(), size);
            }
        }
    }
}
