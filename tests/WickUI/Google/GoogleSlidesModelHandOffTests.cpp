/*
 * Exercises the hand-off between the application model (WickModel) and the Google Slides model it
 * either creates itself or is given. HandOffRig saves one online source of the rig's deck and
 * makes the Google model. It keeps raw pointers to that model and its fake capture, then moves
 * ownership into a WickModel built with a temporary media folder and a monitor over fake audio
 * devices. Tests drive the Google model through choose, approve and take, feeding frames tagged
 * with the live state's generation. They then read the application's clean frame and output
 * sequence to see what actually reaches the output.
 */
#include "WickUI/Google/GoogleSlidesModel.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Monitor/PresentationMonitor.h"
#include "support/FakeAudioDevices.h"
#include "support/GoogleSlidesRig.h"
#include "support/ImageFixture.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wick;
using test::GoogleSlidesRig;
using Mode = GooglePlaybackMode;
using OutputMode = CleanFrame::Mode;
using platform::Uuid;

namespace {

// Browser resolver that names the same application for every link, so choosing a window never
// stops for want of a known browser.
class FixedBrowser final : public DefaultBrowserResolver {
public:
    std::optional<QString> applicationID(const QUrl&) const override { return QStringLiteral("Chromium"); }
};

// Services whose only filled hook builds a PresentationMonitor over fake audio devices with a
// fresh shared state, so no real audio device is opened.
WickModelServices services()
{
    WickModelServices services;
    services.makeMonitor = [](QObject* parent) {
        return new PresentationMonitor(std::make_unique<test::FakeAudioDevices>(std::make_shared<test::FakeAudioDevices::State>()),
                                       {}, parent);
    };
    return services;
}

// The application model over the real Google Slides model (fake capture, manual clock) and the
// generated welcome deck.
struct HandOffRig {
    HandOffRig()
    {
        // One online source of the rig's deck with no snapshot ID; it is saved before make() so
        // the model built there finds it as a source.
        slides.store->saveSources({{Uuid::random(), *GoogleDeckID::fromRawValue(GoogleSlidesRig::deckID), Mode::online,
                                    std::nullopt}});
        slides.make();
        // The raw pointers are read before the move below, because afterwards the rig's own
        // pointer is empty and WickModel owns the Google model.
        google = slides.model.get();
        capture = slides.capture;
        model = std::make_unique<WickModel>(std::move(slides.model), true, media.filePath("Media"), nullptr, services());
    }
    // Destroys the application model, and with it the Google model it owns, before the media
    // folder and the slides rig go away.
    ~HandOffRig() { model.reset(); }

    static GoogleSlidesRig::Options options()
    {
        GoogleSlidesRig::Options options;
        options.browser = std::make_shared<FixedBrowser>();
        return options;
    }

    // Declared first so it is fully built before the constructor body uses it; options() gives it
    // the fixed browser.
    GoogleSlidesRig slides{options()};
    // Temporary folder whose Media subpath is handed to WickModel; it is removed with the rig.
    QTemporaryDir media;
    GoogleSlidesModel* google = nullptr;
    test::FakeLiveCapture* capture = nullptr;
    std::unique_ptr<WickModel> model;
};

// PNG of the given size split between the colour and black; distinct colours and sizes let tests
// tell frames apart by their bytes and dimensions.
QByteArray picture(QColor colour, QSize size = {640, 360})
{
    return ImageFixture::encoded(ImageFixture::split(size.width(), size.height(), colour, Qt::black), "png");
}

} // namespace

TEST(GoogleSlidesModelHandOff, TheApplicationModelMakesItsOwnGoogleSlidesModel)
{
    // With no Google model passed in, WickModel creates its own; the test checks it is a
    // GoogleSlidesModel in its initial status and that setLink through the interface reaches it.
    WickModel model(nullptr, false, std::nullopt, nullptr, services());
    auto* google = dynamic_cast<GoogleSlidesModel*>(&model.google());
    ASSERT_NE(google, nullptr);
    EXPECT_EQ(google->status(), GoogleSlidesModel::initialStatus);
    model.google().setLink(GoogleSlidesRig::deckLink);
    EXPECT_EQ(google->link(), GoogleSlidesRig::deckLink);
    EXPECT_TRUE(google->onOnlineFrame()) << "the application model installed its callbacks";
    EXPECT_TRUE(google->onOfflineSnapshot());
    EXPECT_TRUE(google->onOfflineSlides());
}

