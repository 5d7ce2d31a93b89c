/*
 * Drives WickModel through ModelRig, with a fake receiver, the local test output, fake file panels
 * and a fake Google workspace, and checks its status sentences, output sequence, clean frame and
 * feed packets after each operator command. Many tests import fixture pictures or movies through
 * the rig, select and Take an item, then poll with waitUntil, because the feed, the encoders,
 * imports and saves finish later. Spy counts signal emissions, while itemAt and itemIDs read the
 * timeline in show order. Several tests hand the model their own PresentationVideoPump encoder to
 * control when feed pictures finish or fail. The static helpers linkFile, saveFailureSentence and
 * diagnosticFailureCategory are checked against tables of cases.
 */
#include "WickUI/Model/WickModel.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Threads/WorkPool.h"
#include "WickCore/Feed/PresentationFeedImage.h"
#include "WickCore/Feed/PresentationVideoPump.h"
#include "WickCore/Package/TimelinePackage.h"
#include "WickUI/Model/Pasteboard.h"
#include "WickUI/Monitor/PresentationMonitor.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"
#include "support/ImageFixture.h"
#include "support/ModelRig.h"
#include "support/MovieFixture.h"
#include "support/RawLoopbackClient.h"
#include "support/WaitUntil.h"

#include "WickCore/Google/GoogleDeckID.h"
#include "WickCore/Google/GoogleSnapshot.h"

#include <QDir>
#include <QThreadPool>
#include <fcntl.h>
#include <atomic>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <QFile>
#include <QFileInfo>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;
using platform::Uuid;
using Kind = PresentationPacket::Kind;
using Mode = CleanFrame::Mode;

namespace {

// Collects the IDs of every item in show order, so a test can compare whole orderings before and
// after a move or a removal.
QList<Uuid> itemIDs(const WickModel& model)
{
    QList<Uuid> ids;
    for (const TimelineItem& item : model.show().items())
        ids.append(item.id());
    return ids;
}

// Counts the emissions of one signal.
struct Spy {
    // Connects SIGNAL on MODEL to a counter. The model is also the context object, so the
    // connection ends when the model is destroyed.
    template <typename Signal>
    Spy(WickModel* model, Signal signal)
    {
        // The lambda holds its own copy of the shared counter, so the counter stays valid even if
        // the Spy is destroyed before the model; capturing this instead would leave a dangling
        // pointer.
        QObject::connect(model, signal, model, [count = m_count] { ++*count; });
    }
    int count() const { return *m_count; }

private:
    // Shared between the Spy and the connected lambda. It starts at 0 for each Spy, so a count
    // covers only emissions made after the Spy was built.
    std::shared_ptr<int> m_count = std::make_shared<int>(0);
};

// Lets the whole period pass: the predicate never holds, so waitUntil returns only at its timeout.
// Tests use it to give late packets or timers a chance to appear before checking that nothing more
// arrived.
void spin(int milliseconds)
{
    waitUntil([] { return false; }, std::chrono::milliseconds(milliseconds));
}

// Returns a copy of the item at INDEX in show order; INDEX must be below the timeline's item
// count.
TimelineItem itemAt(const WickModel& model, int index)
{
    return model.show().items().at(index);
}

// One page of a Google offline copy, as the workspace hands it on.
Slide googlePage()
{
    // A fresh random ID on each call, so two pages made by this helper never collide in the
    // timeline.
    Slide page;
    page.id = Uuid::random();
    page.title = "Page 1";
    // A 160 by 90 picture with white and black halves, encoded as PNG; the width and height set
    // below match it.
    page.png = ImageFixture::encoded(ImageFixture::split(160, 90, Qt::white, Qt::black), "png");
    page.width = 160;
    page.height = 90;
    return page;
}

} // namespace

// Runs once without and once with the demo flag. The shared expectations hold either way: the
// title, the status lines, and a disabled clean frame at sequence 0 sized 1920 by 1080. Only the
// timeline content and Preview differ between the two runs.
TEST(WickModel, StartsWithTheWelcomeDeckOrAnEmptyEventAndTheOutputDisabled)
{
    for (const bool demo : {false, true}) {
        SCOPED_TRACE(demo);
        ModelRig rig(demo);
        const WickModel& model = *rig;
        EXPECT_EQ(model.show().document().title, "Untitled event");
        EXPECT_EQ(model.status(), "Manual advancement. Select an item for Preview, then Take.");
        EXPECT_EQ(model.mediaStatus(), "Paired audio/video feed stopped.");
        EXPECT_EQ(model.mediaPictureDiagnostics(), QString::fromUtf8("Pictures combined: 0 \u00B7 skipped: 0"));
        EXPECT_EQ(model.serverStatus(), QString::fromUtf8("Stopped \u2014 local test only"));
        EXPECT_EQ(model.cleanFrame(), (CleanFrame{0, Mode::disabled, std::nullopt, 1920, 1080}));
        EXPECT_EQ(model.liveLabel(), "Disabled");
        EXPECT_EQ(model.insertionLabel(), "End of timeline");
        // With the demo, the generated deck has two items and the first one is put in Preview, so
        // the preview frame carries that slide's PNG.
        if (demo) {
            ASSERT_EQ(model.show().document().sections.size(), 1);
            const TimelineSection& deck = model.show().document().sections.first();
            EXPECT_EQ(deck.title, "Welcome deck");
            EXPECT_EQ(deck.format, "Generated example slides");
            ASSERT_EQ(deck.items.size(), 2);
            EXPECT_EQ(deck.items.first().sourceName, "Welcome deck");
            EXPECT_EQ(model.show().previewID(), deck.items.first().id());
            EXPECT_EQ(model.previewFrame().mode, Mode::slide);
            EXPECT_EQ(model.previewFrame().png, deck.items.first().slide.png);
        } else {
            // Without the demo there is nothing to preview, so the preview frame is a clear frame
            // at sequence 0.
            EXPECT_TRUE(model.show().document().sections.isEmpty());
            EXPECT_FALSE(model.show().previewID());
            EXPECT_EQ(model.previewFrame(), (CleanFrame{0, Mode::clear, std::nullopt, 1920, 1080}));
        }
    }
}

// The session media path has a fixed shape under the system temporary folder, and building the
// model must not create it.
TEST(WickModel, MakesAFreshSessionFolderPathWithoutCreatingIt)
{
    const QString temporary = QDir::tempPath();
    WickModelServices services;
    // The monitor factory gives the model fake audio devices, so the test needs no sound hardware.
    services.makeMonitor = [](QObject* parent) {
        return new PresentationMonitor(std::make_unique<FakeAudioDevices>(std::make_shared<FakeAudioDevices::State>()),
                                       {}, parent);
    };
    // No media directory is passed (std::nullopt), so the model picks its own session path.
    WickModel model(nullptr, false, std::nullopt, nullptr, services);
    // The middle part must be an upper-case version-4 UUID, so each model gets its own session
    // folder; the path ends in /Media.
    const QRegularExpression pattern(
        QStringLiteral("^%1/Stagelark-session-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}/Media$")
            .arg(QRegularExpression::escape(temporary)));
    EXPECT_TRUE(pattern.match(model.mediaDirectory()).hasMatch()) << model.mediaDirectory().toStdString();
    EXPECT_FALSE(QFileInfo::exists(model.mediaDirectory()));
}

