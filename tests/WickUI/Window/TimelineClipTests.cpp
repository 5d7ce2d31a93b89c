/*
 * Checks how a timeline card draws one item. A table of items, each built from the same picture
 * slide, sets the badge symbol, badge text, badge colour, advance rule and accessible name the
 * card must report. Grabbed images then confirm that the badge, the preview outline, the output
 * tag and the slide picture reach the painted pixels. The picture tests share one
 * SlideThumbnailCache and poll with waitUntil, because the first paint only asks for the picture
 * and the card repaints once it is decoded.
 */
#include "WickUI/Window/TimelineClip.h"

#include "WickCore/Import/TimelineImport.h"
#include "WickUI/Window/SlideThumbnailCache.h"
#include "WickUI/Window/Theme.h"
#include "support/ImageFixture.h"
#include "support/OpenedShow.h"
#include "support/TimelineBuilders.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;
using Kind = TimelineItem::Kind;

namespace {

// Whether any pixel of the rectangle is near COLOR.
bool holds(const QImage& image, const QRect& area, const QColor& color, int tolerance = 30)
{
    // QRect's bottom() and right() are inclusive. QRect(5, 70, 60, 16) therefore scans x 5..64 and
    // y 70..85, and the scan stops at the first matching pixel.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (ImageFixture::near(ImageFixture::pixel(image, x, y), color, tolerance))
                return true;
        }
    }
    return false;
}

// Every test item starts as a dark cyan picture slide from deck.pdf, with a manual advance and a
// hold ending. Each case then changes only the field it tests, so a video kind built here carries
// no video until one is assigned.
TimelineItem itemOf(Kind kind, const QString& title = QStringLiteral("Opening"))
{
    return TimelineItem(pictureSlide(title, Qt::darkCyan), kind, QStringLiteral("deck.pdf"), TimelineAdvance::manual(),
                        VideoEnding::hold);
}

} // namespace

