/*
 * Checks NativeMovieOutput against NativeMovieSurface objects and a FakeMovieEngine. promote gives
 * the output a movie and sets its key from a generation and an instance. Surfaces are then bound,
 * measured and detached against that key, and calls that carry any other key leave the output's
 * values as they were. Each test reads a surface through the Shown triple of video, image and mask
 * visibility. Notifications counts the output's change signals by name, to check that each one
 * fires only when its value changes.
 */
#include "WickUI/Movie/NativeMovieOutput.h"

#include "support/FakeMovieEngine.h"

#include <QMap>
#include <gtest/gtest.h>

using namespace wick;
using wick::platform::Uuid;

namespace {

// Counts every change signal of an output by property name.
struct Notifications {
    // One count per signal name; a name that never fired has no entry, which is why the test can
    // check isEmpty and read zero through value().
    QMap<QString, int> counts;
    // Declared after counts, so it is destroyed first and its connections are gone before the map
    // is.
    QObject receiver;  // the connections end with the counter
    explicit Notifications(NativeMovieOutput& output)
    {
        using Signal = void (NativeMovieOutput::*)();
        // Nine parameterless signals, each paired with the name it is counted under.
        const std::pair<const char*, Signal> signals_[] = {
            {"key", &NativeMovieOutput::keyChanged},
            {"sourceWidth", &NativeMovieOutput::sourceWidthChanged},
            {"sourceHeight", &NativeMovieOutput::sourceHeightChanged},
            {"decodedWidth", &NativeMovieOutput::decodedWidthChanged},
            {"decodedHeight", &NativeMovieOutput::decodedHeightChanged},
            {"cleanPixelWidth", &NativeMovieOutput::cleanPixelWidthChanged},
            {"cleanPixelHeight", &NativeMovieOutput::cleanPixelHeightChanged},
            {"cleanReady", &NativeMovieOutput::cleanReadyChanged},
            {"holdingFinalImage", &NativeMovieOutput::holdingFinalImageChanged},
        };
        for (const auto& [name, signal] : signals_) {
            const QString field = QString::fromLatin1(name);
            // With receiver as the context object, the connection ends when the Notifications is
            // destroyed, so a later signal never reaches the freed map.
            QObject::connect(&output, signal, &receiver, [this, field] { ++counts[field]; });
        }
    }
};

// Visibility of a surface's three layers, built by shown from the hidden flags.
struct Shown {
    bool video;
    bool image;
    bool mask;
};

Shown shown(const NativeMovieSurface& s)
{
    return {!s.videoHidden(), !s.imageHidden(), !s.maskHidden()};
}

// Equality and printing let EXPECT_EQ compare Shown values and report them on failure.
bool operator==(const Shown& a, const Shown& b)
{
    return a.video == b.video && a.image == b.image && a.mask == b.mask;
}

std::ostream& operator<<(std::ostream& out, const Shown& s)
{
    return out << "{video " << s.video << ", image " << s.image << ", mask " << s.mask << "}";
}

// kNothing is a cleared surface; kBlack keeps only the mask, which revoke(true) leaves behind.
constexpr Shown kNothing{false, false, false};
constexpr Shown kBlack{false, false, true};
constexpr Shown kVideo{true, false, false};
constexpr Shown kImage{false, true, false};

} // namespace