// The feed's encode still under way when the model goes has ended by the time the model is gone:
// nothing of the pump runs on into what the application tears down after its model.
TEST(WickModel, TheFeedsEncodeUnderWayEndsWithTheModel)
{
    // Shared with the encoder, which the pump owns. started tells the test that an encode began;
    // inside is true only while encode is running.
    struct State {
        std::atomic<bool> started{false};
        std::atomic<bool> inside{false};
    };
    class SlowEncoder final : public PresentationVideoPump::Encoder {
    public:
        explicit SlowEncoder(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        QByteArray encode(const platform::FeedPicture&, double) override
        {
            // Set before the sleep and cleared after it. If the model's destruction returned in
            // the middle of an encode, the test would still see inside as true.
            m_state->inside = true;
            m_state->started = true;
            // 300 ms is long enough for the model to go out of scope while this encode is still
            // sleeping.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            m_state->inside = false;
            return QByteArray(100, 'c');
        }
        void reset() override {}

    private:
        std::shared_ptr<State> m_state;
    };
    const auto state = std::make_shared<State>();
    // The pump is created outside the model and passed in, so it can outlive the model; the test
    // checks that the model still waits for the pump's running work.
    const std::shared_ptr<PresentationVideoPump> pump = PresentationVideoPump::create(std::make_unique<SlowEncoder>(state));
    QTemporaryDir folder;
    WickModelServices services;
    services.makeMonitor = [](QObject* parent) {
        return new PresentationMonitor(std::make_unique<FakeAudioDevices>(std::make_shared<FakeAudioDevices::State>()),
                                       {}, parent);
    };
    {
        // The media path lies inside folder, which QTemporaryDir removes when the test ends.
        WickModel model(nullptr, false, folder.filePath(QStringLiteral("Media")), pump, services);
        // Submits one 64 by 32 picture at time 0 with a random token, so the encoder's encode gets
        // started.
        pump->submit(platform::FeedPicture(QImage(64, 32, QImage::Format_RGB32)), 0, Uuid::random(), 0);
        // The block ends only once the encode has started, so the model's destruction overlaps the
        // 300 ms sleep.
        ASSERT_TRUE(waitUntil([&] { return state->started.load(); }));
    }
    // False here means the model's destruction waited for the running encode to return.
    EXPECT_FALSE(state->inside);
}

// Setters given the value the model already holds must not emit. Timeline operations emit
// showChanged even when they fail or leave the timeline as it was.
TEST(WickModel, NotifiesOnlyOfChangesButOfEveryTimelineOperation)
{
    ModelRig rig;
    rig.import({rig.png("a.png"), rig.png("b.png")});
    WickModel& model = *rig;
    Spy insertion(&model, &WickModel::insertionChanged);
    Spy sheet(&model, &WickModel::googleSheetRequestedChanged);
    Spy error(&model, &WickModel::errorChanged);
    Spy show(&model, &WickModel::showChanged);
    // Each of these three sets the model's starting value: insertion at the end, no sheet
    // requested, no error. So nothing is counted.
    model.setInsertion(TimelineInsertion::end());
    model.setGoogleSheetRequested(false);
    model.setError(std::nullopt);
    EXPECT_EQ(insertion.count() + sheet.count() + error.count(), 0);
    // Two identical sets in a row: only the first one is a change, so the spy counts 1.
    model.setGoogleSheetRequested(true);
    model.setGoogleSheetRequested(true);
    EXPECT_EQ(sheet.count(), 1);

    // A move to a deck that is gone fails and still counts as one change of the timeline.
    model.move(itemIDs(model).first(), TimelineInsertion::inside(Uuid::random()), false);
    // One emission although the move failed: the attempt itself is reported as a timeline change.
    EXPECT_EQ(show.count(), 1);
    EXPECT_EQ(model.error(), "Destination deck no longer exists.");
    // Selecting the item already in Preview is an operation too.
    model.select(model.show().previewID());
    // Re-selecting the item already in Preview still emits, which brings the count to 2.
    EXPECT_EQ(show.count(), 2);
}

// A still Take reaches the feed, the local test output and the clean frame together. After that,
// Next, a blocked Next, Clear, Blackout and Disable are traced publication by publication and
// packet by packet.
TEST(WickModel, AStillTakeReachesTheReceiverTheLoopbackOutputAndTheCleanFrame)
{
    ModelRig rig;
    rig.connectReceiver();
    rig.serve();
    // A .key file whose bytes are never read. Imported as the third item, it is the one Next later
    // finds blocked.
    QFile key(rig.folder.filePath("talk.key"));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("not read");
    key.close();
    rig.import({rig.png("first.png", 640, 360), rig.png("second.png", 320, 180), key.fileName()});
    WickModel& model = *rig;
    ASSERT_EQ(model.show().items().size(), 3);
    // Before any Take the receiver holds only the sender's first packet, disabled.
    EXPECT_EQ(rig.receiver->kinds(), QList<Kind>{Kind::disabled});

    const TimelineItem first = itemAt(model, 0);
    model.select(first.id());
    model.take();
    // Each publication raises the output sequence by one, so the first Take makes it 1.
    EXPECT_EQ(model.outputSequence(), 1u);
    EXPECT_EQ(model.cleanFrame(), (CleanFrame{1, Mode::slide, first.slide.png, 640, 360}));
    EXPECT_EQ(model.status(), QStringLiteral("Showing %1. Manual advancement.").arg(first.title()));
    EXPECT_EQ(model.liveLabel(), first.title());
    // Three packets: the first disabled, then the Take's reset and picture. audioExpected is false
    // for a still.
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().size() == 3; }));
    const QList<PresentationPacket> packets = rig.receiver->received();
    EXPECT_EQ(packets[1].kind, Kind::reset);
    EXPECT_FALSE(packets[1].audioExpected);
    EXPECT_EQ(packets[2].kind, Kind::picture);
    // The first picture of a Take carries presentation time 0, and it decodes to the slide's size
    // of 640 by 360.
    EXPECT_EQ(packets[2].pts, 0);
    EXPECT_EQ(PresentationFeedImage::decode(packets[2].payload).size(), QSize(640, 360));
    // rig.state() is what the local test output serves: only the sequence and the mode, with no
    // picture bytes.
    EXPECT_EQ(rig.state(), R"({"sequence":1,"mode":"slide"})");

    // Next puts the second item on air directly, so the sequence rises to 2.
    model.next();
    EXPECT_EQ(model.outputSequence(), 2u);
    EXPECT_EQ(model.show().liveItem()->id(), itemAt(model, 1).id());
    // The next item is blocked: it comes into Preview, the output holds (nothing was timed).
    model.next();
    EXPECT_EQ(model.outputSequence(), 2u);
    EXPECT_EQ(model.status(), "Next item is blocked. Output held; nothing was skipped.");
    EXPECT_EQ(model.error(), "Next item is blocked. Output held; nothing was skipped.");
    EXPECT_EQ(model.show().previewID(), itemAt(model, 2).id());
    // The error is cleared first, so the error that the Take itself sets can be seen.
    model.setError(std::nullopt);
    // Taking the blocked item publishes nothing: the sequence and the live item stay where Next
    // left them.
    model.take();
    EXPECT_EQ(model.error(), WickModel::blockedError);
    EXPECT_EQ(model.outputSequence(), 2u);
    EXPECT_EQ(model.show().liveItem()->id(), itemAt(model, 1).id());

    // Clear, Blackout and Disable each publish once, taking the sequence to 3, 4 and then 5. Clear
    // also drops the PNG from the clean frame.
    model.clear();
    EXPECT_EQ(model.outputSequence(), 3u);
    EXPECT_EQ(model.status(), "Output cleared. Automatic advancement stopped.");
    EXPECT_EQ(model.cleanFrame().mode, Mode::clear);
    EXPECT_FALSE(model.cleanFrame().png);
    model.blackout();
    model.disable();
    EXPECT_EQ(model.outputSequence(), 5u);
    EXPECT_EQ(model.liveLabel(), "Disabled");
    EXPECT_EQ(rig.state(), R"({"sequence":5,"mode":"disabled"})");
    // Clear disarmed the feed, yet the connected receiver hears Blackout and Disable too; no
    // picture follows until the next Take.
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().size() == 8; }));
    // Waits 100 ms more, so that a late picture after the disabled packet would be caught.
    spin(100);
    // Eight packets in all. The first Take gives disabled, reset and picture. Next gives reset and
    // picture. Then come clear, blackout and disabled.
    EXPECT_EQ(rig.receiver->kinds().mid(3),
              (QList<Kind>{Kind::reset, Kind::picture, Kind::clear, Kind::blackout, Kind::disabled}));
}

// The feed's picture is made after the Take has gone out, so a picture the feed refuses is
// replaced by a clear. The order of clears, resets and pictures is checked under three timings.
TEST(WickModel, AFeedPictureRefusedAfterTheTakeClearsTheFeedInItsPlace)
{
    // The feed's picture is made after the Take has reached the other outputs. A refused one
    // clears the feed where the picture would have been, also when the next Take came first.
    ModelRig rig;
    rig.connectReceiver();
    // A whole PNG. Its first copy is cut 30 bytes short: the Take still publishes it, but the feed
    // refuses it.
    const QByteArray good = ImageFixture::encoded(ImageFixture::split(160, 90, Qt::white, Qt::black), "png");
    QList<Slide> slides;
    // Slide one gets the truncated bytes and the title Cut short; slide two gets the whole PNG and
    // the title Whole.
    for (const QByteArray& png : {good.left(good.size() - 30), good}) {
        Slide slide;
        slide.id = Uuid::random();
        slide.title = slides.isEmpty() ? "Cut short" : "Whole";
        slide.png = png;
        slide.width = 160;
        slide.height = 90;
        slides.append(slide);
    }
    // Handing the slides in as an offline Google copy puts both of them on the timeline, the
    // truncated one included.
    rig.google->onOfflineSlides(slides);
    WickModel& model = *rig;
    ASSERT_EQ(model.show().items().size(), 2);
    const QString refused = "Feed cleared: picture exceeded its limit.";

    model.select(slides[0].id);
    model.take();
    EXPECT_EQ(model.outputSequence(), 1u);
    // The refusal arrives later, from the feed's picture work, so the test polls the media status
    // for it.
    ASSERT_TRUE(waitUntil([&] { return model.mediaStatus() == refused; }));
    EXPECT_EQ(model.error(), "This image exceeds the paired feed limits. Output is not transmitted.");
    EXPECT_EQ(model.status(), "Showing Cut short. Manual advancement.");
    // The refusal disarms the feed, while the status still reports the slide as shown on the other
    // outputs.
    EXPECT_FALSE(model.mediaArmed());
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().size() == 3; }));
    // The refused picture's place is taken by a clear, right after the Take's reset.
    EXPECT_EQ(rig.receiver->kinds(), (QList<Kind>{Kind::disabled, Kind::reset, Kind::clear}));

    // The next Take at once: the clear still comes before its reset, and its picture follows.
    model.setError(std::nullopt);
    // Two Takes in quick succession. The cut slide gives reset and clear, then the whole slide
    // gives reset and picture, in that order, for seven packets in all.
    model.select(slides[0].id);
    model.take();
    model.select(slides[1].id);
    model.take();
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().size() == 7; }));
    EXPECT_EQ(rig.receiver->kinds().mid(3), (QList<Kind>{Kind::reset, Kind::clear, Kind::reset, Kind::picture}));
    // The last packet is the whole slide's picture at 160 by 90, and the feed is armed again.
    EXPECT_EQ(PresentationFeedImage::decode(rig.receiver->received().last().payload).size(), QSize(160, 90));
    EXPECT_TRUE(model.mediaArmed());
    EXPECT_EQ(model.show().liveItem()->id(), slides[1].id);

    // A Clear at once: while the picture is still being made, the Clear's own clear stands in
    // its place, once; when its refusal was known at the Take already, the feed was cleared then,
    // and the Clear, like every Clear a connected receiver hears, sends its own after it.
    model.select(slides[0].id);
    // A Take, then a Clear straight away. If the refusal is not yet known, one clear stands for
    // both. If it is already known, two clears arrive.
    model.take();
    model.clear();
    // Waits for at least nine packets, then 200 ms more, so a possible third clear can arrive
    // before the comparison.
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().size() >= 9; }));
    spin(200);
    const QList<Kind> cleared = rig.receiver->kinds().mid(7);
    EXPECT_TRUE(cleared == (QList<Kind>{Kind::reset, Kind::clear}) ||
                cleared == (QList<Kind>{Kind::reset, Kind::clear, Kind::clear}))
        << cleared.size();
    EXPECT_EQ(model.status(), "Output cleared. Automatic advancement stopped.");
}

