/*
 * Tests for the PowerPoint importer. Most cases build a deck in memory with the deck builder,
 * change one part, pass the bytes to fromData, and then check one of two outcomes. A refused deck
 * must give the exact error sentence, which the `refusal` helper returns. An accepted deck must
 * give the expected titles, notes, ordered issue codes, canvas size and pixel colours, read from
 * the decoded PNGs. The last group loads fixture files through the deck importer's dispatch and
 * compares the LibreOffice-converted deck with LibreOffice's own PDF drawing of it, using
 * `boundsOf` to find the pixels to compare.
 */
#include "WickCore/Import/PowerPointImporter.h"

#include "Platform/Core/OperatorError.h"
#include "WickCore/Import/DeckImporter.h"
#include "WickCore/Package/TimelinePackage.h"
#include "support/PowerPointDeckBuilder.h"
#include "support/QtPrinters.h"
#include "support/TimelineBuilders.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using wick::CompatibilityIssue;
using wick::ImportResult;
using wick::WickError;
namespace Importer = wick::PowerPointImporter;
using Deck = PowerPointDeckBuilder;

namespace {

// Returns an empty string when fromData succeeds, so an expected sentence of "" means the deck was
// accepted. Any exception that is not a WickError escapes and fails the test.
QString refusal(const QByteArray& bytes, const QString& fileName = "Deck.pptx")
{
    try {
        Importer::fromData(bytes, fileName);
        return {};
    } catch (const WickError& error) {
        return error.message();
    }
}

// Keeps the issues' order and any repeats, so comparing against a QStringList checks sequence as
// well as membership; for example, the generated deck's second slide lists "text-appearance"
// twice.
QStringList codes(const QList<CompatibilityIssue>& issues)
{
    QStringList result;
    for (const CompatibilityIssue& issue : issues)
        result.append(issue.code);
    return result;
}

// Decodes the PNG bytes in whatever format the PNG holds; bytes that do not decode give a null
// image of size 0 x 0, so every size check that follows fails.
QImage decoded(const QByteArray& png)
{
    return QImage::fromData(png, "PNG");
}

// An opaque PNG of one colour, used as a media part for picture shapes; for example, png({4, 2},
// Qt::green) is stretched over a 200 x 100 pixel frame in the drawing test.
QByteArray png(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Slide n gets id 255 + n and r:id "rId(n+1)", so the first slide is id 256 with rId2, the same Id
// that the relationship rows below give to slides/slide1.xml. SIZE is inserted unchanged, so ""
// leaves the slide-size element out entirely.
QString presentationWithSize(const QString& size, int slides = 1)
{
    QString ids;
    for (int n = 1; n <= slides; ++n)
        ids += QString("<p:sldId id=\"%1\" r:id=\"rId%2\"/>").arg(255 + n).arg(n + 1);
    return QString::fromUtf8(Deck::presentationXml(ids, size));
}

const QString external = "External relationships are not accepted; no network assets were fetched.";
const QString active = "Active or embedded executable content is not accepted.";

} // namespace

// Each row changes one thing in an otherwise importable deck.
TEST(PowerPointImporter, RefusesUnsafeOrMalformedDecks)
{
    using Change = std::function<void(Deck&)>;
    // Adds or replaces the part NAME; the change captures by value so that it outlives the call
    // that built it.
    const auto withPart = [](QString name, QByteArray content = "x") -> Change {
        return [=](Deck& deck) { deck.part(name, content); };
    };
    const auto withPresentation = [](QString xml) -> Change {
        return [=](Deck& deck) { deck.part("ppt/presentation.xml", xml.toUtf8()); };
    };
    // A one-slide presentation part whose only change is its slide-size element.
    const auto withSize = [&](QString size) { return withPresentation(presentationWithSize(size)); };
    // Replaces the whole presentation relationship list, so a row that names no rId2 slide link
    // also removes the deck's slide link.
    const auto withPresentationRelationships = [](QList<Deck::Relationship> relationships) -> Change {
        return [=](Deck& deck) {
            deck.part("ppt/_rels/presentation.xml.rels", Deck::relationshipsXml(relationships));
        };
    };
    // Adds the inheritance parts, then rewrites the layout's relationships as its master link plus
    // a hyperlink whose target mode is MODE. The rows pass "External" and "EXTERNAL" to show that
    // the mode is matched without regard to case.
    const auto layoutLink = [](QString mode) -> Change {
        return [=](Deck& deck) {
            deck.withInheritance();
            deck.part("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                      Deck::relationshipsXml({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml", {}},
                                              {"rId2", "hyperlink", "https://example.com/", mode}}));
        };
    };
    // A row names its case for SCOPED_TRACE, the change applied to a fresh default deck, and the
    // exact sentence expected.
    struct Row {
        const char* name;
        Change change;
        QString sentence;
    };
    // The budget rows bracket the limit. Sixteen 1920 x 1080 slides are 33,177,600 pixels and are
    // refused, while fifteen (31,104,000) are accepted elsewhere. Twelve 4:3 slides of 1920 x 1440
    // are also 33,177,600 and are refused, against 30,412,800 for eleven. The size 3840 x 1 gives
    // a 1920-wide canvas half a pixel high. A run size of 40100 is in hundredths of a point, so it
    // is 401 points.
    const QList<Row> rows{
        {"macro project", withPart("ppt/vbaProject.bin"), active},
        {"macro project in capitals", withPart("ppt/VBAPROJECT.xml"), active},
        {"control", withPart("ppt/activeX/activeX1.xml"), active},
        {"binary part", withPart("ppt/printerSettings/printerSettings1.bin"), active},
        {"binary part in capitals", withPart("docProps/thumbnail.BIN"), active},
        {"embedded workbook", withPart("ppt/embeddings/Microsoft_Excel_Worksheet.xlsx"), active},
        {"folder entry with content", withPart("ppt/embeddings/", "data"), active},
        {"external link in a layout", layoutLink("External"), external},
        {"external link in capitals", layoutLink("EXTERNAL"), external},
        {"external link in the package relationships",
         withPart("_rels/.rels", Deck::relationshipsXml({{"rId1", "officeDocument", "ppt/presentation.xml", {}},
                                                         {"rId9", "hyperlink", "x", "external"}})),
         external},
        {"relationships part with another root", withPart("ppt/slides/_rels/slide1.xml.rels", "<Types/>"),
         "Invalid relationship root."},
        {"relationship without a type",
         withPart("ppt/slides/_rels/slide1.xml.rels",
                  "<Relationships><Relationship Id=\"rId1\" Target=\"a.xml\"/></Relationships>"),
         "Malformed or duplicate relationship."},
        {"repeated relationship id",
         withPresentationRelationships({{"rId2", "slide", "slides/slide1.xml", {}}, {"rId2", "theme", "theme/theme1.xml", {}}}),
         "Malformed or duplicate relationship."},
        {"unused broken relationships part", withPart("ppt/unused/_rels/x.xml.rels", "<Relationships><a/></Relationships>"),
         "Malformed or duplicate relationship."},
        {"no presentation part", [](Deck& deck) { deck.remove("ppt/presentation.xml"); },
         "Required archive part missing: ppt/presentation.xml"},
        {"presentation part of another kind", withPresentation("<p:sld xmlns:p=\"urn:p\"/>"), "Not a presentation document."},
        {"no slide size", withSize(""), "Missing or invalid presentation dimensions."},
        {"zero width", withSize("<p:sldSz cx=\"0\" cy=\"6858000\"/>"), "Missing or invalid presentation dimensions."},
        {"no height", withSize("<p:sldSz cx=\"12192000\"/>"), "Missing or invalid presentation dimensions."},
        {"negative height", withSize("<p:sldSz cx=\"12192000\" cy=\"-1\"/>"), "Missing or invalid presentation dimensions."},
        {"unparsable width", withSize("<p:sldSz cx=\"wide\" cy=\"6858000\"/>"), "Missing or invalid presentation dimensions."},
        {"infinite width", withSize("<p:sldSz cx=\"inf\" cy=\"6858000\"/>"), "Missing or invalid presentation dimensions."},
        {"half a pixel high", withSize("<p:sldSz cx=\"3840\" cy=\"1\"/>"), "Unsupported presentation aspect ratio."},
        {"5000 pixels high", withSize("<p:sldSz cx=\"1920\" cy=\"5000\"/>"), "Unsupported presentation aspect ratio."},
        {"no slides",
         withPresentation(QString::fromUtf8(Deck::presentationXml({}, "<p:sldSz cx=\"12192000\" cy=\"6858000\"/>"))),
         "Presentation must contain 1–50 slides."},
        {"no slide list",
         withPresentation("<p:presentation xmlns:p=\"urn:p\"><p:sldSz cx=\"12192000\" cy=\"6858000\"/></p:presentation>"),
         "Presentation must contain 1–50 slides."},
        {"51 slides", withPresentation(presentationWithSize("<p:sldSz cx=\"1920\" cy=\"100\"/>", 51)),
         "Presentation must contain 1–50 slides."},
        // Slides 2 to 16 have no parts at all: the budget is refused before any slide is read.
        {"16 slides at 16:9", withPresentation(presentationWithSize("<p:sldSz cx=\"12192000\" cy=\"6858000\"/>", 16)),
         "Deck exceeds prototype decoded-pixel budget."},
        {"12 slides at 4:3", withPresentation(presentationWithSize("<p:sldSz cx=\"9144000\" cy=\"6858000\"/>", 12)),
         "Deck exceeds prototype decoded-pixel budget."},
        {"slide entry without r:id",
         withPresentation(QString::fromUtf8(Deck::presentationXml("<p:sldId id=\"256\"/>", "<p:sldSz cx=\"12192000\" cy=\"6858000\"/>"))),
         "Slide relationship missing."},
        {"slide entry naming no relationship", withPresentationRelationships({{"rId7", "slide", "slides/slide1.xml", {}}}),
         "Slide relationship missing."},
        {"slide entry naming a layout", withPresentationRelationships({{"rId2", "slideLayout", "slides/slide1.xml", {}}}),
         "Slide relationship missing."},
        {"encoded slide target", withPresentationRelationships({{"rId2", "slide", "slides/slide%201.xml", {}}}),
         "Unsafe relationship target."},
        {"escaping slide target", withPresentationRelationships({{"rId2", "slide", "../../x.xml", {}}}),
         "Relationship escapes archive."},
        {"missing slide part", [](Deck& deck) { deck.remove("ppt/slides/slide1.xml"); },
         "Required archive part missing: ppt/slides/slide1.xml"},
        {"malformed slide part", withPart("ppt/slides/slide1.xml", "<p:sld>"), "Malformed XML part."},
        {"run over 400 points",
         [](Deck& deck) { deck.slide(1, Deck::textShape("<a:p>" + Deck::run("big", "<a:rPr sz=\"40100\"/>") + "</a:p>")); },
         "Invalid text font size."},
        {"picture that does not decode",
         [](Deck& deck) {
             // A picture shape whose image relationship points to a part that holds text, so the
             // refusal comes from image decoding rather than from relationship checks.
             deck.slide(1, Deck::pictureShape("rIdImg"));
             deck.slideRelationships(1, {{"rIdImg", "image", "../media/image1.png", {}}});
             deck.part("ppt/media/image1.png", "not a picture");
         },
         "Image is invalid or exceeds image limits."},
        {"missing notes part",
         [](Deck& deck) { deck.slideRelationships(1, {{"rIdNotes", "notesSlide", "../notesSlides/notesSlide1.xml", {}}}); },
         "Required archive part missing: ppt/notesSlides/notesSlide1.xml"},
        // Names are screened in ascending order, so the first offending name decides.
        {"external link before a binary part",
         [&](Deck& deck) {
             // The layout's relationships part, under ppt/slideLayouts/_rels/, sorts before
             // ppt/theme/a.bin, so the external link is the first offending name.
             layoutLink("External")(deck);
             deck.part("ppt/theme/a.bin", "x");
         },
         external},
        {"binary part before an external link",
         [&](Deck& deck) {
             // In byte order "ppt/Z" sorts before "ppt/s", so the binary part is screened before
             // the layout's external link.
             layoutLink("External")(deck);
             deck.part("ppt/Z.bin", "x");
         },
         active},
    };
    // Each row starts from a new default deck, so no change carries over into the next row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Deck deck;
        row.change(deck);
        EXPECT_EQ(refusal(deck.build()), row.sentence);
    }
    // Bytes that are not a zip archive are refused with the archive sentence before any part is
    // screened.
    EXPECT_EQ(refusal("PK not an archive"), "Invalid archive size.");
}