TEST(TimelineClip, ShowsTheKindBadgeAdvanceRuleAndNameOfEachItem)
{
    // This is the badge expected for a 12-second movie on a silent deck: the duration with one
    // decimal, a middle dot (U+00B7), then "muted".
    const QString muted = QString::fromUtf8("12.0s \u00B7 muted");
    TimelineItem movie = itemOf(Kind::video, "Intro film");
    movie.video = makeVideo();
    // A duration of 12 is expected to show as "12.0s" in the badge.
    movie.video->duration = 12;
    // This item is of video kind but has no video. The table expects the card to call it blocked,
    // in orange.
    TimelineItem missingMovie = itemOf(Kind::video, "Lost film");
    TimelineItem timed = itemOf(Kind::photo, "Photo");
    timed.advance = TimelineAdvance::after(5);
    TimelineItem blocker = itemOf(Kind::slide, "Chart");
    blocker.slide.issues = {blockerIssue()};
    TimelineItem warned = itemOf(Kind::slide, "Font");
    warned.slide.issues = {warningIssue()};
    TimelineItem quick = itemOf(Kind::slide, "Quick");
    // 12.34 seconds is expected to show as "Auto 12.3s", with only one decimal kept.
    quick.advance = TimelineAdvance::after(12.34);

    const struct {
        const char* name;
        TimelineItem item;
        bool silentDeck;
        TimelineSymbol symbol;
        QString badge;
        bool orange;
        QString rule;
        QString accessible;
    } cases[] = {
        {"a plain slide", itemOf(Kind::slide), false, TimelineSymbol::slide, "", false, "Manual",
         "Opening, playable, manual"},
        {"a timed photo", timed, false, TimelineSymbol::photo, "", false, "Auto 5.0s", "Photo, playable, automatic"},
        {"a movie without sound", movie, true, TimelineSymbol::film, muted, false, "Manual",
         "Intro film, playable, manual"},
        {"a movie with sound is not called muted", movie, false, TimelineSymbol::film, "12.0s", false, "Manual",
         "Intro film, playable, manual"},
        {"a movie item without its movie", missingMovie, true, TimelineSymbol::film, "Blocked", true, "Manual",
         "Lost film, blocked, manual"},
        {"a blocked placeholder", itemOf(Kind::blocked, "Pending"), false, TimelineSymbol::warning, "Blocked", true,
         "Manual", "Pending, blocked, manual"},
        {"a slide with a blocker", blocker, false, TimelineSymbol::slide, "Blocked", true, "Manual",
         "Chart, blocked, manual"},
        {"a warning does not block", warned, false, TimelineSymbol::slide, "", false, "Manual",
         "Font, playable, manual"},
        {"one decimal", quick, false, TimelineSymbol::slide, "", false, "Auto 12.3s", "Quick, playable, automatic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clip gets no parent and no thumbnail cache, so only the badge and the text are under
        // test here. silentDeck alone decides whether a movie's badge adds "muted".
        TimelineClip clip(nullptr, nullptr, c.item, c.silentDeck);
        EXPECT_EQ(clip.badgeSymbol(), c.symbol);
        EXPECT_EQ(clip.badgeText(), c.badge);
        EXPECT_EQ(clip.badgeColor(), c.orange ? theme::orange() : QColor(Qt::white));
        EXPECT_EQ(clip.ruleText(), c.rule);
        EXPECT_EQ(clip.accessibleName(), c.accessible);
        // The card width is expected to be 154 for every kind of item in the table.
        EXPECT_EQ(clip.width(), 154);
        // The badge is drawn in its colour over the picture's bottom-leading corner.
        const QImage image = clip.grab().toImage();
        // This uses a tolerance of 60 rather than the helper's default of 30, so pixels further
        // from the badge colour still count.
        EXPECT_TRUE(holds(image, QRect(5, 70, 60, 16), c.orange ? theme::orange() : QColor(Qt::white), 60));
    }
}

TEST(TimelineClip, MarksPreviewWithAnOrangeOutlineAndTheOutputWithARedTag)
{
    TimelineClip clip(nullptr, nullptr, itemOf(Kind::slide), false);
    // infoRow is the strip 18 px up from the card's bottom, where the red output tag is expected.
    // edge is the leftmost 2 px, rows 40..59, where the orange preview outline is expected.
    const QRect infoRow(5, clip.height() - 18, 60, 16);
    const QRect edge(0, 40, 2, 20);

    // This is the baseline: with neither flag set, neither mark may appear.
    QImage plain = clip.grab().toImage();
    EXPECT_FALSE(holds(plain, edge, theme::orange()));
    EXPECT_FALSE(holds(plain, infoRow, theme::red()));

    clip.setPreview(true);
    clip.setOnOutput(true);
    const QImage both = clip.grab().toImage();
    EXPECT_TRUE(holds(both, edge, theme::orange()));
    EXPECT_TRUE(holds(both, infoRow, theme::red()));

    // The two marks are independent: clearing preview must remove the outline and keep the red
    // tag.
    clip.setPreview(false);
    const QImage outputOnly = clip.grab().toImage();
    EXPECT_FALSE(holds(outputOnly, edge, theme::orange()));
    EXPECT_TRUE(holds(outputOnly, infoRow, theme::red()));
}

TEST(TimelineClip, DrawsTheSlidePictureOnceDecodedAndBlackWhenItDoesNotDecode)
{
    SlideThumbnailCache cache;
    const TimelineItem picture = itemOf(Kind::slide);
    TimelineItem broken = itemOf(Kind::slide, "Broken");
    broken.slide.png = QByteArray("not a picture");
    // Both cards share one cache. The broken item's png bytes cannot decode, so its picture area
    // has to stay black.
    TimelineClip shown(nullptr, &cache, picture, false);
    TimelineClip none(nullptr, &cache, broken, false);
    // Samples the point 72 px right of and 30 px below the card's 5 px inset, which lies inside
    // the picture area.
    const auto centre = [](TimelineClip& clip) {
        const QImage image = clip.grab().toImage();
        return ImageFixture::pixel(image, 5 + 72, 5 + 30);
    };
    // The first paint asks; the card redraws itself when the picture is ready.
    centre(shown);
    centre(none);
    // Polls until the shown card has repainted itself with the decoded dark cyan picture, within a
    // tolerance of 12.
    ASSERT_TRUE(waitUntil([&] { return ImageFixture::near(centre(shown), Qt::darkCyan, 12); }));
    // This check runs after the good picture has arrived, so the broken one has had the same time
    // to decode and still shows black.
    EXPECT_TRUE(ImageFixture::near(centre(none), Qt::black, 4));

    // A portrait picture is fitted: black beside it.
    TimelineItem portrait = itemOf(Kind::slide, "Portrait");
    // A 180x320 picture is taller than wide. Fitted into the card's picture area, it keeps its
    // aspect ratio, which leaves black bars at the sides.
    portrait.slide = pictureSlide("Portrait", Qt::yellow, 180, 320);
    TimelineClip tall(nullptr, &cache, portrait, false);
    ASSERT_TRUE(waitUntil([&] { return ImageFixture::near(centre(tall), Qt::yellow, 12); }));
    const QImage image = tall.grab().toImage();
    // x = 15 lies near the left edge of the picture area, outside the narrow fitted picture, so it
    // must read black.
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(image, 5 + 10, 5 + 30), Qt::black, 4));
}
