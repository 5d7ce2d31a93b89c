// The Google sheet's small widgets on their own: the crop control's caption and slider, the PNG
// preview's decoding, the segmented picker's snap-back and the disclosure group.

#include "WickUI/Google/CropSlider.h"
#include "WickUI/Google/DisclosureGroup.h"
#include "WickUI/Google/PngPreview.h"
#include "WickUI/Google/SegmentedControl.h"

#include "support/ImageFixtures.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include "Platform/Threads/WorkPool.h"

#include <QCoreApplication>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace wick;

TEST(CropSliderCaption, TruncatesThePerCentTowardZero)
{
    struct Case {
        double value;
        const char* caption;
    };
    // 0.29 * 100 is 28.999999999999996 in doubles: truncation, not rounding, gives 28.
    const Case cases[] = {
        {0, "Top 0%"},     {0.125, "Top 12%"}, {0.35, "Top 35%"},   {0.29, "Top 28%"},
        {0.0099, "Top 0%"}, {0.2, "Top 20%"},  {std::numeric_limits<double>::quiet_NaN(), "Top 0%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CropSlider::captionFor("Top", c.value), QString::fromLatin1(c.caption)) << c.value;
}

TEST(CropSlider, ShowsTheModelValueWithoutSendingItBack)
{
    CropSlider slider("Left");
    int moved = 0;
    slider.onMoved = [&](double) { ++moved; };
    slider.setValue(0.125);
    EXPECT_EQ(slider.caption(), "Left 12%");
    EXPECT_EQ(slider.slider()->value(), 1250);
    slider.setValue(0.35);
    EXPECT_EQ(slider.slider()->value(), slider.slider()->maximum());
    EXPECT_EQ(moved, 0);
}

TEST(CropSlider, EachMovementReportsItsFractionOnce)
{
    CropSlider slider("Bottom");
    QList<double> moves;
    slider.onMoved = [&](double value) { moves.append(value); };
    slider.slider()->setValue(1250);
    slider.slider()->setValue(3500);
    slider.slider()->setValue(3500);  // no movement
    slider.slider()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    ASSERT_EQ(moves.size(), 3);
    EXPECT_EQ(moves[0], 0.125);
    EXPECT_EQ(moves[1], 0.35);
    EXPECT_NEAR(moves[2], 0.349, 1e-12);
}

namespace {

// Hands PNG to PREVIEW and waits until what it decodes away from the main thread came back.
void setSettled(PngPreview& preview, const std::optional<QByteArray>& png)
{
    preview.setPng(png);
    EXPECT_TRUE(test::waitUntil([&] { return !preview.decoding(); }));
}

} // namespace

TEST(PngPreview, DecodesOncePerDistinctPictureAndKeepsTheAspect)
{
    PngPreview preview(170);
    const QByteArray wide = test::encode(test::solidImage(QSize(320, 180), Qt::red), "png");
    setSettled(preview, wide);
    ASSERT_TRUE(preview.hasPicture());
    EXPECT_EQ(preview.pixmap().deviceIndependentSize().toSize(), QSize(302, 170));
    // The same frame redrawn, and an equal copy in another buffer: nothing to decode.
    for (int i = 0; i < 5; ++i)
        setSettled(preview, wide);
    setSettled(preview, QByteArray(wide.constData(), wide.size()));
    EXPECT_EQ(preview.decodes(), 1);
    EXPECT_TRUE(preview.hasPicture());

    const QByteArray tall = test::encode(test::solidImage(QSize(90, 180), Qt::blue), "png");
    setSettled(preview, tall);
    EXPECT_EQ(preview.decodes(), 2);
    EXPECT_EQ(preview.pixmap().deviceIndependentSize().toSize(), QSize(85, 170));
}

// Live frames come up to fifteen times a second: none is decoded on the main thread. The picture
// shown stays until the next one comes back from the pool, frames handed on meanwhile replace
// each other, and only the latest is decoded and shown.
TEST(PngPreview, DecodesAwayFromTheMainThreadAndOnlyTheLatestOfABurst)
{
    PngPreview preview(90);
    const QByteArray red = test::encode(test::solidImage(QSize(1920, 1080), Qt::red), "png");
    preview.setPng(red);
    EXPECT_TRUE(preview.decoding());
    EXPECT_FALSE(preview.hasPicture()) << "not decoded inside the call";
    EXPECT_TRUE(preview.pixmap().isNull());
    ASSERT_TRUE(test::waitUntil([&] { return !preview.decoding(); }));
    ASSERT_TRUE(preview.hasPicture());
    EXPECT_EQ(preview.pixmap().toImage().pixelColor(10, 10), QColor(Qt::red));

    const QByteArray green = test::encode(test::solidImage(QSize(1920, 1080), Qt::green), "png");
    const QByteArray blue = test::encode(test::solidImage(QSize(1280, 720), Qt::blue), "png");
    const QByteArray black = test::encode(test::solidImage(QSize(640, 360), Qt::black), "png");
    for (const QByteArray& frame : {green, blue, black})
        preview.setPng(frame);
    EXPECT_EQ(preview.pixmap().toImage().pixelColor(10, 10), QColor(Qt::red)) << "until the next one is back";
    ASSERT_TRUE(test::waitUntil([&] { return !preview.decoding(); }));
    EXPECT_EQ(preview.decodes(), 3) << "the first of the burst, then only the latest";
    EXPECT_EQ(preview.pixmap().toImage().pixelColor(10, 10), QColor(Qt::black));

    // Taken away while it was decoded: nothing comes back onto the screen.
    preview.setPng(red);
    preview.setPng(std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return !preview.decoding(); }));
    EXPECT_FALSE(preview.hasPicture());
    EXPECT_TRUE(preview.isHidden());

    // Gone while it was decoded: nothing is touched afterwards.
    auto gone = std::make_unique<PngPreview>(90);
    gone->setPng(green);
    gone.reset();
    platform::workPool().waitForDone(10000);
    QCoreApplication::processEvents();
}

