/*
 * Checks `TimelineDocument::validate` by starting each case from one valid document, applying a
 * single change and comparing the sentence of the thrown `WickError` with the expected one. An
 * empty text stands for a document that passes. The cases pin down which rule is reported when
 * several are broken. The version comes first, then structure, then identifiers, then each item in
 * document order, and the whole-document totals and movie conflicts come last. They also pin down
 * each limit at its exact boundary, and which media file names `validMediaFilename` accepts.
 */
#include "WickCore/Show/TimelineDocument.h"

#include "Platform/Core/OperatorError.h"
#include "support/QtPrinters.h"
#include "support/TimelineBuilders.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>

using namespace wick;
using Kind = TimelineItem::Kind;

namespace {

// The expected sentences are compared as whole strings with `EXPECT_EQ`, so any change to the
// wording thrown by validation must be copied here.
const QString versionMessage = "This timeline version is not supported. The current event was not replaced.";
const QString structureMessage = "Timeline exceeds its development limits or contains duplicate/empty groups.";
const QString identifierMessage = "Invalid saved Google deck identifier.";
const QString itemMessage = "Invalid or oversized timeline item.";
const QString timingMessage = "Automatic timing must be between 0.1 seconds and 24 hours.";
const QString placementMessage = "Movie attached to a non-video item.";
const QString movieMessage = "Invalid movie metadata.";
const QString conflictMessage = "Conflicting movie references.";
const QString totalsMessage = "Timeline limit reached: 100 decks, 200 items, 32 million image pixels, 64 MiB of "
                              "slide images, or 1 GiB of movies. Nothing was partially inserted.";
// Both non-finite values are fed into widths, heights, timings and durations to show that
// comparisons alone do not let them through.
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The sentence validation refuses with, or an empty text when the document is valid.
QString refusal(const TimelineDocument& document)
{
    // Only `WickError` is caught; any other exception escapes and fails the test instead of being
    // read as a refusal.
    try {
        document.validate();
    } catch (const WickError& error) {
        return error.message();
    }
    // A validation that returns normally yields a null `QString`, which compares equal to the `{}`
    // used for valid cases.
    return {};
}

// Builds a title out of multi-code-point pieces, so the limits can be shown to count characters
// rather than UTF-16 units.
QString repeated(const char8_t* piece, int count)
{
    return QString::fromUtf8(piece).repeated(count);
}

// A valid document: deck 0 holds a photo and a video item, deck 1 one slide item.
TimelineDocument baseDocument()
{
    return test::makeDocument({test::makeSection({test::makeItem(Kind::photo, "p"), test::makeVideoItem(0, "v")}),
                               test::makeSection(1)});
}

// A deck of `count` items small enough that no number of them reaches the picture totals.
TimelineSection smallSection(int count)
{
    // Each item's picture is shrunk to 16 x 9 = 144 pixels, so even 200 such items make 28,800
    // pixels, far below 32 million.
    TimelineSection section = test::makeSection(count);
    for (TimelineItem& item : section.items) {
        item.slide.width = 16;
        item.slide.height = 9;
    }
    return section;
}

// These accessors assume the shape of `baseDocument`: photo and movie in deck 0, the slide item
// alone in deck 1.
TimelineItem& photo(TimelineDocument& d) { return d.sections[0].items[0]; }
TimelineItem& movie(TimelineDocument& d) { return d.sections[0].items[1]; }
TimelineItem& third(TimelineDocument& d) { return d.sections[1].items[0]; }

// One shared buffer sliced without copying: validation looks only at the sizes.
const QByteArray& bigBuffer()
{
    // 33,554,433 bytes is 32 MiB plus one, the largest picture any case asks for. A slice must
    // never be longer than this. The static buffer lives until exit, so slices made from it stay
    // valid.
    static const QByteArray buffer(33554433, 'x');
    return buffer;
}
QByteArray picture(qsizetype bytes)
{
    // `fromRawData` makes an array that points into the shared buffer instead of copying it, so a
    // test can cheaply use pictures of many megabytes.
    return QByteArray::fromRawData(bigBuffer().constData(), bytes);
}

struct Case {
    const char* name;
    std::function<void(TimelineDocument&)> change;
    // An empty `expected` means the case must pass validation.
    QString expected;  // empty: valid
};

// Every case gets a fresh `baseDocument`, so one case's change never leaks into the next. The case
// name is streamed into the failure message.
void check(const QList<Case>& cases)
{
    for (const Case& c : cases) {
        TimelineDocument document = baseDocument();
        c.change(document);
        EXPECT_EQ(refusal(document), c.expected) << c.name;
    }
}

} // namespace

