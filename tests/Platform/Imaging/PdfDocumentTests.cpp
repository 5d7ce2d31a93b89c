#include "Platform/Imaging/PdfDocument.h"

#include "Platform/Core/OperatorError.h"
#include "support/BackgroundRun.h"
#include "support/ChildProcesses.h"
#include "support/ImageFixture.h"
#include "support/PdfFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

#include <signal.h>
#include <time.h>

using wick::platform::CancellationToken;
using wick::platform::PdfDocument;
using wick::platform::PdfWorkerFailure;
using wick::platform::PdfWorkerLimits;
using namespace std::chrono_literals;

namespace {

// Every document's worker is gone, and reaped, once the document is.
class PdfDocumentTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(ChildProcesses::all().isEmpty()) << "a worker was left behind"; }
};

// The bomb's one page, fitted as the importer fits a Letter page.
const QSize bombPage(835, 1080);

// The first worker this test has, once it has been at work for a moment.
pid_t busyWorker(QElapsedTimer& sinceSeen)
{
    const QList<pid_t> children = ChildProcesses::all();
    if (children.isEmpty()) {
        sinceSeen.invalidate();
        return 0;
    }
    if (!sinceSeen.isValid())
        sinceSeen.start();
    return sinceSeen.elapsed() > 300 ? children.first() : 0;
}

// What the run's PdfWorkerFailure says; empty when it threw none.
std::string failureOf(const BackgroundRun& run)
{
    try {
        run.rethrow();
    } catch (const PdfWorkerFailure& failure) {
        return failure.what();
    }
    return {};
}

// The grey picture the picture pages draw: 64 x 64 samples in blocks of 4 x 4, none of them white,
// whose zlib stream is a few hundred bytes of Huffman codes.
constexpr int greySide = 64;
QByteArray greySamples()
{
    QByteArray samples(greySide * greySide, '\0');
    for (int y = 0; y < greySide; ++y)
        for (int x = 0; x < greySide; ++x)
            samples[y * greySide + x] = char((x / 4) * (y / 4) * 7 % 251);
    return samples;
}

QByteArray flate(const QByteArray& bytes)
{
    return qCompress(bytes, 9).mid(4); // qCompress puts a length before the zlib stream
}

// BYTES in runs of 128 literal bytes, then the end of the data.
QByteArray runLength(const QByteArray& bytes)
{
    QByteArray coded;
    for (qsizetype at = 0; at < bytes.size(); at += 128) {
        const QByteArray run = bytes.mid(at, 128);
        coded += char(run.size() - 1) + run;
    }
    return coded + char(128);
}

// The grey picture with its samples stored as STORED (a zlib stream, whole or not).
QByteArray greyPicture(const QByteArray& stored)
{
    return PdfFixture::imageObject(greySide, greySide,
                                   "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", stored);
}

// Content that draws /Im1 over the whole 200 x 200 point page.
const QByteArray drawPicture = "q 200 0 0 200 0 0 cm /Im1 Do Q";

// A page that draws the grey picture whole.
PdfFixture::PicturePage intactPage()
{
    return {drawPicture, greyPicture(flate(greySamples()))};
}

// A page whose picture's zlib stream is cut at 30 %.
PdfFixture::PicturePage cutPage()
{
    const QByteArray whole = flate(greySamples());
    return {drawPicture, greyPicture(whole.first(whole.size() * 3 / 10))};
}

// The share of the picture's pixels that are not white.
double inkShare(const QImage& picture)
{
    qint64 ink = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            ink += (row[x] & 0xffffff) != 0xffffff ? 1 : 0;
    }
    return double(ink) / (qint64(picture.width()) * picture.height());
}

// The share of the pixels of A and B (of one size) that differ by more than a little in a channel.
double differingShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* one = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* other = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const bool near = std::abs(qRed(one[x]) - qRed(other[x])) <= 8
                           && std::abs(qGreen(one[x]) - qGreen(other[x])) <= 8
                           && std::abs(qBlue(one[x]) - qBlue(other[x])) <= 8;
            differing += near ? 0 : 1;
        }
    }
    return double(differing) / (qint64(a.width()) * a.height());
}

