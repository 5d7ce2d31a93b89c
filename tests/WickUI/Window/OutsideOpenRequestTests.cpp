// The rules for a package another program asks to open, without a window, over a real model:
// when it opens at once, when it asks and when it waits; that the words follow the output while
// they stand and an answer to words that no longer stand, or that have not stood a moment, does
// nothing; that a Take being prepared or an armed advance is output about to change (asked about,
// and cancelled by the answer); that the latest request replaces the older, by name; that Cancel
// always counts and says so on the status line, with what is pending beside it.
#include "WickUI/Window/OutsideOpenRequest.h"

#include "WickUI/Model/WickModel.h"

#include "support/HeldMovieCheck.h"
#include "support/ModelRig.h"
#include "support/MovieFixture.h"
#include "support/QtPrinters.h"
#include "support/SavedPackage.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace wick;
using wick::test::HeldMovieCheck;
using wick::test::ModelRig;
using wick::test::Packages;
using wick::test::savedPackage;
using wick::test::waitUntil;
using Phase = OutsideOpenRequest::Phase;
using Choice = OutsideOpenRequest::Choice;

namespace {

const Packages& packages()
{
    static const Packages made;
    return made;
}

QUrl url(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// The rules over a model with the demonstration deck, a window that is busy when told, and a
// clock that moves when told. The model's movie check is held (for the shows with a movie).
struct Rules {
    explicit Rules(bool demo = true) : rig(demo, held.services()) { }
    ~Rules() { held.release(); }
    WickModel& model() { return *rig; }
    void takeFirst()
    {
        model().select(model().show().document().items().first().id());
        model().take();
        ASSERT_EQ(model().cleanFrame().mode, CleanFrame::Mode::slide);
    }
    // Saves the show, so that nothing unsaved is at stake.
    void save()
    {
        model().save(rig.folder.filePath(QStringLiteral("Saved.stagelarkshow")));
        ASSERT_TRUE(waitUntil([&] { return !model().working(); }));
        ASSERT_FALSE(model().dirty());
    }
    // Answers with the words that stand, once they have stood long enough.
    bool answerNow(Choice choice)
    {
        clock.advance(1);
        return request.answer(choice, request.wordsVersion());
    }
    const QString& text() const { return request.words().text; }
    QString button(Choice choice) const
    {
        for (const OutsideOpenRequest::Button& button : request.words().buttons)
            if (button.choice == choice)
                return button.text;
        return {};
    }

    HeldMovieCheck held;
    ModelRig rig;
    bool busy = false;
    platform::ManualClock clock{100};
    OutsideOpenRequest request{*rig, [this] { return busy; }, clock};
};

} // namespace

TEST(OutsideOpenRequest, OpensAtOnceOnlyWhenNothingIsLostAndTheWindowIsFree)
{
    struct Case {
        const char* name;
        std::function<void(Rules&)> arrange;
        QUrl asked;
        Phase phase;
        bool opens;
    };
    const auto nothing = [](Rules&) {};
    const QString package = packages().first;
    const Case cases[] = {
        {"saved, output disabled", nothing, url(package), Phase::none, true},
        {"named with a trailing slash", nothing, url(package + QStringLiteral("/")), Phase::none, true},
        {"not a file URL", nothing, QUrl(QStringLiteral("https://example.com/show1.stagelarkshow")), Phase::none, false},
        {"another extension", nothing, url(QStringLiteral("/tmp/show1.STAGELARKSHOW")), Phase::none, false},
        {"unsaved changes", [](Rules& r) { r.model().rename(QStringLiteral("Gala")); }, url(package), Phase::asking,
         false},
        {"on air", [](Rules& r) { r.takeFirst(); }, url(package), Phase::asking, false},
        {"blacked out", [](Rules& r) { r.model().blackout(); }, url(package), Phase::asking, false},
        {"the window shows a panel or question", [](Rules& r) { r.busy = true; }, url(package), Phase::waiting, false},
        {"the model reads a drop", [](Rules& r) { r.model().beginDrop(); }, url(package), Phase::waiting, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rules r;
        c.arrange(r);
        const bool wasWorking = r.model().working();
        r.request.receive(c.asked);
        EXPECT_EQ(r.request.phase(), c.phase);
        EXPECT_EQ(r.model().working() && !wasWorking, c.opens);
        if (c.opens) {
            ASSERT_TRUE(waitUntil([&] { return !r.model().working(); }));
            EXPECT_EQ(r.model().projectURL(), package);
        }
    }
}

TEST(OutsideOpenRequest, TheWordsFollowTheOutputAndAnAnswerCountsOnlyForTheWordsThatStand)
{
    Rules r;
    WickModel& model = r.model();
    model.rename(QStringLiteral("Gala"));
    r.request.receive(url(packages().first));
    ASSERT_EQ(r.request.phase(), Phase::asking);
    EXPECT_EQ(r.request.words().title, "This timeline has unsaved changes.");
    EXPECT_EQ(r.text(), "Save first to keep your order, timing and imported media. Output does not change when "
                        "saving.\n\nAnother program asks to open show1.stagelarkshow.");
    EXPECT_EQ(r.button(Choice::open), "Discard changes and continue");
    const quint64 disabledWords = r.request.wordsVersion();

    // The operator takes an item while the bar stands: the words say so at once.
    r.clock.advance(5);
    r.takeFirst();
    EXPECT_GT(r.request.wordsVersion(), disabledWords);
    EXPECT_EQ(r.text(), "Save first to keep your order, timing and imported media. Output does not change when "
                        "saving.\n\nAnother program asks to open show1.stagelarkshow. Opening it disables the output.");
    EXPECT_EQ(r.button(Choice::open), "Discard changes and disable output");
    // An answer to the words of before is not acted upon, nor one before the new words have
    // stood a moment.
    EXPECT_FALSE(r.request.answer(Choice::open, disabledWords));
    EXPECT_FALSE(r.request.settled());
    EXPECT_FALSE(r.request.answer(Choice::open, r.request.wordsVersion()));
    EXPECT_FALSE(model.working());
    EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::slide);
    EXPECT_EQ(r.request.phase(), Phase::asking);

    // Blacked out, then disabled: the words follow each.
    model.blackout();
    EXPECT_EQ(r.button(Choice::open), "Discard changes and disable output");
    model.disable();
    EXPECT_EQ(r.button(Choice::open), "Discard changes and continue");
    EXPECT_TRUE(r.answerNow(Choice::open));
    EXPECT_EQ(r.request.phase(), Phase::none);
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
    EXPECT_EQ(model.projectURL(), packages().first);
}

TEST(OutsideOpenRequest, CancelAlwaysCountsAndSaysSo)
{
    Rules r;
    WickModel& model = r.model();
    r.takeFirst();
    const QString status = model.status();
    r.request.receive(url(packages().first));
    ASSERT_EQ(r.request.phase(), Phase::asking);
    // At once, and whatever words it names.
    EXPECT_TRUE(r.request.answer(Choice::cancel, 0));
    EXPECT_EQ(r.request.phase(), Phase::none);
    EXPECT_EQ(model.status(), "show1.stagelarkshow was not opened. Output unchanged.");
    EXPECT_NE(model.status(), status);
    EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::slide);
    EXPECT_FALSE(model.working());
    // Nothing stands: no answer counts.
    EXPECT_FALSE(r.request.answer(Choice::open, r.request.wordsVersion()));

