/*
 * Reads a PowerPoint Open XML deck and turns each slide named in the presentation's slide list
 * into one rendered PNG slide. load opens the file, checks it and reads it within a size bound;
 * fromData wraps the bytes in a BoundedArchive; fromArchive does the rest. fromArchive first
 * screens the whole archive, then reads presentation.xml and its relationships, derives the canvas
 * height with slideSize, and checks the slide count and pixel budget. It then translates,
 * rasterizes and titles each slide in list order. Every refusal throws, so the slides built so far
 * are discarded with the result, and the deck issues from screen head both the result's issues and
 * every slide's.
 */
#include "WickCore/Import/PowerPointImporter.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Import/BoundedXML.h"
#include "WickCore/Import/PowerPointPackage.h"
#include "WickCore/Import/PowerPointSlideTranslator.h"
#include "WickCore/Import/Rasterizer.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>

namespace wick::PowerPointImporter {

namespace {

namespace Package = PowerPointPackage;
namespace Translator = PowerPointSlideTranslator;

// Never returns: the WickError it throws unwinds the whole import, so callers, including lambdas
// that return a double, need no value after it.
[[noreturn]] void fail(const char* sentence)
{
    throw WickError::invalid(QString::fromUtf8(sentence));
}

// Every deck issue is a blocker whose location is "deck" rather than a slide.
CompatibilityIssue deckIssue(const char* code, const char* message)
{
    return {QString::fromUtf8(code), QStringLiteral("deck"), QString::fromUtf8(message),
            CompatibilityIssue::Severity::blocker};
}

// True for a relationship to a master, a layout or a theme; one such relationship in any
// relationships part of the archive marks the deck.
bool inheritsAppearance(const PowerPointRelationship& relationship)
{
    return relationship.type.endsWith(u"/slideMaster") || relationship.type.endsWith(u"/slideLayout")
        || relationship.type.endsWith(u"/theme");
}

// Folders written as entries of their own carry nothing; generators write one for every folder,
// an empty "ppt/embeddings/" included.
bool isDirectoryEntry(const BoundedArchive::Entry& entry)
{
    // Both tests must hold: a name ending in '/' whose entry has bytes is screened like any other
    // entry.
    return entry.name.endsWith(u'/') && entry.size == 0;
}

// Refuses content that could execute or embed another document, and every external
// relationship, in ascending name order so that the first offending name decides the sentence.
// Returns the deck issues.
QList<CompatibilityIssue> screen(const BoundedArchive& archive)
{
    // The prototype-subset issue is always first, so every result carries at least one blocker
    // even for a deck with nothing else to report.
    QList<CompatibilityIssue> issues{deckIssue(
        "prototype-subset",
        "Basic text and image rendering only; original-format fidelity is unqualified. Use an explicitly "
        "labeled static fallback for this preview.")};
    // Keeps the inherited-appearance issue to one, however many relationships parts point at
    // masters, layouts or themes.
    bool inherited = false;
    for (const QString& name : archive.names()) {
        if (isDirectoryEntry(archive.entries().value(name)))
            continue;
        // The tests are substring tests on the lower-cased name, so
        // "ppt/embeddings/oleObject1.bin" is refused on both "/embeddings/" and ".bin", and
        // "VbaProject" matches in any letter case.
        const QString folded = name.toLower();
        if (folded.contains(u"vbaproject") || folded.contains(u"activex") || folded.endsWith(u".bin")
            || folded.contains(u"/embeddings/"))
            fail("Active or embedded executable content is not accepted.");
        // Every relationships part in the archive is read, including ones no slide reaches, so an
        // external relationship anywhere refuses the deck.
        if (!name.endsWith(u".rels"))
            continue;
        // relations also throws on a malformed or duplicate relationship, so such a deck is
        // refused here, before any slide part is parsed.
        for (const PowerPointRelationship& relationship : Package::relations(archive, name)) {
            if (relationship.external)
                fail("External relationships are not accepted; no network assets were fetched.");
            if (!inherited && inheritsAppearance(relationship)) {
                inherited = true;
                issues.append(deckIssue("inherited-appearance",
                                        "Master, layout and theme inheritance are not implemented. Static "
                                        "preview may differ from the source."));
            }
        }
    }
    return issues;
}

// The first node that node.all(name) gives, or nullptr when it gives none.
const XMLNode* first(const XMLNode& node, QStringView name)
{
    const QList<const XMLNode*> found = node.all(name);
    return found.isEmpty() ? nullptr : found.first();
}

// The slide size from the first sldSz, with the height scaled to a canvas 1920 pixels wide. For
// example, cx 12192000 and cy 6858000 give 6858000 × 1920 / 12192000 = 1080; a 4:3 deck of 9144000
// × 6858000 gives 1440.
Translator::Deck slideSize(const XMLNode& presentation)
{
    const XMLNode* size = first(presentation, u"sldSz");
    // The missing-sldSz test sits inside the lambda, so a missing element and a bad attribute give
    // the same sentence.
    const auto dimension = [size](const char* name) -> double {
        if (!size)
            fail("Missing or invalid presentation dimensions.");
        const auto found = size->attributes.constFind(QString::fromLatin1(name));
        const std::optional<double> value
            = found == size->attributes.cend() ? std::nullopt : Package::parseDecimal(*found);
        // !(*value > 0) refuses NaN as well as zero and negatives; an infinity, which parseDecimal
        // lets through, is caught by isfinite.
        if (!value || !std::isfinite(*value) || !(*value > 0))
            fail("Missing or invalid presentation dimensions.");
        return *value;
    };
    Translator::Deck deck;
    deck.cx = dimension("cx");
    deck.cy = dimension("cy");
    // Written as !(height >= min), the test also refuses NaN. A height above 4096 means cy/cx
    // above 4096/1920 (about 2.13), and an overflow to infinity is refused by the same test.
    deck.height = (deck.cy * Translator::canvasWidth) / deck.cx;
    if (!(deck.height >= minCanvasHeight) || deck.height > maxCanvasHeight)
        fail("Unsupported presentation aspect ratio.");
    return deck;
}

// The text of every t element in the notes part, one per line; empty when the slide has no notes
// relationship.
QString notesOf(const BoundedArchive& archive, const PowerPointRelationships& relationships,
                const QString& slidePath)
{
    // A slide has one notes slide; should a deck name several, the first one the relationships part
    // lists is read.
    for (const PowerPointRelationship& relationship : relationships) {
        if (!relationship.type.endsWith(u"/notesSlide"))
            continue;
        // Resolved against the slide, since a target is relative to the part that owns the
        // relationships, and under the same rules, so an unsafe target ends the import.
        const QString path = Package::resolve(relationship.target, slidePath);
        const XMLNode root = BoundedXML::parse(archive.data(path));
        QStringList texts;
        for (const XMLNode* text : root.all(u"t"))
            texts.append(text->text);
        return texts.join(u'\n');
    }
    return {};
}

} // namespace

ImportResult fromArchive(const BoundedArchive& archive, const QString& fileName)
{
    // Screening comes first, so executable content or an external relationship refuses the deck
    // before presentation.xml or any slide is parsed.
    const QList<CompatibilityIssue> deckIssues = screen(archive);

    const QString presentationPath = QString::fromLatin1(presentationPart);
    const XMLNode presentation = BoundedXML::parse(archive.data(presentationPath));
    if (presentation.name != u"presentation")
        fail("Not a presentation document.");
    // This map turns the r:id of each slide-list entry into a slide part.
    const PowerPointRelationships presentationRelationships
        = Package::relations(archive, Package::relationshipsPath(presentationPath));
    const Translator::Deck deck = slideSize(presentation);

    const XMLNode* slideList = first(presentation, u"sldIdLst");
    // Every child of sldIdLst counts as a slide, whatever its name; a missing list gives 0, which
    // the next test refuses.
    const qsizetype count = slideList ? qsizetype(slideList->children.size()) : 0;
    if (count < 1 || count > maxSlides)
        fail("Presentation must contain 1–50 slides.");
    // Checked before any slide is rendered: count × 1920 × height. At height 1080 each slide costs
    // 2,073,600 pixels, so 15 slides (31,104,000) pass and 16 (33,177,600) are refused.
    if (deck.height * (double(count) * Translator::canvasWidth) > pixelBudget)
        fail("Deck exceeds prototype decoded-pixel budget.");

    // completeBaseName drops only the last suffix: "Q3.final.pptx" gives the titles "Q3.final ·
    // 1", "Q3.final · 2" and so on.
    const QString baseName = QFileInfo(fileName).completeBaseName();
    // The picture has as many rows as the rasterizer cuts the height to; the slide records that
    // count so its size always matches its picture, whatever fraction the deck's aspect gives.
    const double pictureHeight = std::trunc(deck.height);

    ImportResult result;
    result.sourceName = fileName;
    result.format = QString::fromLatin1(formatLabel);
    result.issues = deckIssues;
    // Slides follow the slide list's order, numbered from 1; the number is used in the title and,
    // through translate, in every slide issue's location.
    for (qsizetype index = 0; index < count; ++index) {
        const int number = int(index) + 1;
        const XMLNode& entry = slideList->children[size_t(index)];
        // The key is looked up with its "r:" prefix as written.
        const auto id = entry.attributes.constFind(QStringLiteral("r:id"));
        const PowerPointRelationship* relationship
            = id == entry.attributes.cend() ? nullptr : presentationRelationships.find(*id);
        // Any one slide without a valid "/slide" relationship refuses the whole deck, not just
        // that slide.
        if (!relationship || !relationship->type.endsWith(u"/slide"))
            fail("Slide relationship missing.");
        // Example: the target "slides/slide1.xml" resolved from "ppt/presentation.xml" gives
        // "ppt/slides/slide1.xml".
        const QString slidePath = Package::resolve(relationship->target, presentationPath);
        const XMLNode slideRoot = BoundedXML::parse(archive.data(slidePath));
        // A slide with no relationships part gets an empty map, so its pictures raise issues and
        // its notes are empty.
        const PowerPointRelationships slideRelationships
            = Package::relations(archive, Package::relationshipsPath(slidePath));

        Translator::Translation translation
            = Translator::translate(slideRoot, slideRelationships, slidePath, number, archive, deck);
        Slide slide;
        // Each slide repeats the deck issues ahead of its own, so one slide alone lists every
        // blocker that applies to it.
        slide.issues = deckIssues;
        slide.issues.append(translation.issues);
        slide.notes = notesOf(archive, slideRelationships, slidePath);
        // Rendered at the untruncated deck height; the slide records the truncated height set
        // below.
        slide.png = Rasterizer::render(Translator::canvasWidth, deck.height, translation.background,
                                       translation.layers);
        // A new random id on every import, so importing the same file twice gives slides with
        // different ids.
        slide.id = platform::Uuid::random();
        slide.title = baseName + QStringLiteral(" · ") + QString::number(number);
        slide.width = Translator::canvasWidth;
        slide.height = pictureHeight;
        slide.isStaticFallback = false;
        result.slides.append(std::move(slide));
    }
    return result;
}

ImportResult fromData(QByteArray bytes, const QString& fileName)
{
    const BoundedArchive archive(std::move(bytes));
    return fromArchive(archive, fileName);
}

ImportResult load(const QString& path)
{
    // The bare file name labels every error and, through fromData, becomes the source name and the
    // base of the slide titles.
    const QString fileName = QFileInfo(path).fileName();
    // The operator chose this file, so a link to it is followed; anything but a regular file is
    // refused, and a FIFO is opened without waiting for a writer.
    const platform::FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // open's errno is reported as the reason, for example ENOENT or EACCES.
    if (!file.isValid())
        throw FileSystemError(fileName, QStringLiteral("opened"), errno);
    struct stat info {};
    // fstat on the open descriptor, so the type and size checked are those of the file actually
    // opened, even if the path is changed afterwards.
    if (::fstat(file.get(), &info) != 0)
        throw FileSystemError(fileName, QStringLiteral("read"), errno);
    if (!S_ISREG(info.st_mode))
        throw FileSystemError(fileName, QStringLiteral("read"), S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    // Refused from the recorded size alone, before any byte is read.
    if (info.st_size > maxFileBytes)
        fail("Archive exceeds 128 MiB limit.");
    QByteArray bytes;
    try {
        // The bound holds whatever st_size said, so a file that grows during the read is stopped
        // at maxFileBytes.
        bytes = platform::readBounded(file.get(), fileName, maxFileBytes);
    } catch (const FileSystemError& error) {
        // The file grew past the limit after its size was read.
        if (error.errorNumber() == EFBIG)
            fail("Archive exceeds 128 MiB limit.");
        // Any other file-system error passes through unchanged.
        throw;
    }
    return fromData(std::move(bytes), fileName);
}

} // namespace wick::PowerPointImporter