// The feed publishes an address while it waits for a receiver, withdraws it once one connects, and
// is armed only by a Take.
TEST(WickModel, TheFeedLifecycleWithdrawsTheAddressAndArmsOnlyAtATake)
{
    ModelRig rig;
    WickModel& model = *rig;
    // Starting the feed publishes its address later, so the test polls for it. The address names
    // the loopback host, a port and a cap parameter.
    model.startMediaFeed();
    ASSERT_TRUE(waitUntil([&] { return model.mediaAddress().has_value(); }));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^stagelark://127\\.0\\.0\\.1:[0-9]+\\?cap="))
                    .match(*model.mediaAddress())
                    .hasMatch());
    EXPECT_TRUE(model.mediaRunning());
    EXPECT_EQ(model.mediaStatus(),
              "Ready for one receiver. Forward this loopback port through the verified encrypted connection.");
    // A second start while running changes nothing.
    const QString address = *model.mediaAddress();
    model.startMediaFeed();
    EXPECT_EQ(model.mediaAddress(), address);

    // A real feed client connects to the published address and acts as the receiver.
    rig.receiver->client = PresentationFeedClient::create();
    rig.receiver->client->connect(address);
    // The sender reports the connection and its sentence as two events; the model may show one
    // before the other arrives.
    ASSERT_TRUE(waitUntil([&] {
        return model.mediaConnected() && model.mediaStatus() == "Receiver connected. Take an item explicitly.";
    }));
    // Once a receiver is connected the address is withdrawn. The feed is ready for a Take but is
    // not armed until one happens.
    EXPECT_FALSE(model.mediaAddress());
    EXPECT_FALSE(model.mediaArmed());
    EXPECT_TRUE(model.mediaReadyForTake());

    rig.import({rig.png("a.png")});
    // The Take arms the feed for the connected receiver.
    model.take();
    EXPECT_TRUE(model.mediaArmed());
    // Stopping the client disconnects it. The feed keeps running but is disarmed, so a new
    // receiver would need a new Take.
    rig.receiver->client->stop();
    ASSERT_TRUE(waitUntil([&] {
        return !model.mediaConnected() &&
               model.mediaStatus() == "Receiver disconnected. Restart the feed, reconnect, and Take explicitly.";
    }));
    EXPECT_TRUE(model.mediaRunning());
    EXPECT_FALSE(model.mediaArmed());

    // Stopping the feed itself returns the media status to its starting sentence.
    model.stopMediaFeed();
    EXPECT_FALSE(model.mediaRunning());
    EXPECT_EQ(model.mediaStatus(), "Paired audio/video feed stopped.");
}

// The copied feed address is marked as a secret. It is removed from the clipboard when its
// lifetime ends, unless the operator has copied something else, and at once when a receiver
// connects.
TEST(WickModel, TheCopiedAddressIsASecretThatLeavesTheClipboard)
{
    Pasteboard pasteboard;
    WickModelServices services;
    services.pasteboard = &pasteboard;
    // A 300 ms clipboard lifetime instead of the default, so the clearing can be watched within
    // the test.
    services.clipboardLifetime = std::chrono::milliseconds(300);
    ModelRig rig(false, services);
    WickModel& model = *rig;
    model.startMediaFeed();
    ASSERT_TRUE(waitUntil([&] { return model.mediaAddress().has_value(); }));
    QClipboard* clipboard = QGuiApplication::clipboard();

    // The copy carries the address as text, along with a secret hint and a concealed-type format.
    model.copyMediaAddress();
    const QMimeData* data = clipboard->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text(), *model.mediaAddress());
    EXPECT_EQ(data->data(Pasteboard::secretHintType), "secret");
    EXPECT_TRUE(data->hasFormat("org.nspasteboard.ConcealedType"));
    // Within 3 s the 300 ms lifetime has passed and the clipboard is empty.
    EXPECT_TRUE(waitUntil([&] { return clipboard->text().isEmpty(); }, std::chrono::seconds(3)));

    // Something the operator copied meanwhile stays.
    model.copyMediaAddress();
    // The operator's text replaces the address before the timer ends. Spinning for 500 ms outlasts
    // the timer, which must not remove text it did not put there.
    clipboard->setText("minutes of the meeting");
    spin(500);
    EXPECT_EQ(clipboard->text(), "minutes of the meeting");

    // Two copies: the first wait to end clears the latest one.
    model.copyMediaAddress();
    // A copy at 0 ms and another at 150 ms. The first timer ends near 300 ms, about 150 ms after
    // the second copy and well inside the 260 ms wait. The second timer alone would need 300 ms.
    spin(150);
    model.copyMediaAddress();
    EXPECT_TRUE(waitUntil([&] { return clipboard->text().isEmpty(); }, std::chrono::milliseconds(260)));

    // A receiver connecting takes the address off the clipboard.
    model.copyMediaAddress();
    // Connecting a receiver withdraws the address, and the copied text with it, without waiting
    // for the lifetime.
    rig.receiver->client = PresentationFeedClient::create();
    rig.receiver->client->connect(*model.mediaAddress());
    ASSERT_TRUE(waitUntil([&] { return model.mediaConnected(); }));
    EXPECT_TRUE(clipboard->text().isEmpty());
}

// Starting the local test output twice still brings it up. Stopping it restores the stopped status
// and closes its port.
TEST(WickModel, TheLocalTestOutputServesTheModelsFrameUntilStopped)
{
    ModelRig rig;
    WickModel& model = *rig;
    // The second call is harmless: the server still comes up and serves.
    model.startServer();
    model.startServer();
    ASSERT_TRUE(waitUntil([&] { return model.serving(); }));
    EXPECT_EQ(model.serverStatus(), "Read-only output on this computer only");
    rig.import({rig.png("a.png")});
    // After the Take, the served state reports sequence 1 in slide mode.
    model.take();
    EXPECT_EQ(rig.state(), R"({"sequence":1,"mode":"slide"})");
    const QUrl url = *model.outputURL();
    // The copied URL is the served URL in its fully encoded form.
    model.copyOutputURL();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url.toString(QUrl::FullyEncoded));
    model.stopServer();
    EXPECT_FALSE(model.serving());
    EXPECT_EQ(model.serverStatus(), QString::fromUtf8("Stopped \u2014 local test only"));
    // After the stop, the port no longer accepts raw loopback connections; this is polled because
    // closing can lag.
    EXPECT_TRUE(waitUntil([&] { return !RawLoopbackClient(quint16(url.port())).connected(); }));
}

// The first item is timed to advance on its own. Each case re-takes it, runs one command, and
// watches whether the live item then moves on.
TEST(WickModel, AnAutomaticItemAdvancesUnlessACommandOrAnEditCameFirst)
{
    ModelRig rig;
    rig.import({rig.png("a.png"), rig.png("b.png"), rig.png("c.png")});
    WickModel& model = *rig;
    TimelineItem first = itemAt(model, 0);
    // Only the first item is timed. It advances after 0.1 s, while each case waits up to 400 ms.
    first.advance = TimelineAdvance::after(0.1);
    model.update(first);

    struct Case {
        const char* name;
        std::function<void(WickModel&)> between;
        bool advances;
    };
    // Selecting and toggling a deck leave the armed advance alone. An edit (rename) or any output
    // command cancels it.
    const QList<Case> cases{
        {"nothing", [](WickModel&) {}, true},
        {"select", [](WickModel& m) { m.select(itemAt(m, 2).id()); }, true},
        {"toggle", [](WickModel& m) { m.toggle(m.show().document().sections.first().id); }, true},
        {"rename", [](WickModel& m) { m.rename("Evening"); }, false},
        {"next", [](WickModel& m) { m.next(); }, false},
        {"clear", [](WickModel& m) { m.clear(); }, false},
        {"blackout", [](WickModel& m) { m.blackout(); }, false},
        {"take again", [](WickModel& m) { m.select(itemAt(m, 2).id()); m.take(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a fresh Take of the first item, which re-arms its 0.1 s advance.
        model.select(first.id());
        model.take();
        EXPECT_EQ(model.status(), QStringLiteral("Showing %1. Automatic timing is armed.").arg(first.title()));
        const std::optional<TimelineItem> liveBefore = model.show().liveItem();
        c.between(model);
        // The live item right after the command is the baseline. A command such as next may change
        // it itself, so only a later change counts as the automatic advance.
        const std::optional<Uuid> liveAfterCommand =
            model.show().liveItem() ? std::optional(model.show().liveItem()->id()) : std::nullopt;
        // Waits up to 400 ms for the live item, or its absence, to differ from the baseline.
        const bool advanced = waitUntil(
            [&] {
                const auto& live = model.show().liveItem();
                return (live ? std::optional(live->id()) : std::nullopt) != liveAfterCommand;
            },
            std::chrono::milliseconds(400));
        EXPECT_EQ(advanced, c.advances);
        // When no advance is expected, the live item must still be exactly the baseline.
        if (!c.advances) {
            const std::optional<Uuid> live =
                model.show().liveItem() ? std::optional(model.show().liveItem()->id()) : std::nullopt;
            EXPECT_EQ(live, liveAfterCommand);
        }
        ASSERT_TRUE(liveBefore);
    }
}

// Frames from the live Google window publish straight to the output, at the size the capture
// reports, and disarm the feed. Next is refused while the window is on air, and Clear ends the
// window.
TEST(WickModel, TheLiveGoogleWindowTakesOverTheOutputAndTheFeed)
{
    ModelRig rig;
    rig.connectReceiver();
    rig.import({rig.png("a.png"), rig.png("b.png")});
    WickModel& model = *rig;
    // Takes the first item; the Google frames below take over from there.
    model.take();
    const quint64 taken = model.outputSequence();
    const QByteArray frame = ImageFixture::encoded(ImageFixture::split(800, 450, Qt::green, Qt::black), "png");

    // A frame from the live window publishes once, in slide mode with its PNG and size. The show's
    // own mode goes to clear and the feed is disarmed.
    rig.google->frame(frame, {800, 450});
    EXPECT_EQ(model.outputSequence(), taken + 1);
    EXPECT_EQ(model.cleanFrame(), (CleanFrame{taken + 1, Mode::slide, frame, 800, 450}));
    EXPECT_EQ(model.show().mode(), Mode::clear);
    EXPECT_EQ(model.liveLabel(), QString::fromUtf8("Google online \u00B7 selected browser window"));
    EXPECT_FALSE(model.mediaArmed());
    // Four packets: disabled, then reset and picture from the Take, then the window's disabled.
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().endsWith(Kind::disabled) &&
                                       rig.receiver->kinds().size() == 4; }));

    // The frame's size is the one the capture handed on with it: the model never decodes a frame
    // to learn it, so bytes that would not even decode show at that size, and a picture at the size
    // the capture says. A frame the capture gave no size for is shown as 1920 x 1080.
    struct Sized {
        const char* name;
        QByteArray png;
        QSize size;
        double width;
        double height;
    };
    const QList<Sized> sized{
        {"bytes that do not decode", "not a picture", {640, 360}, 640, 360},
        {"a picture of another size", frame, {1280, 720}, 1280, 720},
        {"no size", "not a picture", {}, 1920, 1080},
        {"an empty size", frame, {0, 450}, 1920, 1080},
    };
    // Each of the four frames below publishes once, so the counter runs from taken plus 2 up to
    // taken plus 5.
    quint64 published = taken + 1;
    for (const Sized& s : sized) {
        SCOPED_TRACE(s.name);
        // 640 by 360 and 1280 by 720 are used as given. A missing size and a zero width both fall
        // back to 1920 by 1080.
        rig.google->frame(s.png, s.size);
        EXPECT_EQ(model.cleanFrame(), (CleanFrame{++published, Mode::slide, s.png, s.width, s.height}));
    }
    EXPECT_EQ(model.outputSequence(), taken + 5);

    // Next publishes nothing while the window is on air; its error tells the operator how to
    // advance instead.
    model.next();
    EXPECT_EQ(model.error(), "Advance live Google Slides in its selected browser window. Use an offline snapshot to "
                             "interleave individual slides.");
    EXPECT_EQ(model.outputSequence(), taken + 5);

    // Clear ends the window (one publication) and clears (another).
    model.clear();
    // From taken plus 5 to taken plus 7, and the window is off air.
    EXPECT_EQ(model.outputSequence(), taken + 7);
    EXPECT_FALSE(rig.google->onAir);
    EXPECT_EQ(model.cleanFrame().mode, Mode::clear);
    EXPECT_EQ(model.status(), "Output cleared. Automatic advancement stopped.");
}

