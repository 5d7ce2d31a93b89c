/*
 * Tests for the Rasterizer, which turns a canvas size, an optional hex background and an ordered
 * list of drawing layers into PNG bytes, and which also checks, bounds and re-encodes imported
 * pictures. Most tests call render, decode the PNG back to ARGB32 and probe single pixels, ink
 * bands or raw header bytes. Other tests exercise normalizeImage, normalizeImageMeasured and
 * imageDimensions on crafted inputs from ImageFixture, and compare each refusal's sentence as
 * returned by refusal(). Further tests cover the colour parser, the per-render picture cache
 * RenderPictures, byte-identical output across threads, and the two demo slides.
 */
#include "WickCore/Import/Rasterizer.h"

#include "Platform/Imaging/FontCatalog.h"
#include "Platform/Imaging/Image.h"
#include "Platform/Imaging/PngWriter.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Show/Slide.h"
#include "support/ImageFixture.h"
#include "support/Refusal.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using wick::DrawingLayer;
using wick::WickError;
using wick::test::refusal;
namespace Rasterizer = wick::Rasterizer;
using namespace ImageFixture;

namespace {

// Adds a non-fatal failure when the bytes do not decode. The result is converted to
// unpremultiplied ARGB32, so pixel() values compare directly with qRgba and qAlpha.
QImage decoded(const QByteArray& png)
{
    QImage image = QImage::fromData(png, "png");
    EXPECT_FALSE(image.isNull());
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Renders and decodes in one step. Size checks and pixel probes run on the decoded image rather
// than on the PNG bytes.
QImage rendered(double width, double height, std::optional<QString> background, QList<DrawingLayer> layers)
{
    return decoded(Rasterizer::render(width, height, background, layers));
}

// Rows holding any pixel with visible ink, grouped into bands of consecutive rows.
struct Ink {
    int bands = 0;
    QRect bounds;
};

// Alpha above 40 counts as ink, so faint anti-aliased fringes do not merge neighbouring lines. A
// band is counted when an inked row follows a row without ink. For example, ink on rows 10–20 and
// 30–40 gives 2 bands with bounds spanning rows 10 to 40. An image without ink gives 0 bands and a
// null bounds rectangle.
Ink inkOf(const QImage& image)
{
    Ink ink;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool row = false;
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 40) {
                row = true;
                ink.bounds |= QRect(x, y, 1, 1);
            }
        }
        if (row && !inBand)
            ++ink.bands;
        inBand = row;
    }
    return ink;
}

// Builds a layer holding only text; by default it is set 40 high in Helvetica.
DrawingLayer textLayer(QString text, QRectF rect, double size = 40, QString font = "Helvetica")
{
    DrawingLayer layer;
    layer.text = std::move(text);
    layer.rect = rect;
    layer.fontSize = size;
    layer.fontName = std::move(font);
    return layer;
}

DrawingLayer pictureLayer(QByteArray image, QRectF rect)
{
    DrawingLayer layer;
    layer.image = std::move(image);
    layer.rect = rect;
    return layer;
}

// The sentence both render and normalizeImage give when picture bytes fail the format or size
// checks.
const QString invalidImage = "Image is invalid or exceeds image limits.";

} // namespace

TEST(Rasterizer, CanvasSizesAndBackgrounds)
{
    const QString canvas = QString::fromUtf8("Canvas outside 1–4096 pixel limits.");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double width, height;
        QSize expected; // empty = refused
    };
    // The raw size must lie within 1..4096 before any rounding, and the kept size is then
    // truncated. So 100.9 gives 100 pixels, while 4096.5, 0.99 and 0.5 are all refused. Zero,
    // negative, infinite and NaN sides are refused too.
    const QList<Row> rows = {
        {100.9, 50, {100, 50}}, {1, 1, {1, 1}}, {4096, 1, {4096, 1}}, {1, 4096.0, {1, 4096}},
        {4096.5, 10, {}}, {0.5, 10, {}}, {10, 0.99, {}}, {0, 10, {}}, {-5, 10, {}},
        {inf, 10, {}}, {10, -inf, {}}, {nan, 10, {}}, {10, nan, {}},
    };
    for (const Row& row : rows) {
        if (row.expected.isEmpty()) {
            EXPECT_EQ(refusal([&] { Rasterizer::render(row.width, row.height, std::nullopt, {}); }), canvas)
                << row.width << " x " << row.height;
        } else {
            EXPECT_EQ(rendered(row.width, row.height, std::nullopt, {}).size(), row.expected)
                << row.width << " x " << row.height;
        }
    }

    // Without a background every pixel stays fully transparent. The hex text "102723" fills each
    // pixel with opaque 0x10, 0x27, 0x23.
    const QImage clear = rendered(64, 32, std::nullopt, {});
    const QImage filled = rendered(64, 32, QString("102723"), {});
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(qAlpha(clear.pixel(x, y)), 0);
            ASSERT_EQ(filled.pixel(x, y), qRgba(0x10, 0x27, 0x23, 255));
        }
    }
}

