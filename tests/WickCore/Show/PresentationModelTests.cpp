/*
 * Checks the presentation records (Slide, CompatibilityIssue, ImportResult and CleanFrame) for
 * their take rules, equality and exact JSON text. The helpers wrap the platform JSON writer and
 * parser, and capture the kind of a thrown JsonDecodeError so that table-driven cases can compare
 * failures. Records come from the shared test builders. Each coding test writes a record, compares
 * the text with a fixed expected string, and reads that text back to an equal record. The
 * strict-decoding table then feeds malformed text to each decoder and expects either Corrupt or
 * Missing.
 */
#include "WickCore/Show/PresentationModel.h"

#include "Platform/Core/Json.h"
#include "support/QtPrinters.h"
#include "support/TimelineBuilders.h"

#include <gtest/gtest.h>
#include <limits>

using namespace wick;
using platform::JsonDecodeError;
using platform::JsonValue;
using platform::Uuid;
using Severity = CompatibilityIssue::Severity;

namespace {

QByteArray encode(const JsonValue& value)
{
    return platform::writeJson(value);
}

JsonValue parse(const char* text)
{
    return platform::parseJson(QByteArray(text));
}

// Runs the decoding callable and returns the kind of the JsonDecodeError it throws. If decoding
// returns normally, the test is marked failed, and Missing is returned only so that the function
// still yields a value.
template <typename Decode>
JsonDecodeError::Kind decodeFailure(Decode decode)
{
    try {
        decode();
    } catch (const JsonDecodeError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "decoding succeeded";
    return JsonDecodeError::Kind::Missing;
}

} // namespace

// A slide is takeable unless at least one issue is a blocker. The blocker's position among
// warnings does not matter.
TEST(Slide, CanBeTakenUnlessAnIssueIsABlocker)
{
    struct Case {
        const char* name;
        QList<CompatibilityIssue> issues;
        bool canTake;
    };
    const QList<Case> cases{
        {"no issues", {}, true},
        {"warnings only", {test::warningIssue("a"), test::warningIssue("b")}, true},
        {"one blocker among warnings",
         {test::warningIssue("a"), test::warningIssue("b"), test::blockerIssue(), test::warningIssue("c")}, false},
        {"blocker alone", {test::blockerIssue()}, false},
    };
    for (const Case& c : cases) {
        Slide slide = test::makeSlide();
        slide.issues = c.issues;
        EXPECT_EQ(slide.canTake(), c.canTake) << c.name;
    }
}

// staticFallback builds a new slide from the original. It has a fresh non-null id and a suffixed
// title, and keeps the same notes, size and picture. Its issues are replaced by one
// static-fallback warning, so three blockers on the original still yield a takeable fallback.
TEST(Slide, StaticFallbackReplacesEveryFindingWithOneWarning)
{
    Slide slide = test::makeSlide("Chart");
    slide.notes = "Say hello.";
    slide.issues = {test::blockerIssue("a"), test::blockerIssue("b"), test::blockerIssue("c")};

    const Slide fallback = slide.staticFallback();
    EXPECT_NE(fallback.id, slide.id);
    EXPECT_FALSE(fallback.id.isNull());
    EXPECT_EQ(fallback.title.toUtf8(), QByteArray("Chart \xE2\x80\x94 STATIC FALLBACK"));
    EXPECT_EQ(fallback.notes, slide.notes);
    // isSharedWith checks QByteArray implicit sharing, meaning the fallback refers to the same
    // picture buffer as the original.
    EXPECT_TRUE(fallback.png.isSharedWith(slide.png)) << "the picture is shared, not copied";
    EXPECT_EQ(fallback.width, slide.width);
    EXPECT_EQ(fallback.height, slide.height);
    ASSERT_EQ(fallback.issues.size(), 1);
    EXPECT_EQ(fallback.issues[0],
              (CompatibilityIssue{"static-fallback", "deck",
                                  "Explicit static fallback. Original animations, media and unsupported appearance "
                                  "are not preserved.",
                                  Severity::warning}));
    EXPECT_TRUE(fallback.isStaticFallback);
    EXPECT_TRUE(fallback.canTake());
    EXPECT_EQ(slide.issues.size(), 3) << "the original is unchanged";

    // The title is not checked for an existing suffix, so a fallback of a fallback carries the
    // suffix twice.
    EXPECT_EQ(fallback.staticFallback().title.toUtf8(),
              QByteArray("Chart \xE2\x80\x94 STATIC FALLBACK \xE2\x80\x94 STATIC FALLBACK"));
}

// id() joins code and location with a colon, so "font" and "slide 2" give "font:slide 2". Two
// issues that differ only in message share an id yet are unequal, and severity also takes part in
// ==.
TEST(CompatibilityIssue, IsIdentifiedByCodeAndLocationButComparedByEveryField)
{
    const CompatibilityIssue a{"font", "slide 2", "One message.", Severity::warning};
    const CompatibilityIssue b{"font", "slide 2", "Another message.", Severity::warning};
    EXPECT_EQ(a.id(), "font:slide 2");
    EXPECT_EQ(a.id(), b.id());
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == (CompatibilityIssue{"font", "slide 2", "One message.", Severity::blocker}));
}