// The media folder is pruned after an import. Unreferenced names that count as valid media are
// removed and other files are kept, but nothing is removed while an import is still reading.
TEST(WickModel, PruningKeepsReferencedAndForeignFilesAndNeverRunsWhileImporting)
{
    ModelRig rig;
    WickModel& model = *rig;
    // The media folder is made by hand, so stray files can be placed in it before the first
    // import.
    ASSERT_TRUE(QDir().mkpath(rig.media));
    // An upper-case UUID name with a movie suffix: a valid media name that no item refers to.
    const QString orphan = QDir(rig.media).filePath(Uuid::random().text() + ".mov");
    const QString foreign = QDir(rig.media).filePath("notes.txt");
    // A lower-case UUID name. Whether it survives depends on validMediaFilename, so the test
    // checks against that rule rather than assuming the result.
    const QString lowerCase = QDir(rig.media).filePath(Uuid::random().text().toLower() + ".mp4");
    for (const QString& path : {orphan, foreign, lowerCase}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    rig.import({rig.png("a.png")});
    // The import's own tail pruned: the orphan is gone, the others stay.
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    // It exists exactly when its name is not valid media: unreferenced valid names are pruned and
    // the rest are kept.
    EXPECT_TRUE(QFileInfo::exists(lowerCase) != TimelineDocument::validMediaFilename(QFileInfo(lowerCase).fileName()));

    // While an import is being read nothing is pruned.
    const QString second = QDir(rig.media).filePath(Uuid::random().text() + ".m4v");
    // A second orphan, made before a long import. It must survive the Clear that is issued while
    // the import reads.
    QFile(second).open(QIODevice::WriteOnly);
    QList<QUrl> urls;
    // Eight 1920 by 1080 pictures keep the import running long enough to act during it.
    for (int n = 0; n < 8; ++n)
        urls.append(QUrl::fromLocalFile(rig.png(QStringLiteral("p%1.png").arg(n), 1920, 1080)));
    model.importURLs(urls, TimelineInsertion::end());
    ASSERT_TRUE(model.working());
    // Issued while the import runs; the orphan must still be there afterwards.
    model.clear();
    EXPECT_TRUE(QFileInfo::exists(second));
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    // Once the import ends its tail prunes, and the second orphan is gone.
    EXPECT_FALSE(QFileInfo::exists(second));
}

// A pruned movie's name leaves the media folder on the calling thread, while the deletion of its
// data waits for the work pool.
TEST(WickModel, APrunedMovieLeavesItsNameAtOnceAndIsDeletedOnThePool)
{
    ModelRig rig;
    WickModel& model = *rig;
    // The import gives the model an item to remove later, and removing it triggers the prune.
    rig.import({rig.png("a.png")});
    ASSERT_TRUE(QDir().mkpath(rig.media));
    const QString orphan = QDir(rig.media).filePath(Uuid::random().text() + ".mp4");
    {
        QFile file(orphan);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // Held open, the file can be seen being deleted: its link count falls to 0.
    const int held = ::open(QFile::encodeName(orphan).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // Reads the link count through the descriptor, or gives -1 if fstat fails.
    auto links = [held] {
        struct stat status {};
        return ::fstat(held, &status) == 0 ? int(status.st_nlink) : -1;
    };

    // Every thread of the pool kept busy: what is left to the pool waits.
    QThreadPool* pool = &platform::workPool();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    // One blocking task per pool thread, so anything the model hands to the pool cannot start
    // until release.
    for (int n = 0; n < pool->maxThreadCount(); ++n)
        pool->start([released] { released.wait(); });
    // Removing the only item prunes the orphan movie.
    model.remove(model.show().items().first().id());
    // The name is gone at once, yet the link count is still 1: the file lives on under another
    // name until the pool gets to it.
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_EQ(links(), 1) << "deleted on the main thread";
    // Releasing the pool lets the deletion run, so the link count reaches 0. The folder listing
    // then includes hidden and system entries, so a file renamed aside would be found.
    release.set_value();
    EXPECT_TRUE(waitUntil([&] { return links() == 0; }));
    // Nothing of it is left in the folder.
    EXPECT_TRUE(QDir(rig.media).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    ::close(held);
}

// A batch is limited to 32 sources and is imported in full or not at all. A batch that is refused
// leaves the timeline and the reports untouched.
TEST(WickModel, BatchesAreLimitedAndAllOrNothing)
{
    ModelRig rig;
    WickModel& model = *rig;
    Spy importing(&model, &WickModel::importingChanged);
    // An empty batch does nothing and sends no importing notification.
    model.importURLs({}, TimelineInsertion::end());
    EXPECT_EQ(importing.count(), 0);

    QList<QUrl> urls;
    // 33 small 8 by 8 PNGs: one over the 32-source limit.
    for (int n = 0; n < 33; ++n)
        urls.append(QUrl::fromLocalFile(rig.png(QStringLiteral("p%1.png").arg(n), 8, 8)));
    model.importURLs(urls, TimelineInsertion::end());
    EXPECT_EQ(model.error(), "Drop at most 32 sources in one batch.");
    // The limit error concerns the batch, not a file, so it has no error subject.
    EXPECT_EQ(model.errorSubject(), std::nullopt);
    EXPECT_EQ(importing.count(), 0);
    // Through "Add files…" nothing was dropped: the panel's path says so in its own words.
    model.setError(std::nullopt);
    QStringList chosen;
    // 95 chosen paths that are never written: the panel path refuses them by count alone.
    for (int n = 0; n < 95; ++n)
        chosen.append(rig.folder.filePath(QStringLiteral("chosen %1.png").arg(n)));
    rig.panels->files = chosen;
    model.chooseFile();
    EXPECT_EQ(model.error(), "Add at most 32 files at once.");
    EXPECT_EQ(importing.count(), 0);
    // Dropping the 33rd URL leaves exactly 32, which import in full: 32 items and 32 reports.
    urls.removeLast();
    model.importURLs(urls, TimelineInsertion::end());
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.show().items().size(), 32);
    EXPECT_EQ(model.reports().size(), 32);

    QFile text(rig.folder.filePath("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello");
    text.close();
    model.setError(std::nullopt);
    // One good PNG plus a text file. The whole batch is refused, so both counts stay at 32.
    rig.import({rig.png("late.png"), text.fileName()});
    EXPECT_EQ(model.show().items().size(), 32);
    EXPECT_EQ(model.reports().size(), 32);
    EXPECT_EQ(model.status(), "Import rejected. No items were partially inserted.");
    EXPECT_TRUE(model.error().has_value());
    // The sentence is the importer's; the file it is about goes with it.
    EXPECT_EQ(model.errorSubject(), "notes.txt");
    // Any other sentence set by hand drops the subject.
    model.setError(QStringLiteral("Another sentence."));
    EXPECT_EQ(model.errorSubject(), std::nullopt);
}

// Edits mark the document dirty, disarm automation and leave the on-air frame alone. Refused edits
// only set an error.
TEST(WickModel, EditsRunTheTailAndFailuresOnlyReport)
{
    ModelRig rig;
    rig.import({rig.png("a.png"), rig.png("b.png")});
    WickModel& model = *rig;
    model.take();
    const CleanFrame onAir = model.cleanFrame();

    // 600 characters are cut to 500. The rename marks the document dirty, disarms automation and
    // keeps the frame on air.
    model.rename(QString(600, QLatin1Char('x')));
    EXPECT_EQ(model.show().document().title.size(), 500);
    EXPECT_TRUE(model.dirty());
    EXPECT_EQ(model.status(), WickModel::editedStatus);
    EXPECT_FALSE(model.show().automationArmed());
    EXPECT_EQ(model.cleanFrame(), onAir);

    // A family emoji counts as one character.
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QString title;
    for (int n = 0; n < 501; ++n)
        title += family;
    model.rename(title);
    // The family is 8 UTF-16 units (three surrogate pairs and two joiners), so 501 copies make
    // 4008 units. 4008 / 501 * 500 = 4000 units, exactly 500 families, so the cut falls between
    // whole characters.
    EXPECT_EQ(model.show().document().title, title.left(title.size() / 501 * 500));

    // An empty title falls back to Untitled slide. The slide is drawn at 1280 by 720 with #111111
    // at its corner and goes into a new deck of Slide format at the end.
    model.addSlide("", "Body text");
    const std::optional<TimelineItem> added = model.show().previewItem();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->title(), "Untitled slide");
    EXPECT_EQ(added->sourceName, "Created in Stagelark");
    const QImage picture = QImage::fromData(added->slide.png);
    EXPECT_EQ(picture.size(), QSize(1280, 720));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor("#111111"));
    EXPECT_EQ(model.show().document().sections.last().format, "Slide");

    // With insertion inside the first deck, the new slide joins that deck and no deck is added.
    model.setInsertion(TimelineInsertion::inside(model.show().document().sections.first().id));
    const qsizetype decks = model.show().document().sections.size();
    model.addSlide("Inside", "");
    EXPECT_EQ(model.show().document().sections.size(), decks);
    EXPECT_EQ(model.insertionLabel(),
              QStringLiteral("Inside %1, at the end").arg(model.show().document().sections.first().title));

    // A deck cannot be dropped inside another.
    const QString status = model.status();
    model.setError(std::nullopt);
    // Moving the last deck inside the first one is refused with the sentence below.
    model.move(model.show().document().sections.last().id,
               TimelineInsertion::inside(model.show().document().sections.first().id), true);
    EXPECT_EQ(model.error(),
              "Drop a whole deck between groups; expand it to move individual slides inside another deck.");

    // Move earlier on the first item does nothing; later crosses into the next deck.
    const QList<Uuid> before = itemIDs(model);
    model.select(before.first());
    // Moving the first item earlier leaves the order unchanged; moving it one place later makes it
    // second.
    model.moveSelected(-1);
    EXPECT_EQ(itemIDs(model), before);
    model.moveSelected(1);
    EXPECT_EQ(itemIDs(model).at(1), before.first());

    // The live item removed stays on air; Next then says so.
    const Uuid live = model.show().liveItem()->id();
    // Insertion points at the first deck before the removal; afterwards it is back at the end.
    model.setInsertion(TimelineInsertion::beforeSection(model.show().document().sections.first().id));
    model.remove(live);
    EXPECT_EQ(model.insertion(), TimelineInsertion::end());
    EXPECT_EQ(model.cleanFrame(), onAir);
    // After the live item was removed, Next has no position to advance from, so it says so.
    model.next();
    EXPECT_EQ(model.status(),
              "The current output item was removed. Select and Take an item to choose the new position.");
    model.setError(std::nullopt);
    // Toggling a deck after the error is cleared leaves that status line unchanged.
    model.toggle(model.show().document().sections.first().id);
    EXPECT_EQ(model.status(),
              "The current output item was removed. Select and Take an item to choose the new position.");
    (void)status;
}

// A static fallback copy of a blocked slide is inserted right after it and put in Preview. A slide
// without blockers gets none.
TEST(WickModel, AStaticFallbackLandsRightAfterTheBlockedSlide)
{
    ModelRig rig;
    rig.import({rig.png("a.png"), rig.png("b.png")});
    WickModel& model = *rig;
    const QList<Uuid> ids = itemIDs(model);
    TimelineItem blocked = itemAt(model, 0);
    // Adds a blocker issue to the first item, which makes it untakeable.
    blocked.slide.issues.append(CompatibilityIssue{"animation", "slide 1", "Animations are not played.",
                                                   CompatibilityIssue::Severity::blocker});
    model.update(blocked);
    model.select(blocked.id());
    // The fallback lands second, titled with the suffix, marked static and put in Preview, so the
    // old second item becomes third.
    model.staticFallback();
    const QList<TimelineItem> items = model.show().items();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1].title(), blocked.title() + QString::fromUtf8(" \u2014 STATIC FALLBACK"));
    EXPECT_TRUE(items[1].slide.isStaticFallback);
    EXPECT_EQ(model.show().previewID(), items[1].id());
    EXPECT_EQ(items[2].id(), ids[1]);
    // A takeable slide gets none.
    model.select(ids[1]);
    // The second item has no blocker, so no fallback is added and there are still three items.
    model.staticFallback();
    EXPECT_EQ(model.show().items().size(), 3);
}

