#include "Platform/Imaging/HeifImage.h"
#include "Platform/Imaging/Image.h"

#include "support/ImageFixture.h"

#include <QImage>
#include <gtest/gtest.h>

#include <optional>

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
        ASSERT_FALSE(row.bytes.isEmpty() && row.format);
        EXPECT_EQ(Image::formatOf(row.bytes), row.format);
        if (row.format) {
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
    ASSERT_EQ(Image::decodeUpright(honest, 4096).value_or(QImage()).size(), QSize(640, 360));
    struct Row {
        const char* what;
        quint32 width, height;
    };
    for (const Row row : {Row{"claims less", 100, 100}, Row{"claims more", 2000, 2000}, Row{"claims one side", 640, 361}}) {
        SCOPED_TRACE(row.what);
        const QByteArray lying = withIspe(honest, row.width, row.height);
        ASSERT_FALSE(lying.isEmpty());
        EXPECT_EQ(Image::storedSize(lying), QSize(int(row.width), int(row.height)));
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
        const QByteArray bytes = withBrands(plain, row.major, row.compatible);
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(Image::formatOf(bytes) == Format::heif, row.heif);
        EXPECT_EQ(Image::storedSize(bytes).has_value(), row.heif);
    }
}