TEST(NativeMovieOutput, BindsSurfacesOnlyForTheCurrentKey)
{
    NativeMovieOutput output;
    NativeMovieSurface clean(true);
    NativeMovieSurface monitor(false);
    EXPECT_EQ(shown(clean), kNothing);
    // With no promote yet there is no current key, so any bind is refused.
    EXPECT_FALSE(output.bind(&clean, {Uuid::random(), Uuid::random()}));

    auto engine = FakeMovieEngine::make();
    const Uuid generation = Uuid::random();
    const Uuid instance = Uuid::random();
    // Sizes round to whole pixels with halves away from zero: 1920.4 gives 1920 and 1080.5 gives
    // 1081.
    output.promote(engine, generation, instance, {1920.4, 1080.5});
    const NativeMovieKey key{generation, instance};
    ASSERT_EQ(output.key(), key);
    EXPECT_EQ(output.sourceWidth(), 1920);
    EXPECT_EQ(output.sourceHeight(), 1081);
    // Promote binds no surface by itself.
    EXPECT_TRUE(output.boundSurfaces().isEmpty());

    // A double bind registers once and hands the player over once.
    EXPECT_TRUE(output.bind(&clean, key));
    EXPECT_TRUE(output.bind(&clean, key));
    EXPECT_EQ(output.boundSurfaces(), QList<NativeMovieSurface*>{&clean});
    EXPECT_EQ(clean.playerAssignments(), 1);
    EXPECT_EQ(clean.videoPlayer(), engine);
    EXPECT_EQ(shown(clean), kVideo);

    // A stale key: the surface that shows the current key keeps it; one that shows nothing is cleared.
    const NativeMovieKey stale{Uuid::random(), instance};
    EXPECT_FALSE(output.bind(&clean, stale));
    EXPECT_EQ(shown(clean), kVideo);
    EXPECT_EQ(clean.key(), key);
    EXPECT_FALSE(output.bind(&monitor, stale));
    EXPECT_EQ(shown(monitor), kNothing);
    EXPECT_EQ(output.boundSurfaces(), QList<NativeMovieSurface*>{&clean});

    // Decoded sizes only for the current key.
    output.noteDecoded(640, 360, stale);
    EXPECT_EQ(output.decodedWidth(), 0);
    output.noteDecoded(640, 360, key);
    EXPECT_EQ(output.decodedWidth(), 640);
    EXPECT_EQ(output.decodedHeight(), 360);

    // The monitor's geometry changes nothing; the clean surface's does, ready once a picture exists.
    EXPECT_TRUE(output.bind(&monitor, key));
    output.observeGeometry(&monitor, key, {800, 450});
    EXPECT_EQ(output.cleanPixelWidth(), 0);
    // The same rounding as the source size: 1280.5 gives 1281 and 719.5 gives 720.
    output.observeGeometry(&clean, key, {1280.5, 719.5});
    EXPECT_EQ(output.cleanPixelWidth(), 1281);
    EXPECT_EQ(output.cleanPixelHeight(), 720);
    EXPECT_FALSE(output.cleanReady());
    // The engine now has a picture at time 0, and the next geometry report on the clean surface
    // turns ready on; this report also sets the width to 1280.
    engine->addFrame(flatPicture({16, 9}, Qt::red), 0);
    output.observeGeometry(&clean, key, {1280, 720});
    EXPECT_TRUE(output.cleanReady());

    // Detaching the monitor leaves the clean values; detaching the clean surface resets them.
    output.detach(&monitor);
    EXPECT_EQ(output.cleanPixelWidth(), 1280);
    output.detach(&clean);
    EXPECT_EQ(output.cleanPixelWidth(), 0);
    EXPECT_EQ(output.cleanPixelHeight(), 0);
    EXPECT_FALSE(output.cleanReady());
    EXPECT_TRUE(output.boundSurfaces().isEmpty());
}

TEST(NativeMovieOutput, HoldsTheFinalImageOnlyForItsKeyAndPromoteDropsIt)
{
    NativeMovieOutput output;
    NativeMovieSurface clean(true);
    auto first = FakeMovieEngine::make();
    const NativeMovieKey key{Uuid::random(), Uuid::random()};
    output.promote(first, key.generation, key.instance, {64, 48});
    first->play();
    ASSERT_TRUE(output.bind(&clean, key));
    const QImage still = flatPicture({64, 48}, Qt::green);

    // A key with a different generation is ignored: the engine keeps playing and the video stays
    // shown.
    output.hold(still, {Uuid::random(), key.instance});
    EXPECT_FALSE(output.holdingFinalImage());
    EXPECT_TRUE(first->playing);
    EXPECT_EQ(shown(clean), kVideo);

    // A hold for the current key pauses the engine and swaps the video layer for the still image.
    output.hold(still, key);
    EXPECT_TRUE(output.holdingFinalImage());
    EXPECT_FALSE(first->playing);
    EXPECT_EQ(shown(clean), kImage);
    EXPECT_EQ(clean.image(), still);
    EXPECT_EQ(clean.videoPlayer(), nullptr);
    // Ready at once with a held image, whatever the player would say.
    output.observeGeometry(&clean, key, {64, 48});
    EXPECT_TRUE(output.cleanReady());
    // Binding again while holding still shows the image.
    EXPECT_TRUE(output.bind(&clean, key));
    EXPECT_EQ(shown(clean), kImage);

    auto second = FakeMovieEngine::make();
    const NativeMovieKey next{Uuid::random(), Uuid::random()};
    // A decoded size set just before promote shows that promote clears it as well.
    output.noteDecoded(64, 48, key);
    output.promote(second, next.generation, next.instance, {320, 240});
    EXPECT_FALSE(output.holdingFinalImage());
    EXPECT_EQ(shown(clean), kNothing);
    EXPECT_FALSE(clean.key().has_value());
    EXPECT_TRUE(output.boundSurfaces().isEmpty());
    EXPECT_EQ(output.decodedWidth(), 0);
    EXPECT_EQ(output.cleanPixelWidth(), 0);
    EXPECT_FALSE(output.cleanReady());
    EXPECT_EQ(output.sourceWidth(), 320);
    EXPECT_TRUE(output.bind(&clean, next));
    EXPECT_EQ(clean.videoPlayer(), second);
}

