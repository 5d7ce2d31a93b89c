/*
 * Tests the timeline document model, made of sections of items that each wrap a slide, and its
 * JSON coding. The document is encoded in two ways: sorted keys, for a golden string and
 * byte-exact round trips, and field order, for the item layout. A table of malformed texts fixes
 * each decoder failure kind, and a second table fixes which lenient inputs still decode. Three
 * hundred seeded generated documents must validate and round-trip exactly. The remaining tests
 * cover item concatenation, per-kind take rules, enumeration text, advances and insertion
 * equality.
 */
#include "WickCore/Show/TimelineDocument.h"

#include "Platform/Core/Json.h"
#include "WickCore/Show/TimelineInsertion.h"
#include "support/DocumentGenerator.h"
#include "support/QtPrinters.h"
#include "support/TimelineBuilders.h"

#include <gtest/gtest.h>
#include <functional>

using namespace wick;
using platform::JsonDecodeError;
using platform::JsonKeyOrder;
using platform::JsonValue;
using platform::Uuid;
using Kind = TimelineItem::Kind;

namespace {

// Dereferences the parse result, so the literal must be a valid UUID.
Uuid uuid(const char* text)
{
    return *Uuid::parse(QString::fromLatin1(text));
}

// Sorted key order gives one canonical text, so encodings can be compared byte for byte.
QByteArray sorted(const TimelineDocument& document)
{
    return platform::writeJson(document.toJson(), JsonKeyOrder::Sorted);
}

TimelineDocument decode(const QByteArray& text)
{
    return TimelineDocument::fromJson(platform::parseJson(text));
}

// A one-item document whose item object is `item`, for decoding rows.
QByteArray withItem(const char* item)
{
    // Wraps the item in a version-1 document with one uncollapsed section, so only the item
    // decides whether decoding succeeds.
    return QByteArray(R"({"version":1,"title":"E","sections":[{"id":"11111111-1111-4111-8111-111111111111",)"
                      R"("title":"D","format":"F","collapsed":false,"items":[)")
        + item + "]}]}";
}

// A valid slide object with a one-byte picture, shared by the item rows.
const char* const slideObject = R"({"id":"22222222-2222-4222-8222-222222222222","title":"S","notes":"",)"
                                R"("png":"AA==","width":1,"height":1,"issues":[],"isStaticFallback":false})";

// `extra` is spliced in after sourceName with the leading comma supplied here. The caller provides
// advance, videoEnding and any optional keys, in any order.
QByteArray itemWith(const char* extra)
{
    return QByteArray(R"({"slide":)") + slideObject + R"(,"kind":"photo","sourceName":"a.png",)" + extra + "}";
}

} // namespace

