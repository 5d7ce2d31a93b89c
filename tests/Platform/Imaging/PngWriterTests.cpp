#include "Platform/Imaging/PngWriter.h"

#include "support/ImageFixtures.h"
#include "support/SamplePictures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentMap>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace PngWriter = wick::platform::PngWriter;
using PngWriter::Alpha;
using PngWriter::Effort;

namespace {

struct Chunks {
    QList<QByteArray> types;
    int colourType = -1;
    int bitDepth = -1;
};

// The chunk types in order, and the IHDR's colour type and depth (IHDR comes first).
Chunks chunksOf(const QByteArray& png)
{
    Chunks chunks;
    chunks.types = wick::test::pngChunkTypes(png);
    if (png.size() > 25) {
        chunks.bitDepth = uchar(png[24]);
        chunks.colourType = uchar(png[25]);
    }
    return chunks;
}

// The PNG decoded by libpng's own reader into straight BGRA (QImage::Format_ARGB32's bytes).
std::optional<QImage> readWithLibpng(const QByteArray& png)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.constData(), size_t(png.size())))
        return std::nullopt;
    image.format = PNG_FORMAT_BGRA;
    QImage pixels(int(image.width), int(image.height), QImage::Format_ARGB32);
    if (!png_image_finish_read(&image, nullptr, pixels.bits(), png_int_32(pixels.bytesPerLine()), nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return pixels;
}

// The first differing pixel, or an empty text when A and B hold the same straight ARGB pixels.
QString difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return QStringLiteral("size %1x%2 against %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x)
            if (l[x] != r[x])
                return QStringLiteral("pixel %1,%2: %3 against %4").arg(x).arg(y).arg(l[x], 8, 16).arg(r[x], 8, 16);
    }
    return {};
}

// pngcheck's verdict on the file (its own CRC, zlib and chunk checks); empty when it passes.
QString pngcheck(const QByteArray& png)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("picture.png")));
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return QStringLiteral("cannot write the file");
    file.close();
    QProcess process;
    process.start(QStringLiteral("pngcheck"), {QStringLiteral("-q"), file.fileName()});
    if (!process.waitForFinished(60000))
        return QStringLiteral("pngcheck did not run (install it from scripts/packages.txt)");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return {};
}

struct Mode {
    const char* what;
    Alpha alpha;
    Effort effort;
};
const Mode modes[] = {
    {"alpha as the format has it", Alpha::AsFormat, Effort::Quick},
    {"alpha dropped when opaque", Alpha::DropWhenOpaque, Effort::Quick},
    {"smallest", Alpha::DropWhenOpaque, Effort::Smallest},
    {"live", Alpha::DropWhenOpaque, Effort::Live},
};

bool allOpaque(const QImage& image)
{
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < straight.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
        for (int x = 0; x < straight.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return false;
    }
    return true;
}

// Everything a reader can check of one written picture.
void expectReadsBackExactly(const QImage& image, Alpha alpha, Effort effort)
{
    const std::optional<QByteArray> png = PngWriter::encode(image, alpha, effort);
    ASSERT_TRUE(png);

    const Chunks chunks = chunksOf(*png);
    ASSERT_GE(chunks.types.size(), 3);
    EXPECT_EQ(chunks.types.first(), "IHDR");
    EXPECT_EQ(chunks.types.last(), "IEND");
    for (qsizetype i = 1; i + 1 < chunks.types.size(); ++i)
        EXPECT_EQ(chunks.types[i], "IDAT") << "no text, time, resolution or colour chunks";
    EXPECT_EQ(chunks.bitDepth, 8);
    EXPECT_EQ(chunks.colourType, allOpaque(image) && alpha == Alpha::DropWhenOpaque ? 2 : 6);

    EXPECT_EQ(pngcheck(*png), QString());
    EXPECT_EQ(difference(QImage::fromData(*png, "png"), image), QString()) << "read by Qt";
    const std::optional<QImage> libpng = readWithLibpng(*png);
    ASSERT_TRUE(libpng) << "read by libpng";
    EXPECT_EQ(difference(*libpng, image), QString()) << "read by libpng";
}

} // namespace

