#include "WickUI/Window/TimelineMonitors.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Movie/NativeMovieLayer.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"
#include "WickUI/Window/Checkerboard.h"
#include "WickUI/Window/CleanOutputView.h"
#include "WickUI/Window/DecodedPictureCache.h"
#include "WickUI/Window/LineLimitedLabel.h"
#include "WickUI/Window/MonitorView.h"
#include "WickUI/Window/NativeOutputStatus.h"
#include "WickUI/Window/PresentationOutputView.h"
#include "WickUI/Window/SlideThumbnailCache.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/VideoClock.h"

#include "support/ImageFixture.h"
#include "support/ModelRig.h"
#include "support/MovieFixture.h"
#include "support/OpenedShow.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <atomic>
#include <QLabel>
#include <QLocale>
#include <QSet>
#include <QThread>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;
using Mode = CleanFrame::Mode;

namespace {

const QColor kBackdrop(255, 0, 255);
const QColor kEven(41, 41, 41);
const QColor kOdd(51, 51, 51);

bool near(const QColor& a, const QColor& b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string text(const QColor& c)
{
    return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

bool checker(const QColor& c)
{
    return near(c, kEven, 2) || near(c, kOdd, 2);
}

QByteArray png(int width, int height, QColor left, QColor right)
{
    return ImageFixture::encoded(ImageFixture::split(width, height, left, right), "png");
}

// A 16:9 picture, red on the left and blue on the right, and a green portrait one.
QByteArray landscapePicture()
{
    return png(320, 180, Qt::red, Qt::blue);
}

QByteArray portraitPicture()
{
    return png(90, 160, Qt::green, Qt::green);
}

// The monitor row over MODEL in a shown window, with the window's slide picture cache counting
// its decodes.
struct ShownMonitors {
    explicit ShownMonitors(WickModel& model)
    {
        top.resize(900, 400);
        auto* layout = new QVBoxLayout(&top);
        monitors = new TimelineMonitors(&model, &thumbnails, &top);
        layout->addWidget(monitors);
        top.show();
        QCoreApplication::processEvents();
    }
    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);
    SlideThumbnailCache thumbnails{[decodes = decodes](const QByteArray& png, QSize box) {
        ++*decodes;
        return SlideThumbnailCache::decode(png, box);
    }};
    QWidget top;
    TimelineMonitors* monitors = nullptr;
};

// What a surface must show at some of its pixels for one frame.
struct SurfaceCase {
    const char* name;
    CleanFrame shown;
    QList<std::pair<QPoint, QColor>> expected;
};

CleanFrame frame(Mode mode, std::optional<QByteArray> bytes, quint64 sequence = 1)
{
    return CleanFrame{sequence, mode, std::move(bytes), 1920, 1080};
}

// The operator window's look on every widget of this program.
struct Themed : ::testing::Test {
    void SetUp() override { theme::apply(*static_cast<QApplication*>(QCoreApplication::instance())); }
};

// Lets the pictures being decoded off the main thread reach the views that wait for them.
void settlePictures()
{
    ASSERT_TRUE(waitUntil([] { return DecodedPictureCache::inFlight() == 0; }));
}

// A clean view alone on a magenta window of SIZE, so what it leaves transparent is plain to see.
struct CleanWindow {
    QWidget top;
    CleanOutputView* view;
    explicit CleanWindow(const CleanFrame& shown, QSize size = {320, 180})
    {
        QPalette palette;
        palette.setColor(QPalette::Window, kBackdrop);
        top.setPalette(palette);
        top.setAutoFillBackground(true);
        top.resize(size);
        view = new CleanOutputView(shown, &top);
        view->setGeometry(top.rect());
        top.show();
        settlePictures();
    }
    QImage grab() { return top.grab().toImage(); }
};

// A monitor 320 wide, so its picture is the 320 x 180 area at the top of PICTURE.
struct MonitorWindow {
    QWidget top;
    CleanOutputView* view;
    MonitorView* monitor;
    explicit MonitorWindow(const CleanFrame& shown)
    {
        top.resize(320, 260);
        auto* layout = new QVBoxLayout(&top);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new CleanOutputView(shown);
        monitor = new MonitorView(QStringLiteral("PREVIEW"), theme::green(), view, &top);
        layout->addWidget(monitor);
        top.show();
        QCoreApplication::processEvents();
        settlePictures();
    }
    // The picture area as the test sees it.
    QImage area()
    {
        QWidget* picture = monitor->picture();
        const QRect inside = MonitorView::pictureArea(picture->size()).toRect();
        return picture->grab(inside).toImage();
    }
};

} // namespace

TEST_F(Themed, TheCheckerboardCoversTheCanvasFromItsTopLeftCornerPartialSquaresIncluded)
{
    Checkerboard board;
    board.resize(100, 40);
    const QImage image = board.grab().toImage();
    ASSERT_EQ(image.size(), QSize(100, 40));
    struct Case {
        QPoint at;
        QColor colour;
    };
    const QList<Case> cases{
        {{9, 9}, kEven},   {{27, 9}, kOdd},   {{9, 27}, kOdd},   {{27, 27}, kEven},
        {{0, 0}, kEven},   {{17, 17}, kEven}, {{18, 0}, kOdd},
        // The last, partial row (2) and column (5) are painted.
        {{9, 38}, kEven},  {{27, 39}, kOdd},  {{99, 0}, kOdd},   {{99, 39}, kOdd},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image.pixelColor(c.at), c.colour) << c.at.x() << "," << c.at.y();
}

TEST_F(Themed, TheCleanViewDrawsThePictureFittedBlackOrNothing)
{
    const QByteArray landscape = landscapePicture();
    const QByteArray portrait = portraitPicture();
    const QList<SurfaceCase> cases{
        {"landscape fills the 16:9 window", frame(Mode::slide, landscape),
         {{{40, 90}, Qt::red}, {{280, 90}, Qt::blue}, {{1, 1}, Qt::red}, {{318, 178}, Qt::blue}}},
        // The picture's own pixels set its shape, not the frame's width and height.
        {"portrait leaves the sides transparent", frame(Mode::slide, portrait),
         {{{160, 90}, Qt::green}, {{20, 90}, kBackdrop}, {{300, 90}, kBackdrop}}},
        {"blackout is black over everything, picture or not", frame(Mode::blackout, landscape),
         {{{1, 1}, Qt::black}, {{160, 90}, Qt::black}, {{318, 178}, Qt::black}}},
        {"clear draws nothing even with a picture", frame(Mode::clear, landscape),
         {{{40, 90}, kBackdrop}, {{280, 90}, kBackdrop}}},
        {"disabled draws nothing", frame(Mode::disabled, landscape), {{{160, 90}, kBackdrop}}},
        {"undecodable bytes draw nothing", frame(Mode::slide, QByteArray("\x89PNG\r\n\x1a\nnot really", 18)),
         {{{160, 90}, kBackdrop}}},
        {"a slide without a picture draws nothing", frame(Mode::slide, std::nullopt), {{{160, 90}, kBackdrop}}},
    };
    for (const SurfaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        CleanWindow window(c.shown);
        const QImage image = window.grab();
        for (const auto& [at, colour] : c.expected)
            EXPECT_TRUE(near(image.pixelColor(at), colour)) << at.x() << "," << at.y() << ": " << text(image.pixelColor(at));
    }
}

TEST_F(Themed, TheCleanViewFollowsThePictureBytesNotTheSequence)
{
    DecodedPictureCache::clear();
    const QByteArray first = png(64, 36, Qt::red, Qt::red);
    CleanWindow window(frame(Mode::slide, first, 7));
    EXPECT_TRUE(near(window.grab().pixelColor(160, 90), Qt::red));
    const quint64 decodes = DecodedPictureCache::decodes();

    // A playing movie replaces the picture under one sequence: the new picture shows.
    window.view->setFrame(frame(Mode::slide, png(64, 36, Qt::blue, Qt::blue), 7));
    settlePictures();
    EXPECT_TRUE(near(window.grab().pixelColor(160, 90), Qt::blue)) << text(window.grab().pixelColor(160, 90));
    EXPECT_EQ(DecodedPictureCache::decodes(), decodes + 1);

    // The same bytes again, under new sequences and in a second view, are not decoded again.
    QByteArray again = first;
    window.view->setFrame(frame(Mode::slide, again, 8));
    CleanWindow second(frame(Mode::slide, QByteArray(first.constData(), first.size()), 9));
    for (quint64 sequence = 10; sequence < 20; ++sequence)
        window.view->setFrame(frame(Mode::slide, first, sequence));
    EXPECT_TRUE(near(window.grab().pixelColor(160, 90), Qt::red));
    EXPECT_TRUE(near(second.grab().pixelColor(160, 90), Qt::red));
    EXPECT_EQ(DecodedPictureCache::decodes(), decodes + 1);
}

TEST_F(Themed, TheOutputPictureIsDecodedOffTheMainThreadWhileTheViewKeepsWhatItDrew)
{
    DecodedPictureCache::clear();
    CleanWindow window(frame(Mode::slide, png(64, 36, Qt::red, Qt::red)));
    ASSERT_TRUE(near(window.grab().pixelColor(160, 90), Qt::red));
    ASSERT_NE(DecodedPictureCache::lastDecodingThread(), nullptr);
    EXPECT_NE(DecodedPictureCache::lastDecodingThread(), QThread::currentThread());

    // A Take of a new picture: the output goes on showing red until blue is decoded, never nothing.
    const quint64 decodes = DecodedPictureCache::decodes();
    window.view->setFrame(frame(Mode::slide, png(64, 36, Qt::blue, Qt::blue), 2));
    EXPECT_TRUE(window.view->decoding());
    EXPECT_EQ(DecodedPictureCache::decodes(), decodes + 1);
    EXPECT_TRUE(near(window.grab().pixelColor(160, 90), Qt::red)) << text(window.grab().pixelColor(160, 90));
    settlePictures();
    EXPECT_FALSE(window.view->decoding());
    EXPECT_TRUE(near(window.grab().pixelColor(160, 90), Qt::blue)) << text(window.grab().pixelColor(160, 90));
    EXPECT_NE(DecodedPictureCache::lastDecodingThread(), QThread::currentThread());
}

TEST_F(Themed, APictureDecodedForAFrameNoLongerShownIsDropped)
{
    DecodedPictureCache::clear();
    const QByteArray green = png(64, 36, Qt::green, Qt::green);
    CleanWindow window(frame(Mode::slide, green));
    // A second Take while the first one's picture is decoded: back to green, known already.
    window.view->setFrame(frame(Mode::slide, png(64, 36, Qt::blue, Qt::blue), 2));
    window.view->setFrame(frame(Mode::slide, green, 3));
    EXPECT_FALSE(window.view->decoding());
    ASSERT_EQ(DecodedPictureCache::inFlight(), 1);
    settlePictures();
    EXPECT_TRUE(near(window.grab().pixelColor(160, 90), Qt::green)) << text(window.grab().pixelColor(160, 90));

    // Blackout while a picture is decoded: the late picture does not lift the black.
    window.view->setFrame(frame(Mode::slide, png(64, 36, Qt::yellow, Qt::yellow), 4));
    window.view->setFrame(frame(Mode::blackout, std::nullopt, 5));
    settlePictures();
    EXPECT_TRUE(near(window.grab().pixelColor(160, 90), Qt::black)) << text(window.grab().pixelColor(160, 90));
}

TEST_F(Themed, AViewGoneBeforeItsPictureIsDecodedIsNotCalledAndThePictureIsKept)
{
    DecodedPictureCache::clear();
    const QByteArray cyan = png(64, 36, Qt::cyan, Qt::cyan);
    const quint64 decodes = DecodedPictureCache::decodes();
    auto gone = std::make_unique<CleanOutputView>(frame(Mode::slide, cyan));
    CleanOutputView waiting(frame(Mode::slide, cyan));
    EXPECT_TRUE(gone->decoding());
    EXPECT_TRUE(waiting.decoding());
    EXPECT_EQ(DecodedPictureCache::decodes(), decodes + 1) << "two views waiting share one decode";
    gone.reset();
    settlePictures();
    EXPECT_FALSE(waiting.decoding());
    EXPECT_FALSE(waiting.picture().isNull());

    // Decoded once: a view opened afterwards draws it at once.
    CleanWindow window(frame(Mode::slide, cyan));
    EXPECT_EQ(DecodedPictureCache::decodes(), decodes + 1);
    EXPECT_TRUE(near(window.grab().pixelColor(160, 90), Qt::cyan));
}

TEST_F(Themed, AMonitorShowsTheCheckerboardWhereverTheFrameLeavesItTransparent)
{
    const QByteArray landscape = landscapePicture();
    const QByteArray portrait = portraitPicture();
    // Here an invalid colour means the checkerboard.
    const QList<SurfaceCase> cases{
        {"landscape", frame(Mode::slide, landscape), {{{40, 90}, Qt::red}, {{280, 90}, Qt::blue}}},
        {"portrait: checkerboard on both sides", frame(Mode::slide, portrait),
         {{{160, 90}, Qt::green}, {{20, 90}, {}}, {{300, 90}, {}}}},
        {"blackout: all black", frame(Mode::blackout, landscape),
         {{{20, 20}, Qt::black}, {{160, 90}, Qt::black}, {{300, 160}, Qt::black}}},
        {"clear: checkerboard", frame(Mode::clear, landscape), {{{40, 90}, {}}, {{280, 90}, {}}}},
        {"garbage: checkerboard", frame(Mode::slide, QByteArray("garbage")), {{{40, 90}, {}}, {{160, 90}, {}}}},
    };
    for (const SurfaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorWindow window(c.shown);
        const QImage area = window.area();
        ASSERT_EQ(area.size(), QSize(320, 180));
        for (const auto& [at, colour] : c.expected) {
            const QColor seen = area.pixelColor(at);
            EXPECT_TRUE(colour.isValid() ? near(seen, colour) : checker(seen)) << at.x() << "," << at.y() << ": " << text(seen);
        }
        // The corners are rounded off in the ground's colour, and the outline is the accent.
        EXPECT_TRUE(near(area.pixelColor(0, 0), theme::windowBackground())) << text(area.pixelColor(0, 0));
        const QColor edge = area.pixelColor(160, 0);
        EXPECT_GT(edge.green(), edge.red() + 60) << text(edge);
    }
}

TEST_F(Themed, AtLaunchOutputIsDisabledOverTheCheckerboardAndPreviewShowsTheFirstWelcomeSlide)
{
    ModelRig rig(true);
    WickModel& model = *rig;
    ShownMonitors shownMonitors(model);
    TimelineMonitors* monitors = shownMonitors.monitors;
    SlideThumbnailCache& thumbnails = shownMonitors.thumbnails;
    const std::shared_ptr<std::atomic<int>>& decodes = shownMonitors.decodes;

    auto area = [](MonitorView* monitor) {
        QWidget* picture = monitor->picture();
        return picture->grab(MonitorView::pictureArea(picture->size()).toRect()).toImage();
    };
    const std::optional<TimelineItem> first = model.show().previewItem();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), model.show().items().first().id());
    EXPECT_EQ(monitors->preview()->subtitle(), first->title());
    EXPECT_TRUE(monitors->output()->disabledBadge());
    EXPECT_FALSE(monitors->preview()->disabledBadge());
    EXPECT_EQ(monitors->output()->subtitle(), model.liveLabel());

    const QImage output = area(monitors->output());
    ASSERT_FALSE(output.isNull());
    EXPECT_TRUE(checker(output.pixelColor(20, 20))) << text(output.pixelColor(20, 20));
    // The badge sits in the middle, darker than any square (its padding, clear of the letters).
    QLabel* badgeLabel = monitors->output()->badge();
    const QPoint areaOrigin = MonitorView::pictureArea(monitors->output()->picture()->size()).topLeft().toPoint();
    const QPoint padding = badgeLabel->geometry().topLeft() - areaOrigin + QPoint(badgeLabel->width() / 2, 4);
    EXPECT_LT(std::abs(badgeLabel->geometry().center().x() - areaOrigin.x() - output.width() / 2), 2);
    const QColor badge = output.pixelColor(padding);
    EXPECT_LT(badge.red(), 20) << text(badge);
    // The slide's picture arrives from the cache, decoded off the main thread.
    auto pictured = [&] {
        const QImage preview = area(monitors->preview());
        int count = 0;
        for (int x = 10; x < preview.width(); x += 20)
            count += checker(preview.pixelColor(x, preview.height() / 2)) ? 0 : 1;
        return count > 5;
    };
    EXPECT_TRUE(waitUntil(pictured));

    // Back and forth between two slides (the second is mostly transparent): each is decoded
    // once, and coming back shows it at once.
    const TimelineItem second = model.show().items().at(1);
    const QSize box = CleanOutputView::thumbnailBox(monitors->previewPicture()->size());
    auto ready = [&](const TimelineItem& item) {
        return thumbnails.thumbnail(item.slide, box).state == SlideThumbnailCache::State::ready;
    };
    model.select(second.id());
    EXPECT_TRUE(waitUntil([&] { area(monitors->preview()); return ready(second); }));
    const int decoded = *decodes;
    model.select(first->id());
    EXPECT_TRUE(pictured());
    model.select(second.id());
    EXPECT_TRUE(ready(second));
    EXPECT_EQ(*decodes, decoded);
    model.select(first->id());

    // Taking the slide lifts the badge; disabling brings it back.
    model.take();
    EXPECT_FALSE(monitors->output()->disabledBadge());
    EXPECT_EQ(monitors->output()->subtitle(), first->title());
    model.blackout();
    EXPECT_FALSE(monitors->output()->disabledBadge());
    EXPECT_TRUE(near(area(monitors->output()).pixelColor(20, 20), Qt::black));
    model.disable();
    EXPECT_TRUE(monitors->output()->disabledBadge());

    // Nothing in Preview: the subtitle says so and the picture is the bare checkerboard.
    model.remove(first->id());
    while (model.show().previewItem())
        model.remove(model.show().previewItem()->id());
    EXPECT_EQ(monitors->preview()->subtitle(), TimelineMonitors::kNoPreview);
    const QImage empty = area(monitors->preview());
    for (int x = 10; x < empty.width() - 10; x += 25)
        EXPECT_TRUE(checker(empty.pixelColor(x, empty.height() / 2))) << x << ": " << text(empty.pixelColor(x, empty.height() / 2));
}