// Record equality compares titles after Unicode normalization, so precomposed é equals e plus a
// combining acute, while "Cafe" stays different. Widths use double ==, so 0.0 equals -0.0 and NaN
// is unequal to itself. Pictures are compared byte for byte.
TEST(Records, EqualityComparesTextsCanonicallyAndNumbersNumerically)
{
    Slide precomposed = test::makeSlide(QString::fromUtf8(u8"Caf\u00e9"));
    Slide decomposed = precomposed;
    decomposed.title = QString::fromUtf8(u8"Cafe\u0301");
    EXPECT_EQ(precomposed, decomposed);

    Slide other = precomposed;
    other.title = "Cafe";
    EXPECT_NE(precomposed, other);

    Slide positiveZero = precomposed;
    positiveZero.width = 0.0;
    Slide negativeZero = positiveZero;
    negativeZero.width = -0.0;
    EXPECT_EQ(positiveZero, negativeZero);
    Slide notANumber = precomposed;
    notANumber.width = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(notANumber, notANumber);

    Slide otherPicture = precomposed;
    // Writing through operator[] detaches this copy's buffer, so the picture in precomposed is
    // left unchanged.
    otherPicture.png[0] = 'x';
    EXPECT_NE(precomposed, otherPicture);
}

// summary() reads "No playable slides" for zero slides, and "N static prototype slide(s)"
// otherwise, with the same wording for one slide as for three.
TEST(ImportResult, SummaryCountsSlidesWithoutASingularForm)
{
    ImportResult result{"deck.pdf", "Static PDF pages", {}, {}};
    EXPECT_EQ(result.summary(), "No playable slides");
    result.slides = {test::makeSlide()};
    EXPECT_EQ(result.summary(), "1 static prototype slide(s)");
    result.slides.append({test::makeSlide(), test::makeSlide()});
    EXPECT_EQ(result.summary(), "3 static prototype slide(s)");
}

TEST(RecordCoding, SlideHasItsExactTextForm)
{
    // Positional order is id, title, notes, picture, width, height, issues and the fallback flag.
    const Slide slide{*Uuid::parse(u"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"),
                      "Intro/Outro",
                      "Line\none",
                      QByteArray("\xFF\xFF\xFF"),
                      1920,
                      1080.5,
                      {CompatibilityIssue{"font", "slide 1", "Fonts differ.", Severity::blocker}},
                      false};
    // The keys appear in field order and the UUID is written in upper case. Slashes are escaped as
    // \/ and the newline as \n, the picture appears as Base64, and the width 1920 is written
    // without a fraction.
    const QByteArray expected =
        R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"Intro\/Outro","notes":"Line\none",)"
        R"("png":"\/\/\/\/","width":1920,"height":1080.5,)"
        R"("issues":[{"code":"font","location":"slide 1","message":"Fonts differ.","severity":"blocker"}],)"
        R"("isStaticFallback":false})";
    EXPECT_EQ(encode(slide.toJson()), expected);
    EXPECT_EQ(Slide::fromJson(platform::parseJson(expected)), slide);
    // The decoded Uuid value is compared, not its text, so a lower-case id reads back as the same
    // slide.
    QByteArray lowerCase = expected;
    lowerCase.replace("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(Slide::fromJson(platform::parseJson(lowerCase)), slide)
        << "a lower-case UUID reads as the same slide";
}