TEST(PngWriter, EveryKindOfPictureReadsBackPixelIdenticalInQtAndLibpng)
{
    for (const SamplePictures::Sample& sample : SamplePictures::table(false)) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(sample.name.toStdString() + ", " + mode.what);
            expectReadsBackExactly(sample.image, mode.alpha, mode.effort);
        }
    }
    // The largest picture the system makes: dozens of bands joined into one stream.
    SCOPED_TRACE("photo 4096x4096");
    expectReadsBackExactly(SamplePictures::photo({4096, 4096}), Alpha::AsFormat, Effort::Quick);
}

TEST(PngWriter, KeepsGreyIndexedAndSixteenBitPicturesExact)
{
    QImage deep(300, 200, QImage::Format_RGBA64);
    QImage deepOpaque(300, 200, QImage::Format_RGBX64);
    QImage grey(300, 200, QImage::Format_Grayscale8);
    QImage grey16(300, 200, QImage::Format_Grayscale16);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            deep.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 211), quint16(y * 307), 40000, y < 100 ? 65535 : 30001));
            deepOpaque.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 211 + 1), quint16(y * 307 + 1), 257, 65535));
            grey.scanLine(y)[x] = uchar(x ^ y);
            reinterpret_cast<quint16*>(grey16.scanLine(y))[x] = quint16(x * 200 + y);
        }
    }
    QImage indexed = SamplePictures::gradient({64, 48}, false).convertToFormat(QImage::Format_Indexed8);
    QImage rgb888 = SamplePictures::photo({64, 48}).convertToFormat(QImage::Format_RGB888);

    struct Row {
        const char* what;
        QImage image;
        QImage::Format compareAs;
        int colourType;
        int bitDepth;
    };
    const Row rows[] = {
        {"16-bit with alpha", deep, QImage::Format_RGBA64, 6, 16},
        {"16-bit opaque", deepOpaque, QImage::Format_RGBA64, 2, 16},
        {"grey", grey, QImage::Format_Grayscale8, 0, 8},
        {"16-bit grey", grey16, QImage::Format_Grayscale16, 0, 16},
        {"indexed", indexed, QImage::Format_ARGB32, 2, 8},
        {"RGB888", rgb888, QImage::Format_ARGB32, 2, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::optional<QByteArray> png = PngWriter::encode(row.image);
        ASSERT_TRUE(png);
        const Chunks chunks = chunksOf(*png);
        EXPECT_EQ(chunks.colourType, row.colourType);
        EXPECT_EQ(chunks.bitDepth, row.bitDepth);
        EXPECT_EQ(pngcheck(*png), QString());
        const QImage back = QImage::fromData(*png, "png").convertToFormat(row.compareAs);
        const QImage want = row.image.convertToFormat(row.compareAs);
        ASSERT_EQ(back.size(), want.size());
        for (int y = 0; y < want.height(); ++y)
            ASSERT_EQ(0, memcmp(back.constScanLine(y), want.constScanLine(y), size_t(want.width() * want.depth() / 8)))
                << "row " << y;
    }
}

TEST(PngWriter, GivesTheSameBytesWhenManyPoolThreadsEncodeAtOnce)
{
    // Callers that are themselves pool threads (imports run there) take part in their own bands,
    // so a full pool never stalls, and the bands never depend on which thread ran them.
    const QImage picture = SamplePictures::photo({1280, 720});
    const QByteArray alone = *PngWriter::encode(picture);
    const QList<int> callers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const QList<QByteArray> together = QtConcurrent::blockingMapped(callers, [&](int) {
        return PngWriter::encode(picture).value_or(QByteArray());
    });
    for (const QByteArray& png : together)
        EXPECT_TRUE(png == alone);
}

