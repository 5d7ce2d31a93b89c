#include "WickCore/Import/DeckImporter.h"

#include "Platform/Core/OperatorError.h"
#include "support/BackgroundRun.h"
#include "support/ChildProcesses.h"
#include "support/Command.h"
#include "support/ImageFixture.h"
#include "support/PdfFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <signal.h>

using wick::CompatibilityIssue;
using wick::ImportResult;
using wick::WickError;
namespace DeckImporter = wick::DeckImporter;

namespace {

const QString unsupported = "Choose a supported still image, PDF, PowerPoint or Keynote file. Animated image "
                            "formats are not silently flattened.";
const QString sizeRule = "File must be between 1 byte and 128 MiB.";
const QString pdfRule = QString::fromUtf8("PDF must be unencrypted and contain 1–50 pages.");
const QString budget = "PDF exceeds prototype decoded-pixel budget.";

class DeckImporterTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(dir.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    // A sparse file of SIZE bytes: its metadata size costs nothing to make.
    QString sparse(const QString& name, qint64 size)
    {
        const QString path = write(name, {});
        EXPECT_TRUE(QFile(path).resize(size));
        return path;
    }

    QString refusal(const QString& path)
    {
        try {
            DeckImporter::load(path);
            return {};
        } catch (const wick::OperatorError& error) {
            return error.description();
        }
    }

    // Every outcome of a PDF import, success or refusal, leaves no PDF worker behind.
    void TearDown() override { EXPECT_TRUE(ChildProcesses::all().isEmpty()) << "a PDF worker was left behind"; }

    QTemporaryDir dir;
};

QImage decoded(const QByteArray& png)
{
    return QImage::fromData(png, "png").convertToFormat(QImage::Format_ARGB32);
}

void expectBlocked(const ImportResult& result, const QString& name, const QString& format, const QString& code,
                   const QString& message)
{
    EXPECT_EQ(result.sourceName, name);
    EXPECT_EQ(result.format, format);
    EXPECT_TRUE(result.slides.isEmpty());
    ASSERT_EQ(result.issues.size(), 1);
    EXPECT_EQ(result.issues[0],
              (CompatibilityIssue{code, "deck", message, CompatibilityIssue::Severity::blocker}));
}

} // namespace

TEST_F(DeckImporterTest, DispatchesOnTheLowerCasedExtension)
{
    const QString keynote = "Independent Keynote parsing and animation playback are not implemented. No thumbnail "
                            "or static conversion is substituted.";
    const QString legacy = "Legacy and macro-enabled PowerPoint files are not supported. Active content is never "
                           "executed.";
    // Keynote is blocked before its size is looked at.
    for (const auto& [name, size] : QList<std::pair<QString, qint64>>{
             {"empty.key", 0}, {"huge.key", DeckImporter::maxFileBytes + 1}, {"Show.KEY", 10}}) {
        expectBlocked(DeckImporter::load(sparse(name, size)), name, "Keynote", "keynote-unimplemented", keynote);
    }
    // Legacy and macro-enabled PowerPoint is blocked without being read.
    for (const QString name : {"old.ppt", "macro.pptm", "show.ppsm", "LOUD.PPT"})
        expectBlocked(DeckImporter::load(write(name, "\xD0\xCF\x11\xE0 not really")), name, "PowerPoint",
                      "unsupported-format", legacy);

    const QList<std::pair<QString, QString>> refused = {
        {write("slides.ppsx", "x"), unsupported},
        {write("template.potx", "x"), unsupported},
        {write("moving.gif", ImageFixture::animatedGif({8, 8}, {Qt::red, Qt::blue})), unsupported},
        {write("README", "x"), unsupported},
        {write("notes.txt", "x"), unsupported},
        {write("photo.png.exe", "x"), unsupported},
        {sparse("empty.png", 0), sizeRule},
        {sparse("empty.ppt", 0), sizeRule},
        {sparse("huge.pdf", DeckImporter::maxFileBytes + 1), sizeRule},
        {sparse("huge.ppt", DeckImporter::maxFileBytes + 1), sizeRule},
        {QDir(dir.path()).filePath("missing.png"), "Selected file does not exist."},
        {QDir(dir.path()).filePath("no/such/folder/deck.pptx"), "Selected file does not exist."},
        {QString(), "Selected file does not exist."},
    };
    for (const auto& [path, sentence] : refused)
        EXPECT_EQ(refusal(path), sentence) << path.toStdString();

    // Upper case is the PowerPoint path, never the unsupported sentence.
    const QString deck = refusal(write("DECK.PPTX", "PK not a deck"));
    EXPECT_NE(deck, unsupported);
    EXPECT_NE(deck, sizeRule);
}