// The golden text has sorted keys at every level. Section ids given in lower case are written in
// upper case. An advance is a single-key object, either "after" with seconds or "manual" with an
// empty object. "video" and "googleDeckID" appear only on items and sections that hold them, and
// version 1 is written by default.
TEST(TimelineDocument, GoldenSortedEncoding)
{
    const Slide photoSlide{uuid("AAAAAAAA-0000-4000-8000-000000000001"), "Photo", "", QByteArray("\xFB\xFF"),
                           640, 480, {}, false};
    const Slide movieSlide{uuid("AAAAAAAA-0000-4000-8000-000000000002"), "Movie", "n", QByteArray("x"),
                           1920, 1080, {}, false};
    const Slide pendingSlide{uuid("AAAAAAAA-0000-4000-8000-000000000003"), "Pending", "", QByteArray("y"),
                             1920, 1080,
                             {CompatibilityIssue{"pending", "deck", "Wait.",
                                                 CompatibilityIssue::Severity::blocker}},
                             false};
    // The fields are the movie filename, its byte count, a 64-character sha256 text and the
    // duration in seconds.
    const TimelineVideo movie{"BBBBBBBB-0000-4000-8000-000000000000.mp4", 4096, QString(64, u'c'), 2.5};
    const TimelineDocument document(
        "Show",
        {TimelineSection(uuid("cccccccc-0000-4000-8000-000000000001"), "Media", "Static image",
                         {TimelineItem(photoSlide, Kind::photo, "a.png", TimelineAdvance::after(2.5), VideoEnding::hold),
                          TimelineItem(movieSlide, Kind::video, "m.mp4", TimelineAdvance::manual(), VideoEnding::next,
                                       movie)},
                         false),
         TimelineSection(uuid("CCCCCCCC-0000-4000-8000-000000000002"), "Google", "Google Slides link",
                         {TimelineItem(pendingSlide, Kind::blocked, "link", TimelineAdvance::manual(),
                                       VideoEnding::clear, std::nullopt, QStringLiteral("deck_ID-0123"))},
                         true, QStringLiteral("deck_ID-0123"))});

    const QByteArray expected =
        R"({"sections":[)"
        R"({"collapsed":false,"format":"Static image","id":"CCCCCCCC-0000-4000-8000-000000000001","items":[)"
        R"({"advance":{"after":{"seconds":2.5}},"kind":"photo","slide":{"height":480,)"
        R"("id":"AAAAAAAA-0000-4000-8000-000000000001","isStaticFallback":false,"issues":[],"notes":"",)"
        R"("png":"+\/8=","title":"Photo","width":640},"sourceName":"a.png","videoEnding":"hold"},)"
        R"({"advance":{"manual":{}},"kind":"video","slide":{"height":1080,)"
        R"("id":"AAAAAAAA-0000-4000-8000-000000000002","isStaticFallback":false,"issues":[],"notes":"n",)"
        R"("png":"eA==","title":"Movie","width":1920},"sourceName":"m.mp4",)"
        R"("video":{"bytes":4096,"duration":2.5,"filename":"BBBBBBBB-0000-4000-8000-000000000000.mp4",)"
        R"("sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"},"videoEnding":"next"}],)"
        R"("title":"Media"},)"
        R"({"collapsed":true,"format":"Google Slides link","googleDeckID":"deck_ID-0123",)"
        R"("id":"CCCCCCCC-0000-4000-8000-000000000002","items":[)"
        R"({"advance":{"manual":{}},"googleDeckID":"deck_ID-0123","kind":"blocked","slide":{"height":1080,)"
        R"("id":"AAAAAAAA-0000-4000-8000-000000000003","isStaticFallback":false,)"
        R"("issues":[{"code":"pending","location":"deck","message":"Wait.","severity":"blocker"}],)"
        R"("notes":"","png":"eQ==","title":"Pending","width":1920},"sourceName":"link","videoEnding":"clear"}],)"
        R"("title":"Google"}],)"
        R"("title":"Show","version":1})";
    EXPECT_EQ(sorted(document), expected);
    // Decoding the golden text yields an equal document, and validate accepts the document.
    EXPECT_EQ(decode(expected), document);
    EXPECT_NO_THROW(document.validate());
}

// Without sorting, an item's keys follow field order: slide, kind, sourceName, advance,
// videoEnding. Absent optional fields are omitted rather than written as null.
TEST(TimelineDocument, FieldOrderEncodingOfAnItem)
{
    TimelineItem item = test::makeItem(Kind::slide, "T");
    const QByteArray text = platform::writeJson(item.toJson());
    const QList<QByteArray> keys{R"("slide":)", R"("kind":)", R"("sourceName":)", R"("advance":)", R"("videoEnding":)"};
    // Starting at -1 means the first key only has to be found. indexOf returns -1 for a key that
    // is missing, which fails EXPECT_GT.
    qsizetype last = -1;
    for (const QByteArray& key : keys) {
        const qsizetype at = text.indexOf(key);
        EXPECT_GT(at, last) << key.constData();
        last = at;
    }
    EXPECT_FALSE(text.contains(R"("video")"));
    EXPECT_FALSE(text.contains(R"("googleDeckID")"));
    EXPECT_FALSE(text.contains("null"));
}

