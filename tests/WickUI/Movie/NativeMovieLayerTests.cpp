/*
 * Tests that a NativeMovieLayer shows whatever a NativeMovieOutput is currently showing. Each test
 * builds an output, promotes a movie engine into it under a key made of a generation and an
 * instance, and binds a layer in a window to that key with setKey. The engine is either a real
 * MovieEngine over a generated movie or a FakeMovieEngine with fixed pictures. The test then reads
 * the window's grabbed pixels or the output's reports. Pictures arrive asynchronously, so every
 * check polls with spinUntil rather than reading once.
 */
#include "WickUI/Movie/NativeMovieLayer.h"

#include "Platform/Media/ExactFrame.h"
#include "Platform/Media/MovieAsset.h"

#include "support/FakeMovieEngine.h"
#include "support/MovieFixture.h"

#include <QPaintEvent>
#include <QPalette>
#include <new>
#include <gtest/gtest.h>

using namespace wick;
using wick::platform::MovieEngine;
using wick::platform::Uuid;

namespace {

// Every window of this program has two device pixels to a logical one; set before the
// application starts.
const bool kScaled = [] {
    // Qt reads QT_SCALE_FACTOR when the application starts, so it is set from a static initializer
    // that runs before any test. Because of it, a 200 x 100 window grabs as 400 x 200 device
    // pixels.
    qputenv("QT_SCALE_FACTOR", "2");
    return true;
}();

// Magenta never appears in the test movies, so a pixel near it means the surface left that spot
// transparent.
const QColor kBackdrop(255, 0, 255);

// A window with a magenta backdrop, so what a surface leaves transparent is plain to see.
struct Window {
    QWidget top;
    NativeMovieLayer* layer;
    // The layer is parented to top, so it is destroyed with the window, and its geometry covers
    // the whole window. The clean flag decides whether the output counts this surface when it
    // reports clean pixel sizes.
    Window(NativeMovieOutput& output, bool clean, QSize size = {200, 100})
    {
        QPalette palette;
        palette.setColor(QPalette::Window, kBackdrop);
        top.setPalette(palette);
        top.setAutoFillBackground(true);
        top.resize(size);
        layer = new NativeMovieLayer(&output, clean, &top);
        layer->setGeometry(top.rect());
        top.show();
    }
    QImage grab() { return top.grab().toImage(); }
    // Coordinates are in the grabbed image's device pixels, so this is the middle of the window at
    // any scale.
    QColor centre() { QImage i = grab(); return i.pixelColor(i.width() / 2, i.height() / 2); }
    // Device x 2 is logical x 1. A 64 x 48 picture fitted into 200 x 100 is about 133 wide and
    // spans x 33 to 167, so this point lies in the left band.
    QColor edge() { QImage i = grab(); return i.pixelColor(2, i.height() / 2); }
};

// Per channel only, ignoring alpha; 8 levels absorb the colour conversion between the encoded
// movie and the screen.
bool near(const QColor& a, const QColor& b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string text(const QColor& c)
{
    return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

} // namespace

TEST(NativeMovieLayer, ShowsThePlayingMovieBlackOrNothingAsTheOutputChanges)
{
    ASSERT_TRUE(kScaled);
    MovieFixture movies;
    // Lossless x264 (qp 0) with full-resolution chroma keeps the colour close to D02020 after
    // decoding.
    const QString red = movies.make("red.mp4", {"-f", "lavfi", "-i", "color=c=0xD02020:s=64x48:r=30:d=3", "-c:v",
                                                "libx264", "-pix_fmt", "yuv444p", "-qp", "0"});
    NativeMovieOutput output;
    Window window(output, true);
    auto engine = MovieEngine::open(red);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return engine->status() == MovieEngine::Status::Ready; }, 20000));
    const NativeMovieKey key{Uuid::random(), Uuid::random()};
    output.promote(engine, key.generation, key.instance, {64, 48});
    engine->play();
    window.layer->setKey(key);

    // The movie, letterboxed: the sides of the 2:1 window stay transparent.
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return near(window.centre(), QColor(0xD0, 0x20, 0x20)); }, 5000))
        << text(window.centre());
    EXPECT_TRUE(near(window.edge(), kBackdrop)) << text(window.edge());
    EXPECT_EQ(window.grab().size(), QSize(400, 200));

    // Revoking with true turns the whole surface black, the letterbox bands included.
    output.revoke(true);
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return window.centre() == Qt::black && window.edge() == Qt::black; },
                                        2000));

    // A new movie, then revoked without black: the surface shows nothing at all.
    auto again = MovieEngine::open(red);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return again->status() == MovieEngine::Status::Ready; }, 20000));
    const NativeMovieKey next{Uuid::random(), Uuid::random()};
    output.promote(again, next.generation, next.instance, {64, 48});
    window.layer->setKey(next);
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return near(window.centre(), QColor(0xD0, 0x20, 0x20)); }, 5000));
    // Revoking with false leaves the surface empty, so the magenta backdrop shows through it.
    output.revoke(false);
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return near(window.centre(), kBackdrop); }, 10000))
        << text(window.centre());
}