TEST(PowerPointImporter, ASlideWithSeveralNotesRelationshipsReadsTheFirstListed)
{
    // Sixteen notes parts, listed under Ids that sort and hash in every order but the listed one;
    // the notes are always those of the first relationship the slide's relationships part lists.
    for (const QList<int>& order : {QList<int>{7, 3, 11, 0, 15, 1, 9, 4, 13, 2, 8, 14, 5, 10, 6, 12},
                                   QList<int>{12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15}}) {
        // The Id for note n is n*7 mod 16. Because 7 and 16 share no factor, this is a permutation
        // of 0 to 15, so the Ids stay unique while their order differs from the listing; for
        // example, n = 7 gets rIdNote1 and n = 3 gets rIdNote5.
        Deck deck;
        QList<Deck::Relationship> relationships;
        for (const int n : order) {
            const QString path = QStringLiteral("ppt/notesSlides/extra%1.xml").arg(n);
            // Each notes part holds the single run "note n", so the imported notes text identifies
            // which part was read.
            deck.part(path, ("<p:notes xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                             "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree>"
                             "<p:sp><p:txBody><a:p><a:r><a:t>note "
                             + QString::number(n) + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:notes>")
                                .toUtf8());
            relationships.append({QStringLiteral("rIdNote%1").arg(n * 7 % 16), QStringLiteral("notesSlide"),
                                  QStringLiteral("../notesSlides/extra%1.xml").arg(n), {}});
        }
        // Gives slide 1 the sixteen notes links in the listed order.
        deck.slideRelationships(1, relationships);
        const ImportResult result = Importer::fromData(deck.build(), "Notes.pptx");
        ASSERT_EQ(result.slides.size(), 1);
        EXPECT_EQ(result.slides.at(0).notes, QStringLiteral("note %1").arg(order.first()));
    }
}

TEST(PowerPointImporter, AssemblesSlidesWithTitlesNotesAndDeckIssues)
{
    // Three slides; only the first gets a text shape and only the first two get notes.
    Deck deck(3);
    // The inheritance parts are what add the deck's "inherited-appearance" issue after
    // "prototype-subset".
    deck.withInheritance();
    deck.slide(1, Deck::textShape("<a:p>" + Deck::run("Hello") + "</a:p>"));
    // Slide 1 puts the two runs in one paragraph and slide 2 puts them in two paragraphs; both are
    // expected to import as "ab\ncd".
    deck.notes(1, "<p:sp><p:txBody><a:p>" + Deck::run("ab") + Deck::run("cd") + "</a:p></p:txBody></p:sp>");
    deck.notes(2, "<p:sp><p:txBody><a:p>" + Deck::run("ab") + "</a:p><a:p>" + Deck::run("cd")
                      + "</a:p></p:txBody></p:sp>");
    const ImportResult result = Importer::fromData(deck.build(), "Quarterly.pptx");

    EXPECT_EQ(result.sourceName, "Quarterly.pptx");
    EXPECT_EQ(result.format, "PowerPoint basic static preview");
    const QStringList deckCodes{"prototype-subset", "inherited-appearance"};
    EXPECT_EQ(codes(result.issues), deckCodes);
    EXPECT_EQ(result.issues.at(0).message,
              "Basic text and image rendering only; original-format fidelity is unqualified. Use an explicitly "
              "labeled static fallback for this preview.");
    EXPECT_EQ(result.issues.at(1).message,
              "Master, layout and theme inheritance are not implemented. Static preview may differ from the source.");
    // Every deck-level issue is placed at "deck" with blocker severity.
    for (const CompatibilityIssue& issue : result.issues) {
        EXPECT_EQ(issue.location, "deck");
        EXPECT_EQ(issue.severity, CompatibilityIssue::Severity::blocker);
    }

    ASSERT_EQ(result.slides.size(), 3);
    QSet<QString> ids;
    const QStringList titles{"Quarterly · 1", "Quarterly · 2", "Quarterly · 3"};
    const QStringList notes{"ab\ncd", "ab\ncd", ""};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const wick::Slide& slide = result.slides.at(i);
        EXPECT_EQ(slide.title, titles.at(i));
        EXPECT_EQ(slide.notes, notes.at(i));
        EXPECT_EQ(slide.width, 1920);
        EXPECT_EQ(slide.height, 1080);
        EXPECT_EQ(decoded(slide.png).size(), QSize(1920, 1080));
        EXPECT_FALSE(slide.isStaticFallback);
        // Each slide carries the deck's blocker issues, and every one is expected to report false
        // here.
        EXPECT_FALSE(slide.canTake());
        // A slide's issue list starts with the deck's issues, in the same order.
        EXPECT_EQ(slide.issues.mid(0, 2), result.issues);
        ids.insert(slide.id.text());
    }
    // Three distinct id texts: no two slides share an id.
    EXPECT_EQ(ids.size(), 3);
    // Only slide 1 has a text shape, so only it adds "text-layout-unqualified"; slide 2's notes
    // add nothing.
    EXPECT_EQ(codes(result.slides.at(0).issues), deckCodes + QStringList{"text-layout-unqualified"});
    EXPECT_EQ(codes(result.slides.at(1).issues), deckCodes);
}