TEST(TimelineValidation, ReportsTheFirstBrokenRule)
{
    // Everything below assumes the untouched document passes; if it did not, every case expecting
    // a pass would fail for the wrong reason.
    ASSERT_EQ(refusal(baseDocument()), QString());
    check({
        {"version 2 with every other rule broken too",
         [](TimelineDocument& d) {
             // The version is broken together with the title, an empty deck and a zero width, and
             // still only the version sentence comes back, so the version is checked before every
             // other rule.
             d.version = 2;
             d.title = QString(501, u'x');
             d.sections.append(test::makeSection(QList<TimelineItem>{}));
             photo(d).slide.width = 0;
         },
         versionMessage},
        {"version 0", [](TimelineDocument& d) { d.version = 0; }, versionMessage},
        {"an empty deck", [](TimelineDocument& d) { d.sections.append(test::makeSection(QList<TimelineItem>{})); },
         structureMessage},
        {"two decks with one id", [](TimelineDocument& d) { d.sections[1].id = d.sections[0].id; }, structureMessage},
        {"one item id in two decks", [](TimelineDocument& d) { third(d).slide.id = photo(d).id(); }, structureMessage},
        {"one item id twice in a deck",
         [](TimelineDocument& d) { d.sections[1].items.append(d.sections[1].items[0]); }, structureMessage},
        {"201 items fail with the limit sentence, not the structure one",
         [](TimelineDocument& d) {
             // The 3 base items plus 198 make 201 items. The pictures also push the image bytes to
             // 198,000,000, past 64 MiB (67,108,864). Both faults are totals faults, so the limit
             // sentence is expected rather than the structure one. With 197 extra items the count
             // is exactly 200 and passes.
             d.sections.append(smallSection(198));
             for (TimelineItem& item : d.sections.last().items)
                 item.slide.png = picture(1000000);
         },
         totalsMessage},
        {"200 items pass", [](TimelineDocument& d) { d.sections.append(smallSection(197)); }, {}},
        {"101 decks",
         [](TimelineDocument& d) {
             // The 2 base decks plus 99 make 101 decks, one over the limit; the next case adds 98
             // for exactly 100.
             for (int i = 0; i < 99; ++i)
                 d.sections.append(smallSection(1));
         },
         totalsMessage},
        {"100 decks",
         [](TimelineDocument& d) {
             for (int i = 0; i < 98; ++i)
                 d.sections.append(smallSection(1));
         },
         {}},
        {"a bad deck identifier is reported before an item's fault",
         [](TimelineDocument& d) {
             // The faulty identifier is on deck 1, while the emptied picture is on an item of deck
             // 0. Since the identifier still wins, deck identifiers are checked before any item
             // content.
             d.sections[1].googleDeckID = "short";
             photo(d).slide.png.clear();
         },
         identifierMessage},
        {"an item identifier before its limits",
         [](TimelineDocument& d) {
             // On one item, a bad identifier and a zero width together report the identifier.
             photo(d).googleDeckID = "bad.identifier";
             photo(d).slide.width = 0;
         },
         identifierMessage},
        {"timing in the first item beats an oversized later item",
         [](TimelineDocument& d) {
             // A 0.05 s advance on the first item and a 5,000-pixel height on the last item report
             // the timing, so items are checked in document order.
             photo(d).advance = TimelineAdvance::after(0.05);
             third(d).slide.height = 5000;
         },
         timingMessage},
        {"an oversized item beats oversized totals",
         [](TimelineDocument& d) {
             // Two 4096 x 4096 pictures break the pixel total (2 × 16,777,216 = 33,554,432 >
             // 32,000,000). Clearing the later item's picture makes it an invalid item, and that
             // fault is reported instead, so per-item checks run before the totals.
             photo(d).slide.width = 4096;
             photo(d).slide.height = 4096;
             movie(d).slide.width = 4096;
             movie(d).slide.height = 4096;
             third(d).slide.png.clear();
         },
         itemMessage},
        {"a movie on a photo item", [](TimelineDocument& d) { photo(d).video = test::makeVideo(); }, placementMessage},
        {"a video item without its movie", [](TimelineDocument& d) { movie(d).video.reset(); }, movieMessage},
        {"free properties are not checked",
         [](TimelineDocument& d) {
             // None of these fields changes the result, even a blocker issue or a pending
             // identifier, so validation ignores them.
             photo(d).slide.isStaticFallback = true;
             photo(d).slide.issues = {test::blockerIssue()};
             d.sections[0].collapsed = true;
             photo(d).googleDeckID = "pending_deck_0123";
             photo(d).videoEnding = VideoEnding::next;
         },
         {}},
    });
}