TEST(PngPreview, ShowsNothingForBytesThatAreNoPicture)
{
    PngPreview preview(140);
    setSettled(preview, test::encode(test::solidImage(QSize(64, 32), Qt::green), "png"));
    ASSERT_TRUE(preview.hasPicture());
    const QByteArray cases[] = {QByteArray("not a picture"), QByteArray("\x89PNG\r\n\x1a\n", 8), QByteArray()};
    for (const QByteArray& bytes : cases) {
        setSettled(preview, bytes);
        EXPECT_FALSE(preview.hasPicture()) << bytes.size();
        EXPECT_TRUE(preview.pixmap().isNull());
        EXPECT_TRUE(preview.isHidden());
    }
    setSettled(preview, std::nullopt);
    EXPECT_FALSE(preview.hasPicture());
}

TEST(PngPreview, AFrameAfterNoFrameIsDecodedAgain)
{
    PngPreview preview(170);
    const QByteArray frame = test::encode(test::solidImage(QSize(40, 20), Qt::red), "png");
    setSettled(preview, frame);
    setSettled(preview, std::nullopt);  // the heartbeat dropped a stale frame
    setSettled(preview, frame);
    EXPECT_TRUE(preview.hasPicture());
    EXPECT_EQ(preview.decodes(), 2);
}

TEST(SegmentedControl, AClickReportsTheChoiceAndShowsWhatTheOwnerSays)
{
    SegmentedControl control({"Offline snapshot", "Live online player"});
    control.setCurrent(1);
    QList<int> chosen;
    control.onChosen = [&](int index) { chosen.append(index); };

    // The owner refuses: it sets nothing, so the old segment stays shown.
    control.click(0);
    EXPECT_EQ(chosen, QList<int>{0});
    EXPECT_EQ(control.current(), 1);

    // The owner accepts.
    control.onChosen = [&](int index) { control.setCurrent(index); };
    control.click(0);
    EXPECT_EQ(control.current(), 0);
    // Clicking the shown segment keeps it shown.
    control.click(0);
    EXPECT_EQ(control.current(), 0);
    EXPECT_EQ(control.labels(), (QStringList{"Offline snapshot", "Live online player"}));
}

TEST(DisclosureGroup, StartsCollapsedAndTheTitleTogglesTheContent)
{
    auto* content = new QLabel("inside");
    DisclosureGroup group("Google account setup for offline import", content);
    group.show();
    EXPECT_FALSE(group.isExpanded());
    EXPECT_FALSE(content->isVisible());
    group.toggle()->click();
    EXPECT_TRUE(group.isExpanded());
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(group.toggle()->arrowType(), Qt::DownArrow);
    group.setExpanded(false);
    EXPECT_FALSE(content->isVisible());
    EXPECT_EQ(group.toggle()->arrowType(), Qt::RightArrow);
}
