/*
 * Checks the translation of one slide's XML into drawing layers and compatibility issues.
 * translated() builds a one-slide deck with a PNG part and a non-image EMF part, then parses the
 * slide. It resolves the slide's relationships through the package helpers and calls
 * Translator::translate with the slide size. codes() and failure() reduce the outcome to issue
 * codes or to the refusal sentence. The tables pin the order of issues, the count of drawn layers,
 * text colour and size, picture refusals, and the sharing of picture bytes between layers.
 */
#include "WickCore/Import/PowerPointSlideTranslator.h"

#include "Platform/Core/OperatorError.h"
#include "support/PowerPointDeckBuilder.h"
#include "support/QtPrinters.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

using wick::BoundedArchive;
using wick::CompatibilityIssue;
using wick::DrawingLayer;
using wick::WickError;
namespace Translator = wick::PowerPointSlideTranslator;
namespace Package = wick::PowerPointPackage;
using Deck = PowerPointDeckBuilder;

namespace {

// Encodes an 8×4 solid blue PNG in memory. The same bytes come out on every call, so tests can
// compare a layer's image with a fresh call.
QByteArray smallPng()
{
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every Slide carries this relationship by default. From ppt/slides/slide1.xml, its target
// resolves to ppt/media/image1.png, the part translated() stores.
const Deck::Relationship imageRelationship{"rIdImg", "image", "../media/image1.png", {}};

QString paragraph(const QString& runs, const QString& properties = {})
{
    return "<a:p>" + properties + runs + "</a:p>";
}

// The default run properties carry only lang, so a shape built here raises nothing but
// text-layout-unqualified, as the "plain text" row expects.
QString text(const QString& words, const QString& runProperties = "<a:rPr lang=\"en-US\"/>")
{
    return Deck::textShape(paragraph(Deck::run(words, runProperties)));
}

// Rows fill these fields by position as {shapes, extra, background, relationships, cx, cy}. extra
// holds slide-level elements such as transition and timing.
struct Slide {
    QString shapes{};
    QString extra{};
    QString background{};
    QList<Deck::Relationship> relationships{imageRelationship};
    double cx = Deck::wideCx;
    double cy = Deck::wideCy;
};

Translator::Translation translated(const Slide& slide)
{
    Deck deck(1, slide.cx, slide.cy);
    deck.slide(1, slide.shapes, slide.extra, slide.background);
    deck.slideRelationships(1, slide.relationships);
    deck.part("ppt/media/image1.png", smallPng());
    // The EMF part holds bytes that are not an image; the metafile row refers to it to reach the
    // image-format issue.
    deck.part("ppt/media/image2.emf", "not drawn");
    const BoundedArchive archive(deck.build());
    const QString path = "ppt/slides/slide1.xml";
    const wick::XMLNode root = wick::BoundedXML::parse(archive.data(path));
    // The third value is the canvas height for a 1920-wide canvas: a 9,144,000 by 6,858,000 slide
    // gives 6858000 × 1920 / 9144000 = 1440.
    const Translator::Deck size{slide.cx, slide.cy, (slide.cy * 1920) / slide.cx};
    return Translator::translate(root, Package::relations(archive, Package::relationshipsPath(path)), path,
                                 1, archive, size);
}

QStringList codes(const Translator::Translation& translation)
{
    QStringList result;
    for (const CompatibilityIssue& issue : translation.issues)
        result.append(issue.code);
    return result;
}

// Returns an empty string when translation succeeds, so callers can tell success apart from any
// refusal sentence.
QString failure(const Slide& slide)
{
    try {
        translated(slide);
        return {};
    } catch (const WickError& error) {
        return error.message();
    }
}

} // namespace

// Each row is one slide; the codes are exactly those raised, in the order raised, and the
// count of drawn layers shows what was skipped.
TEST(PowerPointSlideTranslator, RaisesIssuesInStepOrder)
{
    const QString geometry = Deck::standardGeometry();
    const QString picture = Deck::pictureShape("rIdImg");
    const QString hello = text("Hello");
    struct Row {
        const char* name;
        Slide slide;
        QStringList codes;
        // The number of layers drawn; 0 means every shape on the slide was skipped or refused.
        int layers;
    };
    // Timing and transition are reported before any shape, whatever the XML order. Each
    // unsupported element is reported once even when repeated, as with the two grpSp. A group's
    // members are neither drawn nor reported, and a shape's fill and effects are reported before
    // its nontext-shape issue.
    const QList<Row> rows{
        {"plain text", {hello}, {"text-layout-unqualified"}, 1},
        {"plain picture", {picture}, {}, 1},
        {"animation and transition come first",
         {hello, "<p:transition><p:fade/></p:transition><p:timing><p:tnLst/></p:timing>"},
         {"unsupported-timing", "unsupported-transition", "text-layout-unqualified"},
         1},
        {"every unsupported element once, in table order",
         {"<p:graphicFrame/><p:grpSp/><p:cxnSp/><p:grpSp/>"
          "<p:sp><p:spPr>" + geometry + "<a:gradFill/><a:effectLst/></p:spPr></p:sp>"
          "<mc:AlternateContent/><p:pic><p:nvPicPr><p:nvPr><a:videoFile/><a:audioFile/><p14:media/>"
          "</p:nvPr></p:nvPicPr></p:pic>",
          "<p:transition/><p:timing/>"},
         {"unsupported-timing", "unsupported-transition", "unsupported-videoFile", "unsupported-audioFile",
          "unsupported-media", "unsupported-graphicFrame", "unsupported-grpSp", "unsupported-cxnSp",
          "unsupported-AlternateContent", "unsupported-gradFill", "unsupported-effectLst", "nontext-shape",
          "shape-position"},
         0},
        {"picture fill of a shape",
         {"<p:sp><p:spPr>" + geometry + "<a:blipFill><a:blip r:embed=\"rIdImg\"/></a:blipFill></p:spPr></p:sp>"},
         {"unsupported-blipFill", "nontext-shape"},
         0},
        {"members of a group are not drawn",
         {"<p:grpSp><p:grpSpPr/>" + hello + picture + "</p:grpSp>"}, {"unsupported-grpSp"}, 0},
        {"picture with a linked video",
         {"<p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"Movie\"/><p:cNvPicPr/><p:nvPr>"
          "<a:videoFile r:link=\"rIdVideo\"/></p:nvPr></p:nvPicPr><p:blipFill><a:blip r:embed=\"rIdImg\"/>"
          "</p:blipFill><p:spPr>" + geometry + "</p:spPr></p:pic>",
          {},
          {},
          {imageRelationship, {"rIdVideo", "video", "../media/movie1.mp4", {}},
           {"rIdMedia", "http://schemas.microsoft.com/office/2007/relationships/media", "../media/movie1.mp4", {}}}},
         {"unsupported-videoFile", "media-playback"},
         1},
        {"solid background", {{}, {}, "<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"102030\"/></a:solidFill></p:bgPr></p:bg>"}, {}, 0},
        {"scheme background", {{}, {}, "<p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>"}, {"background"}, 0},
        {"gradient background",
         {{}, {}, "<p:bg><p:bgPr><a:gradFill><a:gsLst/></a:gradFill></p:bgPr></p:bg>"},
         {"unsupported-gradFill", "background"},
         0},
        {"placeholder inheriting its position",
         {"<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Title 1\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"title\"/></p:nvPr>"
          "</p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>" + paragraph(Deck::run("Title")) + "</p:txBody></p:sp>"},
         {"shape-position"},
         0},
        {"missing extent", {Deck::textShape(paragraph(Deck::run("x")), "<a:xfrm><a:off x=\"0\" y=\"0\"/></a:xfrm>")}, {"shape-position"}, 0},
        {"zero width", {Deck::textShape(paragraph(Deck::run("x")), Deck::standardGeometry(0, 0, 0, 10))}, {"shape-position"}, 0},
        {"position at the magnitude limit", {Deck::textShape(paragraph(Deck::run("x")), Deck::standardGeometry(1e12, 0, 10, 10))}, {"shape-position"}, 0},
        {"unparsable offset",
         {Deck::textShape(paragraph(Deck::run("x")), "<a:xfrm><a:off x=\" 5\" y=\"0\"/><a:ext cx=\"1\" cy=\"1\"/></a:xfrm>")},
         {"shape-position"},
         0},
        {"rotated text is drawn unrotated",
         {Deck::textShape(paragraph(Deck::run("x")), Deck::standardGeometry(0, 0, 10, 10, "rot=\"5400000\""))},
         {"shape-transform", "text-layout-unqualified"},
         1},
        {"flipped picture", {Deck::pictureShape("rIdImg", Deck::standardGeometry(0, 0, 10, 10, "flipH=\"1\""))}, {"shape-transform"}, 1},
        {"picture without a blip",
         {"<p:pic><p:blipFill/><p:spPr>" + geometry + "</p:spPr></p:pic>"}, {"picture"}, 0},
        {"picture of a relationship that is not an image",
         {Deck::pictureShape("rIdLayout"), {}, {},
          {imageRelationship, {"rIdLayout", "slideLayout", "../slideLayouts/slideLayout1.xml", {}}}},
         {"picture"},
         0},
        {"picture of an unknown relationship", {Deck::pictureShape("rIdNone")}, {"picture"}, 0},
        {"metafile picture",
         {Deck::pictureShape("rIdEmf"), {}, {}, {{"rIdEmf", "image", "../media/image2.emf", {}}}},
         {"image-format"},
         0},
        {"cropped picture is drawn whole",
         {Deck::pictureShape("rIdImg", geometry, "<a:srcRect l=\"10000\" r=\"0\"/>")}, {"image-crop"}, 1},
        {"empty crop rectangle", {Deck::pictureShape("rIdImg", geometry, "<a:srcRect/>")}, {}, 1},
        {"crop rectangle of zeros", {Deck::pictureShape("rIdImg", geometry, "<a:srcRect l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>")}, {}, 1},
        {"vector picture with its PNG fallback",
         {Deck::pictureShape("rIdImg", geometry,
                             "")
              .replace("<a:blip r:embed=\"rIdImg\"/>",
                       "<a:blip r:embed=\"rIdImg\"><a:extLst><a:ext uri=\"{96DAC541-7B7A-43D3-8B79-37D633B846F1}\">"
                       "<asvg:svgBlip r:embed=\"rIdSvg\"/></a:ext></a:extLst></a:blip>"),
          {},
          {},
          {imageRelationship, {"rIdSvg", "image", "../media/image3.svg", {}}}},
         {},
         1},
        {"hidden shape is still drawn",
         {QString(hello).replace("name=\"TextBox 1\"", "name=\"TextBox 1\" hidden=\"1\"")},
         {"text-layout-unqualified"},
         1},
        {"shape without text", {"<p:sp><p:spPr>" + geometry + "</p:spPr></p:sp>"}, {"nontext-shape"}, 0},
        {"one empty paragraph", {Deck::textShape("<a:p/>")}, {"nontext-shape"}, 0},
        {"two empty paragraphs are a line feed", {Deck::textShape("<a:p/><a:p/>")}, {"text-layout-unqualified"}, 1},
        {"bold run", {text("Bold", "<a:rPr lang=\"en-US\" b=\"1\" dirty=\"0\"/>")}, {"rich-text", "text-layout-unqualified"}, 1},
        {"two sizes",
         {Deck::textShape(paragraph(Deck::run("a", "<a:rPr sz=\"1800\"/>") + Deck::run("b", "<a:rPr sz=\"2400\"/>")))},
         {"rich-text", "text-layout-unqualified"},
         1},
        {"two typefaces",
         {Deck::textShape(paragraph(Deck::run("a", "<a:rPr><a:latin typeface=\"Arial\"/></a:rPr>")
                                    + Deck::run("b", "<a:rPr><a:latin typeface=\"Carlito\"/></a:rPr>")))},
         {"rich-text", "text-layout-unqualified"},
         1},
        {"missing font", {text("x", "<a:rPr><a:latin typeface=\"No Such Family 7\"/></a:rPr>")}, {"missing-font", "text-layout-unqualified"}, 1},
        {"theme font reference", {text("x", "<a:rPr><a:latin typeface=\"+mn-lt\"/></a:rPr>")}, {"missing-font", "text-layout-unqualified"}, 1},
        {"paragraph properties", {Deck::textShape(paragraph(Deck::run("x"), "<a:pPr marL=\"0\"/>"))}, {"text-appearance", "text-layout-unqualified"}, 1},
        {"line break", {Deck::textShape(paragraph(Deck::run("a") + "<a:br/>" + Deck::run("b")))}, {"text-appearance", "text-layout-unqualified"}, 1},
        {"scheme colour", {text("x", "<a:rPr><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill></a:rPr>")}, {"text-appearance", "text-layout-unqualified"}, 1},
        {"filled text box",
         {Deck::textShape(paragraph(Deck::run("x")), geometry, "<a:solidFill><a:srgbClr val=\"00FF00\"/></a:solidFill>")},
         {"text-appearance", "text-layout-unqualified"},
         1},
        {"two run colours",
         {Deck::textShape(paragraph(Deck::run("a", "<a:rPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></a:rPr>")
                                    + Deck::run("b", "<a:rPr><a:solidFill><a:srgbClr val=\"0000FF\"/></a:solidFill></a:rPr>")))},
         {"text-appearance", "text-layout-unqualified"},
         1},
        {"highlighted run",
         {text("x", "<a:rPr><a:highlight><a:srgbClr val=\"00FF00\"/></a:highlight></a:rPr>")},
         {"text-appearance", "text-layout-unqualified"},
         1},
        {"every text finding of one shape, in step order",
         {"<p:transition/>" + Deck::textShape(paragraph(Deck::run("a", "<a:rPr sz=\"1800\" i=\"1\"><a:latin typeface=\"No Such Family 7\"/></a:rPr>"), "<a:pPr/>"),
                                              Deck::standardGeometry(0, 0, 10, 10, "flipV=\"1\""))},
         {"unsupported-transition", "shape-transform", "rich-text", "missing-font", "text-appearance", "text-layout-unqualified"},
         1},
        {"issues are not merged across shapes", {hello + hello + hello}, {"text-layout-unqualified", "text-layout-unqualified", "text-layout-unqualified"}, 3},
    };
    // Every issue in every row must be located at "slide 1" and must be a blocker, so severity and
    // location are checked once here for all rows.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Translator::Translation translation = translated(row.slide);
        EXPECT_EQ(codes(translation), row.codes);
        EXPECT_EQ(translation.layers.size(), row.layers);
        for (const CompatibilityIssue& issue : translation.issues) {
            EXPECT_EQ(issue.location, "slide 1");
            EXPECT_EQ(issue.severity, CompatibilityIssue::Severity::blocker);
        }
    }
}