// The row filters pngcheck reads from the file, in row order.
QList<int> rowFilters(const QByteArray& png)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("picture.png")));
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return {};
    file.close();
    QProcess process;
    process.start(QStringLiteral("pngcheck"), {QStringLiteral("-vv"), file.fileName()});
    if (!process.waitForFinished(60000))
        return {};
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    QList<int> filters;
    bool listing = false;
    for (const QByteArray& line : lines) {
        if (line.contains("row filters")) {
            listing = true;
            continue;
        }
        if (!listing)
            continue;
        if (line.contains("chunk "))
            break;
        for (const QByteArray& word : line.simplified().split(' ')) {
            if (word.startsWith('('))
                break;
            bool ok = false;
            const int filter = word.toInt(&ok);
            if (ok)
                filters.append(filter);
        }
    }
    return filters;
}

// The filter each row should get, worked out the plain way: the least sum of residual magnitudes
// over the CANDIDATES among the five PNG filters (the first of equal sums), on the RGB samples of
// an opaque picture.
QList<int> expectedFilters(const QImage& picture, const QList<int>& candidates)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int n = image.width() * 3;
    std::vector<int> previous(size_t(n), 0);
    QList<int> filters;
    for (int y = 0; y < image.height(); ++y) {
        std::vector<int> row(static_cast<size_t>(n));
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[size_t(x) * 3] = qRed(pixels[x]);
            row[size_t(x) * 3 + 1] = qGreen(pixels[x]);
            row[size_t(x) * 3 + 2] = qBlue(pixels[x]);
        }
        long sums[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < n; ++i) {
            const int a = i >= 3 ? row[size_t(i - 3)] : 0;
            const int b = previous[size_t(i)];
            const int c = i >= 3 ? previous[size_t(i - 3)] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int paeth = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            const int predictions[5] = {0, a, b, (a + b) / 2, paeth};
            for (int f = 0; f < 5; ++f) {
                const int r = (row[size_t(i)] - predictions[f]) & 0xff;
                sums[f] += std::min(r, 256 - r);
            }
        }
        int best = candidates.first();
        for (const int f : candidates)
            if (sums[f] < sums[best])
                best = f;
        filters.append(best);
        previous = std::move(row);
    }
    return filters;
}

TEST(PngWriter, GivesEachRowTheFilterWithTheLeastResiduals)
{
    // Rows that favour each filter in turn, at widths around the sixteen bytes a quick path takes
    // at once, and noise where the sums are close.
    QRandomGenerator random(5);
    QList<QImage> pictures;
    for (const int width : {1, 5, 6, 16, 21, 22, 37, 640, 1921}) {
        QImage image(width, 12, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < width; ++x) {
                int v = 0;
                switch (y % 6) {
                case 0: v = (x * 37 + y * 11) & 0xff; break;             // steps along the row
                case 1: v = (y * 90) & 0xff; break;                     // the row above, shifted
                case 2: v = (x * 5 + y * 3) & 0xff; break;              // a plane
                case 3: v = int(random.bounded(256)); break;            // noise
                case 4: v = ((x * 3) ^ (y * 7)) & 0xff; break;
                default: v = (x / 4) * 4 & 0xff; break;
                }
                image.setPixel(x, y, qRgb(v, (v * 3 + x) & 0xff, (255 - v + y) & 0xff));
            }
        }
        pictures.append(image);
    }
    pictures.append(SamplePictures::photo({701, 64}));
    // Flat rows, where Up and Paeth tie and the first of them must be taken.
    QImage flat(40, 6, QImage::Format_RGB32);
    flat.fill(qRgb(90, 20, 200));
    pictures.append(flat);
    // The live effort chooses between Up and Paeth alone.
    struct Choice {
        const char* name;
        Effort effort;
        QList<int> candidates;
    };
    const Choice efforts[] = {
        {"quick", Effort::Quick, {0, 1, 2, 3, 4}},
        {"live", Effort::Live, {2, 4}},
    };
    for (const Choice& effort : efforts) {
        for (const QImage& image : pictures) {
            SCOPED_TRACE(testing::Message() << effort.name << " " << image.width() << "x" << image.height());
            const std::optional<QByteArray> png = PngWriter::encode(image, Alpha::DropWhenOpaque, effort.effort);
            ASSERT_TRUE(png);
            EXPECT_EQ(rowFilters(*png), expectedFilters(image, effort.candidates));
        }
    }
}