TEST(TimelineValidation, LimitsAtTheirBoundaries)
{
    // Each factory returns a change that captures its value by copy, so the lambda stays valid
    // after the factory returns. Titles count characters, not UTF-16 units. Each family emoji
    // piece is five code points (eight UTF-16 units), and 500 of them still pass. The same holds
    // for 500 letters with combining marks (1,000 units), while 501 plain characters fail.
    const auto title = [](QString text) { return [text](TimelineDocument& d) { d.title = text; }; };
    const auto deckTitle = [](QString text) { return [text](TimelineDocument& d) { d.sections[0].title = text; }; };
    // Widths and heights pass from 1 to 4096 inclusive. 0.5, 4096.5, infinity and NaN are refused.
    const auto width = [](double value) { return [value](TimelineDocument& d) { photo(d).slide.width = value; }; };
    const auto height = [](double value) { return [value](TimelineDocument& d) { photo(d).slide.height = value; }; };
    // A picture must hold at least one byte and at most 33,554,432 bytes (32 MiB); `picture`
    // supplies the bytes without copying.
    const auto png = [](qsizetype bytes) { return [bytes](TimelineDocument& d) { photo(d).slide.png = picture(bytes); }; };
    // Automatic timing passes from 0.1 s to 86,400 s inclusive. `std::nextafter(0.1, 0.0)` is the
    // nearest double below 0.1 and is refused, so the lower bound is compared exactly.
    const auto after = [](double seconds) {
        return [seconds](TimelineDocument& d) { photo(d).advance = TimelineAdvance::after(seconds); };
    };
    // Deck identifiers pass at 10 to 200 characters made of ASCII letters, `_` or `-`. A dot or an
    // accented letter is refused, as are lengths of 9 or 201.
    const auto deckID = [](QString id) { return [id](TimelineDocument& d) { d.sections[0].googleDeckID = id; }; };
    const auto onMovie = [](std::function<void(TimelineVideo&)> change) {
        // Dereferences the video of the movie item, which `baseDocument` always builds with one. A
        // movie needs a 64-character lowercase hex digest and 1 to 536,870,912 bytes (512 MiB).
        // Its duration must be above 0 and at most 86,400 s, and NaN is refused. The file name
        // must not contain a path.
        return [change](TimelineDocument& d) { change(*movie(d).video); };
    };
    // Text limits from these cases, each passing at the bound and failing one above it: deck title
    // 500, deck format 200, slide title 1,000, notes 20,000 and source name 1,000. An item may
    // hold up to 200 issues. An issue code may be 200 characters, a message 20,000 and a location
    // 1,000.
    check({
        {"title of 500 characters", title(QString(500, u'x')), {}},
        {"title of 501 characters", title(QString(501, u'x')), structureMessage},
        {"title of 500 family emoji", title(repeated(u8"\U0001F469\u200D\U0001F469\u200D\U0001F467", 500)), {}},
        {"title of 501 family emoji", title(repeated(u8"\U0001F469\u200D\U0001F469\u200D\U0001F467", 501)),
         structureMessage},
        {"title of 500 accented letters written with combining marks", title(repeated(u8"e\u0301", 500)), {}},
        {"deck title of 501 characters", deckTitle(QString(501, u'x')), structureMessage},
        {"deck format of 201 characters", [](TimelineDocument& d) { d.sections[0].format = QString(201, u'f'); },
         structureMessage},
        {"slide title of 1,000 characters", [](TimelineDocument& d) { photo(d).slide.title = QString(1000, u't'); }, {}},
        {"slide title of 1,001 characters",
         [](TimelineDocument& d) { photo(d).slide.title = QString(1001, u't'); }, itemMessage},
        {"notes of 20,000 characters", [](TimelineDocument& d) { photo(d).slide.notes = QString(20000, u'n'); }, {}},
        {"notes of 20,001 characters", [](TimelineDocument& d) { photo(d).slide.notes = QString(20001, u'n'); },
         itemMessage},
        {"source name of 1,001 characters", [](TimelineDocument& d) { photo(d).sourceName = QString(1001, u's'); },
         itemMessage},
        {"200 issues",
         [](TimelineDocument& d) { photo(d).slide.issues = QList<CompatibilityIssue>(200, test::warningIssue()); }, {}},
        {"201 issues",
         [](TimelineDocument& d) { photo(d).slide.issues = QList<CompatibilityIssue>(201, test::warningIssue()); },
         itemMessage},
        {"issue code of 201 characters",
         [](TimelineDocument& d) { photo(d).slide.issues = {test::warningIssue(QString(201, u'c'))}; }, itemMessage},
        {"issue message of 20,001 characters",
         [](TimelineDocument& d) {
             // The issue starts valid, so only the oversized message can cause the refusal; the
             // same applies to the location below.
             CompatibilityIssue issue = test::warningIssue();
             issue.message = QString(20001, u'm');
             photo(d).slide.issues = {issue};
         },
         itemMessage},
        {"issue location of 1,001 characters",
         [](TimelineDocument& d) {
             CompatibilityIssue issue = test::warningIssue();
             issue.location = QString(1001, u'l');
             photo(d).slide.issues = {issue};
         },
         itemMessage},
        {"width 1", width(1), {}},
        {"width 4096", width(4096), {}},
        {"height 1", height(1), {}},
        {"height 4096", height(4096), {}},
        {"width 0.5", width(0.5), itemMessage},
        {"width 4096.5", width(4096.5), itemMessage},
        {"width infinite", width(infinity), itemMessage},
        {"width not a number", width(notANumber), itemMessage},
        {"height 0.5", height(0.5), itemMessage},
        {"height infinite", height(infinity), itemMessage},
        {"height not a number", height(notANumber), itemMessage},
        {"empty picture", png(0), itemMessage},
        {"picture of 32 MiB", png(33554432), {}},
        {"picture one byte over 32 MiB", png(33554433), itemMessage},
        {"after 0.1 s", after(0.1), {}},
        {"after 24 h", after(86400), {}},
        {"after 0.09 s", after(0.09), timingMessage},
        {"after just under 0.1 s", after(std::nextafter(0.1, 0.0)), timingMessage},
        {"after 86,400.5 s", after(86400.5), timingMessage},
        {"after infinity", after(infinity), timingMessage},
        {"after not a number", after(notANumber), timingMessage},
        {"deck identifier of 10 characters", deckID("abcdefghi_"), {}},
        {"deck identifier of 200 characters", deckID(QString(200, u'-')), {}},
        {"deck identifier of 9 characters", deckID("abcdefghi"), identifierMessage},
        {"deck identifier of 201 characters", deckID(QString(201, u'a')), identifierMessage},
        {"deck identifier with a dot", deckID("abcde.fghij"), identifierMessage},
        {"deck identifier with a non-ASCII letter", deckID(QString::fromUtf8(u8"abcde\u00e9fghij")), identifierMessage},
        {"movie digest in capitals", onMovie([](TimelineVideo& v) { v.sha256 = QString(64, u'A'); }), movieMessage},
        {"movie digest of 63 characters", onMovie([](TimelineVideo& v) { v.sha256 = QString(63, u'a'); }), movieMessage},
        {"movie digest with a non-hex letter", onMovie([](TimelineVideo& v) { v.sha256[5] = u'g'; }), movieMessage},
        {"movie of 0 bytes", onMovie([](TimelineVideo& v) { v.bytes = 0; }), movieMessage},
        {"movie of 512 MiB", onMovie([](TimelineVideo& v) { v.bytes = 536870912; }), {}},
        {"movie one byte over 512 MiB", onMovie([](TimelineVideo& v) { v.bytes = 536870913; }), movieMessage},
        {"movie lasting 0 s", onMovie([](TimelineVideo& v) { v.duration = 0; }), movieMessage},
        {"movie lasting 24 h", onMovie([](TimelineVideo& v) { v.duration = 86400; }), {}},
        {"movie lasting longer than 24 h", onMovie([](TimelineVideo& v) { v.duration = 86400.01; }), movieMessage},
        {"movie lasting NaN", onMovie([](TimelineVideo& v) { v.duration = notANumber; }), movieMessage},
        {"movie with a path as its name", onMovie([](TimelineVideo& v) { v.filename = "../" + v.filename; }),
         movieMessage},
    });
}

