/*
 * Checks a decoded timeline against the development limits and throws WickError with one fixed
 * sentence for the first rule broken. validate checks the version, then the structure (title,
 * counts, unique deck and item ids, no empty deck), then the deck identifiers. It then walks every
 * item once for its own limits, timing, movie placement and movie agreement while summing pixels
 * and picture bytes, and finally checks the totals. Movies are gathered by file name, so a file
 * shared by several items counts once toward the movie total.
 */
#include "WickCore/Show/TimelineValidation.h"

#include "Platform/Core/Graphemes.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Google/GoogleDeckID.h"
#include "WickCore/Show/TimelineDocument.h"

#include <QHash>
#include <QSet>
#include <cmath>

namespace wick {

namespace {

using namespace TimelineLimits;

// Throwing stops every check at the first broken rule. The caller never gets a list of all
// problems.
[[noreturn]] void fail(const char* sentence)
{
    throw WickError::invalid(QString::fromUtf8(sentence));
}

constexpr const char* versionMessage =
    "This timeline version is not supported. The current event was not replaced.";
constexpr const char* structureMessage =
    "Timeline exceeds its development limits or contains duplicate/empty groups.";
constexpr const char* identifierMessage = "Invalid saved Google deck identifier.";
constexpr const char* itemMessage = "Invalid or oversized timeline item.";
constexpr const char* timingMessage = "Automatic timing must be between 0.1 seconds and 24 hours.";
constexpr const char* placementMessage = "Movie attached to a non-video item.";
constexpr const char* movieMessage = "Invalid movie metadata.";
constexpr const char* conflictMessage = "Conflicting movie references.";
constexpr const char* totalsMessage =
    "Timeline limit reached: 100 decks, 200 items, 32 million image pixels, 64 MiB of slide images, or "
    "1 GiB of movies. Nothing was partially inserted.";

bool longerThan(const QString& text, qsizetype limit)
{
    return platform::Graphemes::exceeds(text, limit);
}

// Written so that NaN fails: every comparison with NaN is false.
bool within(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

// Requires exactly 64 characters of 0-9 and a-f. Uppercase hex is refused even when it spells the
// same digest.
bool isLowerHexDigest(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

bool itemWithinLimits(const TimelineItem& item)
{
    const Slide& slide = item.slide;
    if (longerThan(slide.title, maxSlideTitleCharacters) || longerThan(slide.notes, maxNotesCharacters)
        || longerThan(item.sourceName, maxSourceNameCharacters))
        return false;
    if (slide.issues.size() > maxIssuesPerSlide)
        return false;
    for (const CompatibilityIssue& issue : slide.issues) {
        if (longerThan(issue.message, maxIssueMessageCharacters)
            || longerThan(issue.location, maxIssueLocationCharacters)
            || longerThan(issue.code, maxIssueCodeCharacters))
            return false;
    }
    // within also refuses NaN and infinite sides, not just sides outside minSlideSide to
    // maxSlideSide.
    if (!within(slide.width, minSlideSide, maxSlideSide) || !within(slide.height, minSlideSide, maxSlideSide))
        return false;
    // An empty picture is refused, so every item holds at least one picture byte.
    return !slide.png.isEmpty() && slide.png.size() <= maxSlidePngBytes;
}

bool movieWithinLimits(const TimelineVideo& video)
{
    // The file must be at least one byte, and its duration positive, finite and at most
    // maxMovieDuration.
    return TimelineDocument::validMediaFilename(video.filename) && video.bytes >= 1
        && video.bytes <= maxMovieBytes && std::isfinite(video.duration) && video.duration > 0
        && video.duration <= maxMovieDuration && isLowerHexDigest(video.sha256);
}

} // namespace

void TimelineDocument::validate() const
{
    // The version comes first, so a document of another version gets the version sentence even if
    // it also breaks other rules.
    if (version != currentVersion)
        fail(versionMessage);

    if (longerThan(title, maxTitleCharacters))
        fail(structureMessage);
    // Too many decks or items is a limit the operator reached, told by the sentence that names it.
    if (sections.size() > maxSections || itemCount() > maxItems)
        fail(totalsMessage);
    QSet<platform::Uuid> sectionIDs;
    sectionIDs.reserve(sections.size());
    for (const TimelineSection& section : sections)
        sectionIDs.insert(section.id);
    // A set smaller than the list means two decks share an id. For example, ids A, B, A give a set
    // of 2 against 3 sections.
    if (sectionIDs.size() != sections.size())
        fail(structureMessage);
    QSet<platform::Uuid> itemIDs;
    itemIDs.reserve(itemCount());
    forEachItem([&itemIDs](const TimelineItem& item) { itemIDs.insert(item.id()); });
    // Item ids must be unique across the whole document, not just within a deck, because an item
    // is known everywhere by its slide's id.
    if (itemIDs.size() != itemCount())
        fail(structureMessage);
    for (const TimelineSection& section : sections) {
        if (section.items.isEmpty() || longerThan(section.title, maxTitleCharacters)
            || longerThan(section.format, maxFormatCharacters))
            fail(structureMessage);
    }

    for (const TimelineSection& section : sections) {
        if (section.googleDeckID && !isValidDeckIdentifier(*section.googleDeckID))
            fail(identifierMessage);
    }

    double totalPixels = 0;
    qint64 totalPngBytes = 0;
    QHash<QString, TimelineVideo> movies;
    // One pass over every item in play order. The lambda throws at the first broken rule, so the
    // totals below are reached only when every item passed.
    forEachItem([&](const TimelineItem& item) {
        if (item.googleDeckID && !isValidDeckIdentifier(*item.googleDeckID))
            fail(identifierMessage);
        if (!itemWithinLimits(item))
            fail(itemMessage);
        // Summed after itemWithinLimits has capped each picture at maxSlidePngBytes.
        totalPngBytes += item.slide.png.size();
        if (const std::optional<double> seconds = item.advance.seconds()) {
            if (!within(*seconds, minAdvanceSeconds, maxAdvanceSeconds))
                fail(timingMessage);
        }
        // Only video items may carry a movie record, and every video item needs a valid one.
        if (item.kind != TimelineItem::Kind::video) {
            if (item.video)
                fail(placementMessage);
        } else {
            if (!item.video || !movieWithinLimits(*item.video))
                fail(movieMessage);
            const TimelineVideo& video = *item.video;
            // A later item naming the same file must agree on its bytes, digest and duration, or
            // the references conflict.
            const auto earlier = movies.constFind(video.filename);
            if (earlier != movies.cend()) {
                if (earlier->bytes != video.bytes || earlier->sha256 != video.sha256
                    || earlier->duration != video.duration)
                    fail(conflictMessage);
            }
            // Inserting under an existing name replaces an equal record, so the map keeps one
            // entry per file.
            movies.insert(video.filename, video);
        }
        totalPixels += item.slide.width * item.slide.height;
    });

    if (itemCount() > 0 && (totalPixels > maxTotalPixels || totalPngBytes > maxTotalPngBytes))
        fail(totalsMessage);
    qint64 totalMovieBytes = 0;
    // Each distinct file counts once. For example, three items sharing one 100-byte movie add 100,
    // not 300.
    for (const TimelineVideo& video : std::as_const(movies))
        totalMovieBytes += video.bytes;
    if (totalMovieBytes > maxTotalMovieBytes)
        fail(totalsMessage);
}

bool TimelineDocument::validMediaFilename(QStringView name)
{
    // Requiring exactly two pieces refuses a name with no dot or with more than one, such as
    // "a.b.mov".
    const QList<QStringView> pieces = name.split(u'.');
    if (pieces.size() != 2)
        return false;
    if (!platform::Uuid::parse(pieces[0]))
        return false;
    // The extension is compared case-sensitively, so "MOV" or "Mp4" is refused.
    return pieces[1] == u"mov" || pieces[1] == u"mp4" || pieces[1] == u"m4v";
}

} // namespace wick