// Take pauses the live window first; the window's off-air call runs inside that Take, so the new
// item, not "clear", is what the output shows afterwards.
TEST(GoogleSlidesModelHandOff, ATakeWhileTheWindowIsOnAirEndsWithTheNewItem)
{
    HandOffRig rig;
    WickModel& model = *rig.model;
    QList<quint64> sequences;
    QObject::connect(&model, &WickModel::outputSequenceChanged, [&] { sequences.append(model.outputSequence()); });

    rig.google->chooseWindow();
    const QByteArray first = picture(Qt::green);
    // The frame carries the live state's current generation, which is what lets the capture's
    // frame be accepted.
    rig.capture->frame(first, rig.google->liveState().generation(), {640, 360});
    EXPECT_EQ(model.cleanFrame().mode, OutputMode::disabled) << "a preview never reaches the output";
    rig.google->approve();
    // Take on air hands the held green frame to the output as a slide with the capture's size.
    rig.google->takeOnline();
    EXPECT_EQ(model.cleanFrame().png, first);
    EXPECT_EQ(model.cleanFrame().mode, OutputMode::slide);
    // Each frame's size is the one the capture handed on with it; a frame the window's state
    // ignores (an older capture's) repeats the held frame with the held frame's size.
    const QByteArray second = picture(Qt::red, {480, 270});
    rig.slides.clock.advance(0.1);
    rig.capture->frame(second, rig.google->liveState().generation(), {480, 270});
    EXPECT_EQ(model.cleanFrame(), (CleanFrame{model.outputSequence(), OutputMode::slide, second, 480, 270}));
    // A random generation matches no current capture, so this blue frame is ignored and the red
    // one is repeated.
    rig.capture->frame(picture(Qt::blue, {320, 180}), Uuid::random(), {320, 180});
    EXPECT_EQ(model.cleanFrame(), (CleanFrame{model.outputSequence(), OutputMode::slide, second, 480, 270}));

    // The show's preview item is what Take moves to live; its slide is kept to compare afterwards.
    ASSERT_TRUE(model.show().previewItem());
    const Slide slide = model.show().previewItem()->slide;
    model.take();
    EXPECT_FALSE(rig.google->liveState().isOnAir());
    EXPECT_EQ(rig.google->status(), GoogleSlidesModel::pausedStatus);
    EXPECT_EQ(model.show().mode(), OutputMode::slide);
    ASSERT_TRUE(model.show().liveItem());
    EXPECT_EQ(model.show().liveItem()->id(), slide.id);
    EXPECT_EQ(model.cleanFrame().mode, OutputMode::slide);
    EXPECT_EQ(model.cleanFrame().png, slide.png);
    // Every recorded output sequence is strictly greater than the one before, so neither the
    // window's off-air call nor the take repeated or reversed a sequence.
    for (qsizetype i = 1; i < sequences.size(); ++i)
        EXPECT_LT(sequences[i - 1], sequences[i]);

    // Frames of the paused window stay previews.
    const quint64 sequence = model.outputSequence();
    // The clock moves forward so the frame is not older than the held one; it is accepted only as
    // a preview of the paused window, leaving the output sequence as it was.
    rig.slides.clock.advance(0.1);
    rig.capture->frame(picture(Qt::blue), rig.google->liveState().generation());
    EXPECT_EQ(model.outputSequence(), sequence);
    EXPECT_EQ(model.cleanFrame().png, slide.png);
}

TEST(GoogleSlidesModelHandOff, AnExpiredWindowLeavesTheOutput)
{
    HandOffRig rig;
    WickModel& model = *rig.model;
    rig.google->chooseWindow();
    rig.capture->frame(picture(Qt::green), rig.google->liveState().generation());
    rig.google->approve();
    rig.google->takeOnline();
    ASSERT_EQ(model.cleanFrame().mode, OutputMode::slide);
    // 1.6 s without a frame is past the 1.5 s freshness limit, so this heartbeat takes the window
    // off air and the output loses its slide and PNG.
    rig.slides.clock.advance(1.6);
    rig.google->heartbeatCheck();
    EXPECT_NE(model.cleanFrame().mode, OutputMode::slide);
    EXPECT_EQ(model.cleanFrame().png, std::nullopt);
}

TEST(GoogleSlidesModelHandOff, ALoadedCopyBecomesADeckOfTheTimeline)
{
    HandOffRig rig;
    WickModel& model = *rig.model;
    // The rig's prepared copy goes straight into the store, with no download involved.
    const PreparedGoogleSnapshot copy = GoogleSlidesRig::candidate();
    rig.slides.store->accept(copy);
    const qsizetype decks = model.show().document().sections.size();
    // Loading completes asynchronously; the test waits for busy() to clear before checking.
    rig.google->loadOffline(copy.manifest.id);
    ASSERT_TRUE(test::waitUntil([&] { return !rig.google->busy(); }));
    EXPECT_EQ(rig.google->error(), std::nullopt);
    EXPECT_EQ(rig.google->status(), GoogleSlidesModel::loadedStatus);
    // The loaded copy adds exactly one section to the show's document, holding one item per page,
    // two for this copy.
    ASSERT_EQ(model.show().document().sections.size(), decks + 1);
    EXPECT_EQ(model.show().document().sections.last().items.size(), 2);
    EXPECT_EQ(model.cleanFrame().mode, OutputMode::disabled) << "loading never changes the output";
}