    // A request that waits can be let go too.
    r.busy = true;
    r.request.receive(url(packages().second));
    ASSERT_EQ(r.request.phase(), Phase::waiting);
    EXPECT_EQ(r.text(), "Opening show2.stagelarkshow waits until the open panel or question is closed; you will be "
                        "asked then. Output unchanged.");
    EXPECT_FALSE(r.answerNow(Choice::open));
    EXPECT_TRUE(r.request.answer(Choice::cancel, r.request.wordsVersion()));
    r.busy = false;
    r.request.reconsider();
    EXPECT_EQ(r.request.phase(), Phase::none);
    EXPECT_EQ(model.status(), "show2.stagelarkshow was not opened. Output unchanged.");
}

TEST(OutsideOpenRequest, TheLatestRequestReplacesTheOlderByName)
{
    Rules r;
    r.takeFirst();
    r.request.receive(url(packages().first));
    r.clock.advance(5);
    const quint64 first = r.request.wordsVersion();
    // The same request again changes nothing: its words have stood as long as they have.
    r.request.receive(url(packages().first));
    EXPECT_EQ(r.request.wordsVersion(), first);
    EXPECT_TRUE(r.request.settled());
    r.request.receive(url(packages().second));
    EXPECT_EQ(*r.request.package(), packages().second);
    EXPECT_EQ(r.request.words().title, "Open show2.stagelarkshow?");
    EXPECT_EQ(r.text(), "Another program asks to open show2.stagelarkshow. Opening it replaces this timeline and "
                        "disables the output. It replaces the request to open show1.stagelarkshow, which will not be "
                        "opened.");
    EXPECT_FALSE(r.request.settled());
    EXPECT_TRUE(r.answerNow(Choice::open));
    ASSERT_TRUE(waitUntil([&] { return !r.model().working(); }));
    EXPECT_EQ(r.model().projectURL(), packages().second);
}

TEST(OutsideOpenRequest, ThePackageOpenNowIsSaidToBeReadAgain)
{
    Rules r;
    r.model().open(packages().first);
    ASSERT_TRUE(waitUntil([&] { return !r.model().working(); }));
    r.takeFirst();
    r.request.receive(url(packages().first));
    EXPECT_EQ(r.text(), "Another program asks to open show1.stagelarkshow. Opening it replaces this timeline and "
                        "disables the output. It is the package open now: opening it reads it again from disk.");
}