// A picture that fills the surface covers the window beneath it: the window is not painted again
// under each new picture (a full fill of it every time), while the bands a letterboxed picture
// leaves still are.
TEST(NativeMovieLayer, APictureThatFillsTheSurfaceLeavesTheWindowBeneathUnpainted)
{
    MovieFixture movies;
    // Collects every region of the window that gets painted, so the test can tell whether the
    // window was repainted beneath the picture.
    struct Counting : QWidget {
        QRegion painted;
        void paintEvent(QPaintEvent* event) override { painted += event->region(); }
    };
    const QColor red(0xD0, 0x20, 0x20);
    struct Case {
        QSize picture;
        bool covered;
    };
    // A 128 x 64 picture is 2:1 and fills the 200 x 100 window exactly. A 64 x 48 picture leaves
    // bands at the sides.
    for (const Case& c : {Case{{128, 64}, true}, Case{{64, 48}, false}}) {
        SCOPED_TRACE(c.picture.width());
        const QString path = movies.make(QStringLiteral("red-%1.mp4").arg(c.picture.width()),
                                         {"-f", "lavfi", "-i",
                                          QStringLiteral("color=c=0xD02020:s=%1x%2:r=30:d=20")
                                              .arg(c.picture.width())
                                              .arg(c.picture.height()),
                                          "-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0"});
        NativeMovieOutput output;
        Counting top;
        QPalette palette;
        palette.setColor(QPalette::Window, kBackdrop);
        top.setPalette(palette);
        top.setAutoFillBackground(true);
        top.resize(200, 100);
        auto* layer = new NativeMovieLayer(&output, true, &top);
        layer->setGeometry(top.rect());
        top.show();
        auto engine = MovieEngine::open(path);
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return engine->status() == MovieEngine::Status::Ready; }, 20000));
        const NativeMovieKey key{Uuid::random(), Uuid::random()};
        output.promote(engine, key.generation, key.instance, c.picture);
        engine->play();
        layer->setKey(key);
        const auto centre = [&] { const QImage i = top.grab().toImage(); return i.pixelColor(i.width() / 2, i.height() / 2); };
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return near(centre(), red); }, 5000)) << text(centre());
        // The pictures go on coming while nothing else asks the window to paint.
        top.painted = QRegion();
        // A 20 x 20 logical square at the window's centre, inside the picture in both cases.
        const QRect middle(QPoint(90, 40), QSize(20, 20));
        if (c.covered) {
            ASSERT_TRUE(layer->view());
            const quint64 before = layer->view()->paintedPictures();
            // Three more painted pictures give the window three chances to be repainted beneath
            // them.
            ASSERT_TRUE(MovieFixture::spinUntil([&] { return layer->view()->paintedPictures() >= before + 3; }, 10000));
            EXPECT_FALSE(top.painted.intersects(middle));
        } else {
            // With bands, the window is still repainted, and the repainted region reaches the
            // middle under the picture.
            EXPECT_TRUE(MovieFixture::spinUntil([&] { return top.painted.intersects(middle); }, 10000));
        }
        EXPECT_TRUE(near(centre(), red)) << text(centre());
    }
}