TEST(Rasterizer, ACanvasCoveredEverywhereIsStoredWithoutAlpha)
{
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(qRgb(200, 20, 10));
    const QByteArray picture = encoded(red, "png");
    const auto layer = [&](QRectF rect) {
        DrawingLayer drawn;
        drawn.image = picture;
        drawn.rect = rect;
        return drawn;
    };
    DrawingLayer words;
    words.text = QStringLiteral("Opaque");
    words.rect = QRectF(0, 0, 64, 32);
    struct Case {
        const char* what;
        std::optional<QString> background;
        QList<DrawingLayer> layers;
        bool alpha;
    };
    // Alpha is dropped only when no pixel is left transparent: a background, or a picture covering
    // all 64 x 32. Text alone, or a picture over half the width, keeps RGBA.
    const Case cases[] = {
        {"a background", QStringLiteral("102723"), {}, false},
        {"a background under text", QStringLiteral("102723"), {words}, false},
        {"a picture over the whole canvas", std::nullopt, {layer({0, 0, 64, 32})}, false},
        {"nothing drawn", std::nullopt, {}, true},
        {"text alone", std::nullopt, {words}, true},
        {"a picture over half the canvas", std::nullopt, {layer({0, 0, 32, 32})}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray png = Rasterizer::render(64, 32, c.background, c.layers);
        // The colour type in the header: 6 is RGB with alpha, 2 RGB alone.
        ASSERT_GT(png.size(), 25);
        // The PNG signature is 8 bytes and IHDR's length and type are 4 each. Width, height and
        // bit depth follow as 4, 4 and 1 bytes, so the colour type sits at offset 8+4+4+4+4+1 =
        // 25.
        EXPECT_EQ(int(png[25]), c.alpha ? 6 : 2);
        EXPECT_EQ(QImage::fromData(png, "png").hasAlphaChannel(), c.alpha);
    }
}

TEST(Rasterizer, PicturesFillTheirRectangle)
{
    // A 400 x 100 picture, red left and blue right, squeezed into a 100 x 100 square.
    const QByteArray picture = encoded(split(400, 100, Qt::red, Qt::blue), "png");
    // The picture is stretched to its rectangle without keeping its aspect ratio. The red left
    // half of the 400-wide source therefore covers x below 50 of the square.
    const QImage squeezed = rendered(100, 100, std::nullopt, {pictureLayer(picture, {0, 0, 100, 100})});
    EXPECT_TRUE(near(pixel(squeezed, 5, 5), Qt::red));
    EXPECT_TRUE(near(pixel(squeezed, 45, 95), Qt::red));
    EXPECT_TRUE(near(pixel(squeezed, 55, 5), Qt::blue));
    EXPECT_TRUE(near(pixel(squeezed, 95, 95), Qt::blue));

    // A negative width and height flip the rectangle to (50, 50)..(100, 100).
    const QImage flipped = rendered(100, 100, std::nullopt, {pictureLayer(picture, {100, 100, -50, -50})});
    // (25, 25) lies outside the normalized rectangle, so nothing is drawn there.
    EXPECT_EQ(qAlpha(flipped.pixel(25, 25)), 0);
    EXPECT_TRUE(near(pixel(flipped, 55, 75), Qt::red));
    EXPECT_TRUE(near(pixel(flipped, 95, 75), Qt::blue));

    // Later layers draw over earlier ones; a layer's text goes over its own picture.
    QImage solid(8, 8, QImage::Format_RGB32);
    solid.fill(Qt::green);
    DrawingLayer both = pictureLayer(encoded(solid, "png"), {0, 0, 100, 100});
    // Three full-block glyphs in black on the green picture. (10, 30) falls inside the first
    // block, so its black shows that the text is painted after the layer's own picture. (95, 95)
    // lies beyond the glyphs, so the picture shows through.
    both.text = QString::fromUtf8("\u2588\u2588\u2588");
    both.color = "000000";
    both.fontSize = 60;
    const QImage layered = rendered(100, 100, QString("FFFFFF"), {both});
    EXPECT_TRUE(near(pixel(layered, 95, 95), Qt::green));
    EXPECT_TRUE(near(pixel(layered, 10, 30), Qt::black, 30));

    // Undecodable bytes in a layer stop the whole render with the same sentence that
    // normalizeImage gives.
    EXPECT_EQ(refusal([] { Rasterizer::render(100, 100, std::nullopt, {pictureLayer("not an image", {0, 0, 10, 10})}); }),
              invalidImage);
}

TEST(Rasterizer, TextWrapsAndStopsAtTheRectangleBottom)
{
    // The line height comes from the catalogue font at a QImage's logical DPI, so each rectangle
    // below can be sized in multiples of one line.
    const QFont font = wick::platform::FontCatalog::font("Helvetica", 40, QImage(1, 1, QImage::Format_ARGB32).logicalDpiY());
    const double line = QFontMetricsF(font).lineSpacing();
    struct Row {
        const char* what;
        QString text;
        QRectF rect;
        int bands;
    };
    // Only whole lines are drawn. A rectangle 1.05 lines tall holds one line, 1.5 lines still only
    // one, 2.5 lines two, and 0.9 lines none. A band count of -1 marks the long-word row, which
    // only needs at least two bands because the word is split within 150 pixels.
    const QList<Row> rows = {
        {"one line", "Welcome", {20, 20, 560, line * 1.05}, 1},
        {"a rectangle 1.5 lines tall", "first second third fourth fifth sixth seventh", {20, 20, 200, line * 1.5}, 1},
        {"a rectangle 2.5 lines tall", "first second third fourth fifth sixth seventh", {20, 20, 200, line * 2.5}, 2},
        {"a line feed", "one\ntwo", {20, 20, 560, line * 3}, 2},
        {"a long word breaks inside the width", "Pneumonoultramicroscopicsilicovolcanoconiosis", {20, 20, 150, line * 10}, -1},
        {"too short for any line", "Welcome", {20, 20, 560, line * 0.9}, 0},
    };
    for (const Row& row : rows) {
        const QImage image = rendered(600, 400, std::nullopt, {textLayer(row.text, row.rect)});
        const Ink ink = inkOf(image);
        if (row.bands >= 0)
            EXPECT_EQ(ink.bands, row.bands) << row.what;
        else
            EXPECT_GE(ink.bands, 2) << row.what;
        if (ink.bands > 0) {
            // Glyphs may overhang their advance by a pixel or two of anti-aliasing.
            EXPECT_TRUE(row.rect.adjusted(-3, -3, 3, 3).contains(QRectF(ink.bounds))) << row.what;
        }
    }
}

TEST(Rasterizer, DrawsWithTheCataloguedFont)
{
    auto draw = [](const QString& font) {
        return Rasterizer::render(400, 100, std::nullopt, {textLayer("Hamburgefonstiv 123", {0, 0, 400, 100}, 32, font)});
    };
    // Helvetica draws with its metric-compatible stand-in, not with fontconfig's guess.
    EXPECT_EQ(draw("Helvetica"), draw("Liberation Sans"));
    EXPECT_NE(draw("Helvetica"), draw("DejaVu Sans"));
    // An unknown family falls back to the system font at the same size.
    EXPECT_EQ(draw("No Such Family 42"), draw(wick::platform::FontCatalog::systemFamily()));

    // The colour of the text is the layer's colour.
    DrawingLayer layer = textLayer(QString::fromUtf8("\u2588\u2588"), {0, 0, 200, 100}, 60);
    layer.color = "9DC7B9";
    const QImage image = rendered(200, 100, std::nullopt, {layer});
    EXPECT_TRUE(near(pixel(image, 10, 40), QColor(0x9D, 0xC7, 0xB9)));
}

TEST(Rasterizer, ParsesColourTexts)
{
    // The cases show the rules. Hex digits are read in either case, with an optional leading '+'
    // and no '#' or '0x' prefix. "fff" is a number, not shorthand, giving 0x000FFF. The top byte
    // of eight digits is dropped and alpha is forced opaque, so "80FF0000" gives red. A value
    // above 32 bits, any space, a sign alone, '-' or a non-ASCII digit gives opaque black.
    const QList<std::pair<QString, QColor>> rows = {
        {"9DC7B9", QColor(157, 199, 185)}, {"9dc7b9", QColor(157, 199, 185)}, {"#FFFFFF", Qt::black},
        {"", Qt::black}, {"GG0000", Qt::black}, {"fff", QColor(0, 15, 255)}, {"80FF0000", QColor(255, 0, 0)},
        {"FFFFFFFF", Qt::white}, {"1FFFFFFFF", Qt::black}, {"+FF", QColor(0, 0, 255)}, {"+", Qt::black},
        {"-1", Qt::black}, {"0x10", Qt::black}, {" FF", Qt::black}, {"FF ", Qt::black},
        {QString::fromUtf8("\uFF11"), Qt::black}, {"000000000000000000FF", QColor(0, 0, 255)},
        // Leading zeros never count against the 32 bits, however many there are.
        {QString(64, u'0') + "FF", QColor(0, 0, 255)}, {QString(100, u'0') + "FF", QColor(0, 0, 255)},
        {"+" + QString(70, u'0') + "80FF0000", QColor(255, 0, 0)}, {QString(70, u'0'), Qt::black},
        {QString(70, u'0') + "1FFFFFFFF", Qt::black}, {QString(70, u'0') + "FG", Qt::black},
    };
    for (const auto& [text, expected] : rows) {
        const QColor colour = Rasterizer::color(text);
        EXPECT_EQ(colour.rgba(), expected.rgba()) << text.toStdString();
        // The colour spec is always Rgb, including for the black returned on failure.
        EXPECT_EQ(colour.spec(), QColor::Rgb);
    }
}

TEST(Rasterizer, NormalizesImagesToBoundedUprightPngs)
{
    struct Row {
        const char* what;
        QByteArray input;
        QSize expected;
    };
    const QImage photo = split(640, 360, Qt::red, Qt::blue);
    QImage deep(300, 200, QImage::Format_RGBA64);
    deep.fill(QColor(10, 200, 30));
    // The longer side is capped at 4096 and the aspect ratio is kept. For example, 5000 x 2999
    // gives 2999 × 4096 / 5000 = 2456.78, which rounds to 2457, while 8192 x 3906 halves exactly
    // to 4096 x 1953. Smaller pictures keep their size in every accepted format.
    const QList<Row> rows = {
        {"a small PNG keeps its size", encoded(photo, "png"), {640, 360}},
        {"8192 x 3906 fits 4096 x 1953", encoded(split(8192, 3906, Qt::red, Qt::blue), "jpeg", 70), {4096, 1953}},
        {"the shorter side rounds to nearest", encoded(split(5000, 2999, Qt::red, Qt::blue), "jpeg", 70), {4096, 2457}},
        {"8192 a side, portrait", encoded(split(3000, 8192, Qt::red, Qt::blue), "jpeg", 70), {1500, 4096}},
        {"TIFF", encoded(photo, "tiff"), {640, 360}},
        {"WebP", encoded(photo, "webp", 90), {640, 360}},
        {"16-bit PNG", encoded(deep, "png"), {300, 200}},
        {"HEIC", heic(photo), {640, 360}},
    };
    for (const Row& row : rows) {
        ASSERT_FALSE(row.input.isEmpty()) << row.what;
        // The measured variant also reports the width and height of the PNG it returns, and these
        // must agree with the decoded picture.
        const Rasterizer::NormalizedImage normalized = Rasterizer::normalizeImageMeasured(row.input);
        EXPECT_TRUE(normalized.png.startsWith("\x89PNG\r\n\x1a\n")) << row.what;
        const QImage image = decoded(normalized.png);
        EXPECT_EQ(image.size(), row.expected) << row.what;
        EXPECT_EQ(QSize(normalized.width, normalized.height), row.expected) << row.what;
    }

    const QImage sixteen = decoded(Rasterizer::normalizeImage(encoded(deep, "png")));
    // A 16-bit source is reduced to 8 bits per channel with each channel within 1 of the fill
    // colour.
    EXPECT_TRUE(near(pixel(sixteen, 150, 100), QColor(10, 200, 30), 1));
    const QImage heif = decoded(Rasterizer::normalizeImage(heic(photo)));
    EXPECT_TRUE(near(pixel(heif, 100, 180), Qt::red, 40));
    EXPECT_TRUE(near(pixel(heif, 540, 180), Qt::blue, 40));

    // A PNG comes out freshly encoded: its text chunk is gone.
    QImage tagged = photo;
    tagged.setText("Comment", "private note");
    const QByteArray withText = encoded(tagged, "png");
    ASSERT_TRUE(withText.contains("private note"));
    // The source's text chunk must not survive, so the output cannot be the input PNG passed
    // through unchanged.
    EXPECT_FALSE(Rasterizer::normalizeImage(withText).contains("private note"));
}

TEST(Rasterizer, ANormalisedCameraPhotoIsQtsDecodedPictureInOurPng)
{
    // However the decoders get their memory, a photograph comes out as the very bytes our PNG
    // writer makes of the picture Qt's reader decodes at the bounded size.
    for (const QSize stored : {QSize(4800, 1200), QSize(1200, 4800)}) {
        QByteArray jpeg = encoded(split(stored.width(), stored.height(), Qt::red, Qt::blue, Qt::green), "jpeg", 90);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        // Image::fitted bounds the stored size to 4096, so 4800 x 1200 is read as 4096 x 1024 and
        // 1200 x 4800 as 1024 x 4096. The reader decodes straight at that size rather than scaling
        // afterwards.
        reader.setScaledSize(wick::platform::Image::fitted(stored, 4096));
        const QImage picture = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(picture.isNull());
        const std::optional<QByteArray> expected = wick::platform::PngWriter::encode(picture);
        ASSERT_TRUE(expected);
        // The normalized bytes must equal PngWriter's encoding of that ARGB32 picture exactly, not
        // just decode to a similar one.
        EXPECT_TRUE(Rasterizer::normalizeImage(jpeg) == *expected) << stored.width() << "x" << stored.height();
    }
}

TEST(Rasterizer, NormalizeTurnsExifOrientedPhotosUpright)
{
    // Stored 4000 x 3000 with a green marker top-left; Orientation 6 means "turn 90° clockwise to
    // show", so the marker ends top-right on a 3000 x 4000 picture.
    const QImage stored = split(4000, 3000, Qt::red, Qt::blue, Qt::green);
    const QImage upright = decoded(Rasterizer::normalizeImage(jpegWithOrientation(stored, 6)));
    ASSERT_EQ(upright.size(), QSize(3000, 4000));
    EXPECT_TRUE(near(pixel(upright, 2950, 50), Qt::green, 40));
    EXPECT_TRUE(near(pixel(upright, 1500, 500), Qt::red, 40));   // stored left half is now the top
    EXPECT_TRUE(near(pixel(upright, 1500, 3500), Qt::blue, 40));

    // Orientation 1 leaves the picture as stored, with the marker still at the top left.
    const QImage plain = decoded(Rasterizer::normalizeImage(jpegWithOrientation(stored, 1)));
    EXPECT_EQ(plain.size(), QSize(4000, 3000));
    EXPECT_TRUE(near(pixel(plain, 50, 50), Qt::green, 40));

    // A HEIF primary image carrying a quarter turn anticlockwise ('irot'): the stored top-left
    // marker ends bottom-left.
    const QImage heif = decoded(Rasterizer::normalizeImage(heicRotated(split(640, 360, Qt::red, Qt::blue, Qt::green), 90)));
    ASSERT_EQ(heif.size(), QSize(360, 640));
    EXPECT_TRUE(near(pixel(heif, 10, 630), Qt::green, 40));
    EXPECT_TRUE(near(pixel(heif, 180, 500), Qt::red, 40));
    EXPECT_TRUE(near(pixel(heif, 180, 100), Qt::blue, 40));
}

TEST(Rasterizer, NormalizeTakesTheFirstFrame)
{
    const QByteArray gif = animatedGif({64, 48}, {Qt::red, Qt::blue, Qt::green});
    ASSERT_FALSE(gif.isEmpty());
    // Only the first of the three frames is kept, so the centre pixel is red.
    const QImage first = decoded(Rasterizer::normalizeImage(gif));
    EXPECT_EQ(first.size(), QSize(64, 48));
    EXPECT_TRUE(near(pixel(first, 32, 24), Qt::red, 40));
}

TEST(Rasterizer, NormalizeRefusesBeforeDecoding)
{
    const QString decodeFailed = "Image decode failed.";
    // Limits are read from the header before any decode. Inputs over 32 MiB (33,554,432 bytes) are
    // refused, as are sides over 8192 and zero sides. More than 32,000,000 pixels is refused too:
    // 5657² is 32,001,649. Headers within these limits whose data is broken reach the decoder, and
    // it refuses with a different sentence.
    const QList<std::tuple<const char*, QByteArray, QString>> rows = {
        {"not an image", "hello, world", invalidImage},
        {"empty", QByteArray(), invalidImage},
        {"more than 32 MiB", QByteArray(33'554'433, '\0'), invalidImage},
        {"8193 x 10", pngDeclaring(8193, 10), invalidImage},
        {"10 x 8193", pngDeclaring(10, 8193), invalidImage},
        {"5657 x 5657 (over 32,000,000 pixels)", pngDeclaring(5657, 5657), invalidImage},
        {"a zero side", pngDeclaring(0, 10), invalidImage},
        // Within the limits, the header is fine but the picture data is not.
        {"8192 x 3906 with broken data", pngDeclaring(8192, 3906), decodeFailed},
        {"10 x 10 with broken data", pngDeclaring(10, 10), decodeFailed},
    };
    for (const auto& [what, input, sentence] : rows)
        EXPECT_EQ(refusal([&] { Rasterizer::normalizeImage(input); }), sentence) << what;
}

TEST(Rasterizer, NormalizeDecodesOnlyTheNamedFormats)
{
    // An ICO holding a PNG of 6000 x 6000 (36,000,000 pixels) while its directory says 16 x 16:
    // under the name photo.png it is still no PNG. Nor are the other formats some image plugin
    // of the platform reads.
    const QImage photo = split(64, 48, Qt::red, Qt::blue);
    const QList<std::pair<const char*, QByteArray>> rows = {
        {"ICO holding a large PNG", icoHolding(zeroPng(6000, 6000, 1, 0), 16)},
        {"ICO holding a small PNG", icoHolding(encoded(photo, "png"), 64)},
        {"ICO", encoded(photo, "ico")},
        {"BMP", encoded(photo, "bmp")},
        {"PPM", encoded(photo, "ppm")},
        {"XPM", encoded(photo, "xpm")},
    };
    // imageDimensions refuses the same bytes, but with its own sentence about a cached image.
    for (const auto& [what, bytes] : rows) {
        ASSERT_FALSE(bytes.isEmpty()) << what;
        EXPECT_EQ(refusal([&] { Rasterizer::normalizeImage(bytes); }), invalidImage) << what;
        EXPECT_EQ(refusal([&] { Rasterizer::imageDimensions(bytes); }), "Invalid cached image.") << what;
    }
}

TEST(Rasterizer, NormalizeRefusesAPictureLargerOrSmallerThanItsHeader)
{
    // A HEIC of 640 x 360 whose 'ispe' box claims 100 x 100: the claim passes the limits, the
    // picture it holds is refused once decoded, and nothing of it is drawn.
    const QByteArray honest = heic(split(640, 360, Qt::red, Qt::blue));
    // A claimed size either smaller or larger than the stored 640 x 360 picture fails once
    // decoded. Render gives the same failure, so no part of the picture reaches the canvas.
    for (const QSize claim : {QSize(100, 100), QSize(4000, 4000)}) {
        const QByteArray lying = withIspe(honest, quint32(claim.width()), quint32(claim.height()));
        EXPECT_EQ(refusal([&] { Rasterizer::normalizeImage(lying); }), "Image decode failed.") << claim.width();
        EXPECT_EQ(refusal([&] { Rasterizer::render(100, 100, std::nullopt, {pictureLayer(lying, {0, 0, 100, 100})}); }),
                  "Image decode failed.");
    }
}

TEST(Rasterizer, NormalizeOpensAHeifWhoseMajorBrandIsTheGenericOne)
{
    // libheif's own example files carry the major brand mif1 with heic among the compatible ones.
    const QByteArray generic = withBrands(heic(split(640, 360, Qt::red, Qt::blue)), "mif1", {"mif1", "heic", "miaf"});
    ASSERT_FALSE(generic.isEmpty());
    const QImage image = decoded(Rasterizer::normalizeImage(generic));
    EXPECT_EQ(image.size(), QSize(640, 360));
    EXPECT_TRUE(near(pixel(image, 100, 180), Qt::red, 40));
    // Without a codec among its brands it is not a picture of ours.
    EXPECT_EQ(refusal([&] { Rasterizer::normalizeImage(withBrands(generic, "mif1", {"mif1", "miaf", "mif1"})); }),
              invalidImage);
}

TEST(Rasterizer, APictureDrawnByManyLayersIsNormalisedOnce)
{
    const QByteArray picture = encoded(split(200, 150, Qt::red, Qt::blue), "png");
    const QByteArray sameBytesElsewhere(picture.constData(), picture.size());
    const QByteArray other = encoded(split(100, 50, Qt::green, Qt::blue), "png");
    ASSERT_NE(sameBytesElsewhere.constData(), picture.constData());
    QList<DrawingLayer> layers;
    // Every third of the 120 picture layers uses a separately allocated copy of the same bytes.
    // Pictures are therefore shared by content, not by buffer address. At i = 0, 40 and 80 a
    // second picture and a text-only layer are added.
    for (int i = 0; i < 120; ++i) {
        layers.append(pictureLayer(i % 3 == 0 ? sameBytesElsewhere : picture, {double(i % 40), 0, 10, 10}));
        if (i % 40 == 0) {
            layers.append(pictureLayer(other, {0, 50, 20, 20}));
            layers.append(textLayer("text only", {0, 80, 100, 20}));
        }
    }
    Rasterizer::RenderPictures pictures(layers);
    for (qsizetype i = 0; i < layers.size(); ++i) {
        // Text-only layers have no picture to fetch, so they are skipped.
        if (!layers[i].image)
            continue;
        const QImage drawn = pictures.picture(i);
        ASSERT_EQ(drawn.size(), *layers[i].image == other ? QSize(100, 50) : QSize(200, 150)) << i;
    }
    // Only the two distinct byte contents are decoded, however many layers draw them.
    EXPECT_EQ(pictures.normalisations(), 2);

    // Without room to keep anything, every layer normalises its own picture once more.
    Rasterizer::RenderPictures unkept(layers, 0);
    for (qsizetype i = 0; i < layers.size(); ++i) {
        if (layers[i].image)
            unkept.picture(i);
    }
    // With room for nothing, all 120 layers of the first picture and the 3 layers of the second
    // each decode again: 120 + 3 = 123.
    EXPECT_EQ(unkept.normalisations(), 123);

    // Drawn from one decode, the canvas is what drawing each layer's picture gives.
    const QList<DrawingLayer> few = layers.mid(0, 12);
    // The expected canvas is painted on a transparent premultiplied image with these render hints.
    // It must match render's result pixel for pixel once both are unpremultiplied.
    QImage expected(200, 100, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        for (const DrawingLayer& layer : few) {
            if (layer.image)
                painter.drawImage(layer.rect, decoded(Rasterizer::normalizeImage(*layer.image)));
        }
    }
    QList<DrawingLayer> picturesOnly;
    for (const DrawingLayer& layer : few) {
        if (layer.image)
            picturesOnly.append(layer);
    }
    EXPECT_EQ(rendered(200, 100, std::nullopt, picturesOnly), expected.convertToFormat(QImage::Format_ARGB32));
}

TEST(Rasterizer, NormalizeConvertsToSrgb)
{
    QImage p3(40, 40, QImage::Format_RGB32);
    p3.fill(QColor(200, 120, 60));
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QImage result = decoded(Rasterizer::normalizeImage(encoded(p3, "png")));
    // Qt's own Display P3 to sRGB transform gives the expected colour. The second check shows that
    // the values were really converted, not just relabelled.
    const QColor expected = QColorSpace(QColorSpace::DisplayP3)
                                .transformationToColorSpace(QColorSpace(QColorSpace::SRgb))
                                .map(QColor(200, 120, 60));
    EXPECT_TRUE(near(pixel(result, 20, 20), expected, 2));
    EXPECT_FALSE(near(pixel(result, 20, 20), QColor(200, 120, 60), 4));
}

TEST(Rasterizer, MeasuresImages)
{
    // Dimensions come back as doubles, taken from the picture as stored, before any bounding.
    EXPECT_EQ(Rasterizer::imageDimensions(encoded(split(640, 360, Qt::red, Qt::blue), "png")),
              std::make_pair(640.0, 360.0));
    // As stored: the orientation tag is not applied.
    EXPECT_EQ(Rasterizer::imageDimensions(jpegWithOrientation(split(40, 30, Qt::red, Qt::blue), 6)),
              std::make_pair(40.0, 30.0));
    // A header within the limits but with broken data, such as the 10 x 10 case, is refused as
    // well as an oversized or non-image input.
    for (const QByteArray& bad : {QByteArray("no picture"), pngDeclaring(100'000, 100'000), pngDeclaring(10, 10)})
        EXPECT_EQ(refusal([&] { Rasterizer::imageDimensions(bad); }), "Invalid cached image.");
}

TEST(Rasterizer, ConcurrentRendersAgree)
{
    const QByteArray picture = encoded(split(300, 200, Qt::red, Qt::blue), "jpeg", 80);
    auto once = [&] {
        return Rasterizer::render(800, 450, QString("102723"),
                                  {pictureLayer(picture, {40, 40, 300, 200}),
                                   textLayer("A room. A story.\nA shared experience.", {40, 260, 700, 180}, 48)});
    };
    // The reference comes from the calling thread. Each of the eight QtConcurrent runs must
    // produce identical PNG bytes, a JPEG decode and text included.
    const QByteArray reference = once();
    QList<QFuture<QByteArray>> runs;
    for (int i = 0; i < 8; ++i)
        runs.append(QtConcurrent::run(once));
    for (auto& run : runs)
        EXPECT_EQ(run.result(), reference);
}

TEST(Rasterizer, MakesTheTwoWelcomeSlides)
{
    const QList<wick::Slide> slides = Rasterizer::demo();
    ASSERT_EQ(slides.size(), 2);
    EXPECT_EQ(slides[0].title, "Welcome");
    EXPECT_EQ(slides[0].notes, QString::fromUtf8("PRIVATE TEST NOTE \u2014 never send to clean output."));
    EXPECT_EQ(slides[1].title, "Transparent speaker title");
    EXPECT_EQ(slides[1].notes, "Introduce the next speaker.");
    EXPECT_NE(slides[0].id, slides[1].id);
    // A second call makes new ids, so ids are fresh per call, not fixed per slide.
    EXPECT_NE(Rasterizer::demo()[0].id, slides[0].id);
    for (const wick::Slide& slide : slides) {
        EXPECT_EQ(slide.width, 1920.0);
        EXPECT_EQ(slide.height, 1080.0);
        EXPECT_TRUE(slide.issues.isEmpty());
        EXPECT_FALSE(slide.isStaticFallback);
        EXPECT_EQ(decoded(slide.png).size(), QSize(1920, 1080));
    }

    // Welcome: the background everywhere no text drew, light ink in the title band.
    const QImage welcome = decoded(slides[0].png);
    EXPECT_EQ(welcome.pixel(5, 5), qRgba(0x10, 0x27, 0x23, 255));
    EXPECT_EQ(welcome.pixel(1915, 1075), qRgba(0x10, 0x27, 0x23, 255));
    // Light ink is looked for within x 120..1800 and y 340..760, sampling every second pixel in
    // both directions. Red and green above 200 count as light.
    const QImage headline = welcome.copy(120, 340, 1680, 420);
    bool light = false;
    for (int y = 0; y < headline.height() && !light; y += 2)
        for (int x = 0; x < headline.width() && !light; x += 2)
            light = qRed(headline.pixel(x, y)) > 200 && qGreen(headline.pixel(x, y)) > 200;
    EXPECT_TRUE(light);

    // The speaker title is transparent but for its text band.
    const QImage speaker = decoded(slides[1].png);
    // The centre point (960, 400) lies above the text, so it stays transparent like the four
    // corners.
    for (const QPoint corner : {QPoint(0, 0), QPoint(1919, 0), QPoint(0, 1079), QPoint(1919, 1079), QPoint(960, 400)})
        EXPECT_EQ(qAlpha(speaker.pixel(corner)), 0);
    const Ink ink = inkOf(speaker);
    EXPECT_EQ(ink.bands, 2);
    // Both text bands must fall within x 117..1803 and y 807..1043.
    EXPECT_TRUE(QRect(117, 807, 1686, 236).contains(ink.bounds));
}