// A scripted show: none of the commands that are not output commands changes what any output
// shows, with a still on air and with a movie playing (which keeps playing, and keeps its key on
// the native output). A refused Open right after the Take also leaves its armed automatic advance
// armed. With the still, the receiver was there at the Take and gets nothing more; with the
// movie, it connects while the movie plays and gets nothing but the sender's first "disabled":
// no picture and no sound reaches a receiver the Take did not arm.
TEST(WickModel, CommandsThatMustNotChangeTheOutputLeaveEveryOutputAlone)
{
    // A long pattern movie at 320 by 180, shared by both scenarios.
    MovieFixture movies;
    const QString longMovie = movies.pattern("long.mp4", 320, 180, 120, true);
    struct Scenario {
        const char* name;
        bool movie;
    };
    // The still scenario connects the receiver before the Take. The movie scenario connects it
    // after the first failed open.
    for (const Scenario scenario : {Scenario{"a still on air", false}, Scenario{"a playing movie", true}}) {
        SCOPED_TRACE(scenario.name);
        ModelRig rig;
        if (!scenario.movie)
            rig.connectReceiver();
        rig.serve();
        QStringList files{rig.png("a.png"), rig.png("b.png"), rig.png("c.png")};
        if (scenario.movie)
            files.prepend(longMovie);
        rig.import(files);
        WickModel& model = *rig;
        TimelineItem first = itemAt(model, 0);
        // A 600 s advance: armed by the Take, but never due during the test.
        first.advance = TimelineAdvance::after(600);
        model.update(first);
        model.select(first.id());
        model.take();
        // A movie counts as on air once the native key exists and it is playing. A still counts as
        // on air once the receiver has disabled, reset and picture.
        if (scenario.movie) {
            ASSERT_TRUE(waitUntil([&] { return model.nativeMovieKey() && model.movie()->playing(); },
                                  std::chrono::seconds(20)));
        } else {
            ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().size() == 3; }));
        }
        ASSERT_TRUE(model.show().automationArmed());
        const CleanFrame onAir = model.cleanFrame();
        const QByteArray state = rig.state();
        // A snapshot of everything the commands must leave alone.
        const Uuid liveToken = model.show().liveToken();
        const std::optional<NativeMovieKey> key = model.nativeMovieKey();
        // Counts publications from here on; for the still the count must stay at 0.
        Spy sequence(&model, &WickModel::outputSequenceChanged);
        // What is on air, as far as a playing movie lets it be compared: its pictures move on.
        auto expectUnchanged = [&] {
            EXPECT_EQ(model.show().mode(), Mode::slide);
            ASSERT_TRUE(model.show().liveItem());
            EXPECT_EQ(model.show().liveItem()->id(), first.id());
            EXPECT_EQ(model.show().liveToken(), liveToken);
            EXPECT_EQ(model.nativeMovieKey(), key);
            if (scenario.movie) {
                EXPECT_TRUE(model.movie()->playing());
                EXPECT_TRUE(rig.state().contains(R"("mode":"slide")"));
            } else {
                EXPECT_EQ(model.cleanFrame(), onAir);
                EXPECT_EQ(sequence.count(), 0);
            }
        };

        const QString package = rig.folder.filePath("event.stagelarkshow");
        // A directory carrying the package name: opening it fails.
        QFile tampered(rig.folder.filePath("broken.stagelarkshow"));
        QDir().mkpath(tampered.fileName());
        // Refused: what was armed stays armed.
        model.open(tampered.fileName());
        // Open runs as background work, so the test polls until it is done before checking.
        ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
        EXPECT_EQ(model.status(), "Open failed. Current timeline and output were retained.");
        EXPECT_TRUE(model.show().automationArmed());
        expectUnchanged();
        if (scenario.movie) {
            // Connecting while the movie plays: the receiver gets only the sender's first
            // disabled, because the Take did not arm it.
            rig.connectReceiver();
            expectUnchanged();
        }
        struct Command {
            const char* name;
            std::function<void()> run;
        };
        // The editing, selection, file and sheet commands. The save and the failed open wait for
        // completion, so expectUnchanged runs after them.
        const QList<Command> commands{
            {"import", [&] { rig.import({rig.png("d.png")}); }},
            {"rename", [&] { model.rename("Gala"); }},
            {"add slide", [&] { model.addSlide("Welcome", "Doors open at seven"); }},
            {"select", [&] { model.select(itemAt(model, 2).id()); }},
            {"notes", [&] { model.notes("Thank the sponsors"); }},
            {"update", [&] { TimelineItem item = itemAt(model, 1); item.advance = TimelineAdvance::after(30); model.update(item); }},
            {"toggle", [&] { model.toggle(model.show().document().sections.first().id); }},
            {"insert after", [&] { model.insertAfterSelected(); }},
            {"move", [&] { model.moveSelected(-1); }},
            {"remove", [&] { model.remove(itemAt(model, 2).id()); }},
            {"save", [&] { bool done = false; model.save(package, [&](bool) { done = true; }); waitUntil([&] { return done; }, std::chrono::seconds(60)); }},
            {"failed open", [&] { model.open(tampered.fileName()); waitUntil([&] { return !model.working(); }); }},
            {"google sheet", [&] { model.setGoogleSheetRequested(true); }},
        };
        for (const Command& command : commands) {
            SCOPED_TRACE(command.name);
            command.run();
            expectUnchanged();
        }
        // Waits 200 ms so that any late packet would be seen.
        spin(200);
        if (scenario.movie) {
            EXPECT_EQ(rig.receiver->kinds(), QList<Kind>{Kind::disabled});
        } else {
            EXPECT_EQ(rig.receiver->kinds().size(), 3);
            EXPECT_EQ(rig.state(), state);
        }
        // The status is still the failed open's sentence; no later command replaced it.
        EXPECT_EQ(model.status(), "Open failed. Current timeline and output were retained.");
    }
}