// A 200 x 200 point page that draws with CONTENT, with /Im1 the picture PICTURE whose parts are
// OTHERS (objects 6, 7, ...).
QByteArray pictureWith(const QByteArray& picture, const QList<QByteArray>& others = {},
                       const QByteArray& content = drawPicture)
{
    return PdfFixture::pictureDocument({200, 200}, content, picture, others);
}

// A 200 x 200 point page that shows TEXT in a Type 3 font whose one glyph, 1000 units a side,
// draws GLYPH: in colour (d0), or as a stencil (d1) as bitmap fonts draw.
QByteArray type3Page(const QByteArray& glyph, const QByteArray& text = "BT /T3 200 Tf 0 0 Td (a) Tj ET",
                     bool stencil = false)
{
    const QByteArray charProc = (stencil ? "1000 0 0 0 1000 1000 d1 " : "1000 0 d0 ") + glyph;
    return PdfFixture::handWritten({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /T3 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /a 6 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
        "/LastChar 97 /Widths [1000] /Resources << >> >>",
        "<< /Length " + QByteArray::number(charProc.size()) + " >>\nstream\n" + charProc + "\nendstream",
    });
}

// A picture of WIDTH x HEIGHT with a gradient that never reaches white, in grey or in red.
QImage gradient(int width, int height, bool red)
{
    QImage image(width, height, red ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int shade = (x * 3 + y * 2) % 200;
            image.setPixelColor(x, y, red ? QColor(200 + shade / 4, shade / 8, 30) : QColor(shade, shade, shade));
        }
    return image;
}

} // namespace

TEST_F(PdfDocumentTest, ReadsPagesAsDisplayed)
{
    const QByteArray pdf = PdfFixture::document({{{288, 216}, Qt::red, "one"}, {{612, 792}, {}, "two"}});
    auto document = PdfDocument::open(pdf);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 2);
    EXPECT_EQ(document->pageSize(0), QSizeF(288, 216));
    EXPECT_EQ(document->pageSize(1), QSizeF(612, 792));
    EXPECT_FALSE(document->pageSize(2));
    EXPECT_FALSE(document->pageSize(-1));

    auto turned = PdfDocument::open(PdfFixture::rotated(PdfFixture::pages(1, {612, 792}), 90));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->pageSize(0), QSizeF(792, 612));
}

TEST_F(PdfDocumentTest, RendersOnOpaqueWhiteAtTheAskedSize)
{
    auto document = PdfDocument::open(PdfFixture::document({{{288, 216}, Qt::red, {}}, {{200, 100}, {}, {}}}));
    ASSERT_TRUE(document);
    const auto page = document->render(0, {1440, 1080});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), QSize(1440, 1080));
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(*page, 100, 540), Qt::red));
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(*page, 1300, 540), Qt::white));

    // An odd width and an odd height: rows and columns arrive where they belong.
    const auto blank = document->render(1, {333, 167});
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->size(), QSize(333, 167));
    for (int y = 0; y < blank->height(); y += 7)
        for (int x = 0; x < blank->width(); x += 7)
            ASSERT_EQ(blank->pixel(x, y), qRgba(255, 255, 255, 255)) << x << "," << y;
    const auto half = document->render(0, {333, 167});
    ASSERT_TRUE(half);
    for (int y = 0; y < half->height(); y += 5) {
        ASSERT_TRUE(ImageFixture::near(ImageFixture::pixel(*half, 3, y), Qt::red)) << y;
        ASSERT_TRUE(ImageFixture::near(ImageFixture::pixel(*half, 329, y), Qt::white)) << y;
    }

    // Sizes never asked of the worker; the worker stays usable.
    EXPECT_FALSE(document->render(2, {10, 10}));
    EXPECT_FALSE(document->render(0, {0, 10}));
    EXPECT_FALSE(document->render(0, {8193, 10}));
    EXPECT_FALSE(document->render(0, {8000, 8000}));
    EXPECT_TRUE(document->render(0, {16, 12}));
}

TEST_F(PdfDocumentTest, RefusesEncryptedAndUnreadableDocuments)
{
    const QByteArray pdf = PdfFixture::pages(2, {200, 200});
    struct Row {
        const char* what;
        QByteArray bytes;
    };
    const QList<Row> rows = {
        {"owner password only", PdfFixture::encrypted(pdf, "", "owner")},
        {"user password", PdfFixture::encrypted(pdf, "user", "owner")},
        {"garbage", "not a PDF at all"},
        {"empty", QByteArray()},
    };
    for (const Row& row : rows)
        EXPECT_FALSE(PdfDocument::open(row.bytes)) << row.what;
    EXPECT_TRUE(PdfDocument::open(pdf));
}