TEST(NativeMovieLayer, ShowsPicturesOfNonSquarePixelsInTheMoviesOwnShape)
{
    MovieFixture movies;
    // 64 x 48 pixels twice as wide as they are high: shown 128 x 48.
    const QString wide = movies.make("wide.mp4", {"-f", "lavfi", "-i", "color=c=0xD02020:s=64x48:r=30:d=1", "-vf",
                                                  "setsar=2/1", "-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0"});
    const platform::MovieAsset asset = platform::MovieAsset::probe(wide);
    // setsar=2/1 doubles the display width of each pixel, so 64 x 48 coded pixels display as 128 x
    // 48.
    ASSERT_EQ(asset.displaySize(), QSizeF(128, 48));
    NativeMovieOutput output;
    Window window(output, true, {400, 100});
    auto engine = MovieEngine::open(wide);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return engine->status() == MovieEngine::Status::Ready; }, 20000));
    const NativeMovieKey key{Uuid::random(), Uuid::random()};
    // The output is given the display size, not the coded size, so the layer fits the picture to
    // the 128:48 shape.
    output.promote(engine, key.generation, key.instance, asset.displaySize());
    window.layer->setKey(key);

    // Fitted as 128:48 the picture spans x 67 to 333 of the 400 x 100 window; as its 64:48 pixels
    // it would span only 133 to 267.
    const QColor red(0xD0, 0x20, 0x20);
    // x is logical; it is doubled to reach the device pixel under the scale factor of 2.
    const auto at = [&](int x) { const QImage i = window.grab(); return i.pixelColor(x * 2, i.height() / 2); };
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return near(at(80), red) && near(at(320), red); }, 5000))
        << text(at(80));
    EXPECT_TRUE(near(at(60), kBackdrop)) << text(at(60));

    // The exact final frame keeps the decoded pixels, and is shown in the same shape.
    output.hold(platform::ExactFrame::extract(wide, 1.0, {3840, 3840}), key);
    engine.reset();
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return output.holdingFinalImage(); }, 10000));
    // The predicate is never true, so this only runs the event loop for 100 ms to let pending
    // paints land.
    MovieFixture::spinUntil([] { return false; }, 100);
    EXPECT_TRUE(near(at(80), red)) << text(at(80));
    EXPECT_TRUE(near(at(60), kBackdrop)) << text(at(60));
}

TEST(NativeMovieLayer, HoldsTheFinalImageAfterTheEngineIsGone)
{
    NativeMovieOutput output;
    Window window(output, true);
    auto engine = FakeMovieEngine::make();
    engine->addFrame(flatPicture({64, 48}, Qt::blue), 0);
    const NativeMovieKey key{Uuid::random(), Uuid::random()};
    output.promote(engine, key.generation, key.instance, {64, 48});
    window.layer->setKey(key);
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return near(window.centre(), Qt::blue); }, 10000));

    // The held green image is shown in place of the engine's blue frame. The engine's weak pointer
    // expiring right after the reset shows that nothing else kept the engine alive.
    output.hold(flatPicture({64, 48}, Qt::green), key);
    std::weak_ptr<FakeMovieEngine> released = engine;
    engine.reset();
    EXPECT_TRUE(released.expired());
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return near(window.centre(), Qt::green); }, 10000))
        << text(window.centre());
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return output.cleanReady(); }, 10000));
}

TEST(NativeMovieLayer, ReportsDevicePixelsOfTheCleanSurfaceOnly)
{
    NativeMovieOutput output;
    auto engine = FakeMovieEngine::make();
    engine->addFrame(flatPicture({64, 48}, Qt::blue), 0);
    const NativeMovieKey key{Uuid::random(), Uuid::random()};
    output.promote(engine, key.generation, key.instance, {64, 48});

    // This layer is not clean, so binding it must leave the clean pixel width at 0.
    Window monitor(output, false, {160, 90});
    monitor.layer->setKey(key);
    MovieFixture::spinUntil([] { return false; }, 100);
    EXPECT_EQ(output.cleanPixelWidth(), 0);

    auto clean = std::make_unique<Window>(output, true, QSize(300, 150));
    clean->layer->setKey(key);
    // 300 logical pixels become 600 device pixels at scale 2. Likewise, the resize to 320 later
    // reports 640.
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return output.cleanPixelWidth() == 600; }, 10000));
    EXPECT_EQ(output.cleanPixelHeight(), 300);
    EXPECT_TRUE(output.cleanReady());
    clean->top.resize(320, 180);
    clean->layer->setGeometry(clean->top.rect());
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return output.cleanPixelWidth() == 640; }, 10000));

    // Unpublishing the key removes the clean surface and its values.
    clean->layer->setKey(std::nullopt);
    // The view is torn down asynchronously. Only the monitor's surface stays bound afterwards.
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return clean->layer->view() == nullptr; }, 10000));
    EXPECT_EQ(output.cleanPixelWidth(), 0);
    EXPECT_EQ(output.cleanPixelHeight(), 0);
    EXPECT_FALSE(output.cleanReady());
    EXPECT_EQ(output.boundSurfaces().size(), 1);
}