TEST(PowerPointSlideTranslator, IssueMessagesAreTheOperatorSentences)
{
    const QString geometry = Deck::standardGeometry();
    // One slide triggers every kind of finding. No shape refers to rIdAudio, yet media-playback is
    // expected, so the audio relationship alone raises it. The bgRef background falls back to
    // white, as checked below.
    const Translator::Translation translation = translated(
        {"<p:sp><p:spPr/></p:sp>" + Deck::textShape(paragraph(Deck::run("a", "<a:rPr b=\"1\"><a:latin typeface=\"Nope Sans\"/></a:rPr>"), "<a:pPr/>"),
                                                    Deck::standardGeometry(0, 0, 10, 10, "rot=\"1\""))
             + "<p:sp><p:spPr>" + geometry + "</p:spPr></p:sp>" + Deck::pictureShape("rIdNone")
             + Deck::pictureShape("rIdEmf") + Deck::pictureShape("rIdImg", geometry, "<a:srcRect b=\"5\"/>"),
         "<p:timing/>",
         "<p:bg><p:bgRef/></p:bg>",
         {imageRelationship, {"rIdEmf", "image", "../media/image2.emf", {}}, {"rIdAudio", "audio", "../media/a.wav", {}}}});
    QStringList messages;
    for (const CompatibilityIssue& issue : translation.issues)
        messages.append(issue.code + " | " + issue.message);
    EXPECT_EQ(messages,
              QStringList({
                  "unsupported-timing | Animation timeline is not implemented; original fidelity is blocked.",
                  "media-playback | Linked embedded media playback is not implemented.",
                  "background | Only a direct solid background is supported.",
                  "shape-position | Missing or unsupported shape geometry.",
                  "shape-transform | Rotation or flipped transforms are not implemented.",
                  "rich-text | Mixed or styled runs are not implemented.",
                  "missing-font | Font is unavailable: Nope Sans. Static preview uses a fallback.",
                  "text-appearance | Some text styling, paragraph layout or shape fill is not implemented.",
                  "text-layout-unqualified | Text-box margins, wrapping and line metrics need reference "
                  "qualification. This is an approximate static preview.",
                  "nontext-shape | Non-text shapes are not implemented.",
                  "picture | Unsupported image relationship.",
                  "image-format | Only PNG/JPEG embedded images are supported.",
                  "image-crop | Image crop is not implemented.",
              }));
    EXPECT_EQ(translation.background, "FFFFFF");
    // An issue's id joins its code and location with a colon.
    EXPECT_EQ(translation.issues.at(0).id(), "unsupported-timing:slide 1");
}