TEST_F(PdfDocumentTest, LimitsHaveTheirDefaults)
{
    const PdfWorkerLimits limits;
    EXPECT_EQ(limits.memoryBytes, 512LL * 1024 * 1024);
    EXPECT_EQ(limits.cpuTime, 60s);
    EXPECT_EQ(limits.wallTime, 240s);
    EXPECT_TRUE(limits.program.isEmpty());
    EXPECT_TRUE(wick::platform::PdfWorkerClient::defaultProgram().endsWith("/lumenwick-pdf-worker"));
}

// The bomb's page keeps poppler drawing for minutes; its worker is stopped at its CPU time limit,
// long before the wall clock's, within its memory limit, and neither this process's memory nor
// its main thread notices.
TEST_F(PdfDocumentTest, ABombPageIsStoppedAtItsTimeLimit)
{
    const QByteArray bomb = PdfFixture::flateBomb();
    EXPECT_LT(bomb.size(), 1024);
    PdfWorkerLimits limits;
    limits.cpuTime = 1500ms;
    const qint64 peakBefore = ChildProcesses::memoryFigure(0, "VmHWM");
    qint64 workerLimit = 0;
    qint64 workerPeak = 0;
    bool pageSized = false;
    const BackgroundRun run = runInBackground(
        [&] {
            auto document = PdfDocument::open(bomb, limits);
            pageSized = document && document->pageSize(0) == QSizeF(612, 792);
            if (document)
                document->render(0, bombPage);
        },
        [&] {
            for (const pid_t worker : ChildProcesses::all()) {
                // A worker that ends between the listing and the reading reads as 0.
                workerLimit = std::max(workerLimit, ChildProcesses::addressSpaceLimit(worker));
                workerPeak = std::max(workerPeak, ChildProcesses::memoryFigure(worker, "VmPeak"));
            }
        });
    EXPECT_TRUE(pageSized);
    EXPECT_EQ(failureOf(run), "the worker ran out of CPU time");
    EXPECT_GE(run.took, 1500ms);
    // 1.5 s of the processor, however busy the machine; the wall clock would allow four minutes.
    EXPECT_LT(run.took, 45s);
    // The main loop kept turning while the worker drew (how smoothly is the machine's load, not ours).
    EXPECT_LT(run.longestStall, run.took);
    EXPECT_EQ(workerLimit, PdfWorkerLimits::defaultMemoryBytes);
    EXPECT_GT(workerPeak, 0);
    EXPECT_LE(workerPeak, PdfWorkerLimits::defaultMemoryBytes);
    // Nothing of the page is drawn here: the thread and the sanitizers' own book-keeping take a
    // little.
    EXPECT_LT(ChildProcesses::memoryFigure(0, "VmHWM") - peakBefore, 512LL * 1024 * 1024);
}

// A worker held off the processor (as a busy machine holds it; here it is stopped outright for
// longer than its CPU time limit) spends none of that time: its page is still drawn.
TEST_F(PdfDocumentTest, AWorkerHeldOffTheProcessorStillDrawsItsPage)
{
    PdfWorkerLimits limits;
    limits.cpuTime = 1000ms;
    std::optional<QImage> drawn;
    const BackgroundRun run = runInBackground([&] {
        auto document = PdfDocument::open(PdfFixture::pages(1, {960, 540}), limits);
        ASSERT_TRUE(document);
        const QList<pid_t> workers = ChildProcesses::all();
        ASSERT_EQ(workers.size(), 1);
        ASSERT_EQ(::kill(workers.first(), SIGSTOP), 0);
        // Let go after 2.5 s, unless the page failed first (its worker is then gone).
        std::jthread release([worker = workers.first()](std::stop_token stop) {
            for (int tick = 0; tick < 250 && !stop.stop_requested(); ++tick)
                std::this_thread::sleep_for(10ms);
            if (!stop.stop_requested())
                ::kill(worker, SIGCONT);
        });
        drawn = document->render(0, {1920, 1080});
    });
    run.rethrow();
    EXPECT_GE(run.took, 2500ms);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->size(), QSize(1920, 1080));
}