TEST(PngWriter, RefusesANullImage)
{
    EXPECT_FALSE(PngWriter::encode(QImage()));
}

TEST(PngWriter, LivePicturesStayAsSmallAsWithTheLeastResidualFilterChoice)
{
    // Movie pictures and photographs are written without a second deflate pass at every effort,
    // so the quick effort's file is what the least-residual choice gives them; the live effort's
    // one filter must not cost them more than a few percent (the feed's and the package's limits).
    struct Row {
        const char* what;
        QImage image;
    };
    const Row rows[] = {
        {"photograph 1280x720", SamplePictures::photo({1280, 720})},
        {"photograph 405x720", SamplePictures::photo({405, 720})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::optional<QByteArray> live = PngWriter::encode(row.image, Alpha::DropWhenOpaque, Effort::Live);
        const std::optional<QByteArray> chosen = PngWriter::encode(row.image, Alpha::DropWhenOpaque, Effort::Quick);
        ASSERT_TRUE(live && chosen);
        EXPECT_LE(double(live->size()), 1.03 * double(chosen->size())) << live->size() << " against " << chosen->size();
    }
}

namespace {

// Pixel values that stay the same on every machine (no decoder or painter in between): the top
// third grain over a slope, as photographs and movie pictures have; the middle third a smooth
// gradient; the rest flat blocks with hard edges, as drawn slides have. Pictures a thousand pixels
// wide and some hundred rows high span several bands, and bands that compress well and badly.
std::uint32_t grain(int x, int y, int channel)
{
    std::uint32_t h =
        std::uint32_t(x) * 0x9E3779B1u ^ std::uint32_t(y) * 0x85EBCA77u ^ std::uint32_t(channel) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

int sample(int x, int y, int height, int channel)
{
    if (y * 3 < height)
        return std::clamp(((x * 3 + y * 2 + channel * 50) & 0xff) + int(grain(x, y, channel) & 31) - 16, 0, 255);
    if (y * 3 < height * 2)
        return ((x + y * channel + channel * 40) / 2) & 0xff;
    return ((x / 13 + y / 11) * (channel + 1) * 37) & 0xff;
}

int alphaSample(int x, int y, int height)
{
    if (y * 3 < height)
        return int(grain(x, y, 3) & 0xff);
    if (y * 3 < height * 2)
        return (x + y) & 0xff;
    return (x / 7) % 3 == 0 ? 0 : ((x / 7) % 3 == 1 ? 255 : 128);
}

enum class Kind { Opaque, Translucent };

QImage eightBit(QImage::Format format, int width, int height, Kind kind)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgba(sample(x, y, height, 0), sample(x, y, height, 1), sample(x, y, height, 2),
                            kind == Kind::Opaque ? 255 : alphaSample(x, y, height));
    }
    return image;
}

QImage grey(QImage::Format format, int width, int height)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (format == QImage::Format_Grayscale8)
                image.scanLine(y)[x] = uchar(sample(x, y, height, 0));
            else
                reinterpret_cast<quint16*>(image.scanLine(y))[x] =
                    quint16(sample(x, y, height, 0) << 8 | sample(x, y, height, 1));
        }
    }
    return image;
}

QImage sixteenBit(int width, int height, Kind kind)
{
    QImage image(width, height, QImage::Format_RGBA64);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            auto deep = [&](int channel) {
                return quint16(sample(x, y, height, channel) << 8 | sample(x, y, height, 3 - channel));
            };
            const quint16 alpha = kind == Kind::Opaque ? 0xFFFF : quint16(alphaSample(x, y, height) * 257);
            line[x] = QRgba64::fromRgba64(deep(0), deep(1), deep(2), alpha);
        }
    }
    return image;
}

} // namespace