TEST(NativeMovieLayer, AQuickKeyChangeKeepsTheSameSurface)
{
    NativeMovieOutput output;
    Window window(output, true);
    auto first = FakeMovieEngine::make();
    first->addFrame(flatPicture({64, 48}, Qt::blue), 0);
    const NativeMovieKey k1{Uuid::random(), Uuid::random()};
    output.promote(first, k1.generation, k1.instance, {64, 48});
    window.layer->setKey(k1);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return window.layer->view() != nullptr; }, 10000));
    MovieLayerView* view = window.layer->view();
    const Uuid surfaceId = view->surface()->id();

    // Rebinding the same key hands the player over once only.
    window.layer->setKey(k1);
    MovieFixture::spinUntil([] { return false; }, 50);
    EXPECT_EQ(view->surface()->playerAssignments(), 1);

    // A Take within one pass: old key, none, new key. The view and its surface stay.
    auto second = FakeMovieEngine::make();
    second->addFrame(flatPicture({64, 48}, Qt::yellow), 0);
    const NativeMovieKey k2{Uuid::random(), Uuid::random()};
    // The unbind, the promote and the new bind all run with no event loop in between, so the layer
    // keeps its view and surface instead of rebuilding them.
    window.layer->setKey(std::nullopt);
    output.promote(second, k2.generation, k2.instance, {64, 48});
    window.layer->setKey(k2);
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return near(window.centre(), Qt::yellow); }, 10000));
    EXPECT_EQ(window.layer->view(), view);
    EXPECT_EQ(view->surface()->id(), surfaceId);
    EXPECT_EQ(view->accessibleName(), QString("Clean native movie output"));
}

TEST(NativeMovieLayer, ANewEngineAtAFreedEnginesAddressShowsItsOwnPicture)
{
    // The allocator may give the next Take's engine the very memory of the one just freed, and its
    // picture serials start at 1 again. Made certain here by building both in the same storage.
    alignas(FakeMovieEngine) static unsigned char storage[sizeof(FakeMovieEngine)];
    const auto inStorage = [] {
        return std::shared_ptr<FakeMovieEngine>(new (storage) FakeMovieEngine,
                                                [](FakeMovieEngine* engine) { engine->~FakeMovieEngine(); });
    };
    NativeMovieOutput output;
    Window window(output, true);
    auto first = inStorage();
    first->addFrame(flatPicture({64, 48}, Qt::blue), 0);
    const NativeMovieKey k1{Uuid::random(), Uuid::random()};
    output.promote(first, k1.generation, k1.instance, {64, 48});
    window.layer->setKey(k1);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return near(window.centre(), Qt::blue); }, 10000));

    output.revoke(false);
    std::weak_ptr<FakeMovieEngine> released = first;
    first.reset();
    ASSERT_TRUE(released.expired());
    auto second = inStorage();
    second->addFrame(flatPicture({64, 48}, Qt::yellow), 0);
    // Confirms the two engines really share an address; otherwise the test would prove nothing
    // about reused memory.
    ASSERT_EQ(static_cast<void*>(second.get()), static_cast<void*>(storage));
    const NativeMovieKey k2{Uuid::random(), Uuid::random()};
    output.promote(second, k2.generation, k2.instance, {64, 48});
    window.layer->setKey(k2);
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return near(window.centre(), Qt::yellow); }, 10000))
        << text(window.centre());
    output.revoke(false);
}