// An absent picture is left out of the object rather than written as null. The sequence keeps the
// full quint64 maximum of 18446744073709551615 digit for digit.
TEST(RecordCoding, CleanFrameOmitsAnAbsentPictureAndKeepsItsSequenceExact)
{
    const CleanFrame idle{std::numeric_limits<quint64>::max(), CleanFrame::Mode::blackout, std::nullopt, 1920, 1080};
    const QByteArray text = encode(idle.toJson());
    EXPECT_EQ(text, R"({"sequence":18446744073709551615,"mode":"blackout","width":1920,"height":1080})");
    EXPECT_EQ(CleanFrame::fromJson(platform::parseJson(text)), idle);

    const CleanFrame shown{7, CleanFrame::Mode::slide, QByteArray("png"), 640, 480};
    EXPECT_EQ(encode(shown.toJson()), R"({"sequence":7,"mode":"slide","png":"cG5n","width":640,"height":480})");
    // Here fromJson takes the JsonValue directly, skipping the text step.
    EXPECT_EQ(CleanFrame::fromJson(shown.toJson()), shown);

    // An optional holding an empty array is distinct from nullopt, so the two frames compare
    // unequal.
    CleanFrame emptyPicture = idle;
    emptyPicture.png = QByteArray();
    EXPECT_NE(emptyPicture, idle) << "an empty picture is still a picture";
}

// A null optional png and unknown keys such as "extra" are accepted. Enumeration text must match
// case exactly, so "Slide" and "Blocker" fail. The sequence must be a non-negative number, widths
// must be numbers, Base64 needs full padding, ids must be bare UUIDs without braces, and the flag
// must be a JSON boolean. A wrong type or value gives Corrupt, while an absent required key gives
// Missing.
TEST(RecordCoding, DecodingIsStrict)
{
    using Kind = JsonDecodeError::Kind;
    const char* frame = R"({"sequence":1,"mode":"clear","width":1,"height":2,"png":null,"extra":[1]})";
    EXPECT_EQ(CleanFrame::fromJson(parse(frame)).png, std::nullopt) << "null and unknown keys are fine";

    struct Case {
        const char* name;
        std::function<void()> decode;
        Kind kind;
    };
    const QList<Case> cases{
        {"mode outside its cases",
         [] { CleanFrame::fromJson(parse(R"({"sequence":1,"mode":"Slide","width":1,"height":2})")); }, Kind::Corrupt},
        {"negative sequence",
         [] { CleanFrame::fromJson(parse(R"({"sequence":-1,"mode":"slide","width":1,"height":2})")); },
         Kind::Corrupt},
        {"width as text",
         [] { CleanFrame::fromJson(parse(R"({"sequence":1,"mode":"slide","width":"1","height":2})")); },
         Kind::Corrupt},
        {"png not Base64",
         [] { CleanFrame::fromJson(parse(R"({"sequence":1,"mode":"slide","png":"cG5","width":1,"height":2})")); },
         Kind::Corrupt},
        {"missing height", [] { CleanFrame::fromJson(parse(R"({"sequence":1,"mode":"slide","width":1})")); },
         Kind::Missing},
        {"slide without isStaticFallback",
         [] {
             Slide::fromJson(parse(R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"","notes":"",)"
                                   R"("png":"AA==","width":1,"height":1,"issues":[]})"));
         },
         Kind::Missing},
        {"slide id with braces",
         [] {
             Slide::fromJson(parse(R"({"id":"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}","title":"","notes":"",)"
                                   R"("png":"AA==","width":1,"height":1,"issues":[],"isStaticFallback":false})"));
         },
         Kind::Corrupt},
        {"flag as a number",
         [] {
             Slide::fromJson(parse(R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","title":"","notes":"",)"
                                   R"("png":"AA==","width":1,"height":1,"issues":[],"isStaticFallback":0})"));
         },
         Kind::Corrupt},
        {"severity outside its cases",
         [] {
             CompatibilityIssue::fromJson(
                 parse(R"({"code":"a","location":"deck","message":"m","severity":"Blocker"})"));
         },
         Kind::Corrupt},
    };
    // The row name labels whichever case returns an unexpected kind.
    for (const Case& c : cases)
        EXPECT_EQ(decodeFailure(c.decode), c.kind) << c.name;
}

TEST(RecordCoding, ImportResultRoundTrips)
{
    Slide slide = test::makeSlide("Page 1");
    slide.issues = {test::warningIssue()};
    const ImportResult result{"talk.pptx", "PowerPoint basic static preview", {slide}, {test::blockerIssue()}};
    const ImportResult back = ImportResult::fromJson(platform::parseJson(encode(result.toJson())));
    EXPECT_EQ(back.sourceName, result.sourceName);
    EXPECT_EQ(back.format, result.format);
    EXPECT_EQ(back.slides, result.slides);
    EXPECT_EQ(back.issues, result.issues);
}