TEST(OutsideOpenRequest, AnArmedAdvanceIsOutputAboutToChange)
{
    Rules r;
    WickModel& model = r.model();
    TimelineItem first = model.show().document().items().first();
    first.advance = TimelineAdvance::after(60);
    model.update(first);
    r.save();
    r.takeFirst();
    ASSERT_TRUE(model.timingArmed());
    r.request.receive(url(packages().first));
    ASSERT_EQ(r.request.phase(), Phase::asking);
    EXPECT_EQ(r.text(), "Another program asks to open show1.stagelarkshow. Opening it replaces this timeline, "
                        "disables the output and cancels the automatic advance.");
    // Cancel keeps what is pending in sight.
    r.request.answer(Choice::cancel, 0);
    EXPECT_EQ(model.status(), "show1.stagelarkshow was not opened. Output unchanged. Automatic timing is armed.");
    EXPECT_TRUE(model.timingArmed());
}

TEST(OutsideOpenRequest, ATakeBeingPreparedIsAskedAboutAndCancelledByTheAnswer)
{
    MovieFixture movies;
    const QString clip = movies.colourCounter(QStringLiteral("movie8s.mp4"), 8, 30, false);
    enum class Answer { cancel, open };
    for (const Answer answer : {Answer::cancel, Answer::open}) {
        SCOPED_TRACE(answer == Answer::open ? "open" : "cancel");
        Rules r(false);
        WickModel& model = r.model();
        r.rig.import({clip});
        r.save();
        ASSERT_EQ(model.show().items().size(), 1);
        model.select(model.show().items().first().id());
        model.take();
        ASSERT_EQ(model.pendingTake(), "movie8s.mp4");
        ASSERT_EQ(model.cleanFrame().mode, CleanFrame::Mode::disabled);
        const QString preparing = model.status();
        ASSERT_EQ(preparing, "Preparing movie8s.mp4\u2026 Previous output is held.");

        // The output is disabled and the timeline saved, but the Take is about to change it.
        model.setError(std::nullopt);
        r.request.receive(url(packages().first));
        ASSERT_EQ(r.request.phase(), Phase::asking);
        EXPECT_FALSE(model.working());
        EXPECT_EQ(r.text(), "Another program asks to open show1.stagelarkshow. Opening it replaces this timeline and "
                            "cancels the Take of movie8s.mp4, which is being prepared.");
        EXPECT_EQ(r.button(Choice::open), "Open and cancel the Take");
        if (answer == Answer::cancel) {
            EXPECT_TRUE(r.answerNow(Choice::cancel));
            EXPECT_EQ(model.status(), "show1.stagelarkshow was not opened. Output unchanged. Preparing movie8s.mp4\u2026 "
                                      "Previous output is held.");
            // The Take goes on and comes on air.
            r.held.release();
            ASSERT_TRUE(waitUntil([&] { return model.cleanFrame().mode == CleanFrame::Mode::slide; },
                                  std::chrono::seconds(30)));
            continue;
        }
        EXPECT_TRUE(r.answerNow(Choice::open));
        // Cancelled at once: nothing comes on air while the package is read.
        EXPECT_EQ(model.pendingTake(), std::nullopt);
        r.held.release();
        ASSERT_TRUE(waitUntil([&] { return !model.working(); }));
        EXPECT_EQ(model.projectURL(), packages().first);
        EXPECT_EQ(model.status(), "Timeline opened. Output is disabled; nothing resumes automatically.");
        EXPECT_FALSE(waitUntil([&] { return model.cleanFrame().mode != CleanFrame::Mode::disabled; },
                               std::chrono::milliseconds(500)));
    }
}

TEST(OutsideOpenRequest, WhileAMovieTakeComesOnAirTheWordsChange)
{
    MovieFixture movies;
    const QString clip = movies.colourCounter(QStringLiteral("movie8s.mp4"), 8, 30, false);
    Rules r(false);
    WickModel& model = r.model();
    r.rig.import({clip});
    r.save();
    model.select(model.show().items().first().id());
    model.take();
    r.request.receive(url(packages().first));
    const quint64 pending = r.request.wordsVersion();
    ASSERT_EQ(r.button(Choice::open), "Open and cancel the Take");
    r.held.release();
    ASSERT_TRUE(waitUntil([&] { return model.cleanFrame().mode == CleanFrame::Mode::slide; }, std::chrono::seconds(30)));
    EXPECT_EQ(r.text(), "Another program asks to open show1.stagelarkshow. Opening it replaces this timeline and "
                        "disables the output.");
    EXPECT_EQ(r.button(Choice::open), "Open and disable output");
    // "Open and cancel the Take" no longer stands: its answer does nothing.
    r.clock.advance(5);
    EXPECT_FALSE(r.request.answer(Choice::open, pending));
    EXPECT_FALSE(model.working());
    EXPECT_EQ(model.cleanFrame().mode, CleanFrame::Mode::slide);
}