TEST(TimelineValidation, TotalsOverTheWholeDocument)
{
    // Sets both sides of an item's picture to one value, for the pixel totals below.
    const auto sides = [](TimelineItem& item, double side) {
        item.slide.width = side;
        item.slide.height = side;
    };
    check({
        {"two 4096 x 4096 pictures",
         [&](TimelineDocument& d) {
             // 2 × 4096 × 4096 = 33,554,432 pixels, over 32 million, although each item alone is
             // within its limits.
             sides(photo(d), 4096);
             sides(movie(d), 4096);
         },
         totalsMessage},
        {"pixels exactly 32 million",
         [&](TimelineDocument& d) {
             // 16,000,000 + 4,000 × 3,999 (15,996,000) + 4,000 × 1 gives exactly 32,000,000
             // pixels. It passes, so the pixel limit is inclusive.
             photo(d).slide.width = 4000;
             photo(d).slide.height = 4000;
             movie(d).slide.width = 4000;
             movie(d).slide.height = 4000 - 1;
             third(d).slide.width = 4000;
             third(d).slide.height = 1;
         },
         {}},
        {"pictures of exactly 64 MiB",
         [](TimelineDocument& d) {
             // 33,554,432 + 33,554,431 + 1 = 67,108,864 bytes, exactly 64 MiB. Each picture also
             // stays within its own 32 MiB limit.
             photo(d).slide.png = picture(33554432);
             movie(d).slide.png = picture(33554432 - 1);
             third(d).slide.png = picture(1);
         },
         {}},
        {"pictures one byte over 64 MiB",
         [](TimelineDocument& d) {
             // The same split with the second picture at the full 32 MiB totals 67,108,865 bytes,
             // one byte over 64 MiB.
             photo(d).slide.png = picture(33554432);
             movie(d).slide.png = picture(33554432);
             third(d).slide.png = picture(1);
         },
         totalsMessage},
        {"a movie shared by two items counts once toward 1 GiB",
         [](TimelineDocument& d) {
             // Items built from one index refer to one movie file, so movie 0 is counted once.
             // Movies 0 and 1 at 536,870,912 bytes each make exactly 1,073,741,824 bytes, or 1
             // GiB, which passes.
             movie(d).video->bytes = 536870912;
             d.sections[1].items = {test::makeVideoItem(0), test::makeVideoItem(1)};
             d.sections[1].items[0].video->bytes = 536870912;
             d.sections[1].items[1].video->bytes = 536870912;
         },
         {}},
        {"a third movie over 1 GiB",
         [](TimelineDocument& d) {
             // Movies 0, 1 and 2 total 1 GiB plus one byte.
             movie(d).video->bytes = 536870912;
             d.sections[1].items = {test::makeVideoItem(1), test::makeVideoItem(2)};
             d.sections[1].items[0].video->bytes = 536870912;
             d.sections[1].items[1].video->bytes = 1;
         },
         totalsMessage},
        {"one file with two different digests",
         [](TimelineDocument& d) {
             // The third item now points at the base movie's file but with a different digest, so
             // the two references conflict.
             third(d) = test::makeVideoItem(0);
             third(d).video->sha256 = QString(64, u'b');
         },
         conflictMessage},
        {"one file with two durations",
         [](TimelineDocument& d) {
             // Same file, same digest, but a duration one second longer is also a conflict.
             third(d) = test::makeVideoItem(0);
             third(d).video->duration += 1;
         },
         conflictMessage},
    });

    // A document with no decks at all is valid.
    EXPECT_EQ(refusal(TimelineDocument("Empty", {})), QString()) << "no decks is a valid event";
}

TEST(TimelineValidation, MediaFileNames)
{
    // The identifier is uppercase UUID text. The cases accept it in either case, followed by
    // exactly one lowercase `.mov`, `.mp4` or `.m4v`. Anything before, after or around it is
    // refused, such as spaces, braces, a slash or a path.
    const QString id = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    struct Case {
        QString name;
        bool accepted;
    };
    const QList<Case> cases{
        {id + ".mov", true},
        {id + ".mp4", true},
        {id + ".m4v", true},
        {id.toLower() + ".mov", true},
        {id.toLower() + ".m4v", true},
        {id + ".MOV", false},
        {id + ".Mp4", false},
        {".mov", false},
        {id + ".mov.mov", false},
        {id + ".", false},
        {id, false},
        {"{" + id + "}.mov", false},
        {" " + id + ".mov", false},
        {id + ".mov ", false},
        {id + ".mov/", false},
        {"../" + id + ".mov", false},
        {id + ".mkv", false},
        {"", false},
    };
    // `validMediaFilename` is called statically, without any document.
    for (const Case& c : cases)
        EXPECT_EQ(TimelineDocument::validMediaFilename(c.name), c.accepted) << c.name.toStdString();
}