// A save, New and Open round trip restores the document, never resumes output, and moves the model
// to a fresh media folder. A failed save keeps everything but the status line.
TEST(WickModel, SaveNewAndOpenRoundTripWithTheOutputDisabled)
{
    ModelRig rig;
    rig.import({rig.png("a.png"), rig.png("b.png")});
    WickModel& model = *rig;
    // The slash in the title becomes a hyphen in the proposed file name.
    model.rename("Spring/Summer gala");
    const TimelineDocument saved = model.show().document();
    const QString package = rig.folder.filePath("gala.stagelarkshow");

    rig.panels->saveChoice = package;
    int completions = 0;
    bool result = false;
    // The fake panel returns the package path, and the completion must run exactly once, with
    // true.
    model.chooseSave([&](bool ok) { ++completions; result = ok; });
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    EXPECT_TRUE(result);
    EXPECT_EQ(rig.panels->proposed, "Spring-Summer gala.stagelarkshow");
    // The package is a folder that contains timeline.json.
    EXPECT_TRUE(QFileInfo::exists(QDir(package).filePath("timeline.json")));
    EXPECT_EQ(model.projectURL(), package);
    EXPECT_FALSE(model.dirty());
    EXPECT_EQ(model.status(), "Timeline saved with its media. Output activation was not saved.");

    // Take, then New: the timeline empties, the output goes to disabled, and the project path is
    // forgotten.
    model.take();
    model.newTimeline();
    EXPECT_TRUE(model.show().items().isEmpty());
    EXPECT_FALSE(model.projectURL());
    EXPECT_EQ(model.cleanFrame().mode, Mode::disabled);
    EXPECT_EQ(model.status(), "Empty timeline. Output disabled; drop files to build your event.");

    rig.panels->openChoice = package;
    // Open restores the saved document with its first item in Preview and the output disabled. The
    // model gets a new media folder, and the old folder is deleted.
    model.chooseOpen();
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
    EXPECT_EQ(model.show().document(), saved);
    EXPECT_EQ(model.show().previewID(), saved.items().first().id());
    EXPECT_EQ(model.cleanFrame().mode, Mode::disabled);
    EXPECT_EQ(model.status(), "Timeline opened. Output is disabled; nothing resumes automatically.");
    EXPECT_NE(model.mediaDirectory(), rig.media);
    EXPECT_FALSE(QFileInfo::exists(rig.media));

    // Save failures keep everything but the status line, which says the save failed, and
    // complete once with false.
    completions = 0;
    // A path without the package suffix fails. The completion runs once with false, and the
    // project path stays unchanged.
    model.save(rig.folder.filePath("no-suffix"), [&](bool ok) { ++completions; result = ok; });
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    EXPECT_FALSE(result);
    EXPECT_EQ(model.error(), "Save as a Stagelark timeline package.");
    EXPECT_EQ(model.status(), "Save failed. Output unchanged.");
    EXPECT_EQ(model.projectURL(), package);
}

// chooseSave refuses at once while an import runs, without showing a panel. Once idle it shows the
// panel.
TEST(WickModel, SavingIsRefusedWithoutAPanelWhileImporting)
{
    ModelRig rig;
    WickModel& model = *rig;
    QList<QUrl> urls;
    for (int n = 0; n < 6; ++n)
        urls.append(QUrl::fromLocalFile(rig.png(QStringLiteral("p%1.png").arg(n), 1920, 1080)));
    // Six large pictures keep the model working.
    model.importURLs(urls, TimelineInsertion::end());
    ASSERT_TRUE(model.working());
    int completions = 0;
    // Refused at once while working: the completion runs synchronously with false, and no panel is
    // shown.
    model.chooseSave([&](bool ok) { ++completions; EXPECT_FALSE(ok); });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(rig.panels->shown, 0);
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    // With no save choice the panel gives no path, so the completion again gets false, this time
    // after the panel was shown once.
    rig.panels->saveChoice.reset();
    model.chooseSave([&](bool ok) { ++completions; EXPECT_FALSE(ok); });
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(rig.panels->shown, 1);
}

// Destroying the model stops the feed and the local output and removes the Media folder, but not
// its parent.
TEST(WickModel, TeardownStopsEveryOutputAndRemovesTheMediaFolderOnly)
{
    auto rig = std::make_unique<ModelRig>();
    WickModel& model = **rig;
    ASSERT_TRUE(QDir().mkpath(rig->media));
    // A file inside the media folder, which teardown must remove along with the folder.
    QFile(QDir(rig->media).filePath("copy.mov")).open(QIODevice::WriteOnly);
    model.startMediaFeed();
    rig->serve();
    ASSERT_TRUE(waitUntil([&] { return model.mediaAddress().has_value(); }));
    // Both ports are recorded before teardown, so the test can check later that they closed.
    const quint16 feedPort = quint16(QUrl(*model.mediaAddress()).port());
    const quint16 outputPort = quint16(model.outputURL()->port());
    const QString media = rig->media;
    const QString parent = QFileInfo(media).path();
    QTemporaryDir keep;
    // The rig's folder is kept past the rig, so the parent's survival can be checked.
    rig->folder.setAutoRemove(false);
    rig.reset();
    // Only Media is gone; its parent folder stays.
    EXPECT_FALSE(QFileInfo::exists(media));
    EXPECT_TRUE(QFileInfo::exists(parent));
    // After teardown, neither port accepts connections.
    EXPECT_TRUE(waitUntil([&] { return !RawLoopbackClient(feedPort).connected(); }));
    EXPECT_TRUE(waitUntil([&] { return !RawLoopbackClient(outputPort).connected(); }));
    QDir(QFileInfo(parent).path()).removeRecursively();
}

// diagnosticFailureCategory maps a failure sentence and a readiness flag to a number.
TEST(WickModel, ClassifiesOutputFailureSentences)
{
    // Each row holds a message or none, the ready flag and the expected category. With no message
    // the result is 0 or 1, depending on readiness. The lower-case text gets its own category, 5.
    const QList<std::tuple<std::optional<QString>, bool, int>> cases{
        {std::nullopt, true, 0},
        {std::nullopt, false, 1},
        {QStringLiteral("Could not read the exact final video frame."), true, 2},
        {QStringLiteral("Selected movie sound failed to decode."), false, 3},
        {QStringLiteral("Paired feed cleared: picture exceeded its limit."), true, 4},
        {QStringLiteral("paired feed cleared"), true, 5},
    };
    for (const auto& [message, ready, category] : cases)
        EXPECT_EQ(WickModel::diagnosticFailureCategory(message, ready), category) << message.value_or("none").toStdString();
}

namespace {

// A deck ID. kEditLink below carries the same ID, so a shortcut that gives only the ID maps to
// that link.
const QString kDeck = QStringLiteral("1AbCdEfGhIjKlMnOp_qrs-TUV");
const QString kEditLink = QStringLiteral("https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOp_qrs-TUV/edit");

// Writes BYTES to NAME inside FOLDER and returns the path. It uses EXPECT_TRUE, because gtest's
// fatal ASSERT macros can only be used in functions that return void.
QString writeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

} // namespace