// On a long show each Next brings a slide the Preview has not shown: its picture is decoded while
// the previous one is on air, once, so the Preview shows it at once.
TEST_F(Themed, TheSlideANextBringsIsDecodedAheadAndShowsAtOnce)
{
    ModelRig rig;
    WickModel& model = *rig;
    openShow(rig, TimelineDocument("Event", {pictureDeck("Talk", 6)}));
    ShownMonitors shownMonitors(model);
    TimelineMonitors* monitors = shownMonitors.monitors;
    const std::shared_ptr<std::atomic<int>>& decodes = shownMonitors.decodes;
    QSet<platform::Uuid> decoded;
    QObject::connect(&shownMonitors.thumbnails, &SlideThumbnailCache::thumbnailReady, &shownMonitors.thumbnails,
                     [&decoded](const platform::Uuid& slide) { decoded.insert(slide); });
    const auto shown = [&] {
        QWidget* picture = monitors->preview()->picture();
        const QImage area = picture->grab(MonitorView::pictureArea(picture->size()).toRect()).toImage();
        return near(area.pixelColor(area.width() / 2, area.height() / 2), Qt::darkCyan, 12);
    };
    ASSERT_TRUE(waitUntil(shown));
    const int first = *decodes;
    const QList<TimelineItem> items = model.show().items();
    for (int n = 0; n + 1 < items.size(); ++n) {
        SCOPED_TRACE(n);
        model.select(items[n].id());
        model.take();
        ASSERT_TRUE(waitUntil([&] { return decoded.contains(items[n + 1].id()); }));
        model.next();
        EXPECT_EQ(model.show().previewID(), items[n + 1].id());
        EXPECT_TRUE(shown());
    }
    EXPECT_EQ(*decodes, first + items.size() - 1);
}