// The canvas is always 1920 wide; the slide's height is the picture's row count even where the
// deck's aspect gives a fraction, so a saved slide's size always matches its picture.
TEST(PowerPointImporter, CanvasHeightsAndSlideLimits)
{
    // cx and cy are the slide size in EMU; height is the expected row count of the 1920-wide
    // canvas.
    struct Row {
        const char* name;
        double cx;
        double cy;
        int slides;
        int height;
    };
    // Height is 1920 * cy / cx with the fraction dropped. For A4, 1920 * 7,560,000 / 10,692,000 is
    // 1357.58 and gives 1357, so the value is cut off rather than rounded; the office default
    // gives 1080.04 and becomes 1080. Fifty 1920 x 10 banners total only 960,000 pixels.
    const QList<Row> rows{
        {"16:9 with 15 slides", 12'192'000, 6'858'000, 15, 1080},
        {"4:3 with 11 slides", 9'144'000, 6'858'000, 11, 1440},
        {"default 16:9 of an office suite", 10'080'625, 5'670'550, 1, 1080},
        {"A4 landscape", 10'692'000, 7'560'000, 1, 1357},
        {"50 slides of a low banner", 1'920'000, 10'000, 50, 10},
        {"one pixel high", 1920, 1, 1, 1},
        {"4096 pixels high", 1920, 4096, 1, 4096},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ImportResult result = Importer::fromData(Deck(row.slides, row.cx, row.cy).build(), "d.pptx");
        ASSERT_EQ(result.slides.size(), row.slides);
        // These decks have no inheritance parts, so "prototype-subset" is the only deck issue.
        EXPECT_EQ(codes(result.issues), QStringList{"prototype-subset"});
        // Checking the first and last slide covers decks with one slide and decks with many.
        for (const wick::Slide& slide : {result.slides.first(), result.slides.last()}) {
            EXPECT_EQ(slide.height, row.height);
            EXPECT_EQ(decoded(slide.png).size(), QSize(1920, row.height));
        }
    }
}

TEST(PowerPointImporter, AcceptsWhatRealGeneratorsWrite)
{
    struct Row {
        const char* name;
        std::function<void(Deck&)> change;
    };
    const QList<Row> rows{
        {"empty folder entries", [](Deck& deck) {
             // Each call returns the deck, so the calls chain. These folder entries are empty,
             // unlike the refused folder entry with content.
             deck.part("ppt/", {}).part("ppt/embeddings/", {}).part("ppt/media/", {});
         }},
        {"absolute slide target", [](Deck& deck) {
             // A target that begins with "/" is taken from the archive root instead of ppt/.
             deck.part("ppt/_rels/presentation.xml.rels",
                       Deck::relationshipsXml({{"rId2", "slide", "/ppt/slides/slide1.xml", {}}}));
         }},
        {"dotted slide target", [](Deck& deck) {
             // The "./" and "slides/.." steps reduce to slides/slide1.xml.
             deck.part("ppt/_rels/presentation.xml.rels",
                       Deck::relationshipsXml({{"rId2", "slide", "./slides/../slides/slide1.xml", {}}}));
         }},
        {"slide list entries of any name", [](Deck& deck) {
             // The slide list entry is followed through its r:id whatever the element is called.
             deck.part("ppt/presentation.xml",
                       Deck::presentationXml("<p:other r:id=\"rId2\"/>", "<p:sldSz cx=\"12192000\" cy=\"6858000\"/>"));
         }},
        {"internal target mode", [](Deck& deck) {
             deck.part("ppt/_rels/presentation.xml.rels",
                       Deck::relationshipsXml({{"rId2", "slide", "slides/slide1.xml", "Internal"}}));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Deck deck;
        row.change(deck);
        // An empty sentence means fromData returned without throwing.
        EXPECT_EQ(refusal(deck.build()), "");
    }
}

TEST(PowerPointImporter, DrawsBackgroundPicturesAndText)
{
    // At 1000 EMU per pixel, the picture geometry (100,000, 100,000, 200,000 x 100,000) covers
    // pixels 100 to 300 across and 100 to 200 down. The text box covers pixels 1000 to 1800 across
    // and 500 to 900 down. Outside both, the background is red.
    Deck deck(1, 1'920'000, 1'080'000);  // 1000 EMU per canvas pixel
    deck.slide(1,
               Deck::pictureShape("rIdImg", Deck::standardGeometry(100'000, 100'000, 200'000, 100'000))
                   + Deck::textShape("<a:p>" + Deck::run("MMMM", "<a:rPr sz=\"1000\"><a:solidFill><a:srgbClr val=\"0000FF\"/></a:solidFill></a:rPr>") + "</a:p>",
                                     Deck::standardGeometry(1'000'000, 500'000, 800'000, 400'000)),
               {}, "<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></p:bgPr></p:bg>");
    deck.slideRelationships(1, {{"rIdImg", "image", "../media/image1.png", {}}});
    deck.part("ppt/media/image1.png", png({4, 2}, Qt::green));
    const ImportResult result = Importer::fromData(deck.build(), "d.pptx");
    const QImage picture = decoded(result.slides.at(0).png);
    ASSERT_EQ(picture.size(), QSize(1920, 1080));
    EXPECT_EQ(picture.pixelColor(50, 50), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(150, 120), QColor(Qt::green));
    // (299, 199) sits just inside the picture's far corner and (301, 201) just outside it, so the
    // stretched 4 x 2 image fills its frame exactly.
    EXPECT_EQ(picture.pixelColor(299, 199), QColor(Qt::green));
    EXPECT_EQ(picture.pixelColor(301, 201), QColor(Qt::red));
    // Counts strongly blue, weakly red pixels inside the text box; more than 1000 shows the blue
    // 10-point run was drawn.
    int blue = 0;
    for (int y = 500; y < 900; ++y) {
        for (int x = 1000; x < 1800; ++x)
            blue += picture.pixelColor(x, y).blue() > 200 && picture.pixelColor(x, y).red() < 60;
    }
    EXPECT_GT(blue, 1000);
    // Column 950 lies just left of the text box's left edge at 1000, sampled every 7 rows; no blue
    // there means the text starts no further left than its box.
    for (int y = 0; y < 1080; y += 7)
        EXPECT_LT(picture.pixelColor(950, y).blue(), 60) << y;  // nothing blue left of the text box
}

TEST(PowerPointImporter, RepeatedImportsAgree)
{
    // 1,920,000 x 300,000 EMU gives a 1920 x 300 canvas; slide 2 repeats the three-run shape
    // twice.
    Deck deck(2, 1'920'000, 300'000);
    const QString mixed = Deck::textShape("<a:p>" + Deck::run("one", "<a:rPr sz=\"1800\"><a:latin typeface=\"Carlito\"/><a:solidFill><a:srgbClr val=\"112233\"/></a:solidFill></a:rPr>")
                                          + Deck::run("two", "<a:rPr sz=\"3600\"><a:latin typeface=\"Arial\"/><a:solidFill><a:srgbClr val=\"445566\"/></a:solidFill></a:rPr>")
                                          + Deck::run("three", "<a:rPr sz=\"900\"><a:latin typeface=\"Caladea\"/></a:rPr>") + "</a:p>",
                                          Deck::standardGeometry(0, 0, 1'900'000, 290'000));
    deck.slide(1, mixed);
    deck.slide(2, mixed + mixed);
    const QByteArray bytes = deck.build();
    const ImportResult first = Importer::fromData(bytes, "d.pptx");
    // Nineteen more imports of the same bytes must give identical PNG bytes and issues for both
    // slides, so font choice and drawing do not vary between runs.
    for (int run = 0; run < 19; ++run) {
        const ImportResult again = Importer::fromData(bytes, "d.pptx");
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(again.slides.at(i).png, first.slides.at(i).png);
            EXPECT_EQ(again.slides.at(i).issues, first.slides.at(i).issues);
        }
    }
    EXPECT_EQ(codes(first.slides.at(0).issues), QStringList({"prototype-subset", "rich-text", "text-appearance", "text-layout-unqualified"}));
}

TEST(PowerPointImporter, LoadsFiles)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Only the last extension is dropped from the title, so slide 2 is "My.Deck · 2".
    const QString path = folder.filePath("My.Deck.pptx");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Deck(2).build());
    file.close();
    const ImportResult result = Importer::load(path);
    EXPECT_EQ(result.sourceName, "My.Deck.pptx");
    ASSERT_EQ(result.slides.size(), 2);
    EXPECT_EQ(result.slides.at(1).title, "My.Deck · 2");

    // A file over the limit is refused from its size alone; a sparse file costs no disk.
    const QString large = folder.filePath("Large.pptx");
    QFile big(large);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // A sparse file one byte over the limit, refused by its size before any of it is read.
    ASSERT_TRUE(big.resize(Importer::maxFileBytes + 1));
    big.close();
    try {
        Importer::load(large);
        ADD_FAILURE() << "a file over 128 MiB was read";
    } catch (const WickError& error) {
        EXPECT_EQ(error.message(), "Archive exceeds 128 MiB limit.");
    }

    // A folder named like a deck fails opening with EISDIR rather than as an archive error.
    ASSERT_TRUE(QDir(folder.path()).mkdir("Folder.pptx"));
    try {
        Importer::load(folder.filePath("Folder.pptx"));
        ADD_FAILURE() << "a folder was read as a deck";
    } catch (const wick::FileSystemError& error) {
        EXPECT_EQ(error.errorNumber(), EISDIR);
    }

    try {
        Importer::load(folder.filePath("absent.pptx"));
        ADD_FAILURE() << "a missing file was read";
    } catch (const wick::FileSystemError& error) {
        EXPECT_TRUE(error.description().startsWith("The file “absent.pptx” couldn’t be opened")) << error.description().toStdString();
    }
}

// A deck written by pptxgenjs (tests/fixtures/powerpoint/generated-deck.mjs), through the deck
// importer's dispatch: what a real generator's output gives, folder entries and the usual layout,
// master and theme included.
TEST(PowerPointImporter, ImportsAGeneratedDeck)
{
    // WICK_FIXTURES_DIR is a string literal joined to the fixture's relative path at compile time.
    const ImportResult result = wick::DeckImporter::load(WICK_FIXTURES_DIR "/powerpoint/generated-deck.pptx");
    EXPECT_EQ(result.format, "PowerPoint basic static preview");
    EXPECT_EQ(result.sourceName, "generated-deck.pptx");
    const QStringList deckCodes{"prototype-subset", "inherited-appearance"};
    EXPECT_EQ(codes(result.issues), deckCodes);
    ASSERT_EQ(result.slides.size(), 2);

    const wick::Slide& first = result.slides.at(0);
    EXPECT_EQ(first.title, "generated-deck · 1");
    // The notes include the notes page's slide-number field, "1", on its own line.
    EXPECT_EQ(first.notes, "Note for slide one\n1");  // the notes page's slide-number field too
    EXPECT_EQ(codes(first.issues), deckCodes + QStringList({"text-appearance", "text-layout-unqualified"}));
    const QImage picture = decoded(first.png);
    ASSERT_EQ(picture.size(), QSize(1920, 1080));
    EXPECT_EQ(picture.pixelColor(20, 1060), QColor(0x20, 0x30, 0x40));
    // The 4 x 2 picture at (8 in, 3 in), 4 in x 2 in: red left half, blue right half.
    EXPECT_EQ(picture.pixelColor(1152 + 100, 432 + 144), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(1152 + 476, 432 + 144), QColor(Qt::blue));

    const wick::Slide& second = result.slides.at(1);
    EXPECT_EQ(second.title, "generated-deck · 2");
    // Codes appear once for each shape, in drawing order, so the same code can repeat.
    EXPECT_EQ(codes(second.issues),
              deckCodes
                  + QStringList({"rich-text", "text-appearance", "text-layout-unqualified", "nontext-shape",
                                 "shape-transform", "text-appearance", "text-layout-unqualified"}));
    EXPECT_EQ(second.height, 1080);
    EXPECT_EQ(decoded(second.png).size(), QSize(1920, 1080));
    EXPECT_EQ(second.notes, "\n2");  // no notes of its own: the empty body and the slide-number field
}

// A deck LibreOffice Impress converted from the hand-written flat ODF deck
// tests/fixtures/powerpoint/libreoffice-deck.fodp. LibreOffice writes its 28 x 15.75 cm page as
// 10080625 x 5670550 EMU, a canvas 1080.0378 pixels high, wraps a transition in alternate content
// on every slide and styles every run.
TEST(PowerPointImporter, ImportsALibreOfficeDeck)
{
    const ImportResult result = wick::DeckImporter::load(WICK_FIXTURES_DIR "/powerpoint/libreoffice-deck.pptx");
    EXPECT_EQ(result.format, "PowerPoint basic static preview");
    EXPECT_EQ(result.sourceName, "libreoffice-deck.pptx");
    const QStringList deckCodes{"prototype-subset", "inherited-appearance"};
    EXPECT_EQ(codes(result.issues), deckCodes);
    ASSERT_EQ(result.slides.size(), 3);

    // Every slide starts with the transition and alternate-content codes; slide 3 has its own
    // list.
    const QStringList lead{"unsupported-transition", "unsupported-AlternateContent"};
    const QStringList styledText{"rich-text", "text-layout-unqualified"};
    const QList<QStringList> slideCodes{
        lead + styledText + styledText,
        lead + styledText + QStringList{"nontext-shape", "rich-text", "text-appearance", "text-layout-unqualified",
                                        "shape-transform"} + styledText,
        {"unsupported-transition", "unsupported-graphicFrame", "unsupported-grpSp", "unsupported-AlternateContent",
         "shape-position"},
    };
    const QStringList notes{"Note for the opening", "", ""};
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index + 1);
        const wick::Slide& slide = result.slides.at(index);
        EXPECT_EQ(slide.title, QString("libreoffice-deck · %1").arg(index + 1));
        EXPECT_EQ(slide.notes, notes.at(index));
        EXPECT_EQ(codes(slide.issues), deckCodes + slideCodes.at(index));
        // Issues after the two deck ones are placed at the slide, numbered from 1.
        for (qsizetype n = 2; n < slide.issues.size(); ++n)
            EXPECT_EQ(slide.issues.at(n).location, QString("slide %1").arg(index + 1));
        EXPECT_EQ(slide.width, 1920);
        EXPECT_EQ(slide.height, 1080);  // the rows drawn, not 1080.0378
        EXPECT_EQ(decoded(slide.png).size(), QSize(1920, 1080));
        EXPECT_FALSE(slide.isStaticFallback);
    }

    EXPECT_EQ(decoded(result.slides.at(0).png).pixelColor(1900, 1000), QColor(0x20, 0x30, 0x40));
    // The 4 x 2 picture at (16 cm, 6 cm), 8 x 4 cm: about (1097, 411), 549 x 274 pixels.
    const QImage shapes = decoded(result.slides.at(1).png);
    // 16 cm of 28.0017 cm across 1920 pixels is 1097. The 8 x 4 cm picture spans about 549 x 274
    // pixels, so +130 falls in the red half, +420 in the blue half, and +137 at mid height.
    EXPECT_EQ(shapes.pixelColor(1097 + 130, 411 + 137), QColor(Qt::red));
    EXPECT_EQ(shapes.pixelColor(1097 + 420, 411 + 137), QColor(Qt::blue));
    EXPECT_EQ(shapes.pixelColor(1900, 1000), QColor(Qt::white));
    // Filled rectangles are not drawn.
    EXPECT_EQ(shapes.pixelColor(200, 380), QColor(Qt::white));

    // The slides pass the saved package's check of each picture against its slide's size.
    QList<wick::TimelineItem> items;
    // Wraps each slide in a default timeline item so that the package check can compare every PNG
    // with the slide's stated width and height.
    for (const wick::Slide& slide : result.slides) {
        wick::TimelineItem item = wick::test::makeItem();
        item.slide = slide;
        item.sourceName = result.sourceName;
        items.append(item);
    }
    EXPECT_NO_THROW(wick::TimelinePackage::validateImages(
        wick::test::makeDocument({wick::test::makeSection(items, "libreoffice-deck")})));
}

namespace {

// The smallest rectangle holding every pixel of IMAGE inside AREA that PICK accepts.
QRect boundsOf(const QImage& image, const QRect& area, const std::function<bool(QColor)>& pick)
{
    // A default QRect is null, and uniting it with a pixel gives that pixel, so the bounds grow
    // from the first match. With no match the result stays empty. Every pixel in AREA is tested,
    // so the cost is width x height calls of PICK.
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (pick(image.pixelColor(x, y)))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

} // namespace

// The LibreOffice deck against LibreOffice's own drawing of it (libreoffice-deck.pdf, made by
// soffice --convert-to pdf and drawn here by the PDF import at the same 1920 pixel width): the
// picture lands on the same pixels, and the text where LibreOffice puts it but for the insets of
// its text box (0.25 cm across, 0.125 cm down), which the preview does not apply. A flipped y
// axis or a wrong EMU scale moves them by far more.
TEST(PowerPointImporter, LibreOfficeDeckMatchesLibreOfficeDrawing)
{
    const ImportResult ours = wick::DeckImporter::load(WICK_FIXTURES_DIR "/powerpoint/libreoffice-deck.pptx");
    const ImportResult reference = wick::DeckImporter::load(WICK_FIXTURES_DIR "/powerpoint/libreoffice-deck.pdf");
    ASSERT_EQ(ours.slides.size(), 3);
    ASSERT_EQ(reference.slides.size(), 3);
    const QImage ourShapes = decoded(ours.slides.at(1).png);
    const QImage theirShapes = decoded(reference.slides.at(1).png);
    ASSERT_EQ(theirShapes.width(), 1920);

    // The picture is red on the left and blue on the right; where the halves meet our smooth
    // scaling blends them and LibreOffice's does not, so the whole picture's bounds are compared.
    const auto picture = [](QColor c) { return c.red() + c.blue() > 200 && c.green() < 60; };
    // Uses the smaller of the two heights so that both scans stay inside both images.
    const QRect whole(0, 0, 1920, std::min(ourShapes.height(), theirShapes.height()));
    const QRect mine = boundsOf(ourShapes, whole, picture);
    const QRect theirs = boundsOf(theirShapes, whole, picture);
    ASSERT_FALSE(mine.isEmpty());
    EXPECT_NEAR(mine.left(), theirs.left(), 2);
    EXPECT_NEAR(mine.top(), theirs.top(), 2);
    EXPECT_NEAR(mine.right(), theirs.right(), 2);
    EXPECT_NEAR(mine.bottom(), theirs.bottom(), 2);
    // 16 / 28.0017 * 1920 is 1097.05.
    EXPECT_NEAR(mine.left(), 1097, 2);  // 16 cm of 28.0017 across 1920 pixels
    // 6 / 15.7515 * 1080.04 is 411.4.
    EXPECT_NEAR(mine.top(), 411, 2);    // 6 cm of 15.7515 down 1080.04 pixels

    // The opening title, white on the dark page fill, above the second text frame. The insets
    // are 90000 and 45000 EMU; the line's own spacing above the glyphs differs a little more.
    const auto light = [](QColor c) { return c.lightness() > 160; };
    // The top 320 rows hold the opening title and nothing else light.
    const QRect title(0, 0, 1920, 320);
    const QRect ourTitle = boundsOf(decoded(ours.slides.at(0).png), title, light);
    const QRect theirTitle = boundsOf(decoded(reference.slides.at(0).png), title, light);
    ASSERT_FALSE(ourTitle.isEmpty());
    ASSERT_FALSE(theirTitle.isEmpty());
    // 90,000 / 10,080,625 * 1920 is about 17.1 pixels across.
    const double insetAcross = 90'000.0 / 10'080'625 * 1920;
    // The canvas height is 5,670,550 * 1920 / 10,080,625, about 1080.04, so 45,000 EMU is about
    // 8.6 pixels down.
    const double insetDown = 45'000.0 / 5'670'550 * (5'670'550.0 * 1920 / 10'080'625);
    // LibreOffice applies the insets and the preview does not, so LibreOffice's text sits right of
    // and below ours by the inset. The vertical tolerance is wider because line spacing above the
    // glyphs also differs.
    EXPECT_NEAR(theirTitle.left() - ourTitle.left(), insetAcross, 3);
    EXPECT_NEAR(theirTitle.top() - ourTitle.top(), insetDown, 10);
    EXPECT_NEAR(theirTitle.width(), ourTitle.width(), 8);
    EXPECT_NEAR(theirTitle.height(), ourTitle.height(), 4);
}
