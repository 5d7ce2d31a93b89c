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
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstring>
#include <iterator>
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

struct NamedPicture {
    const char* what;
    QImage image;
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
void expectReadsBackExactly(const QImage& image, Alpha alpha, Effort effort,
                            PngWriter::Threads threads = PngWriter::Threads::Pool)
{
    const std::optional<QByteArray> png = PngWriter::encode(image, alpha, effort, threads);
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

// Band threads held in the hook until released, and how many were.
struct HeldBandThreads {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int held = 0;
};
HeldBandThreads& heldBandThreads()
{
    static HeldBandThreads held;
    return held;
}

TEST(PngWriter, AnEncodeDoesNotWaitForABandThreadThatIsNotRunning)
{
    // On a busy machine the kernel can leave a band thread of the pool unscheduled in the middle of
    // its band for tens of milliseconds (a live picture's whole encode takes a few); the encode
    // must not wait for it. Here every band thread is held until the encode has returned and its
    // picture is gone, for each effort; the PNG must still be the one an undisturbed encode
    // writes, and a band thread let go afterwards must not touch the gone picture (AddressSanitizer
    // would see it).
    const QImage picture = SamplePictures::photo({2400, 1600});
    for (const Effort effort : {Effort::Live, Effort::Quick}) {
        SCOPED_TRACE(effort == Effort::Live ? "live" : "quick");
        const QByteArray want = *PngWriter::encode(picture, Alpha::DropWhenOpaque, effort);
        HeldBandThreads& threads = heldBandThreads();
        threads.released = false;
        threads.held = 0;
        PngWriter::setBandThreadHook([] {
            HeldBandThreads& held = heldBandThreads();
            std::unique_lock lock(held.mutex);
            ++held.held;
            held.changed.notify_all();
            held.changed.wait(lock, [&] { return held.released; });
        });
        // Until a band thread has been held in one of them: band threads that start only after the
        // caller has taken every band are never held.
        bool returned = true;
        bool someHeld = false;
        for (int attempt = 0; attempt < 20 && returned && !someHeld; ++attempt) {
            auto image = std::make_unique<QImage>(picture.copy());
            std::optional<QByteArray> png;
            bool done = false;
            {
                const std::lock_guard lock(threads.mutex);
                threads.released = false;
                threads.held = 0;
            }
            std::thread caller([&] {
                std::optional<QByteArray> written = PngWriter::encode(*image, Alpha::DropWhenOpaque, effort);
                const std::lock_guard lock(threads.mutex);
                png = std::move(written);
                done = true;
                threads.changed.notify_all();
            });
            std::unique_lock lock(threads.mutex);
            returned = threads.changed.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
            someHeld = threads.held > 0;
            if (returned)
                image.reset();
            threads.released = true;
            threads.changed.notify_all();
            lock.unlock();
            caller.join();
            ASSERT_TRUE(png);
            EXPECT_TRUE(*png == want) << "attempt " << attempt;
        }
        EXPECT_TRUE(returned) << "the encode waited for band threads that were not running";
        EXPECT_TRUE(someHeld) << "no band thread took a band in 20 encodes";
        PngWriter::setBandThreadHook(nullptr);
    }
}

std::atomic<int> bandsTakenByBandThreads{0};

TEST(PngWriter, EncodesCheapPicturesOnTheCallingThreadAloneWithTheSameBytes)
{
    // A stream of captured pictures asks for the calling thread alone while a picture is cheap to
    // write: no band of a flat, drawn or smooth picture may reach a band thread (whose wake-ups
    // and row copies cost processor time), while a photograph's bands are helped by the pool
    // (a band thread takes one within a few encodes). Either way the file is the pool's.
    struct Row {
        const char* what;
        QImage image;
        bool cheap;
    };
    const Row rows[] = {
        {"flat 1920x1080", SamplePictures::flat({1920, 1080}, qRgb(29, 53, 87)), true},
        {"slide text 1920x1080", SamplePictures::slideText({1920, 1080}, false), true},
        {"gradient 1920x1080", SamplePictures::gradient({1920, 1080}, false), true},
        {"photo 2400x1600", SamplePictures::photo({2400, 1600}), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::optional<QByteArray> pooled = PngWriter::encode(row.image, Alpha::DropWhenOpaque, Effort::Live);
        ASSERT_TRUE(pooled);
        bandsTakenByBandThreads = 0;
        PngWriter::setBandThreadHook([] { ++bandsTakenByBandThreads; });
        for (int encode = 0; encode < (row.cheap ? 5 : 20) && (row.cheap || bandsTakenByBandThreads == 0); ++encode) {
            const std::optional<QByteArray> png =
                PngWriter::encode(row.image, Alpha::DropWhenOpaque, Effort::Live, PngWriter::Threads::CallerWhileCheap);
            ASSERT_TRUE(png);
            EXPECT_TRUE(*png == *pooled) << "encode " << encode;
        }
        PngWriter::setBandThreadHook(nullptr);
        if (row.cheap)
            EXPECT_EQ(bandsTakenByBandThreads.load(), 0);
        else
            EXPECT_GT(bandsTakenByBandThreads.load(), 0) << "no band thread helped with a photograph in 20 encodes";
    }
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
    const NamedPicture rows[] = {
        {"photograph 1280x720", SamplePictures::photo({1280, 720})},
        {"photograph 405x720", SamplePictures::photo({405, 720})},
    };
    for (const NamedPicture& row : rows) {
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
    // picture's PNGs at the quick and smallest efforts, one after the other, hash to what the writer
    // gave when these were recorded (with Debian 12's zlib 1.2.13; another zlib may deflate
    // differently). Live pictures are never stored, and igzip's bytes depend on the processor's
    // vector code, so the live PNG must only hold the very same pixels. Widths of one to a few
    // pixels and ones just past a multiple of sixteen bytes take the quick paths' tails; the wide
    // ones several bands.
    struct Row {
        QString what;
        QImage image;
        Alpha alpha;
        const char* stored;  // quick, then smallest
    };
    const QString rgb = QStringLiteral("RGB32 %1x%2"), argb = QStringLiteral("ARGB32 translucent %1x%2");
    const QString kept = QStringLiteral("ARGB32 opaque, alpha kept %1x%2");
    const QString dropped = QStringLiteral("ARGB32 opaque, alpha dropped %1x%2");
    const Row rows[] = {
        {rgb.arg(1).arg(9), eightBit(QImage::Format_RGB32, 1, 9, Kind::Opaque), Alpha::DropWhenOpaque,
         "59b52ce8254e5240edc5f0278a998839067cc6975e97a8800f67207361bcf843"},
        {rgb.arg(3).arg(9), eightBit(QImage::Format_RGB32, 3, 9, Kind::Opaque), Alpha::DropWhenOpaque,
         "9843c1187ab61b3a7ef4fd351bfe9aa6c5769acb596f321963c3acde835497ff"},
        {rgb.arg(5).arg(9), eightBit(QImage::Format_RGB32, 5, 9, Kind::Opaque), Alpha::DropWhenOpaque,
         "29da3afac11654358462326a71fcb9062b5206ed05d277f93e4edcda8c38708d"},
        {rgb.arg(17).arg(9), eightBit(QImage::Format_RGB32, 17, 9, Kind::Opaque), Alpha::DropWhenOpaque,
         "def8f31d6b18e79c031776aff0cbaf3c277df4947e3190d43d1a010254b58bf6"},
        {rgb.arg(1281).arg(600), eightBit(QImage::Format_RGB32, 1281, 600, Kind::Opaque), Alpha::DropWhenOpaque,
         "58c3cb54692e7a3f204136bc8be76930dd2759cac397d71aacbaa9881b84d16a"},
        {rgb.arg(1280).arg(720), eightBit(QImage::Format_RGB32, 1280, 720, Kind::Opaque), Alpha::DropWhenOpaque,
         "d436af4224a2c8fda157b882cb57f5f56dd101b0088b961d98c02f13f94e6445"},
        {argb.arg(1).arg(9), eightBit(QImage::Format_ARGB32, 1, 9, Kind::Translucent), Alpha::AsFormat,
         "165c1f76d096ce32b088f3d3f240430c6a5d207146e8e8c6aa6c80fefd98a1eb"},
        {argb.arg(3).arg(9), eightBit(QImage::Format_ARGB32, 3, 9, Kind::Translucent), Alpha::AsFormat,
         "8639b1d6bfbd338b795099667bd07620961b3205fc02a160a549b5f6a50a73b7"},
        {argb.arg(5).arg(9), eightBit(QImage::Format_ARGB32, 5, 9, Kind::Translucent), Alpha::AsFormat,
         "9844adf135407a84860fc93e35227a14eb2db4454cbf3a4c30d25d36fc6fab4e"},
        {argb.arg(17).arg(9), eightBit(QImage::Format_ARGB32, 17, 9, Kind::Translucent), Alpha::AsFormat,
         "769fb23dc3267f8831bc94433858e92e14917a4fe3e3f31d14179a1437550f6c"},
        {argb.arg(1281).arg(600), eightBit(QImage::Format_ARGB32, 1281, 600, Kind::Translucent), Alpha::AsFormat,
         "7f5882f7c9df827314cff5f6c84dbef5f0fcaf63e270cbfe88ab352b938699eb"},
        {kept.arg(1).arg(9), eightBit(QImage::Format_ARGB32, 1, 9, Kind::Opaque), Alpha::AsFormat,
         "588d191c693317d4d3b2c85f914a8639fc5d48af0558256fc2f957ed007257c2"},
        {kept.arg(17).arg(9), eightBit(QImage::Format_ARGB32, 17, 9, Kind::Opaque), Alpha::AsFormat,
         "e4ba25cd8a700d53761f1b9ee19e7e1c3e98d5b13dc7fdde0d01a22087e1d896"},
        {kept.arg(1281).arg(600), eightBit(QImage::Format_ARGB32, 1281, 600, Kind::Opaque), Alpha::AsFormat,
         "c892d75f54eff11e2cee77ec7a0c671ae48d8f3a67bec3d445989c6d03971c21"},
        {dropped.arg(17).arg(9), eightBit(QImage::Format_ARGB32, 17, 9, Kind::Opaque), Alpha::DropWhenOpaque,
         "def8f31d6b18e79c031776aff0cbaf3c277df4947e3190d43d1a010254b58bf6"},
        {dropped.arg(1281).arg(600), eightBit(QImage::Format_ARGB32, 1281, 600, Kind::Opaque), Alpha::DropWhenOpaque,
         "58c3cb54692e7a3f204136bc8be76930dd2759cac397d71aacbaa9881b84d16a"},
        {QStringLiteral("Grayscale8 5x9"), grey(QImage::Format_Grayscale8, 5, 9), Alpha::DropWhenOpaque,
         "1dce3f86a3840b4b9f078fe972175256be1797c4b995d035feb8a9ba6abed19c"},
        {QStringLiteral("Grayscale8 1281x600"), grey(QImage::Format_Grayscale8, 1281, 600), Alpha::DropWhenOpaque,
         "6eca2f316a475ebe978541a8d37e7705de611756b3f05de858d9355434faf2bb"},
        {QStringLiteral("Grayscale16 3x9"), grey(QImage::Format_Grayscale16, 3, 9), Alpha::DropWhenOpaque,
         "cbef063575601e5f0193bfbf20063371ddf87d888c0b2b9056ccd81fab038adb"},
        {QStringLiteral("Grayscale16 1281x600"), grey(QImage::Format_Grayscale16, 1281, 600), Alpha::DropWhenOpaque,
         "28949c179cce5b7d653ffb9a6ddab9004928eb4dcf6ec276349ec314d12d1514"},
        {QStringLiteral("RGBA64 translucent 5x9"), sixteenBit(5, 9, Kind::Translucent), Alpha::AsFormat,
         "802a78494a09a075742f3c989512950b4cb5f64a4fac076fb96916153d86dfa2"},
        {QStringLiteral("RGBA64 translucent 1281x600"), sixteenBit(1281, 600, Kind::Translucent), Alpha::AsFormat,
         "90bf33df2863091bd8eb4a7014ec58868311ef4c89cb6ea85b775460c947a5d8"},
        {QStringLiteral("RGBA64 opaque, alpha kept 17x9"), sixteenBit(17, 9, Kind::Opaque), Alpha::AsFormat,
         "f6eedb6a3bc5527738e3ab42a3e6d457c151ed6e319ac81819b24610301b87d3"},
        {QStringLiteral("RGBA64 opaque, alpha dropped 1281x600"), sixteenBit(1281, 600, Kind::Opaque),
         Alpha::DropWhenOpaque,
         "e353d0a1fdbe08a65ae6b3568a28d7451fee1bb754585da1743cf72b6a15cfac"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what.toStdString());
        QCryptographicHash stored(QCryptographicHash::Sha256);
        QStringList sizes;
        QList<QByteArray> pngs;
        for (const Effort effort : {Effort::Quick, Effort::Smallest}) {
            const std::optional<QByteArray> png = PngWriter::encode(row.image, row.alpha, effort);
            ASSERT_TRUE(png);
            stored.addData(*png);
            sizes.append(QString::number(png->size()));
            pngs.append(*png);
        }
        EXPECT_EQ(stored.result().toHex().toStdString(), row.stored)
            << "bytes at quick, smallest: " << sizes.join(QStringLiteral(", ")).toStdString();
        const std::optional<QByteArray> live = PngWriter::encode(row.image, row.alpha, Effort::Live);
        ASSERT_TRUE(live);
        const QImage quick = QImage::fromData(pngs.first(), "png");
        ASSERT_FALSE(quick.isNull());
        EXPECT_TRUE(QImage::fromData(*live, "png") == quick) << "live and quick PNGs read back differently";
    }
}

TEST(PngWriter, LivePicturesWithRowsRepeatedReadBackExactly)
{
    // Flat backgrounds, margins and the bars beside a slide repeat a row many times: runs of one
    // row to a few hundred, some across the joins of bands, some rows the same as the one above
    // in every sample but the undefined fourth byte of an opaque picture, and rows that come back
    // after another row between them; written by the pool and by the calling thread alone.
    const auto withRuns = [](const QImage& rows, bool undefinedByte) {
        QImage image(rows.size(), rows.format());
        const int lengths[] = {1, 2, 1, 3, 250, 1, 5, 40, 1, 1, 190, 7};
        const std::size_t bytes = std::size_t(rows.width()) * std::size_t(rows.depth() / 8);
        int y = 0;
        for (int run = 0; y < image.height(); ++run) {
            const int length = lengths[run % std::size(lengths)];
            for (int r = 0; r < length && y < image.height(); ++r, ++y) {
                std::memcpy(image.scanLine(y), rows.constScanLine((y - r) % 3 == 0 ? y - r : std::max(0, y - r - 2)),
                            bytes);
                if (undefinedByte && r == 1)
                    image.scanLine(y)[4 * (y % rows.width()) + 3] ^= 0x5a;
            }
        }
        return image;
    };
    const NamedPicture rows[] = {
        {"opaque 1920x1080", withRuns(eightBit(QImage::Format_RGB32, 1920, 1080, Kind::Opaque), false)},
        {"opaque, undefined byte 1920x1080", withRuns(eightBit(QImage::Format_RGB32, 1920, 1080, Kind::Opaque), true)},
        {"translucent 1281x900", withRuns(eightBit(QImage::Format_ARGB32, 1281, 900, Kind::Translucent), false)},
        {"opaque ARGB32 1281x900", withRuns(eightBit(QImage::Format_ARGB32, 1281, 900, Kind::Opaque), false)},
        {"opaque 5x700", withRuns(eightBit(QImage::Format_RGB32, 5, 700, Kind::Opaque), false)},
    };
    for (const NamedPicture& row : rows)
        for (const PngWriter::Threads threads :
             {PngWriter::Threads::Pool, PngWriter::Threads::CallerWhileCheap, PngWriter::Threads::Caller}) {
            SCOPED_TRACE(std::string(row.what) + (threads == PngWriter::Threads::Pool               ? ", pool"
                                                  : threads == PngWriter::Threads::CallerWhileCheap ? ", caller while cheap"
                                                                                                    : ", caller"));
            expectReadsBackExactly(row.image, Alpha::DropWhenOpaque, Effort::Live, threads);
        }
}