// A worker that waits instead of working (here a stand-in that answers the opening question as
// the worker does, then sleeps) spends no CPU time: the wall clock stops it.
TEST_F(PdfDocumentTest, AWaitingWorkerIsStoppedByTheWallClock)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath("waiting-worker");
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The question is 5 bytes; the answer "opened, one page" is length 5, kind 1, count 1.
        script.write("#!/bin/sh\n"
                     "head -c 5 <&3 >/dev/null\n"
                     "printf '\\005\\000\\000\\000\\001\\001\\000\\000\\000' >&3\n"
                     "exec sleep 600\n");
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    PdfWorkerLimits limits;
    limits.program = program;
    limits.wallTime = 1500ms;
    bool opened = false;
    const BackgroundRun run = runInBackground([&] {
        auto document = PdfDocument::open(PdfFixture::pages(1, {100, 100}), limits);
        opened = document && document->pageCount() == 1;
        if (opened)
            document->render(0, {100, 100});
    });
    EXPECT_TRUE(opened);
    EXPECT_EQ(failureOf(run), "the worker ran out of time");
    EXPECT_GE(run.took, 1500ms);
    EXPECT_LT(run.took, 30s);
}

// poppler leaves out a picture it cannot find, allocate or decode, or draws it with its missing
// rows blank (or blank where a decoder failed), and still reports the page as drawn: such a page
// is not drawn at all. Each picture is judged as the renderer draws it, wherever it is drawn (a
// form, a pattern's cell, a Type 3 glyph, an annotation), with its colour table and masks. What
// poppler says while it draws does not decide: a JPEG 2000 codestream it first tries as a JP2
// file, an unknown operator named like a decoder, a form with no content and a pattern whose cell
// finds its picture in the page's resources draw as pdftoppm draws them; a missing picture fails
// whatever its name.
TEST_F(PdfDocumentTest, APageIsJudgedByWhatBecameOfItsPictures)
{
    using PdfFixture::Jbig2Pictures;
    using PdfFixture::picturePages;
    QFile exported(WICK_FIXTURES_DIR "/powerpoint/libreoffice-deck.pdf");
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    const QByteArray stray = "BT /F1 24 Tf 72 720 Td (Hello) Tj ET 1 2 foo /Nope gs";

    const QByteArray whole = flate(greySamples());
    QByteArray garbled = whole.first(200);
    for (quint32 state = 38; garbled.size() < whole.size();) {
        state = state * 1103515245u + 12345u;
        garbled.append(char(state >> 24));
    }
    const QByteArray photograph = PdfFixture::jpeg2000(gradient(60, 45, false), true);
    const QByteArray stamp = PdfFixture::jpeg2000(gradient(48, 48, true), true);
    const QByteArray jp2 = PdfFixture::jpeg2000(gradient(48, 48, true), false);
    ASSERT_TRUE(photograph.startsWith("\xff\x4f\xff\x51")) << "not a bare codestream";
    ASSERT_TRUE(stamp.startsWith("\xff\x4f\xff\x51")) << "not a bare codestream";
    ASSERT_TRUE(jp2.mid(4, 4) == "jP  ") << "not a JP2 file";
    // A stamp annotation whose appearance draws a red codestream picture in its square.
    const QByteArray stampPage = PdfFixture::handWritten(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> /Contents 4 0 R /Annots [5 0 R] >>",
         "<< /Length 0 >>\nstream\n\nendstream",
         "<< /Type /Annot /Subtype /Stamp /Rect [20 20 180 180] /AP << /N 6 0 R >> >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im1 7 0 R >> >> /Length 7 >>\n"
         "stream\n/Im1 Do\nendstream",
         PdfFixture::imageObject(48, 48, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode", stamp)});
    // The grey picture inline in the content, its samples stored as STORED.
    const auto inlinePicture = [](const QByteArray& stored) {
        return "q 200 0 0 200 0 0 cm BI /W 64 /H 64 /CS /G /BPC 8 /F /Fl ID\n" + stored + "\nEI Q";
    };
    // The grey picture under a soft mask, tiled over the page by a pattern whose cell draws it.
    const QByteArray cell = "q 20 0 0 20 0 0 cm /Im1 Do Q";
    const QByteArray tiledPage = PdfFixture::handWritten(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Pattern << /P1 5 0 R >> >> "
         "/Contents 4 0 R >>",
         "<< /Length 36 >>\nstream\n/Pattern cs /P1 scn 0 0 200 200 re f\nendstream",
         "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
         "/Resources << /XObject << /Im1 6 0 R >> >> /Length "
             + QByteArray::number(cell.size()) + " >>\nstream\n" + cell + "\nendstream",
         PdfFixture::imageObject(greySide, greySide,
                                 "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /SMask 7 0 R",
                                 whole),
         PdfFixture::imageObject(greySide, greySide, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                 flate(QByteArray(greySide * greySide, '\xff')))});

    // A black fax picture of 64 x 64 whose first CODED rows are coded (each the same as the row
    // before, one bit a row), then the end of the block.
    const auto faxPicture = [](int coded) {
        return PdfFixture::imageObject(
            64, 64,
            "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
            "/DecodeParms << /K -1 /Columns 64 /Rows 64 >> /Decode [1 0]",
            QByteArray(coded / 8, '\xff') + QByteArray("\x00\x10\x01", 3));
    };

    // A tiling pattern whose cell draws /R41, which only the page's resources hold; its cells are
    // spaced wider than they are, so the renderer draws each cell as a form within the page.
    const QByteArray cellOfThePage = PdfFixture::handWritten(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Pattern << /P1 5 0 R >> "
         "/XObject << /R41 6 0 R >> >> /Contents 4 0 R >>",
         "<< /Length 36 >>\nstream\n/Pattern cs /P1 scn 0 0 200 200 re f\nendstream",
         "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 25 /YStep 25 "
         "/Resources << >> /Length 28 >>\nstream\nq 20 0 0 20 0 0 cm /R41 Do Q\nendstream",
         greyPicture(whole)});
    // A red square, then a form XObject that is a dictionary without a stream.
    const QByteArray formWithoutContent = PdfFixture::handWritten(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Fm1 5 0 R >> >> "
         "/Contents 4 0 R >>",
         "<< /Length 33 >>\nstream\n1 0 0 rg 20 20 80 80 re f /Fm1 Do\nendstream",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] >>"});
    // The grey picture inline in a glyph, over the glyph's whole square.
    const auto glyphPicture = [](const QByteArray& stored) {
        return "q 1000 0 0 1000 0 0 cm BI /W 64 /H 64 /CS /G /BPC 8 /F /Fl ID\n" + stored + "\nEI Q";
    };
    // A stencil of 16 x 16 in stripes, stored as they are: BYTES of its 32.
    const auto glyphStencil = [](int bytes) {
        return "q 1000 0 0 1000 0 0 cm BI /W 16 /H 16 /IM true ID\n" + QByteArray("\xaa\x55").repeated(16).first(bytes)
             + "\nEI Q";
    };
    const QByteArray bitmapText = "BT /T3 100 Tf 0 50 Td (aa) Tj ET";
    const QByteArray twice = "q 100 0 0 100 0 0 cm /Im1 Do Q q 100 0 0 100 100 100 cm /Im1 Do Q";
    // The grey picture's samples as indices into an RGB colour table kept in a stream of its own.
    QByteArray table;
    for (int i = 0; i < 256; ++i)
        table += QByteArray(1, char(i)) + char(255 - i) + char(128);
    const auto indexed = [&](const QByteArray& colours) {
        return pictureWith(
            PdfFixture::imageObject(greySide, greySide,
                                    "/ColorSpace [/Indexed /DeviceRGB 255 6 0 R] /BitsPerComponent 8 "
                                    "/Filter /FlateDecode",
                                    whole),
            {"<< /Length " + QByteArray::number(colours.size()) + " >>\nstream\n" + colours + "\nendstream"});
    };
    const QByteArray wholeMask = PdfFixture::imageObject(
        greySide, greySide, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
        flate(QByteArray(greySide * greySide, '\xff')));
    // A 1-bit picture of 9 x 8 stored as they are: BYTES of stripes (each row takes 2).
    const auto oneBit = [](int bytes) {
        return PdfFixture::imageObject(9, 8, "/ColorSpace /DeviceGray /BitsPerComponent 1",
                                       QByteArray("\x55\x00", 2).repeated(8).first(bytes));
    };

    struct Row {
        const char* name;
        QByteArray pdf;
        bool drawn;
        double ink = 0; // the least share of the drawn page that is not white
    } const rows[] = {
        {"a LibreOffice export", exported.readAll(), true},
        {"a good picture", PdfFixture::jbig2Pictures({}), true},
        {"stray operators",
         PdfFixture::handWritten({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                                  "/Contents 4 0 R >>",
                                  "<< /Length " + QByteArray::number(stray.size()) + " >>\nstream\n" + stray + "\nendstream",
                                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}),
         true},
        {"an intact Flate picture", picturePages({intactPage()}), true, 0.95},
        {"an intact picture and an unknown operator named dct",
         picturePages({{drawPicture + " 1 2 dct", intactPage().picture}}), true, 0.95},
        {"a photograph in a JPXDecode stream that is a bare codestream",
         picturePages({{drawPicture, PdfFixture::imageObject(60, 45, "/Filter /JPXDecode", photograph)}}), true, 0.95},
        {"a red stamp: a colour codestream in an annotation", stampPage, true, 0.6},
        {"a JPEG 2000 picture in a JP2 file",
         picturePages({{drawPicture, PdfFixture::imageObject(48, 48, "/Filter /JPXDecode", jp2)}}), true, 0.95},
        {"an inline picture", picturePages({{inlinePicture(whole), {}}}), true, 0.95},
        {"a stencil mask",
         picturePages({{"1 0 0 rg " + drawPicture,
                        PdfFixture::imageObject(16, 16, "/ImageMask true", QByteArray("\xaa\x55").repeated(16))}}),
         true, 0.45},
        {"a soft-masked picture tiled by a pattern", tiledPage, true, 0.95},
        {"a fax picture", picturePages({{drawPicture, faxPicture(64)}}), true, 0.95},
        {"a run-length picture",
         pictureWith(PdfFixture::imageObject(greySide, greySide,
                                             "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /RunLengthDecode",
                                             runLength(greySamples()))),
         true, 0.95},
        {"a Flate picture written in hexadecimal",
         pictureWith(PdfFixture::imageObject(greySide, greySide,
                                             "/ColorSpace /DeviceGray /BitsPerComponent 8 "
                                             "/Filter [/ASCIIHexDecode /FlateDecode]",
                                             whole.toHex() + ">")),
         true, 0.95},
        {"a 16-bit picture",
         pictureWith(PdfFixture::imageObject(greySide, greySide, "/ColorSpace /DeviceGray /BitsPerComponent 16",
                                             [] {
                                                 QByteArray wide;
                                                 for (const char sample : greySamples())
                                                     wide += QByteArray(2, sample);
                                                 return wide;
                                             }())),
         true, 0.95},
        {"a JPEG photograph",
         pictureWith(PdfFixture::imageObject(60, 45, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                             ImageFixture::encoded(gradient(60, 45, true), "jpeg", 90))),
         true, 0.95},
        {"a pattern cell that draws a picture of the page's resources", cellOfThePage, true, 0.5},
        {"a form that is no stream", formWithoutContent, true, 0.15},
        {"a picture in a Type 3 glyph", type3Page(glyphPicture(whole)), true, 0.95},
        {"a bitmap font's glyphs, each a stencil", type3Page(glyphStencil(32), bitmapText, true), true, 0.2},
        {"a picture drawn twice", pictureWith(greyPicture(whole), {}, twice), true, 0.45},
        {"an Indexed picture with its whole colour table", indexed(table), true, 0.95},
        {"a 1-bit picture 9 wide with rows of 2 bytes", pictureWith(oneBit(16)), true, 0.2},
        {"a picture that cannot be decoded", PdfFixture::jbig2Pictures({.pageInformation = false}), false},
        {"a picture too large to allocate", PdfFixture::jbig2Pictures({.placement = Jbig2Pictures::largerThanAnyPage}), false},
        {"a picture of 100000 x 100000 that cannot be decoded within the memory limit", PdfFixture::jbig2Bomb(), false},
        {"three pictures of 100000 x 100000",
         PdfFixture::jbig2Pictures({.side = 100000, .placement = Jbig2Pictures::largerThanAnyPage, .count = 3}), false},
        {"a Flate picture cut at 30 %", picturePages({cutPage()}), false},
        {"an inline Flate picture cut at 30 %", picturePages({{inlinePicture(whole.first(whole.size() * 3 / 10)), {}}}),
         false},
        {"a fax picture with a quarter of its rows coded", picturePages({{drawPicture, faxPicture(16)}}), false},
        {"a Flate picture with garbage after 200 bytes", picturePages({{drawPicture, greyPicture(garbled)}}), false},
        {"a DCTDecode picture that is no JPEG",
         picturePages({{drawPicture,
                        PdfFixture::imageObject(greySide, greySide,
                                                "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                                QByteArray("no JPEG here, only words. ").repeated(8))}}),
         false},
        {"a JBIG2 text region whose globals are missing", PdfFixture::jbig2TextWithoutGlobals(true), false},
        {"a JBIG2 text region whose globals are empty", PdfFixture::jbig2TextWithoutGlobals(false), false},
        {"a picture in a Type 3 glyph cut at 30 %", type3Page(glyphPicture(whole.first(whole.size() * 3 / 10))),
         false},
        {"a bitmap font's glyphs, each a stencil cut short", type3Page(glyphStencil(10), bitmapText, true), false},
        {"an Indexed picture whose colour table stream is short", indexed(table.first(30)), false},
        {"a picture whose soft mask is not a stream",
         pictureWith(greyPicture(whole).replace("/Filter", "/SMask 6 0 R /Filter"),
                     {"<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8 >>"}),
         false},
        // Stored as they are, so that no decoder tells of the cut: only the count shows it.
        {"a cut picture under a whole soft mask",
         pictureWith(PdfFixture::imageObject(greySide, greySide,
                                             "/ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 6 0 R",
                                             greySamples().first(greySide * greySide * 3 / 10)),
                     {wholeMask}),
         false},
        {"a whole picture under a cut soft mask",
         pictureWith(greyPicture(whole).replace("/Filter", "/SMask 6 0 R /Filter"),
                     {PdfFixture::imageObject(greySide, greySide,
                                              "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                              flate(QByteArray(greySide * greySide, '\xff')).first(20))}),
         false},
        {"a 1-bit picture 9 wide with rows of 1.5 bytes", pictureWith(oneBit(12)), false},
        {"a missing XObject named /Im1", picturePages({{drawPicture, {}}}), false},
        {"a missing XObject named /Image1", picturePages({{"q 200 0 0 200 0 0 cm /Image1 Do Q", {}}}), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_LT(row.pdf.size(), 300000);
        auto document = PdfDocument::open(row.pdf);
        ASSERT_TRUE(document);
        for (int page = 0; page < document->pageCount(); ++page) {
            const std::optional<QImage> drawn = document->render(page, bombPage);
            EXPECT_EQ(drawn.has_value(), row.drawn) << "page " << page;
            if (drawn) {
                EXPECT_GE(inkShare(*drawn), row.ink) << "page " << page;
                // As the peer draws it, pixel for pixel but for a few edges.
                EXPECT_LE(differingShare(*drawn, PdfFixture::pdftoppm(row.pdf, page, bombPage)), 0.002)
                    << "page " << page;
            }
        }
    }
}

// Each question has CPU time of its own: a worker that has drawn pages one after another for far
// longer than the limit still draws the next.
TEST_F(PdfDocumentTest, EachPageHasItsOwnCpuTime)
{
    PdfWorkerLimits limits;
    limits.cpuTime = 800ms;
    auto document = PdfDocument::open(PdfFixture::picturePages({intactPage()}), limits);
    ASSERT_TRUE(document);
    const QList<pid_t> workers = ChildProcesses::all();
    ASSERT_EQ(workers.size(), 1);
    clockid_t clock{};
    ASSERT_EQ(::clock_getcpuclockid(workers.first(), &clock), 0);
    const auto used = [clock] {
        timespec spent{};
        ::clock_gettime(clock, &spent);
        return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
    };
    int pages = 0;
    while (used() < 2 * limits.cpuTime) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(used());
        std::optional<QImage> drawn;
        ASSERT_NO_THROW(drawn = document->render(0, {1920, 1080}))
            << "page " << pages << " after " << spent.count() << " ms of the worker's time";
        ASSERT_TRUE(drawn) << "page " << pages;
        ++pages;
    }
    EXPECT_GT(pages, 2);
}

// A page whose picture failed fails alone: the same worker draws the pages after it, and the page
// again when asked again.
TEST_F(PdfDocumentTest, AFailedPictureFailsOnlyItsOwnPage)
{
    auto document = PdfDocument::open(
        PdfFixture::picturePages({intactPage(), {drawPicture, {}}, intactPage(), cutPage(), intactPage()}));
    ASSERT_TRUE(document);
    const bool expected[] = {true, false, true, false, true};
    for (int page = 0; page < 5; ++page)
        EXPECT_EQ(document->render(page, {400, 400}).has_value(), expected[page]) << "page " << page;
    EXPECT_FALSE(document->render(1, {400, 400}));
    EXPECT_TRUE(document->render(0, {400, 400}));
    EXPECT_FALSE(document->render(3, {400, 400}));
    EXPECT_TRUE(document->render(4, {400, 400}));
}

TEST_F(PdfDocumentTest, CancellingKillsTheWorkerAtOnce)
{
    CancellationToken token;
    QElapsedTimer sinceSeen;
    QElapsedTimer sinceCancel;
    const BackgroundRun run = runInBackground(
        [&] {
            auto document = PdfDocument::open(PdfFixture::flateBomb(), {}, token);
            if (document)
                document->render(0, bombPage);
        },
        [&] {
            if (!sinceCancel.isValid() && busyWorker(sinceSeen) > 0) {
                token.cancel();
                sinceCancel.start();
            }
        });
    EXPECT_THROW(run.rethrow(), wick::Cancelled);
    ASSERT_TRUE(sinceCancel.isValid());
    // Far inside the worker's own time limits, which are how an unheeded cancel would end.
    EXPECT_LT(sinceCancel.elapsed(), 4000);

    // A token cancelled before the start starts nothing.
    EXPECT_THROW(PdfDocument::open(PdfFixture::pages(1, {100, 100}), {}, token), wick::Cancelled);
}

TEST_F(PdfDocumentTest, AWorkerThatDiesFailsTheDocumentForGood)
{
    QElapsedTimer sinceSeen;
    bool killed = false;
    bool laterCallFailed = false;
    const BackgroundRun run = runInBackground(
        [&] {
            auto document = PdfDocument::open(PdfFixture::flateBomb());
            if (!document)
                return;
            try {
                document->render(0, bombPage);
            } catch (const PdfWorkerFailure&) {
                try {
                    document->pageSize(0);
                } catch (const PdfWorkerFailure&) {
                    laterCallFailed = true;
                }
                throw;
            }
        },
        [&] {
            if (const pid_t worker = killed ? 0 : busyWorker(sinceSeen); worker > 0)
                killed = ::kill(worker, SIGKILL) == 0;
        });
    EXPECT_TRUE(killed);
    EXPECT_THROW(run.rethrow(), PdfWorkerFailure);
    EXPECT_TRUE(laterCallFailed);
    EXPECT_LT(run.took, 5s);
}

// Held below what it already uses, the worker can draw nothing: the document gives no page,
// never a refusal of the document itself.
TEST_F(PdfDocumentTest, AWorkerOutOfMemoryGivesNoPage)
{
    PdfWorkerLimits limits;
    limits.memoryBytes = 16LL * 1024 * 1024;
    bool drawn = false;
    try {
        auto document = PdfDocument::open(PdfFixture::pages(1, {960, 540}), limits);
        ASSERT_TRUE(document) << "the document was refused";
        drawn = document->pageSize(0) && document->render(0, {1920, 1080});
    } catch (const PdfWorkerFailure&) {
    }
    EXPECT_FALSE(drawn);
}

TEST_F(PdfDocumentTest, AWorkerThatCannotStartFails)
{
    PdfWorkerLimits limits;
    limits.program = "/nonexistent/lumenwick-pdf-worker";
    EXPECT_THROW(PdfDocument::open(PdfFixture::pages(1, {100, 100}), limits), PdfWorkerFailure);
    // A program that is not the worker answers nothing the client accepts.
    limits.program = "/bin/true";
    EXPECT_THROW(PdfDocument::open(PdfFixture::pages(1, {100, 100}), limits), PdfWorkerFailure);
}