// An advance must hold exactly one of "manual" and "after", otherwise it is Corrupt with the given
// debug text. manual must map to an object and seconds must be a number. Kind and ending texts are
// case-sensitive, and collapsed must be a boolean. version must be an integral number. A null
// title counts as Missing, like an absent one. 9223372036854775808 is one past the signed 64-bit
// maximum. Base64 with a line break or without padding, an eleven-digit final UUID group and a
// top-level array are all Corrupt.
TEST(TimelineDocument, DecodingTable)
{
    using DecodeKind = JsonDecodeError::Kind;
    struct Failure {
        const char* name;
        QByteArray text;
        DecodeKind kind;
        // When this is nullptr, only the error kind is checked.
        const char* debugText = nullptr;
    };
    const QList<Failure> failures{
        {"advance with both keys", withItem(itemWith(R"("videoEnding":"hold","advance":{"manual":{},"after":{"seconds":1}})")),
         DecodeKind::Corrupt, "Invalid number of keys found, expected one."},
        {"advance with neither key", withItem(itemWith(R"("videoEnding":"hold","advance":{"later":{}})")),
         DecodeKind::Corrupt, "Invalid number of keys found, expected one."},
        {"manual mapped to true", withItem(itemWith(R"("videoEnding":"hold","advance":{"manual":true})")),
         DecodeKind::Corrupt},
        {"seconds as text", withItem(itemWith(R"("videoEnding":"hold","advance":{"after":{"seconds":"1"}})")),
         DecodeKind::Corrupt},
        {"after without seconds", withItem(itemWith(R"("videoEnding":"hold","advance":{"after":{}})")),
         DecodeKind::Missing},
        {"kind in capitals",
         withItem(QByteArray(R"({"slide":)") + slideObject
                  + R"(,"kind":"Slide","sourceName":"a","advance":{"manual":{}},"videoEnding":"hold"})"),
         DecodeKind::Corrupt},
        {"ending outside its cases", withItem(itemWith(R"("videoEnding":"loop","advance":{"manual":{}})")),
         DecodeKind::Corrupt},
        {"missing videoEnding", withItem(itemWith(R"("advance":{"manual":{}})")), DecodeKind::Missing},
        {"missing collapsed",
         R"({"version":1,"title":"E","sections":[{"id":"11111111-1111-4111-8111-111111111111","title":"D","format":"F","items":[]}]})",
         DecodeKind::Missing},
        {"collapsed as a number",
         R"({"version":1,"title":"E","sections":[{"id":"11111111-1111-4111-8111-111111111111","title":"D","format":"F","items":[],"collapsed":0}]})",
         DecodeKind::Corrupt},
        {"fractional version", R"({"version":1.5,"title":"E","sections":[]})", DecodeKind::Corrupt},
        {"version as text", R"({"version":"1","title":"E","sections":[]})", DecodeKind::Corrupt},
        {"null title", R"({"version":1,"title":null,"sections":[]})", DecodeKind::Missing},
        {"sections not a list", R"({"version":1,"title":"E","sections":{}})", DecodeKind::Corrupt},
        {"movie bytes beyond 64 bits",
         withItem(itemWith(R"("videoEnding":"hold","advance":{"manual":{}},"video":{"filename":"f","bytes":9223372036854775808,"sha256":"","duration":1})")),
         DecodeKind::Corrupt},
        {"movie without duration",
         withItem(itemWith(R"("videoEnding":"hold","advance":{"manual":{}},"video":{"filename":"f","bytes":1,"sha256":""})")),
         DecodeKind::Missing},
        {"picture with a line break",
         withItem(QByteArray(R"({"slide":{"id":"22222222-2222-4222-8222-222222222222","title":"S","notes":"",)"
                             R"("png":"AAAA\nAAAA","width":1,"height":1,"issues":[],"isStaticFallback":false},)"
                             R"("kind":"photo","sourceName":"a","advance":{"manual":{}},"videoEnding":"hold"})")),
         DecodeKind::Corrupt},
        {"picture without padding",
         withItem(QByteArray(R"({"slide":{"id":"22222222-2222-4222-8222-222222222222","title":"S","notes":"",)"
                             R"("png":"AA","width":1,"height":1,"issues":[],"isStaticFallback":false},)"
                             R"("kind":"photo","sourceName":"a","advance":{"manual":{}},"videoEnding":"hold"})")),
         DecodeKind::Corrupt},
        {"deck id not a UUID",
         R"({"version":1,"title":"E","sections":[{"id":"11111111-1111-4111-8111-11111111111","title":"D","format":"F","items":[],"collapsed":false}]})",
         DecodeKind::Corrupt},
        {"not an object", "[]", DecodeKind::Corrupt},
    };
    // A decode that returns is recorded as a failure. A thrown JsonDecodeError must match the
    // expected kind and, when given, the debug text.
    for (const Failure& f : failures) {
        try {
            decode(f.text);
            ADD_FAILURE() << f.name << ": decoded";
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.kind(), f.kind) << f.name;
            if (f.debugText) {
                EXPECT_EQ(error.debugText(), QString::fromUtf8(f.debugText)) << f.name;
            }
        }
    }

    struct Success {
        const char* name;
        QByteArray text;
        std::function<void(const TimelineDocument&)> check;
    };
    // Unknown keys are ignored, including one beside "manual" within the advance object. A null
    // optional is read as absent. Version 1.0 is read as the integer 1. Lower-case UUIDs are
    // stored upper-case and re-encode that way. Decoding skips validation, so version 7 is
    // accepted.
    const QList<Success> successes{
        {"manual with an unknown key beside it",
         withItem(itemWith(R"("videoEnding":"hold","advance":{"manual":{"x":1},"other":5})")),
         [](const TimelineDocument& d) { EXPECT_TRUE(d.items()[0].advance.isManual()); }},
        {"after with extra keys",
         withItem(itemWith(R"("videoEnding":"hold","advance":{"after":{"seconds":3,"unit":"s"}})")),
         [](const TimelineDocument& d) { EXPECT_EQ(d.items()[0].advance, TimelineAdvance::after(3)); }},
        {"optional keys missing or null",
         withItem(itemWith(R"("videoEnding":"hold","advance":{"manual":{}},"googleDeckID":null,"video":null)")),
         [](const TimelineDocument& d) {
             EXPECT_EQ(d.items()[0].googleDeckID, std::nullopt);
             EXPECT_EQ(d.items()[0].video, std::nullopt);
             EXPECT_FALSE(sorted(d).contains("googleDeckID"));
         }},
        {"lower-case UUIDs and an integral version written as 1.0",
         R"({"version":1.0,"title":"E","sections":[{"id":"abcdefab-1111-4111-8111-111111111111","title":"D","format":"F","items":[],"collapsed":true,"future":1}],"extra":{}})",
         [](const TimelineDocument& d) {
             EXPECT_EQ(d.version, 1);
             EXPECT_EQ(d.sections[0].id, uuid("ABCDEFAB-1111-4111-8111-111111111111"));
             EXPECT_TRUE(sorted(d).contains("ABCDEFAB-1111-4111-8111-111111111111"));
         }},
        {"no limit is checked on decoding", R"({"version":7,"title":"E","sections":[]})",
         [](const TimelineDocument& d) { EXPECT_EQ(d.version, 7); }},
    };
    // Each check runs inside try, so an unexpected throw is reported under the row name.
    for (const Success& s : successes) {
        try {
            s.check(decode(s.text));
        } catch (const std::exception& error) {
            ADD_FAILURE() << s.name << ": " << error.what();
        }
    }
}

