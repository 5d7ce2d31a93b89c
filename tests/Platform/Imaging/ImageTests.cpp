/*
 * Holds the image module to its format rules. formatOf names one of six formats from a signature,
 * and storedSize and the decoders must refuse every input it does not name. HEIF input is checked
 * against the size stated in its header and against its brands. Every decoded or fitted picture
 * must come out as plain ARGB32 with no text, colour space or resolution. Large JPEGs must match
 * Qt's own reader pixel for pixel, both one after another and on several threads at once. The
 * input pictures are built with ImageFixture helpers.
 */
#include "Platform/Imaging/HeifImage.h"
#include "Platform/Imaging/Image.h"

#include "support/ImageFixture.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace Image = wick::platform::Image;
using Format = Image::Format;
using namespace ImageFixture;

TEST(Image, ChoosesTheFormatBySignatureAndReadsNoOther)
{
    const QImage photo = split(64, 48, Qt::red, Qt::blue);
    const QByteArray png = encoded(photo, "png");
    struct Row {
        const char* what;
        QByteArray bytes;
        std::optional<Format> format;
    };
    const QList<Row> rows = {
        {"PNG", png, Format::png},
        {"JPEG", encoded(photo, "jpeg"), Format::jpeg},
        {"TIFF", encoded(photo, "tiff"), Format::tiff},
        {"WebP", encoded(photo, "webp"), Format::webp},
        {"GIF", animatedGif({16, 16}, {Qt::red}), Format::gif},
        {"HEIC", heic(photo), Format::heif},
        // Formats some installed image plugin reads, which the system does not name.
        {"ICO holding a PNG", icoHolding(png, 16), std::nullopt},
        {"ICO", encoded(photo, "ico"), std::nullopt},
        {"BMP", encoded(photo, "bmp"), std::nullopt},
        {"PPM", encoded(photo, "ppm"), std::nullopt},
        {"XPM", encoded(photo, "xpm"), std::nullopt},
        {"TGA header", QByteArray(18, '\0') + png, std::nullopt},
        {"a PNG signature cut short", png.left(7), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Guards the table itself: no row may give a format to empty bytes.
        ASSERT_FALSE(row.bytes.isEmpty() && row.format);
        EXPECT_EQ(Image::formatOf(row.bytes), row.format);
        if (row.format) {
            // The GIF fixture is 16×16; every other row encodes the 64×48 photo.
            EXPECT_EQ(Image::storedSize(row.bytes), row.format == Format::gif ? QSize(16, 16) : QSize(64, 48));
            EXPECT_TRUE(Image::decodeUpright(row.bytes, 4096).has_value());
        } else {
            EXPECT_EQ(Image::storedSize(row.bytes), std::nullopt);
            EXPECT_EQ(Image::decodeUpright(row.bytes, 4096), std::nullopt);
            EXPECT_EQ(Image::decodeStored(row.bytes), std::nullopt);
        }
    }
}

TEST(Image, AHeifPictureMustDecodeToTheSizeItsHeaderStates)
{
    const QByteArray honest = heic(split(640, 360, Qt::red, Qt::blue));
    ASSERT_FALSE(honest.isEmpty());
    // value_or(QImage()) turns a failed decode into a null picture, so the size check fails
    // instead of throwing.
    ASSERT_EQ(Image::decodeUpright(honest, 4096).value_or(QImage()).size(), QSize(640, 360));
    struct Row {
        const char* what;
        quint32 width, height;
    };
    for (const Row row : {Row{"claims less", 100, 100}, Row{"claims more", 2000, 2000}, Row{"claims one side", 640, 361}}) {
        SCOPED_TRACE(row.what);
        // withIspe changes the header's stated size, which storedSize must report as written.
        const QByteArray lying = withIspe(honest, row.width, row.height);
        ASSERT_FALSE(lying.isEmpty());
        EXPECT_EQ(Image::storedSize(lying), QSize(int(row.width), int(row.height)));
        // A stated size that is smaller, larger or off by a single row makes both decoders return
        // nothing.
        EXPECT_EQ(Image::decodeUpright(lying, 4096), std::nullopt);
        EXPECT_EQ(Image::decodeStored(lying), std::nullopt);
    }
    // A header beyond what libheif may parse here does not open at all.
    EXPECT_EQ(Image::storedSize(withIspe(honest, wick::platform::HeifImage::maxSide + 1, 100)), std::nullopt);
}

TEST(Image, AHeifFileIsOneWhoseBrandsNameACodecWeDecode)
{
    const QByteArray plain = heic(split(64, 48, Qt::red, Qt::blue));
    ASSERT_FALSE(plain.isEmpty());
    struct Row {
        const char* what;
        QByteArray major;
        QList<QByteArray> compatible;
        bool heif;
    };
    const QList<Row> rows = {
        {"heic, as heif-enc writes it", "heic", {"mif1", "heic", "miaf"}, true},
        {"the generic mif1 with a compatible heic", "mif1", {"mif1", "heic", "miaf"}, true},
        {"mif1 with heix", "mif1", {"miaf", "mif1", "heix"}, true},
        {"mif1 alone", "mif1", {"mif1", "miaf", "MiHE"}, false},
        {"a movie brand", "isom", {"mp41", "avc1", "isom"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Only the brands differ between rows. A compatible heic or heix makes the file HEIF; mif1
        // alone or a movie brand does not.
        const QByteArray bytes = withBrands(plain, row.major, row.compatible);
        ASSERT_FALSE(bytes.isEmpty());
        // storedSize must open exactly the files formatOf calls HEIF.
        EXPECT_EQ(Image::formatOf(bytes) == Format::heif, row.heif);
        EXPECT_EQ(Image::storedSize(bytes).has_value(), row.heif);
    }
}

TEST(Image, AnUprightPictureCarriesItsPixelsAndNothingElse)
{
    // Decoded pictures of every 32-bit kind, tagged and commented, in each way a picture comes in.
    QImage opaque(300, 200, QImage::Format_RGB32);
    // The colour changes with x and y, so any row or pixel moved out of place shows in the
    // comparison.
    for (int y = 0; y < opaque.height(); ++y)
        for (int x = 0; x < opaque.width(); ++x)
            opaque.setPixel(x, y, qRgb(x % 256, y, (x * y) % 256));
    QImage translucent = opaque.convertToFormat(QImage::Format_ARGB32);
    // Only one pixel is translucent, so a lost alpha channel shows at (3, 4).
    translucent.setPixel(3, 4, qRgba(10, 20, 30, 40));
    // Both pictures get a text key, an sRGB colour space and a resolution, all of which every
    // result must drop.
    for (QImage* picture : {&opaque, &translucent}) {
        picture->setText(QStringLiteral("Comment"), QStringLiteral("made by the test"));
        picture->setColorSpace(QColorSpace(QColorSpace::SRgb));
        picture->setDotsPerMeterX(7000);
    }
    struct Case {
        const char* what;
        std::optional<QImage> got;
        QImage expected;
    };
    auto png = [](const QImage& picture) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, "png").write(picture);
        return bytes;
    };
    const QList<Case> cases{
        {"opaque, decoded", Image::decodeUpright(png(opaque), 4096), opaque},
        {"translucent, decoded", Image::decodeUpright(png(translucent), 4096), translucent},
        {"opaque, in memory", Image::fittedUpright(opaque, 4096), opaque},
        {"translucent, in memory", Image::fittedUpright(translucent, 4096), translucent},
        {"premultiplied, in memory",
         Image::fittedUpright(translucent.convertToFormat(QImage::Format_ARGB32_Premultiplied), 4096),
         translucent.convertToFormat(QImage::Format_ARGB32_Premultiplied).convertToFormat(QImage::Format_ARGB32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.got);
        const QImage& got = *c.got;
        EXPECT_EQ(got.format(), QImage::Format_ARGB32);
        EXPECT_TRUE(got.textKeys().isEmpty());
        EXPECT_FALSE(got.colorSpace().isValid());
        // The resolution must equal that of a freshly made QImage, which is the default.
        EXPECT_EQ(got.dotsPerMeterX(), QImage(1, 1, QImage::Format_ARGB32).dotsPerMeterX());
        const QImage expected = c.expected.convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(got.size(), expected.size());
        // Rows are compared as raw bytes, 4 per pixel, so alpha and byte order must match exactly.
        for (int y = 0; y < got.height(); ++y)
            ASSERT_EQ(std::memcmp(got.constScanLine(y), expected.constScanLine(y), size_t(got.width()) * 4), 0)
                << "row " << y;
    }

    // The caller's picture is never changed, however the result is made.
    QImage shared = opaque;
    const std::optional<QImage> fitted = Image::fittedUpright(shared, 4096);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(shared.format(), QImage::Format_RGB32);
    EXPECT_EQ(shared.text(QStringLiteral("Comment")), QStringLiteral("made by the test"));

    // An RGB32 picture whose padding bytes are not 0xff (as some sources leave them) still comes
    // out opaque, as a conversion would make it.
    QImage padded(4, 4, QImage::Format_RGB32);
    padded.fill(0);
    for (int y = 0; y < 4; ++y)
        reinterpret_cast<quint32*>(padded.scanLine(y))[1] = 0x00123456u;
    const std::optional<QImage> filled = Image::fittedUpright(padded, 4096);
    ASSERT_TRUE(filled);
    // The colour bytes are kept and alpha is forced to 0xff, giving 0xff123456.
    EXPECT_EQ(filled->pixel(1, 2), 0xff123456u);
}

namespace {

// The picture Qt's own reader gives for BYTES (a JPEG) read as the decoders ask: at TARGET,
// upright when UPRIGHT, as 8-bit ARGB32.
QImage readByQt(const QByteArray& bytes, QSize target, bool upright)
{
    // The bytes are copied because QBuffer needs a non-const array to point at.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(upright);
    // Scaling is requested only when the target differs from the stored size, so full-size cases
    // are read with no scaling step.
    if (target != reader.size())
        reader.setScaledSize(target);
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool samePixels(const QImage& got, const QImage& expected)
{
    // Size and format must match first, because the row comparison assumes the same width at 4
    // bytes per pixel.
    if (got.size() != expected.size() || got.format() != expected.format())
        return false;
    for (int y = 0; y < got.height(); ++y)
        if (std::memcmp(got.constScanLine(y), expected.constScanLine(y), size_t(got.width()) * 4) != 0)
            return false;
    return true;
}

} // namespace

TEST(Image, ALargeJpegDecodesToExactlyThePixelsOfQtsReader)
{
    // Large JPEGs decode into memory of their own that is handed on to the next large one with
    // the last one's pixels still in it; every pixel must be the decoder's, whatever came before.
    // Edges and a marker give the smooth scaling something to blend.
    const QImage grey = split(4096, 4096, Qt::white, Qt::darkGray, Qt::black).convertToFormat(QImage::Format_Grayscale8);
    // 4800×1200 fitted to a largest side of 4096 gives 4096×1024, the target listed below.
    const QByteArray camera = encoded(split(4800, 1200, Qt::red, Qt::blue, Qt::green), "jpeg", 90);
    // EXIF orientation 6 is a quarter turn; the target is given as stored, 2400×1800.
    const QByteArray quarterTurn = jpegWithOrientation(split(2400, 1800, Qt::red, Qt::blue, Qt::green), 6);
    struct Case {
        const char* what;
        QByteArray bytes;
        QSize target;  // as stored
        bool upright;
    };
    const QList<Case> cases{
        {"scaled by libjpeg, then smoothly", camera, {4096, 1024}, true},
        {"as stored, fitted", camera, {4096, 1024}, false},
        {"grey, at its full size", encoded(grey, "jpeg", 80), {4096, 4096}, true},
        {"a quarter turn, full size", quarterTurn, {2400, 1800}, true},
        {"cut off: the rest decodes grey", camera.left(camera.size() * 3 / 5), {4096, 1024}, true},
    };
    std::vector<QImage> expected;
    for (const Case& c : cases) {
        // Every expected picture is built first, from Qt's reader with the same target and
        // orientation.
        expected.push_back(readByQt(c.bytes, c.target, c.upright));
        ASSERT_FALSE(expected.back().isNull()) << c.what;
    }
    // Upright cases go through decodeUpright. The stored case goes through decodeStoredFitted with
    // fitted(size, 4096) and keeps the stored orientation.
    auto decode = [](const Case& c) {
        return c.upright ? Image::decodeUpright(c.bytes, 4096)
                         : Image::decodeStoredFitted(c.bytes, [](QSize size) { return Image::fitted(size, 4096); });
    };
    // Twice in a row, so that every case also decodes over another's pixels.
    for (int round = 0; round < 2; ++round) {
        // i indexes both cases and expected, which were filled in the same order.
        for (std::size_t i = 0; i < std::size_t(cases.size()); ++i) {
            SCOPED_TRACE(cases[qsizetype(i)].what);
            const std::optional<QImage> got = decode(cases[qsizetype(i)]);
            ASSERT_TRUE(got);
            EXPECT_TRUE(samePixels(got->convertToFormat(QImage::Format_ARGB32), expected[i]));
        }
    }
    // And on several threads at once, each keeping its picture while the others decode.
    std::vector<std::optional<QImage>> results(cases.size());
    {
        // One thread per case, each writing only its own slot of results, so the threads share
        // nothing but the read-only cases.
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] { results[i] = decode(cases[qsizetype(i)]); });
        for (std::thread& thread : threads)
            thread.join();
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cases[qsizetype(i)].what);
        ASSERT_TRUE(results[i]);
        // Checked only after every thread has joined, so each picture has outlived the other
        // decodes.
        EXPECT_TRUE(samePixels(results[i]->convertToFormat(QImage::Format_ARGB32), expected[i]));
    }
}