// linkFile reads .url, .gslides and .webloc shortcuts by their own rules. It either returns the
// link or throws OperatorError with the sentence for the operator.
TEST(WickModel, ReadsGoogleShortcutFilesByTheirRules)
{
    QTemporaryDir folder;
    // An XML property list whose URL key holds kEditLink.
    const QByteArray xmlPlist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                                "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">"
                                "<dict><key>URL</key><string>" + kEditLink.toUtf8() + "</string></dict></plist>";
    // A binary property list from the fixtures folder.
    QFile binary(QStringLiteral(WICK_FIXTURES_DIR "/shortcuts/binary.webloc"));
    ASSERT_TRUE(binary.open(QIODevice::ReadOnly));
    // An Internet shortcut with CRLF and U+2028 line breaks and a space after the link, which is
    // kept in the result.
    const QByteArray urlFile = "[InternetShortcut]\r\nIconIndex=0\xE2\x80\xA8URL=" + kEditLink.toUtf8() + " \r\n";
    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        QString link;   // empty: the sentence below
        QString sentence;
    };
    // 32,768 bytes are accepted and 32,769 are rejected. Only the upper-case URL= key counts. A
    // .gslides url wins over its doc_id, and a doc_id alone becomes the edit link. A property list
    // without a URL falls back to the text rule.
    const QList<Case> cases{
        {"url behind CRLF and U+2028", "deck.url", urlFile, kEditLink + " ", {}},
        {"url too large", "big.url", urlFile + QByteArray(32'769 - urlFile.size(), ' '), {},
         "Google shortcut file is too large."},
        {"url at the limit", "edge.url", urlFile + QByteArray(32'768 - urlFile.size(), ' '), kEditLink + " ", {}},
        {"lower-case url= is no link", "lower.url", "url=" + kEditLink.toUtf8(), {},
         "This shortcut does not contain a supported Google Slides link."},
        {"not UTF-8", "bad.url", "URL=\xFF\xFE", {}, "This shortcut does not contain a supported Google Slides link."},
        {"gslides url wins", "DECK.GSLIDES", "{\"url\":\"" + kEditLink.toUtf8() + "\",\"doc_id\":\"other-deck-id\"}",
         kEditLink, {}},
        {"gslides doc_id", "deck.gslides", "{\"doc_id\":\"" + kDeck.toUtf8() + "\"}", kEditLink, {}},
        {"webloc XML", "deck.webloc", xmlPlist, kEditLink, {}},
        {"webloc binary", "binary.webloc", binary.readAll(), kEditLink, {}},
        {"webloc without URL uses the text rule", "text.webloc",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Other</key><string>x</string></dict></plist>\nURL=" +
             kEditLink.toUtf8(),
         kEditLink, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(folder, c.file, c.bytes);
        // A case passes either by returning its link when no sentence is expected, or by throwing
        // OperatorError with the expected sentence.
        try {
            EXPECT_EQ(WickModel::linkFile(path), c.link);
            EXPECT_TRUE(c.sentence.isEmpty());
        } catch (const OperatorError& error) {
            EXPECT_EQ(error.description(), c.sentence);
        }
    }
    // Not a property list at all: the reader's own sentence.
    EXPECT_THROW(WickModel::linkFile(writeFile(folder, "junk.webloc", "\x01\x02 not a list")), OperatorError);
    // A named pipe is refused at once instead of blocking the import.
    const QString pipe = folder.filePath("pipe.url");
    // mkfifo makes a named pipe. Opening it to read could block, so linkFile must refuse it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_THROW(WickModel::linkFile(pipe), OperatorError);
}

// A Google shortcut becomes a placeholder section, or a placeholder item inside a deck, and opens
// the sheet. The accepted offline copy replaces the placeholder.
TEST(WickModel, AGoogleLinkWaitsAsAPlaceholderAndOpensTheSheet)
{
    ModelRig rig;
    WickModel& model = *rig;
    const QString shortcut = writeFile(rig.folder, "deck.url", "URL=" + kEditLink.toUtf8());
    // A picture and two shortcuts to the same deck make three sections, the middle one being the
    // placeholder; the link is handed on and the sheet is requested.
    rig.import({rig.png("a.png"), shortcut, writeFile(rig.folder, "other.url", "URL=" + kEditLink.toUtf8())});
    ASSERT_EQ(model.show().document().sections.size(), 3);
    const TimelineSection placeholder = model.show().document().sections[1];
    EXPECT_EQ(placeholder.googleDeckID, kDeck);
    EXPECT_EQ(model.pendingGoogleSection(), placeholder.id);
    EXPECT_FALSE(model.pendingGoogleItem());
    EXPECT_EQ(model.google().link(), kEditLink);
    EXPECT_TRUE(model.googleSheetRequested());

    // Inside a deck the placeholder is an item.
    model.setGoogleSheetRequested(false);
    // With insertion inside the first deck, the shortcut becomes a pending item rather than a
    // section.
    model.setInsertion(TimelineInsertion::inside(model.show().document().sections.first().id));
    rig.import({shortcut});
    ASSERT_TRUE(model.pendingGoogleItem());
    EXPECT_FALSE(model.pendingGoogleSection());
    EXPECT_TRUE(model.googleSheetRequested());

    // The accepted copy replaces the pending item in place.
    const Slide page = googlePage();
    // A snapshot of the same deck; its other fields are fixture values.
    const GoogleSnapshot snapshot(Uuid::random(), GoogleDeckID::fromLink(kEditLink), "Quarterly review", "account",
                                  "r1", 0, {});
    const qsizetype items = model.show().items().size();
    // The page replaces the pending item, so the item count stays the same and the page goes to
    // Preview.
    rig.google->onOfflineSnapshot(snapshot, {page});
    EXPECT_EQ(model.show().items().size(), items);
    EXPECT_FALSE(model.pendingGoogleItem());
    EXPECT_EQ(model.show().previewID(), page.id);
    EXPECT_EQ(model.status(), "Google snapshot inserted as editable timeline slides. Current output is unchanged.");

    // While working the copy is refused.
    model.importURLs({QUrl::fromLocalFile(rig.png("big.png", 1920, 1080))}, TimelineInsertion::end());
    // A large import started just above keeps the model working, so loading the snapshot throws.
    try {
        rig.google->onOfflineSnapshot(snapshot, {page});
        ADD_FAILURE() << "accepted while working";
    } catch (const OperatorError& error) {
        EXPECT_EQ(error.description(), "Finish the current timeline operation before loading a Google copy.");
    }
    waitUntil([&] { return !model.working(); });
}

// A drop is opened by beginDrop and closed only by its own token. A drop that is never finished
// ends on its own after the drop timeout.
TEST(WickModel, ADropIsBracketedAndTimesOut)
{
    WickModelServices services;
    // 150 ms, so that the timeout can be watched within the test.
    services.dropTimeout = std::chrono::milliseconds(150);
    ModelRig rig(false, services);
    WickModel& model = *rig;
    // beginDrop returns a token. A second call while a drop is open gets none, and only the
    // matching token finishes the drop.
    const auto first = model.beginDrop();
    ASSERT_TRUE(first);
    EXPECT_TRUE(model.working());
    EXPECT_FALSE(model.beginDrop());
    EXPECT_FALSE(model.finishDrop(Uuid::random()));
    EXPECT_TRUE(model.finishDrop(*first));
    EXPECT_FALSE(model.working());

    // A drop that is never finished: after the 150 ms timeout working ends, the error is set, and
    // the late token is refused.
    const auto late = model.beginDrop();
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(2)));
    EXPECT_EQ(model.error(), "The drop did not finish reading. Try adding the files through Add files instead.");
    EXPECT_FALSE(model.finishDrop(*late));
}

namespace {

// An encoder that gives a fixed container for every picture, or fails when told to.
class StandInEncoder final : public PresentationVideoPump::Encoder {
public:
    // Shares FAILING with the test, which switches it on to make later encodes fail.
    explicit StandInEncoder(std::shared_ptr<std::atomic<bool>> failing) : m_failing(std::move(failing)) {}
    QByteArray encode(const platform::FeedPicture&, double) override
    {
        // An empty result stands for a failed encode; otherwise the same fixed bytes come back
        // each time.
        return m_failing->load() ? QByteArray() : QByteArray("container");
    }
    void reset() override {}

private:
    std::shared_ptr<std::atomic<bool>> m_failing;
};

} // namespace

// Pictures from the movie player reach the feed only with rising times and only for the current
// Take's token. A failed encode clears and disarms the feed.
TEST(WickModel, EncodedPicturesReachTheFeedOnlyInOrderAndOnlyForTheCurrentTake)
{
    auto failing = std::make_shared<std::atomic<bool>>(false);
    ModelRig rig(false, {}, PresentationVideoPump::create(std::make_unique<StandInEncoder>(failing)));
    rig.connectReceiver();
    rig.import({rig.png("a.png"), rig.png("b.png")});
    WickModel& model = *rig;
    model.take();
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().size() == 3; }));
    const platform::FeedPicture picture(QImage(64, 36, QImage::Format_ARGB32));
    // The movie player's frame callback, used here to push pictures with chosen times and tokens.
    const auto source = model.movie()->onSourceFrame();
    const auto pictures = [&] { return rig.receiver->kinds().count(Kind::picture); };

    // Time 2.0 s becomes pts 2,000,000, so the feed counts in microseconds. This is the second
    // picture, after the Take's own.
    source(picture, 2.0, model.show().liveToken());
    ASSERT_TRUE(waitUntil([&] { return pictures() == 2; }));
    EXPECT_EQ(rig.receiver->received().last().pts, 2'000'000);
    // 1.5 s is earlier than 2.0 s, so the picture is dropped and counted as nonincreasing.
    source(picture, 1.5, model.show().liveToken());
    ASSERT_TRUE(waitUntil([&] { return model.mediaVideoStatistics().value("nonincreasing_picture_results_dropped") == 1; }));
    // A picture of an earlier Take is not sent.
    const Uuid earlier = model.show().liveToken();
    // Next takes the second item and sends its picture, the third. The picture tagged with the
    // earlier token is then ignored, so the count stays at 3.
    model.next();
    source(picture, 3.0, earlier);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(pictures(), 3);

    // A failed picture of the current Take clears the feed.
    failing->store(true);
    // From here encode returns empty. The feed is cleared with the sentence below and disarmed,
    // yet the clean frame stays a slide.
    source(picture, 4.0, model.show().liveToken());
    const QString sentence =
        "Paired feed cleared: hardware 4K encoding failed or exceeded its bounds. Retake explicitly.";
    ASSERT_TRUE(waitUntil([&] { return model.mediaStatus() == sentence; }));
    EXPECT_EQ(model.error(), sentence);
    EXPECT_FALSE(model.mediaArmed());
    EXPECT_EQ(model.cleanFrame().mode, Mode::slide);
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().endsWith(Kind::clear); }));
}

// An encode that finishes just before the model is deleted leaves its result queued. That result
// must come to nothing once the model is gone.
TEST(WickModel, APictureEncodedAfterTheModelIsGoneIsDropped)
{
    // Static, so the local class can use them: a local class cannot capture the test's local
    // variables.
    static std::atomic<bool> started{false};
    static std::atomic<bool> finished{false};
    class SlowEncoder final : public PresentationVideoPump::Encoder {
    public:
        QByteArray encode(const platform::FeedPicture&, double) override
        {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            finished = true;
            return QByteArray("container");
        }
        void reset() override {}
    };
    // The test keeps the pump, so its statistics can be read after the model is gone.
    const auto pump = PresentationVideoPump::create(std::make_unique<SlowEncoder>());
    ModelRig rig(false, {}, pump);
    rig.connectReceiver();
    rig.import({rig.png("a.png")});
    rig->take();
    rig->movie()->onSourceFrame()(platform::FeedPicture(QImage(32, 18, QImage::Format_ARGB32)), 1.0,
                                  rig->show().liveToken());
    ASSERT_TRUE(waitUntil([] { return started.load(); }));
    // The main thread does not look at its events until the encoded picture has been handed back
    // to it, so the picture's work is queued while the model is deleted.
    while (!finished.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // 50 ms more after encode returns, so its result is queued for the main thread before the
    // model goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The receiver is stopped first, then the model is deleted with the picture's result still
    // queued.
    rig.receiver->client->stop();
    rig.model.reset();
    // The single encode is counted by the pump, which outlived the model.
    EXPECT_EQ(pump->statistics().value("encoded_frames"), 1);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
}

// Every status says what became of automatic advancement: New always, and Next at the end of the
// timeline or into a blocked item where a Take had armed the item's timer (a second Next finds it
// stopped already, and a manual item had none: both keep the shorter sentence).
TEST(WickModel, NewAndNextSayThatTheyStoppedAutomaticAdvancement)
{
    const QString emptied = "Empty timeline. Output disabled; drop files to build your event.";
    const QString endArmed = "End of timeline. Current output is held; automatic advancement stopped.";
    const QString end = "End of timeline. Current output is held.";
    const QString blockedArmed = "Next item is blocked. Output held; nothing was skipped; automatic advancement stopped.";
    const QString blocked = "Next item is blocked. Output held; nothing was skipped.";
    struct Case {
        const char* name;
        bool blockedNext;             // a blocked item follows the one taken
        std::function<void(WickModel&)> run;
        QString status;
        std::optional<QString> error;
        bool timed = true;            // the item taken advances after its seconds
    };
    // The armed sentences appear only when a Take of a timed item had armed the advance. A second
    // Next, a Clear before Next, or an untimed item give the short form.
    const QList<Case> cases{
        {"New with a still on air", false, [](WickModel& m) { m.take(); m.newTimeline(); }, emptied, std::nullopt},
        {"New with nothing on air", false, [](WickModel& m) { m.newTimeline(); }, emptied, std::nullopt},
        {"Next at the end after a Take", false, [](WickModel& m) { m.take(); m.next(); }, endArmed, std::nullopt},
        {"Next at the end once more", false, [](WickModel& m) { m.take(); m.next(); m.next(); }, end, std::nullopt},
        {"Next at the end after a Take of a manual item", false, [](WickModel& m) { m.take(); m.next(); }, end,
         std::nullopt, false},
        {"Next into a blocked item after a Take of a manual item", true, [](WickModel& m) { m.take(); m.next(); },
         blocked, blocked, false},
        {"Next at the end after Clear", false, [](WickModel& m) { m.take(); m.clear(); m.next(); }, end, std::nullopt},
        {"Next into a blocked item after a Take", true, [](WickModel& m) { m.take(); m.next(); }, blockedArmed,
         blockedArmed},
        {"Next into a blocked item once more", true,
         [](WickModel& m) { m.take(); m.next(); m.setError(std::nullopt); m.next(); }, blocked, blocked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        QStringList files{rig.png("a.png")};
        // A .key file after the picture supplies the blocked next item.
        if (c.blockedNext) {
            QFile key(rig.folder.filePath("talk.key"));
            ASSERT_TRUE(key.open(QIODevice::WriteOnly));
            key.write("not read");
            files.append(key.fileName());
        }
        rig.import(files);
        WickModel& model = *rig;
        if (c.timed) {
            TimelineItem first = itemAt(model, 0);
            // A 600 s advance: armed by a Take, but never due during a case.
            first.advance = TimelineAdvance::after(600);
            model.update(first);
        }
        model.select(itemAt(model, 0).id());
        c.run(model);
        EXPECT_EQ(model.status(), c.status);
        EXPECT_EQ(model.error(), c.error);
        // Whichever path was taken, nothing is left armed.
        EXPECT_FALSE(model.show().automationArmed());
    }
}

// Offline pages without a manifest that arrive while the model reads or writes are dropped
// without a word: no alert, nothing inserted; once idle they are inserted.
TEST(WickModel, OfflinePagesArrivingWhileWorkingAreIgnoredQuietly)
{
    ModelRig rig;
    WickModel& model = *rig;
    const Slide page = googlePage();
    QList<QUrl> urls;
    // Four large pictures keep the model working while the pages arrive.
    for (int n = 0; n < 4; ++n)
        urls.append(QUrl::fromLocalFile(rig.png(QStringLiteral("big%1.png").arg(n), 1920, 1080)));
    model.importURLs(urls, TimelineInsertion::end());
    ASSERT_TRUE(model.working());
    // Pages without a manifest are dropped silently: nothing is thrown and no error is set.
    EXPECT_NO_THROW(rig.google->onOfflineSlides({page}));
    EXPECT_FALSE(model.error());
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    // Only the four pictures were inserted.
    EXPECT_EQ(model.show().items().size(), 4);
    EXPECT_FALSE(model.error());

    // Now the model is idle, so the page goes in as a new Google offline copy section.
    rig.google->onOfflineSlides({page});
    ASSERT_EQ(model.show().items().size(), 5);
    EXPECT_EQ(model.show().document().sections.last().title, "Google offline copy");
}

// A connected receiver hears every Clear, Blackout and Disable, whether or not the feed carries
// the current Take (a Clear disarms it; a receiver that came after the Take never had it); no
// picture reaches it until the next Take.
TEST(WickModel, EveryClearBlackoutAndDisableReachesAConnectedReceiver)
{
    // Clear, Blackout, Disable, then Blackout again: the repeated Blackout is heard too.
    const QList<Kind> stops{Kind::clear, Kind::blackout, Kind::disabled, Kind::blackout};
    for (const bool connectedBeforeTheTake : {true, false}) {
        SCOPED_TRACE(connectedBeforeTheTake ? "armed at the Take" : "connected after the Take");
        ModelRig rig;
        rig.import({rig.png("a.png")});
        WickModel& model = *rig;
        if (connectedBeforeTheTake)
            rig.connectReceiver();
        model.take();
        if (!connectedBeforeTheTake)
            rig.connectReceiver();
        // Connected before the Take, the receiver has disabled, reset and picture. Connected after
        // it, it has only the first disabled.
        const QList<Kind> start = connectedBeforeTheTake ? QList<Kind>{Kind::disabled, Kind::reset, Kind::picture}
                                                         : QList<Kind>{Kind::disabled};
        ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().size() == start.size(); }));
        EXPECT_EQ(model.mediaArmed(), connectedBeforeTheTake);
        model.clear();
        model.blackout();
        model.disable();
        model.blackout();
        // Four more packets, then 200 ms, to be sure that no picture follows.
        EXPECT_TRUE(waitUntil([&] { return rig.receiver->kinds().size() == start.size() + stops.size(); }));
        spin(200);
        EXPECT_EQ(rig.receiver->kinds(), start + stops);
        EXPECT_FALSE(model.mediaArmed());
        EXPECT_EQ(model.liveLabel(), "Blackout");
    }
}