TEST_F(DeckImporterTest, ImportsOneStillImage)
{
    const QImage photo = ImageFixture::split(640, 360, Qt::red, Qt::blue);
    const ImportResult heic = DeckImporter::load(write("photo.heic", ImageFixture::heic(photo)));
    EXPECT_EQ(heic.sourceName, "photo.heic");
    EXPECT_EQ(heic.format, "Static image");
    EXPECT_TRUE(heic.issues.isEmpty());
    ASSERT_EQ(heic.slides.size(), 1);
    const wick::Slide& slide = heic.slides[0];
    EXPECT_EQ(slide.title, "photo.heic");
    EXPECT_FALSE(slide.id.isNull());
    EXPECT_TRUE(slide.notes.isEmpty());
    EXPECT_TRUE(slide.issues.isEmpty());
    EXPECT_FALSE(slide.isStaticFallback);
    const QImage picture = decoded(slide.png);
    EXPECT_EQ(picture.size(), QSize(640, 360));
    EXPECT_EQ(slide.width, 640.0);
    EXPECT_EQ(slide.height, 360.0);

    // Stored 400 x 300 and tagged "turn 90° clockwise": the slide is upright 300 x 400.
    const ImportResult turned = DeckImporter::load(
        write("Camera.JPG", ImageFixture::jpegWithOrientation(ImageFixture::split(400, 300, Qt::red, Qt::blue, Qt::green), 6)));
    ASSERT_EQ(turned.slides.size(), 1);
    EXPECT_EQ(turned.slides[0].title, "Camera.JPG");
    EXPECT_EQ(QSize(int(turned.slides[0].width), int(turned.slides[0].height)), QSize(300, 400));
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(decoded(turned.slides[0].png), 290, 10), Qt::green, 40));

    // A link the operator chose is followed to its picture.
    ASSERT_TRUE(QFile::link(QDir(dir.path()).filePath("photo.heic"), QDir(dir.path()).filePath("shortcut.heic")));
    EXPECT_EQ(DeckImporter::load(QDir(dir.path()).filePath("shortcut.heic")).slides.value(0).title, "shortcut.heic");

    // Within the file rule but over the normaliser's 32 MiB.
    QByteArray big = ImageFixture::encoded(photo, "png");
    big.append(QByteArray(33 * 1024 * 1024 - big.size(), '\0'));
    EXPECT_EQ(refusal(write("large.png", big)), "Image is invalid or exceeds image limits.");
    EXPECT_EQ(refusal(write("fake.webp", "not a picture")), "Image is invalid or exceeds image limits.");
}

TEST_F(DeckImporterTest, ImportsPdfPagesFittedInto1920By1080)
{
    const QByteArray pdf = PdfFixture::document({
        {{288, 216}, Qt::red, "4 x 3 inches"},
        {{960, 540}, Qt::blue, "16:9"},
        {{612, 792}, {}, "Letter"},
        {{1000, 1}, {}, {}},
        {{200, 100}, {}, {}},
    });
    const ImportResult result = DeckImporter::load(write("report.pdf", pdf));
    EXPECT_EQ(result.sourceName, "report.pdf");
    EXPECT_EQ(result.format, "Static PDF pages");
    EXPECT_TRUE(result.issues.isEmpty());
    const QList<QSize> sizes = {{1440, 1080}, {1920, 1080}, {835, 1080}, {1920, 2}, {1920, 960}};
    ASSERT_EQ(result.slides.size(), sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const wick::Slide& slide = result.slides[i];
        EXPECT_EQ(slide.title, QString::fromUtf8("report · %1").arg(i + 1));
        EXPECT_EQ(QSize(int(slide.width), int(slide.height)), sizes[i]) << i;
        EXPECT_EQ(decoded(slide.png).size(), sizes[i]) << i;
        EXPECT_TRUE(slide.issues.isEmpty());
    }
    EXPECT_NE(result.slides[0].id, result.slides[1].id);
    const QImage first = decoded(result.slides[0].png);
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(first, 100, 540), Qt::red));
    // A blank page is opaque white, not transparent.
    const QImage blank = decoded(result.slides[4].png);
    for (int y = 0; y < blank.height(); y += 37)
        for (int x = 0; x < blank.width(); x += 37)
            ASSERT_EQ(blank.pixel(x, y), qRgba(255, 255, 255, 255)) << x << "," << y;

    // A portrait Letter page turned a quarter is a landscape slide, not a letterboxed one.
    const ImportResult turned = DeckImporter::load(
        write("turned.v2.pdf", PdfFixture::rotated(PdfFixture::pages(1, {612, 792}), 90)));
    ASSERT_EQ(turned.slides.size(), 1);
    EXPECT_EQ(turned.slides[0].title, QString::fromUtf8("turned.v2 · 1"));
    EXPECT_EQ(QSize(int(turned.slides[0].width), int(turned.slides[0].height)), QSize(1398, 1080));
}