TEST_F(Themed, TheVideoClockReadsOneDecimalInAnyLocaleAndSaysSoundOffOnlyForASilentMovie)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        double elapsed;
        double duration;
        bool sound;
        const char* expected;
    };
    const QList<Case> cases{
        {3.26, 10, false, "3.3 / 10.0s \u00B7 sound off"},
        {3.26, 10, true, "3.3 / 10.0s"},
        {0, 0.5, false, "0.0 / 0.5s \u00B7 sound off"},
        {3599.96, 3600, true, "3600.0 / 3600.0s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoClock::text(c.elapsed, c.duration, c.sound), QString::fromUtf8(c.expected));
    QLocale::setDefault(before);

    // Without a movie the clock is not there at all.
    TimelineMoviePlayer player;
    QWidget top;
    auto* clock = new VideoClock(&player, &top);
    top.show();
    EXPECT_TRUE(clock->isHidden());
}

// A real 1920 x 1080 movie with sound, taken: the OUTPUT monitor shows its native picture, the
// status its sizes, and the clean window's surface its own.
TEST_F(Themed, AMovieTakeShowsTheNativePictureAndItsSizesUntilTheSurfaceGoes)
{
    MovieFixture movies;
    const QString movie = movies.make(
        "flat.mov", {"-f", "lavfi", "-i", "color=c=0x20C040:s=1920x1080:r=30:d=6", "-f", "lavfi", "-i",
                     "sine=frequency=1000:sample_rate=48000:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
    ModelRig rig;
    rig.import({movie});
    WickModel& model = *rig;
    ASSERT_EQ(model.show().items().size(), 1);

    QWidget top;
    top.resize(900, 420);
    auto* layout = new QVBoxLayout(&top);
    auto* monitors = new TimelineMonitors(&model, nullptr, &top);
    auto* clock = new VideoClock(model.movie(), &top);
    layout->addWidget(monitors);
    layout->addWidget(clock);
    top.show();
    NativeOutputStatus* status = monitors->nativeStatus();
    EXPECT_TRUE(status->isHidden());

    model.take();
    ASSERT_TRUE(waitUntil([&] { return model.nativeMovieKey().has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(monitors->outputPicture()->showsNativeMovie());
    ASSERT_TRUE(waitUntil([&] { return !status->isHidden(); }));
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Native source 1920 \u00D7 1080 \u00B7 decoded 1920 \u00D7 1080\n")))
        << status->text().toStdString();
    EXPECT_TRUE(status->text().contains(QStringLiteral("Clean window surface 0 \u00D7 0 pixels \u00B7 not yet ready")));
    EXPECT_EQ(status->accessibleName(), "Native movie output dimensions and separate network limitations");

    // The native picture inside the rounded OUTPUT monitor.
    QWidget* picture = monitors->output()->picture();
    const QRect inside = MonitorView::pictureArea(picture->size()).toRect();
    auto middle = [&] { return picture->grab(inside).toImage().pixelColor(inside.width() / 2, inside.height() / 2); };
    // The movie's green through its limited-range decoding.
    EXPECT_TRUE(waitUntil([&] { return near(middle(), QColor(0x20, 0xC0, 0x40), 30); }, std::chrono::seconds(10)))
        << text(middle());
    EXPECT_TRUE(near(picture->grab(inside).toImage().pixelColor(0, 0), theme::windowBackground()));

    // The movie has sound: its clock says nothing of sound being off.
    ASSERT_TRUE(waitUntil([&] { return !clock->isHidden(); }));
    EXPECT_FALSE(clock->label()->text().contains(QStringLiteral("sound off"))) << clock->label()->text().toStdString();
    EXPECT_TRUE(clock->icon()->isHidden());

    {
        // The clean output window, 960 x 540, reports its surface.
        auto clean = std::make_unique<PresentationOutputView>(&model, true);
        clean->resize(960, 540);
        clean->show();
        EXPECT_TRUE(waitUntil([&] {
            return status->text().contains(QStringLiteral("Clean window surface 960 \u00D7 540 pixels \u00B7 ready"));
        }, std::chrono::seconds(10))) << status->text().toStdString();
    }
    // Closing it resets what it reported.
    EXPECT_TRUE(waitUntil([&] {
        return status->text().contains(QStringLiteral("Clean window surface 0 \u00D7 0 pixels \u00B7 not yet ready"));
    })) << status->text().toStdString();

    // When the movie leaves the output the surface goes and the status hides.
    model.clear();
    EXPECT_TRUE(waitUntil([&] { return monitors->outputPicture()->nativeLayer()->view() == nullptr; }));
    EXPECT_FALSE(monitors->outputPicture()->showsNativeMovie());
    EXPECT_TRUE(waitUntil([&] { return status->isHidden(); }));
}

TEST_F(Themed, ASilentMovieIsMarkedSoundOff)
{
    MovieFixture movies;
    ModelRig rig;
    rig.import({movies.colourCounter("silent.mp4", 15, 30, false)});
    WickModel& model = *rig;
    QWidget top;
    auto* layout = new QVBoxLayout(&top);
    auto* clock = new VideoClock(model.movie(), &top);
    layout->addWidget(clock);
    top.show();
    model.take();
    ASSERT_TRUE(waitUntil([&] { return !clock->isHidden(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(clock->label()->text().endsWith(QStringLiteral("s \u00B7 sound off"))) << clock->label()->text().toStdString();
    EXPECT_FALSE(clock->icon()->isHidden());
    EXPECT_FALSE(clock->icon()->pixmap().isNull());
    // Held on its final frame, the movie still shows its length.
    ASSERT_TRUE(waitUntil([&] { return model.status().startsWith(QStringLiteral("Final video frame held")); },
                          std::chrono::seconds(20)));
    EXPECT_EQ(clock->label()->text(), VideoClock::text(model.movie()->elapsed(), model.movie()->duration(), false));
}