TEST(PngWriter, WritesTheBytesItWroteBeforeForEveryFormatWidthAndEffort)
{
    // The files the system stores and sends must not change when the writer is made quicker: each
    // picture's PNGs at the live, quick and smallest efforts, one after the other, hash to what the
    // writer gave when these were recorded (with Debian 12's zlib 1.2.13; another zlib may deflate
    // differently). Widths of one to a few pixels and ones just past a multiple of sixteen bytes
    // take the quick paths' tails; the wide ones several bands.
    struct Row {
        QString what;
        QImage image;
        Alpha alpha;
        const char* sha256;
    };
    const QString rgb = QStringLiteral("RGB32 %1x%2"), argb = QStringLiteral("ARGB32 translucent %1x%2");
    const QString kept = QStringLiteral("ARGB32 opaque, alpha kept %1x%2");
    const QString dropped = QStringLiteral("ARGB32 opaque, alpha dropped %1x%2");
    const Row rows[] = {
        {rgb.arg(1).arg(9), eightBit(QImage::Format_RGB32, 1, 9, Kind::Opaque), Alpha::DropWhenOpaque,
         "9914389468bd317d7e7a6407171a35db9bdbc90f4e2f4cab0976cc391016faf9"},
        {rgb.arg(3).arg(9), eightBit(QImage::Format_RGB32, 3, 9, Kind::Opaque), Alpha::DropWhenOpaque,
         "649597d3e000336f2d9781ed3989aa10a83d2dcb1262d957c7bbd74fa1db7def"},
        {rgb.arg(5).arg(9), eightBit(QImage::Format_RGB32, 5, 9, Kind::Opaque), Alpha::DropWhenOpaque,
         "221230a427bb776947409554923d5fdd8e6e83ff5ddf83ccfef891af48aa5e19"},
        {rgb.arg(17).arg(9), eightBit(QImage::Format_RGB32, 17, 9, Kind::Opaque), Alpha::DropWhenOpaque,
         "ee5e91103133385ee3f9cd9974fc330de77f4ed8942a7193c86768671e802a34"},
        {rgb.arg(1281).arg(600), eightBit(QImage::Format_RGB32, 1281, 600, Kind::Opaque), Alpha::DropWhenOpaque,
         "bae29015d99bcd3833ca63c5dc9677c63cfc9e5f163a38e2dd9b5cb4d0d5dd47"},
        {rgb.arg(1280).arg(720), eightBit(QImage::Format_RGB32, 1280, 720, Kind::Opaque), Alpha::DropWhenOpaque,
         "97e1ad59b779a852ce9ed7b7aa21b4d6abb357eb8e9a9b996b1fe18e342f2e6b"},
        {argb.arg(1).arg(9), eightBit(QImage::Format_ARGB32, 1, 9, Kind::Translucent), Alpha::AsFormat,
         "31d3f56e89a68dd018fc63d5300c731185c37b343ee14862d3834a7a93bda90a"},
        {argb.arg(3).arg(9), eightBit(QImage::Format_ARGB32, 3, 9, Kind::Translucent), Alpha::AsFormat,
         "91dbe0c58ac38fab5fbe3a6f15c29861869a95de13546db5012a89ad44ff6897"},
        {argb.arg(5).arg(9), eightBit(QImage::Format_ARGB32, 5, 9, Kind::Translucent), Alpha::AsFormat,
         "ca9bba3bb1e58cda78a7f5169302fa79f6199034c962eea0747a352748f7edc2"},
        {argb.arg(17).arg(9), eightBit(QImage::Format_ARGB32, 17, 9, Kind::Translucent), Alpha::AsFormat,
         "0e39c0e49b737be31b933e368c4b9ac01a404ba45b15aebc83e2c36e3b0eb163"},
        {argb.arg(1281).arg(600), eightBit(QImage::Format_ARGB32, 1281, 600, Kind::Translucent), Alpha::AsFormat,
         "c702305d0d3c4523aaf2acbb759d47d719dfeb44b7f96dbd72af359e3404cabe"},
        {kept.arg(1).arg(9), eightBit(QImage::Format_ARGB32, 1, 9, Kind::Opaque), Alpha::AsFormat,
         "7517e6745655df2ef9d7dc94af012e456d67d9704338885be37e5d00f653c4f1"},
        {kept.arg(17).arg(9), eightBit(QImage::Format_ARGB32, 17, 9, Kind::Opaque), Alpha::AsFormat,
         "c62c8ffbd46384d04071b173889ce940a92ffc252f4901fc8702895761dbb341"},
        {kept.arg(1281).arg(600), eightBit(QImage::Format_ARGB32, 1281, 600, Kind::Opaque), Alpha::AsFormat,
         "22da2fcd67d501da583d462bbe031232cda60a9018f3343ae3e974d5d6ddaa19"},
        {dropped.arg(17).arg(9), eightBit(QImage::Format_ARGB32, 17, 9, Kind::Opaque), Alpha::DropWhenOpaque,
         "ee5e91103133385ee3f9cd9974fc330de77f4ed8942a7193c86768671e802a34"},
        {dropped.arg(1281).arg(600), eightBit(QImage::Format_ARGB32, 1281, 600, Kind::Opaque), Alpha::DropWhenOpaque,
         "bae29015d99bcd3833ca63c5dc9677c63cfc9e5f163a38e2dd9b5cb4d0d5dd47"},
        {QStringLiteral("Grayscale8 5x9"), grey(QImage::Format_Grayscale8, 5, 9), Alpha::DropWhenOpaque,
         "f936cf4468fca476d0cff84d4e2f151eb4575de2a7601e28c4020a058f884af8"},
        {QStringLiteral("Grayscale8 1281x600"), grey(QImage::Format_Grayscale8, 1281, 600), Alpha::DropWhenOpaque,
         "76b37f697c337f9bdd4890096b2f9a9de2124b4efb3499de453462f069d73274"},
        {QStringLiteral("Grayscale16 3x9"), grey(QImage::Format_Grayscale16, 3, 9), Alpha::DropWhenOpaque,
         "b8d09ed7ff70366407923bc7b099fe1f2d338611bf48e06de99dc55e23c73f31"},
        {QStringLiteral("Grayscale16 1281x600"), grey(QImage::Format_Grayscale16, 1281, 600), Alpha::DropWhenOpaque,
         "3214c3725f4c160f6ea5c49c740f2302ff83daf867d9d60b8a9660135866846d"},
        {QStringLiteral("RGBA64 translucent 5x9"), sixteenBit(5, 9, Kind::Translucent), Alpha::AsFormat,
         "f0b61e89b4653144f0aa13c9cd83983efd87b858a3b2321cd10d471ef41248c8"},
        {QStringLiteral("RGBA64 translucent 1281x600"), sixteenBit(1281, 600, Kind::Translucent), Alpha::AsFormat,
         "0c23f96a4dc90ee749862bc143587a88ca0caa4ca866b9f3fa9e47885e98433f"},
        {QStringLiteral("RGBA64 opaque, alpha kept 17x9"), sixteenBit(17, 9, Kind::Opaque), Alpha::AsFormat,
         "69f6424584650473a59ceed309c34c0b232c75ca688d85500af9c85389114604"},
        {QStringLiteral("RGBA64 opaque, alpha dropped 1281x600"), sixteenBit(1281, 600, Kind::Opaque),
         Alpha::DropWhenOpaque,
         "f69d5c943c74b63fd144af018d0463c4971a168eefb1b157a249249062584a0d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what.toStdString());
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QStringList sizes;
        for (const Effort effort : {Effort::Live, Effort::Quick, Effort::Smallest}) {
            const std::optional<QByteArray> png = PngWriter::encode(row.image, row.alpha, effort);
            ASSERT_TRUE(png);
            hash.addData(*png);
            sizes.append(QString::number(png->size()));
        }
        EXPECT_EQ(hash.result().toHex().toStdString(), row.sha256)
            << "bytes at live, quick, smallest: " << sizes.join(QStringLiteral(", ")).toStdString();
    }
}