// For seeds 1 to 300, each generated document must validate and decode from its sorted text to an
// equal document. That result must re-encode to identical bytes, and the field-order encoding must
// decode equal as well.
TEST(TimelineDocument, GeneratedDocumentsRoundTripExactly)
{
    for (quint64 seed = 1; seed <= 300; ++seed) {
        test::DocumentGenerator generator(seed);
        const TimelineDocument document = generator.document();
        ASSERT_NO_THROW(document.validate()) << "seed " << seed;
        const QByteArray text = sorted(document);
        const TimelineDocument back = decode(text);
        ASSERT_EQ(back, document) << "seed " << seed;
        ASSERT_EQ(sorted(back), text) << "seed " << seed;
        ASSERT_EQ(decode(platform::writeJson(document.toJson())), document) << "field order, seed " << seed;
    }
}

// A new document defaults to version 1. items() lists every section's items, section by section
// and then item by item, so the sections [a, b] and [c] give a, b, c.
TEST(TimelineDocument, ItemsConcatenateDecksInOrder)
{
    const TimelineDocument empty("Nothing", {});
    EXPECT_EQ(empty.version, 1);
    EXPECT_TRUE(empty.items().isEmpty());

    const TimelineItem a = test::makeItem(Kind::slide, "a");
    const TimelineItem b = test::makeItem(Kind::photo, "b");
    const TimelineItem c = test::makeItem(Kind::slide, "c");
    const TimelineDocument document("E", {test::makeSection({a, b}), test::makeSection({c})});
    EXPECT_EQ(document.items(), (QList<TimelineItem>{a, b, c}));
    EXPECT_EQ(document.itemCount(), 3);
}