TEST_F(DeckImporterTest, RefusesPdfsOutsideItsRules)
{
    QTemporaryDir tools;
    const QString empty = QDir(tools.path()).filePath("empty.pdf");
    runTool("qpdf", {"--empty", empty});
    QFile emptyFile(empty);
    ASSERT_TRUE(emptyFile.open(QIODevice::ReadOnly));
    const QByteArray noPages = emptyFile.readAll();

    const QByteArray two = PdfFixture::pages(2, {300, 200});
    const QList<std::tuple<const char*, QByteArray, QString>> rows = {
        {"51 pages", PdfFixture::pages(51, {1000, 1}), pdfRule},
        {"no pages", noPages, pdfRule},
        {"an owner password only", PdfFixture::encrypted(two, "", "owner"), pdfRule},
        {"a user password", PdfFixture::encrypted(two, "user", "owner"), pdfRule},
        {"not a PDF", "%PDF-1.7 but nothing else", pdfRule},
        {"16 pages of 16:9", PdfFixture::pages(16, {960, 540}), budget},
        // The renderer leaves out pictures it cannot allocate and draws the heading alone: the
        // page is refused, never imported without them.
        {"pictures of 100000 x 100000",
         PdfFixture::jbig2Pictures({.side = 100000, .placement = PdfFixture::Jbig2Pictures::largerThanAnyPage, .count = 3}),
         "PDF page rendering failed. Page 1 of 1 could not be drawn."},
    };
    for (const auto& [what, bytes, sentence] : rows)
        EXPECT_EQ(refusal(write("deck.pdf", bytes)), sentence) << what;

    EXPECT_EQ(DeckImporter::load(write("wide.pdf", PdfFixture::pages(50, {1000, 1}))).slides.size(), 50);
    // 15 pages of 1920 x 1080 are 31,104,000 pixels, within the budget.
    EXPECT_EQ(DeckImporter::load(write("fifteen.pdf", PdfFixture::pages(15, {960, 540}))).slides.size(), 15);
}

// A page that cannot be drawn refuses the whole deck, and the refusal says which page it is: the
// second of three here, whose picture is not in the file.
TEST_F(DeckImporterTest, ARefusedPdfNamesThePageThatCannotBeDrawn)
{
    const QByteArray deck = PdfFixture::picturePages(
        {{"0 0 1 rg 0 0 100 100 re f", {}}, {"q 200 0 0 200 0 0 cm /Im1 Do Q", {}}, {"0 0 1 rg 0 0 100 100 re f", {}}});
    EXPECT_EQ(refusal(write("talk.pdf", deck)), "PDF page rendering failed. Page 2 of 3 could not be drawn.");
}

// The worker that draws the bomb's page dies in the middle of it (as a crash or the kernel would
// end it): the import fails as a page that cannot be drawn, keeps nothing, and the main thread
// never waits for it.
TEST_F(DeckImporterTest, APdfWhoseWorkerDiesFailsAsAPageThatCannotBeDrawn)
{
    const QString bomb = write("bomb.pdf", PdfFixture::flateBomb());
    QElapsedTimer sinceSeen;
    bool killed = false;
    std::optional<ImportResult> result;
    const BackgroundRun run = runInBackground([&] { result = DeckImporter::load(bomb); },
                                              [&] {
                                                  const QList<pid_t> workers = ChildProcesses::all();
                                                  if (workers.isEmpty() || killed)
                                                      return;
                                                  if (!sinceSeen.isValid())
                                                      sinceSeen.start();
                                                  if (sinceSeen.elapsed() > 300)
                                                      killed = ::kill(workers.first(), SIGKILL) == 0;
                                              });
    EXPECT_TRUE(killed);
    EXPECT_FALSE(result);
    try {
        run.rethrow();
        ADD_FAILURE() << "the bomb was imported";
    } catch (const wick::OperatorError& error) {
        EXPECT_EQ(error.description(), "PDF page rendering failed. Page 1 of 1 could not be drawn.");
    }
    // The main loop kept turning while the import waited on its worker (how smoothly is the
    // machine's load, not ours).
    EXPECT_LT(run.longestStall, run.took);
}