TEST(PowerPointSlideTranslator, LayersCarryGeometryTextAndPictures)
{
    const QString arialRed
        = "<a:rPr lang=\"en-GB\" sz=\"1800\" dirty=\"0\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>"
          "<a:latin typeface=\"Arial\"/></a:rPr>";
    // The background keeps the colour text as written, including its mixed case, and the alpha
    // child has no effect on it.
    const Translator::Translation translation
        = translated({text("Hello", arialRed) + Deck::pictureShape("rIdImg", Deck::standardGeometry(-914'400, 6'858'000, 24'384'000, 3'429'000)),
                      {},
                      "<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"1a2B3c\"><a:alpha val=\"5\"/></a:srgbClr></a:solidFill></p:bgPr></p:bg>"});
    EXPECT_EQ(codes(translation), QStringList{"text-layout-unqualified"});
    EXPECT_EQ(translation.background, "1a2B3c");
    ASSERT_EQ(translation.layers.size(), 2);

    const DrawingLayer& words = translation.layers.at(0);
    EXPECT_EQ(words.text, QString("Hello"));
    EXPECT_FALSE(words.image);
    // A run of sz 1800 (18 points) is drawn at 36 pixels on this slide.
    EXPECT_EQ(words.fontSize, 36);
    EXPECT_EQ(words.fontName, "Arial");
    EXPECT_EQ(words.color, "FF0000");
    EXPECT_EQ(words.rect, QRectF(144, 72, 576, 144));

    // Pictures keep the stored bytes and are not clipped to the canvas.
    const DrawingLayer& picture = translation.layers.at(1);
    EXPECT_FALSE(picture.text);
    EXPECT_EQ(picture.image, smallPng());
    // The numbers fit 6350 slide units per pixel: -914400 gives -144 and 24384000 gives 3840. The
    // left edge stays negative and the picture stays wider than the canvas.
    EXPECT_EQ(picture.rect, QRectF(-144, 1080, 3840, 540));
    // Picture layers still carry the default text fields, which are unused for an image.
    EXPECT_EQ(picture.fontSize, 40);
    EXPECT_EQ(picture.fontName, "Helvetica");
    EXPECT_EQ(picture.color, "FFFFFF");
}

// The text is drawn in the colour of the run's own fill; the colours of its highlight, outline
// or underline are not the text's, wherever they stand among the run's properties.
TEST(PowerPointSlideTranslator, TextColourIsTheRunsOwnFill)
{
    const QString fill = "<a:solidFill><a:srgbClr val=\"112233\"/></a:solidFill>";
    const QString highlight = "<a:highlight><a:srgbClr val=\"00FF00\"/></a:highlight>";
    const QString outline = "<a:ln w=\"12700\"><a:solidFill><a:srgbClr val=\"FF00FF\"/></a:solidFill></a:ln>";
    const QString underline = "<a:uFill><a:solidFill><a:srgbClr val=\"00FFFF\"/></a:solidFill></a:uFill>";
    struct Row {
        const char* name;
        QString properties;
        QString color;
        // A highlight raises text-appearance even when the run's own fill decides the colour. An
        // outline or underline fill raises nothing, and a run with no fill of its own is drawn in
        // the 000000 default.
        bool appearance;  // the shape reports text-appearance
    } const rows[] = {
        {"fill alone", fill, "112233", false},
        {"highlight before the fill", highlight + fill, "112233", true},
        {"highlight after the fill", fill + highlight, "112233", true},
        {"highlight alone", highlight, "000000", true},
        {"outline before the fill", outline + fill, "112233", false},
        {"underline fill alone", underline, "000000", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Translator::Translation translation = translated({text("Hello", "<a:rPr lang=\"en-US\">" + row.properties + "</a:rPr>")});
        ASSERT_EQ(translation.layers.size(), 1);
        EXPECT_EQ(translation.layers.at(0).color, row.color);
        EXPECT_EQ(codes(translation).contains("text-appearance"), row.appearance) << codes(translation).join(", ").toStdString();
    }
}

TEST(PowerPointSlideTranslator, TextOfParagraphsAndDefaults)
{
    const Translator::Translation translation = translated(
        {Deck::textShape(paragraph(Deck::run("ab") + "<a:fld id=\"x\" type=\"slidenum\"><a:t>1</a:t></a:fld>" + Deck::run("cd"))
                         + "<a:p/>" + paragraph(Deck::run("ef")) + "<a:endParaRPr sz=\"9900\"/>")});
    ASSERT_EQ(translation.layers.size(), 1);
    // A field contributes its cached text, and paragraphs are joined with a line feed, so the
    // empty middle paragraph leaves a blank line. The end-of-paragraph size of 9900 is not used:
    // the default of 48 pixels applies.
    EXPECT_EQ(translation.layers.at(0).text, QString("ab1cd\n\nef"));
    EXPECT_EQ(translation.layers.at(0).fontName, "Helvetica");
    EXPECT_EQ(translation.layers.at(0).color, "000000");
    EXPECT_EQ(translation.layers.at(0).fontSize, 48);
}

// The size of the first run in document order is drawn and checked; a run outside (0, 400]
// points ends the import, one that does not parse draws at 24 points.
TEST(PowerPointSlideTranslator, FontSizes)
{
    struct Row {
        QString sizes;      // run properties of the shape's runs
        double cx;
        // A value of 0 means translation must be refused with "Invalid text font size."
        double pixels;      // 0: the import ends
    };
    // For the 9,144,000-wide row, 24 points give 24 × 12700 × 1920 / 9144000 = 64 pixels. "nan"
    // parses and then fails the range check, while "big" does not parse and falls back to 48. Only
    // the first run's size counts, so a later 40100 is ignored and an earlier one ends the import.
    const QList<Row> rows{
        {"<a:rPr sz=\"1800\"/>", Deck::wideCx, 36},
        {"<a:rPr sz=\"2400\"/>", 9'144'000, 64},
        {"<a:rPr sz=\"40000\"/>", Deck::wideCx, 800},
        {"<a:rPr sz=\"40100\"/>", Deck::wideCx, 0},
        {"<a:rPr sz=\"0\"/>", Deck::wideCx, 0},
        {"<a:rPr sz=\"-100\"/>", Deck::wideCx, 0},
        {"<a:rPr sz=\"nan\"/>", Deck::wideCx, 0},
        {"<a:rPr sz=\"big\"/>", Deck::wideCx, 48},
        {"<a:rPr/>", Deck::wideCx, 48},
        {"<a:rPr sz=\"+1.2e3\"/>", Deck::wideCx, 24},
        {"<a:rPr sz=\"1800\"/></a:r><a:r><a:rPr sz=\"40100\"/>", Deck::wideCx, 36},
        {"<a:rPr sz=\"40100\"/></a:r><a:r><a:rPr sz=\"1800\"/>", Deck::wideCx, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sizes.toStdString());
        // The height stays fixed at 6,858,000, so only the width changes the scale between rows.
        const Slide slide{Deck::textShape(paragraph(Deck::run("x", row.sizes))), {}, {}, {}, row.cx, 6'858'000};
        if (row.pixels == 0) {
            EXPECT_EQ(failure(slide), "Invalid text font size.");
        } else {
            const Translator::Translation translation = translated(slide);
            ASSERT_EQ(translation.layers.size(), 1);
            EXPECT_DOUBLE_EQ(translation.layers.at(0).fontSize, row.pixels);
        }
    }
    // An empty shape is passed over before its size is read.
    EXPECT_EQ(codes(translated({Deck::textShape("<a:p><a:r><a:rPr sz=\"40100\"/><a:t></a:t></a:r></a:p>")})),
              QStringList{"nontext-shape"});
}

TEST(PowerPointSlideTranslator, PictureFailuresEndTheImport)
{
    struct Row {
        QString target;
        QString sentence;
    };
    // A missing part is refused with its resolved path, and resolve()'s own refusals pass through
    // unchanged. From ppt/slides, three climbs pass the archive root.
    const QList<Row> rows{
        {"../media/image9.png", "Required archive part missing: ppt/media/image9.png"},
        {"../media/image%201.png", "Unsafe relationship target."},
        {"../../../image1.png", "Relationship escapes archive."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target.toStdString());
        EXPECT_EQ(failure({Deck::pictureShape("rIdBad"), {}, {}, {{"rIdBad", "image", row.target, {}}}}), row.sentence);
    }
}

// A slide may draw one picture part thousands of times (the part limits allow a 32 MiB picture
// and the XML limits allow thousands of picture shapes): the layers share one copy of the bytes instead
// of holding one each, whichever way the target is written.
TEST(PowerPointSlideTranslator, PicturesDrawnManyTimesShareTheirBytes)
{
    QString shapes;
    // The two Ids alternate, one written relative and one absolute, and both resolve to
    // ppt/media/image1.png.
    for (int n = 0; n < 1'000; ++n)
        shapes += Deck::pictureShape(n % 2 == 0 ? "rIdImg" : "rIdSame");
    const Translator::Translation translation
        = translated({shapes, {}, {}, {imageRelationship, {"rIdSame", "image", "/ppt/media/image1.png", {}}}});
    ASSERT_EQ(translation.layers.size(), 1'000);
    const QByteArray& first = *translation.layers.first().image;
    EXPECT_EQ(first, smallPng());
    // An equal data pointer in all 1000 layers shows that they hold one buffer rather than 1000
    // equal copies.
    for (const DrawingLayer& layer : translation.layers)
        ASSERT_EQ(layer.image->constData(), first.constData());
}