// Slides and photos are takeable unless they carry a blocker, and blocked items are not takeable.
// A video needs an attached movie and no blocker.
TEST(TimelineItem, CanBeTakenByKindFindingsAndMovie)
{
    struct Case {
        Kind kind;
        bool blocker;
        bool movie;
        bool canTake;
    };
    const QList<Case> cases{
        {Kind::slide, false, false, true},  {Kind::photo, false, false, true},
        {Kind::slide, true, false, false},  {Kind::blocked, false, false, false},
        {Kind::video, false, false, false}, {Kind::video, false, true, true},
        {Kind::video, true, true, false},   {Kind::blocked, false, true, false},
    };
    for (const Case& c : cases) {
        // Each row starts from a slide item and then overwrites the kind.
        TimelineItem item = test::makeItem(Kind::slide);
        item.kind = c.kind;
        if (c.blocker)
            item.slide.issues = {test::warningIssue(), test::blockerIssue()};
        if (c.movie)
            item.video = test::makeVideo();
        EXPECT_EQ(item.canTake(), c.canTake)
            << TimelineItem::text(c.kind).toStdString() << " blocker " << c.blocker << " movie " << c.movie;
    }
}

// allVideoEndings yields hold, clear and next in that order, as the labels show. Parsing from text
// is case-sensitive and returns nullopt for unknown words such as "Next" or "movie". A manual
// advance has no seconds. inside(deck) equals inside(deck, nullopt) but differs from inside with a
// slide, or from beforeSection on the same id.
TEST(TimelineRecords, EnumerationsAndInsertions)
{
    QStringList labels;
    for (VideoEnding ending : allVideoEndings)
        labels << label(ending);
    EXPECT_EQ(labels, (QStringList{"Hold final frame", "Clear output", "Advance to next item"}));
    EXPECT_EQ(videoEndingFromText(u"next"), VideoEnding::next);
    EXPECT_EQ(videoEndingFromText(u"Next"), std::nullopt);
    EXPECT_EQ(TimelineItem::kindFromText(u"blocked"), Kind::blocked);
    EXPECT_EQ(TimelineItem::kindFromText(u"movie"), std::nullopt);

    EXPECT_EQ(TimelineAdvance::manual().seconds(), std::nullopt);
    EXPECT_EQ(TimelineAdvance::after(4).seconds(), 4.0);
    EXPECT_NE(TimelineAdvance::after(4), TimelineAdvance::manual());

    const Uuid deck = Uuid::random();
    const Uuid slide = Uuid::random();
    EXPECT_EQ(TimelineInsertion::inside(deck), TimelineInsertion::inside(deck, std::nullopt));
    EXPECT_NE(TimelineInsertion::inside(deck), TimelineInsertion::inside(deck, slide));
    EXPECT_NE(TimelineInsertion::inside(deck), TimelineInsertion::beforeSection(deck));
    EXPECT_EQ(TimelineInsertion::end(), TimelineInsertion::end());
}