TEST(NativeMovieOutput, RevokeClearsWithOrWithoutBlackAndLaterBindsFollow)
{
    struct Case {
        bool blackout;
        Shown after;
    };
    // Each case uses a fresh output: blackout true leaves the mask on every surface, false leaves
    // nothing.
    for (const Case c : {Case{true, kBlack}, Case{false, kNothing}}) {
        SCOPED_TRACE(c.blackout);
        NativeMovieOutput output;
        NativeMovieSurface clean(true);
        NativeMovieSurface monitor(false);
        NativeMovieSurface late(false);
        auto engine = FakeMovieEngine::make();
        const NativeMovieKey key{Uuid::random(), Uuid::random()};
        output.promote(engine, key.generation, key.instance, {64, 48});
        engine->play();
        ASSERT_TRUE(output.bind(&clean, key));
        ASSERT_TRUE(output.bind(&monitor, key));

        // pauseLive only stops the engine; the video stays shown until revoke changes the
        // surfaces.
        output.pauseLive();
        EXPECT_FALSE(engine->playing);
        EXPECT_EQ(shown(clean), kVideo);

        output.revoke(c.blackout);
        EXPECT_EQ(shown(clean), c.after);
        EXPECT_EQ(shown(monitor), c.after);
        EXPECT_FALSE(output.key().has_value());
        EXPECT_EQ(output.sourceWidth(), 0);
        EXPECT_TRUE(output.boundSurfaces().isEmpty());
        // A surface that binds to the empty output shows what the revoke showed.
        EXPECT_FALSE(output.bind(&late, key));
        EXPECT_EQ(shown(late), c.after);
        // Detach always clears without black.
        output.detach(&late);
        EXPECT_EQ(shown(late), kNothing);
    }
}

TEST(NativeMovieOutput, NotifiesOnlyWhenAValueChanges)
{
    NativeMovieOutput output;
    Notifications notes(output);
    NativeMovieSurface clean(true);
    // Revoking an output that has nothing changes no value, so no signal fires.
    output.revoke(false);
    EXPECT_TRUE(notes.counts.isEmpty());

    auto engine = FakeMovieEngine::make();
    const NativeMovieKey key{Uuid::random(), Uuid::random()};
    output.promote(engine, key.generation, key.instance, {64, 48});
    // Promote changes three values; the decoded and clean values, already zero, stay silent.
    EXPECT_EQ(notes.counts, (QMap<QString, int>{{"key", 1}, {"sourceWidth", 1}, {"sourceHeight", 1}}));
    output.noteDecoded(64, 48, key);
    // The same decoded size a second time fires nothing more.
    output.noteDecoded(64, 48, key);
    EXPECT_EQ(notes.counts["decodedWidth"], 1);
    ASSERT_TRUE(output.bind(&clean, key));
    output.observeGeometry(&clean, key, {100, 50});
    // 100.2 x 49.8 rounds to the same 100 x 50, so there is no second signal.
    output.observeGeometry(&clean, key, {100.2, 49.8});
    EXPECT_EQ(notes.counts["cleanPixelWidth"], 1);
    EXPECT_EQ(notes.counts["cleanPixelHeight"], 1);
    // This engine has no picture, so cleanReady stays false and never fires.
    EXPECT_EQ(notes.counts.value("cleanReady"), 0);
    output.hold(flatPicture({4, 4}, Qt::blue), key);
    // A second identical hold leaves holdingFinalImage true and fires nothing.
    output.hold(flatPicture({4, 4}, Qt::blue), key);
    EXPECT_EQ(notes.counts["holdingFinalImage"], 1);
}