// The copied address leaves the clipboard 60 s after the copy, and a drop gives up after 15 s,
// both counted on a clock that runs on while the computer sleeps: what counts is the model's
// clock (here one moved by the test, as a suspend moves it), not how long the process was awake.
TEST(WickModel, TheClipboardAndDropWaitsCountOnAClockThatRunsThroughSuspend)
{
    // A clock that starts at 1000 s and moves only when the test advances it.
    platform::ManualClock clock(1000);
    Pasteboard pasteboard;
    WickModelServices services;
    // The defaults: a 60 s clipboard lifetime and a 15 s drop timeout.
    EXPECT_EQ(services.clipboardLifetime, std::chrono::seconds(60));
    EXPECT_EQ(services.dropTimeout, std::chrono::seconds(15));
    services.pasteboard = &pasteboard;
    services.waitClock = &clock;
    ModelRig rig(false, services);
    WickModel& model = *rig;
    model.startMediaFeed();
    ASSERT_TRUE(waitUntil([&] { return model.mediaAddress().has_value(); }));
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString address = *model.mediaAddress();
    model.copyMediaAddress();
    ASSERT_TRUE(model.beginDrop());
    const QString dropError = "The drop did not finish reading. Try adding the files through Add files instead.";

    struct Step {
        double suspended;  // seconds the clock moves on
        bool dropGivenUp;
        bool addressGone;
    };
    // The clock stands at 0, 14.5, 15.1, 59.6 and 60.1 s in turn. The drop gives up once past 15
    // s, and the address leaves once past 60 s.
    const QList<Step> steps{{0, false, false}, {14.5, false, false}, {0.6, true, false}, {44.5, true, false},
                            {0.5, true, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "after " << clock.now() - 1000 + step.suspended << " s");
        clock.advance(step.suspended);
        if (step.dropGivenUp) {
            EXPECT_TRUE(waitUntil([&] { return model.error() == dropError; }, std::chrono::seconds(5)));
        }
        if (step.addressGone) {
            EXPECT_TRUE(waitUntil([&] { return clipboard->text().isEmpty(); }, std::chrono::seconds(5)));
        }
        // A while awake without the clock moving changes nothing more.
        spin(1200);
        // The drop is still loading right up until it is given up.
        EXPECT_EQ(model.loadingDrop(), !step.dropGivenUp);
        EXPECT_EQ(model.error() == dropError, step.dropGivenUp);
        EXPECT_EQ(clipboard->text().isEmpty(), step.addressGone);
        if (!step.addressGone) {
            EXPECT_EQ(clipboard->text(), address);
        }
    }
}

// Opening a package while a still or a movie is on air disables every output. The served state,
// the receiver and the native movie key all show it.
TEST(WickModel, OpenDisablesEveryOutputThatWasOnAir)
{
    MovieFixture movies;
    struct Case {
        const char* name;
        int taken;  // the item on air: a still or a movie
    };
    // Index 0 is the picture and index 1 is the movie.
    const Case cases[] = {{"a still", 0}, {"a movie", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        rig.import({rig.png("a.png"), movies.colourCounter("movie.mp4", 15, 30, false)});
        WickModel& model = *rig;
        const QString package = rig.folder.filePath("event.stagelarkshow");
        bool saved = false;
        // Saved first; the package is opened later, while an item is on air.
        model.save(package, [&](bool ok) { saved = ok; });
        ASSERT_TRUE(waitUntil([&] { return saved; }));

        // Opened straight from what is on air, with no New in between.
        rig.connectReceiver();
        rig.serve();
        const Uuid taken = itemAt(model, c.taken).id();
        model.select(taken);
        model.take();
        // A movie can take a while to go live, hence the 20 s wait.
        ASSERT_TRUE(waitUntil([&] { return model.show().liveItem() && model.show().liveItem()->id() == taken; },
                              std::chrono::seconds(20)));
        ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().endsWith(Kind::picture); }));
        ASSERT_NE(rig.state(), R"({"sequence":0,"mode":"disabled"})");
        // Opening straight from air: the served state shows the current sequence in disabled mode,
        // the receiver's last packet is disabled, and no native movie key remains.
        model.open(package);
        ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
        ASSERT_FALSE(model.error());
        EXPECT_EQ(model.status(), "Timeline opened. Output is disabled; nothing resumes automatically.");
        EXPECT_EQ(model.cleanFrame().mode, Mode::disabled);
        EXPECT_EQ(rig.state(), QStringLiteral(R"({"sequence":%1,"mode":"disabled"})").arg(model.outputSequence()).toUtf8());
        // The receiver is told too, and nothing of the old picture follows.
        EXPECT_TRUE(waitUntil([&] { return rig.receiver->kinds().endsWith(Kind::disabled); }));
        spin(200);
        EXPECT_EQ(rig.receiver->kinds().last(), Kind::disabled);
        EXPECT_FALSE(model.nativeMovieKey());
    }
}

// A failed save names the package the operator chose and what failed in it, never a file inside
// it that the operator does not know (a movie copy is named by its UUID).
TEST(WickModel, AFailedSaveNamesThePackageAndWhatFailed)
{
    MovieFixture movies;
    ModelRig rig;
    rig.import({movies.colourCounter(QStringLiteral("movie8s.mp4"), 8, 30, false)});
    const TimelineDocument document = rig->show().document();
    const QList<TimelineItem> items = document.items();
    ASSERT_EQ(items.size(), 1);
    ASSERT_TRUE(items.first().video);
    // The copy's path in the media folder; its file name is the model's, not the name the operator
    // imported.
    const QString copy = QDir(rig.media).filePath(items.first().video->filename);
    const QString target = rig.folder.filePath(QStringLiteral("Tonight.stagelarkshow"));
    struct Case {
        const char* name;
        std::exception_ptr failure;
        QString sentence;
    };
    // A file-system error on the movie copy names the movie by its source name. One on another
    // file inside the package says that writing failed. A WickError keeps its own sentence. The
    // error text comes from the system's errno message.
    const Case cases[] = {
        {"a movie copy", std::make_exception_ptr(FileSystemError(copy, QStringLiteral("saved"), ENOSPC)),
         QStringLiteral("Tonight.stagelarkshow was not saved: the movie \u201Cmovie8s.mp4\u201D could not be copied into "
                        "it (No space left on device).")},
        {"a file of the package's own",
         std::make_exception_ptr(FileSystemError(QStringLiteral("/x/.Tonight-staging/timeline.json"),
                                                 QStringLiteral("saved"), EIO)),
         QStringLiteral("Tonight.stagelarkshow was not saved: writing it failed (Input/output error).")},
        {"the package's own sentence", std::make_exception_ptr(WickError(QStringLiteral("Save as a Stagelark timeline package."))),
         QStringLiteral("Save as a Stagelark timeline package.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WickModel::saveFailureSentence(c.failure, document, target), c.sentence);
    }
}
