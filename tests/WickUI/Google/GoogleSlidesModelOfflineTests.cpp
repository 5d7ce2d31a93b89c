#include "WickUI/Google/GoogleSlidesModel.h"

#include "Platform/Core/OperatorError.h"
#include "support/FaultyFileOps.h"
#include "support/GoogleSlidesRig.h"
#include "support/QtPrinters.h"
#include "support/SignalCounter.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace wick;
using namespace std::chrono_literals;
using test::GoogleSlidesRig;
using test::StandInReply;
using test::StandInRequest;
using Mode = GooglePlaybackMode;
using platform::Uuid;

namespace {

// Permission bits of a path, not following a symlink, or -1 when lstat fails.
int mode(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Names of the folders directly under the cache base, hidden ones included; each accepted copy
// adds one.
QStringList copyFolders(const GoogleSlidesRig& rig)
{
    return QDir(rig.base()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// A connected rig whose selected source is an offline registration of the served deck.
struct OfflineRig : GoogleSlidesRig {
    explicit OfflineRig(Options options = {}) : GoogleSlidesRig(std::move(options))
    {
        // finish() at the end lets the queued work of these steps complete before a test starts.
        serveDeck();
        connectAccount();
        model->setLink(deckLink);
        model->addSource(Mode::offline);
        finish();
    }

    // Prepares and waits; when no candidate results it throws with the error, or the status if
    // there is none, so the test stops at setup.
    void prepare()
    {
        model->prepareOffline();
        finish();
        if (!model->prepared())
            throw std::runtime_error("no candidate: " + model->error().value_or(model->status()).toStdString());
    }
};

// A tmpfs of 64 KiB mounted over a folder for the test's life (hiding what the folder held),
// filled to the last block; mounting needs root.
class FullFileSystem {
public:
    // If mounting fails nothing more is done and mounted() reports false; while mounted, the
    // folder's earlier content is hidden.
    explicit FullFileSystem(const QString& folder) : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        if (!m_mounted)
            return;
        QFile filler(folder + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, 'f');
        // Writes 4 KiB blocks until one is short or the flush fails, leaving the tmpfs no room for
        // a copy.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    ~FullFileSystem()
    {
        // MNT_DETACH unmounts lazily, so the unmount goes through even if a file there is still
        // open.
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    // Encoded path kept for umount2 in the destructor.
    QByteArray m_folder;
    bool m_mounted = false;
};

} // namespace

TEST(GoogleSlidesModelOffline, PreparesAcceptsLoadsAndDeletesACopy)
{
    OfflineRig rig;
    // Counts preparedChanged from the start of preparation.
    test::Count prepared(rig.model.get(), &GoogleSlidesModel::preparedChanged);
    rig->prepareOffline();
    EXPECT_TRUE(rig->busy());
    EXPECT_EQ(prepared.count(), 1) << "an earlier candidate is dropped at once";
    rig.finish();
    ASSERT_TRUE(rig->prepared()) << rig->error().value_or("").toStdString();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::preparedStatus);
    const GoogleSnapshot manifest = rig->prepared()->manifest;
    ASSERT_EQ(manifest.pages.size(), 2) << "the skipped second page is left out";
    EXPECT_EQ(manifest.pages[0].filename, "page-001.png");
    EXPECT_EQ(manifest.pages[1].filename, "page-002.png");
    EXPECT_EQ(manifest.pages[1].objectID, "g3");
    EXPECT_TRUE(copyFolders(rig).isEmpty()) << "a candidate lives only in memory";

    // Accepting writes the copy into a folder named by its snapshot ID and records that ID on the
    // selected source in memory and in the store. It also drops the candidate.
    rig->acceptSnapshot();
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::acceptedStatus);
    EXPECT_EQ(rig->error(), std::nullopt);
    EXPECT_FALSE(rig->prepared());
    ASSERT_EQ(rig->snapshots().size(), 1);
    EXPECT_EQ(rig->snapshots()[0], manifest);
    EXPECT_EQ(rig->selected()->snapshotID, manifest.id);
    EXPECT_EQ(rig.store->loadSources()[0].snapshotID, manifest.id);
    const QString folder = rig.base() + "/" + manifest.id.text();
    // The copy's folder is 0700 and each file in it 0600.
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(folder + "/manifest.json"), 0600);
    EXPECT_EQ(mode(folder + "/page-001.png"), 0600);
    EXPECT_EQ(mode(folder + "/page-002.png"), 0600);

    std::optional<GoogleSnapshot> handed;
    QList<Slide> slides;
    int slideOnlyCalls = 0;
    // With both callbacks installed, only the snapshot callback receives the load.
    rig->setOnOfflineSnapshot([&](const GoogleSnapshot& m, const QList<Slide>& s) {
        handed = m;
        slides = s;
    });
    rig->setOnOfflineSlides([&](const QList<Slide>&) { ++slideOnlyCalls; });
    rig->loadOffline(manifest.id);
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::loadedStatus);
    EXPECT_EQ(handed, manifest);
    EXPECT_EQ(slideOnlyCalls, 0);
    ASSERT_EQ(slides.size(), 2);
    // Titles join the deck title, a middle dot, the page number and an offline tag.
    EXPECT_EQ(slides[0].title, QString::fromUtf8(u8"Quarterly review \u00b7 1 [Google offline]"));
    EXPECT_EQ(slides[1].title, QString::fromUtf8(u8"Quarterly review \u00b7 2 [Google offline]"));
    ASSERT_EQ(slides[0].issues.size(), 1);
    // Each slide carries one issue marking it a static snapshot, yet it can still be taken.
    EXPECT_EQ(slides[0].issues[0].code, "google-static-snapshot");
    EXPECT_TRUE(slides[0].canTake());

    // Deleting removes the folder and clears the snapshot ID on the source, both in memory and in
    // the store.
    rig->deleteSnapshot(manifest.id);
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::deletedStatus);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(rig->snapshots().isEmpty());
    EXPECT_EQ(rig->selected()->snapshotID, std::nullopt);
    EXPECT_EQ(rig.store->loadSources()[0].snapshotID, std::nullopt);
}

// The account is built from the identifier as it is used for signing in (trimmed), so a field with
// blanks around it still finds the saved connection.
TEST(GoogleSlidesModelOffline, PreparesWithTheTrimmedIdentifierTheAccountSignedInWith)
{
    OfflineRig rig;
    // Two blanks before and one after the identifier the account was connected with.
    rig->setClientID("  " + GoogleSlidesRig::clientID + " ");
    rig->prepareOffline();
    rig.finish();
    EXPECT_TRUE(rig->prepared()) << rig->error().value_or("").toStdString();
}

TEST(GoogleSlidesModelOffline, ReportsEachFailureOfThePreparationAndKeepsTheCacheAsItWas)
{
    const QString expired = "Google access expired or was revoked. Reconnect; saved offline snapshots remain available.";
    struct Case {
        const char* name;
        std::function<std::optional<StandInReply>(const StandInRequest&, int metadataFetch)> reply;
        QString error;
    } const cases[] = {
        {"401", [](const StandInRequest& r, int) -> std::optional<StandInReply> {
             if (r.path.startsWith("/v1/presentations/"))
                 return StandInReply::plain(401, "Unauthorized");
             return std::nullopt;
         }, expired},
        {"403", [](const StandInRequest& r, int) -> std::optional<StandInReply> {
             if (r.path.startsWith("/v1/presentations/"))
                 return StandInReply::plain(403, "Forbidden");
             return std::nullopt;
         }, "Google denied access to this presentation. Check the selected account and file access."},
        {"429", [](const StandInRequest& r, int) -> std::optional<StandInReply> {
             if (r.path.startsWith("/page/"))
                 return StandInReply::plain(429, "Too Many Requests");
             return std::nullopt;
         }, "Google rate limit reached. Wait and explicitly retry; no automatic repeated downloads."},
        {"no revision", [](const StandInRequest& r, int) -> std::optional<StandInReply> {
             if (r.path == "/v1/presentations/" + GoogleSlidesRig::deckID.toUtf8())
                 return StandInReply::json(R"({"presentationId":")" + GoogleSlidesRig::deckID.toUtf8()
                                           + R"(","title":"T","slides":[{"objectId":"g1"}]})");
             return std::nullopt;
         }, "Google did not return a revision marker. This import cannot detect mid-download edits. "
            "Use a deck you can edit or manually import an exported PDF instead."},
        {"edited meanwhile", [](const StandInRequest& r, int fetch) -> std::optional<StandInReply> {
             if (r.path == "/v1/presentations/" + GoogleSlidesRig::deckID.toUtf8() && fetch == 2)
                 return StandInReply::json(R"({"presentationId":")" + GoogleSlidesRig::deckID.toUtf8()
                                           + R"(","title":"Quarterly review","revisionId":"rev-2","slides":[{"objectId":"g1"},{"objectId":"g2","slideProperties":{"isSkipped":true}},{"objectId":"g3"}]})");
             return std::nullopt;
         }, "The Google presentation changed during import. No snapshot was accepted; prepare it again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineRig rig;
        // A candidate of an earlier preparation is gone once a new one starts.
        rig.prepare();
        // Counts fetches of the deck's metadata path and hands the count to the case's reply.
        auto fetches = std::make_shared<std::atomic<int>>(0);
        rig.provider.intercept = [fetches, reply = c.reply](const StandInRequest& r) {
            if (r.path == "/v1/presentations/" + GoogleSlidesRig::deckID.toUtf8())
                ++*fetches;
            return reply(r, fetches->load());
        };
        rig->prepareOffline();
        rig.finish();
        EXPECT_EQ(rig->error(), c.error);
        EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
        EXPECT_FALSE(rig->prepared());
        // On every failure case no folder is written and the source gets no snapshot ID.
        EXPECT_TRUE(copyFolders(rig).isEmpty());
        EXPECT_EQ(rig->selected()->snapshotID, std::nullopt);
    }
}

TEST(GoogleSlidesModelOffline, AskForAConnectionBeforePreparing)
{
    GoogleSlidesRig rig;
    rig.serveDeck();
    // Client ID and link are set, but the account is never connected.
    rig->setClientID(GoogleSlidesRig::clientID);
    rig->setLink(GoogleSlidesRig::deckLink);
    rig->addSource(Mode::offline);
    rig.finish();
    rig->prepareOffline();
    rig.finish();
    EXPECT_EQ(rig->error(), "Connect Google before preparing an offline snapshot.");
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    // The deck's metadata is never requested.
    EXPECT_EQ(rig.provider.server().requestCount("/v1/presentations/" + GoogleSlidesRig::deckID.toUtf8()), 0);
}

TEST(GoogleSlidesModelOffline, CancelsAPreparationInFlight)
{
    OfflineRig rig;
    // The third page answers with headers but holds the body for up to 20 s, watching whether the
    // client closes first.
    rig.provider.intercept = [](const StandInRequest& r) -> std::optional<StandInReply> {
        if (r.path != "/page/3")
            return std::nullopt;
        StandInReply stalled = StandInReply::plain(200, "OK", QByteArray(4096, 'x'));
        stalled.watchForCloseBeforeBody = 20s;
        return stalled;
    };
    rig->prepareOffline();
    // Cancelling waits until that download is under way.
    ASSERT_TRUE(test::waitUntil([&] { return rig.provider.server().requestCount("/page/3") == 1; }));
    // The cancelling status is set at once; the cancelled status comes when the work ends.
    rig->cancel();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::cancelStatus);
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::cancelledStatus);
    EXPECT_EQ(rig->error(), std::nullopt);
    EXPECT_FALSE(rig->prepared());
    EXPECT_FALSE(rig->busy());
    EXPECT_TRUE(test::waitUntil([&] { return rig.provider.server().closesBeforeBody() == 1; }))
        << "the download was abandoned, not waited out";
}

// A write the disk refuses for want of room names the disk; every other failed write keeps the
// generic sentence. Decided by the error the write gave, whatever words its message has.
TEST(GoogleSlidesModelOffline, SaysTheDiskIsFullWhenTheCopyFindsNoRoom)
{
    struct Case {
        const char* name;
        int error;
        QString sentence;
    } const cases[] = {
        {"no space left", ENOSPC, GoogleSlidesModel::diskFullFailure},
        {"quota used up", EDQUOT, GoogleSlidesModel::diskFullFailure},
        {"input/output error", EIO, GoogleSlidesModel::genericFailure},
        {"read-only file system", EROFS, GoogleSlidesModel::genericFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyFileOps files;
        GoogleSlidesRig::Options options;
        options.files = &files;
        OfflineRig rig(std::move(options));
        rig.prepare();
        const GoogleSnapshot candidate = rig->prepared()->manifest;
        // The second page of the copy.
        files.failAt(FaultyFileOps::Step::Write, files.calls(FaultyFileOps::Step::Write) + 2, c.error);
        rig->acceptSnapshot();
        rig.finish();
        EXPECT_EQ(rig->error(), c.sentence);
        EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
        ASSERT_TRUE(rig->prepared()) << "the candidate stays for another try";
        EXPECT_EQ(rig->prepared()->manifest, candidate);
        // On failure the message lists what was left, to show what the accept did not clean up.
        EXPECT_TRUE(copyFolders(rig).isEmpty()) << copyFolders(rig).join(", ").toStdString();
        EXPECT_EQ(rig->selected()->snapshotID, std::nullopt);
    }
}

TEST(GoogleSlidesModelOffline, SaysTheDiskIsFullOnAFileSystemWithNoRoomLeft)
{
    OfflineRig rig;
    rig.prepare();
    const GoogleSnapshot candidate = rig->prepared()->manifest;
    {
        // Scoped so the tmpfs is unmounted before the retry below, uncovering the real folder
        // again.
        const FullFileSystem full(rig.base());
        if (!full.mounted())
            GTEST_SKIP() << "a tmpfs can be mounted only as root";
        rig->acceptSnapshot();
        rig.finish();
        EXPECT_EQ(rig->error(), GoogleSlidesModel::diskFullFailure);
        EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
        // Only the filler remains, so the failed accept removed everything it wrote.
        EXPECT_EQ(QDir(rig.base()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"filler"}) << "nothing partial is left on the full disk";
    }
    // Room again: the same candidate is accepted.
    ASSERT_TRUE(rig->prepared());
    // The error from the full disk is cleared so the retry's outcome is checked on its own.
    rig->setError(std::nullopt);
    rig->acceptSnapshot();
    rig.finish();
    EXPECT_EQ(rig->error(), std::nullopt);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::acceptedStatus);
    EXPECT_EQ(rig->selected()->snapshotID, candidate.id);
}

TEST(GoogleSlidesModelOffline, KeepsTheCandidateWhenTheCacheRefusesIt)
{
    OfflineRig rig;
    // maxCopies copies of another deck, each differing in its third argument, fill the cache
    // before the model is rebuilt.
    for (int i = 0; i < GoogleSnapshotStore::maxCopies; ++i)
        rig.store->accept(GoogleSlidesRig::candidate("OtherDeck_0123456789", 1, 700000000 + i));
    // make() builds the model again so it reads the filled cache; the first source is then
    // selected by its ID.
    rig.make();
    rig->select(rig->sources()[0].id);
    rig.prepare();
    const GoogleSnapshot candidate = rig->prepared()->manifest;
    const QList<GoogleSnapshot> snapshots = rig->snapshots();
    rig->acceptSnapshot();
    rig.finish();
    EXPECT_EQ(rig->error(), "Snapshot cache has reached its 32-copy limit.");
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    ASSERT_TRUE(rig->prepared());
    EXPECT_EQ(rig->prepared()->manifest, candidate);
    EXPECT_EQ(rig->snapshots(), snapshots);
    EXPECT_EQ(rig->selected()->snapshotID, std::nullopt);

    // Room made: the same candidate is accepted on the next try.
    rig.store->remove(snapshots.last().id);
    rig->acceptSnapshot();
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::acceptedStatus);
    EXPECT_EQ(rig->selected()->snapshotID, candidate.id);
}

// The cache took the copy but the source list could not be saved: accepting again records the
// copy on its source instead of being refused as a copy already accepted.
TEST(GoogleSlidesModelOffline, AcceptingAgainAfterAFailedSourceSaveRecordsTheCopy)
{
    OfflineRig rig;
    rig.prepare();
    const GoogleSnapshot candidate = rig->prepared()->manifest;
    // The source registry's path under the cache base.
    const QString registry = rig.base() + "/sources.json";
    ASSERT_TRUE(QFile::remove(registry));
    ASSERT_TRUE(QDir().mkdir(registry));  // the registry cannot be replaced while a folder stands there
    rig->acceptSnapshot();
    rig.finish();
    EXPECT_EQ(rig->error(), GoogleSlidesModel::genericFailure);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    ASSERT_TRUE(rig->prepared()) << "the candidate stays for another try";
    EXPECT_TRUE(QFileInfo::exists(rig.base() + "/" + candidate.id.text())) << "the cache holds the copy";
    EXPECT_EQ(rig->selected()->snapshotID, candidate.id) << "kept in memory";

    // With the folder gone the registry can be written again.
    ASSERT_TRUE(QDir().rmdir(registry));
    rig->setError(std::nullopt);
    rig->acceptSnapshot();
    rig.finish();
    EXPECT_EQ(rig->error(), std::nullopt);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::acceptedStatus);
    EXPECT_FALSE(rig->prepared());
    EXPECT_EQ(rig.store->loadSources()[0].snapshotID, candidate.id);
    // The cache still holds one copy: the second accept recorded the existing copy instead of
    // adding another.
    EXPECT_EQ(rig->snapshots(), QList<GoogleSnapshot>{candidate});
}

TEST(GoogleSlidesModelOffline, DropsTheCandidateWhenTheSourceChangesAndAcceptsOnlyAMatchingOne)
{
    OfflineRig rig;
    // A second offline source of another deck, so selecting the first one is a real change of
    // source.
    rig->setLink("https://docs.google.com/presentation/d/AnotherDeck_0123456789/edit");
    rig->addSource(Mode::offline);
    rig.finish();
    const Uuid first = rig->sources()[0].id;
    const Uuid second = rig->sources()[1].id;

    // Each action must drop a prepared candidate, after which acceptSnapshot starts nothing.
    const std::pair<const char*, std::function<void()>> discards[] = {
        {"select", [&] { rig->select(first); }},
        {"switchMode", [&] { rig->switchMode(Mode::online); }},
        {"addSource", [&] { rig->setLink(GoogleSlidesRig::deckLink); rig->addSource(Mode::online); }},
        {"cancel", [&] { rig->cancel(); }},
    };
    for (const auto& [name, discard] : discards) {
        SCOPED_TRACE(name);
        rig->select(first);
        // An earlier case can leave the first source online; it is switched back so preparing can
        // run.
        if (rig->selected()->mode == Mode::online) {
            rig->switchMode(Mode::offline);
            rig.finish();
        }
        rig.prepare();
        discard();
        rig.finish();
        EXPECT_FALSE(rig->prepared());
        rig->acceptSnapshot();
        EXPECT_FALSE(rig->busy());
    }

    rig->select(second);
    EXPECT_EQ(rig->selected()->id, second);
    // Online or nothing selected: preparing does nothing.
    rig->switchMode(Mode::online);
    rig.finish();
    test::SignalCounter notified(rig.model.get());
    // With an online source selected, neither preparing nor accepting emits any signal.
    rig->prepareOffline();
    rig->acceptSnapshot();
    EXPECT_TRUE(notified.fired().isEmpty());
}

TEST(GoogleSlidesModelOffline, DeletesACopyFromEverySourceThatNamedIt)
{
    GoogleSlidesRig rig;
    const PreparedGoogleSnapshot copy = GoogleSlidesRig::candidate();
    // A second copy of the same deck with a different third argument, so it is a separate
    // snapshot.
    const PreparedGoogleSnapshot kept = GoogleSlidesRig::candidate(GoogleSlidesRig::deckID, 1, 800000001);
    rig.store->accept(copy);
    rig.store->accept(kept);
    const GoogleDeckID deck = *GoogleDeckID::fromRawValue(GoogleSlidesRig::deckID);
    // Two sources, one offline and one online, name the copy to delete; the third names the copy
    // that stays.
    const QList<GooglePresentationSource> stored{{Uuid::random(), deck, Mode::offline, copy.manifest.id},
                                                 {Uuid::random(), deck, Mode::online, copy.manifest.id},
                                                 {Uuid::random(), deck, Mode::offline, kept.manifest.id}};
    rig.store->saveSources(stored);
    rig.make();
    // Deleting clears the ID on every source that named it, saves the sources and leaves only the
    // kept copy's folder.
    rig->deleteSnapshot(copy.manifest.id);
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::deletedStatus);
    EXPECT_EQ(rig->sources()[0].snapshotID, std::nullopt);
    EXPECT_EQ(rig->sources()[1].snapshotID, std::nullopt);
    EXPECT_EQ(rig->sources()[2].snapshotID, kept.manifest.id);
    EXPECT_EQ(rig.store->loadSources(), rig->sources());
    EXPECT_EQ(copyFolders(rig), QStringList{kept.manifest.id.text()});
    EXPECT_EQ(rig->snapshots(), QList<GoogleSnapshot>{kept.manifest});

    // A copy that is not there: the file system's refusal, in the one fixed sentence.
    rig->deleteSnapshot(copy.manifest.id);
    rig.finish();
    EXPECT_EQ(rig->error(), GoogleSlidesModel::genericFailure);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    EXPECT_EQ(rig.store->loadSources(), rig->sources());
}

TEST(GoogleSlidesModelOffline, HandsALoadedCopyToExactlyOneCallback)
{
    // Each case sets which callbacks are installed and what the one that runs throws; the counts
    // show one callback runs at most, the snapshot one when both are set.
    struct Case {
        const char* name;
        bool snapshotHandler;
        bool slidesHandler;
        std::function<void()> throwing;  // thrown by the handler that runs
        QString error;                   // empty: success
        int snapshotCalls;
        int slidesCalls;
    } const cases[] = {
        {"both", true, true, nullptr, {}, 1, 0},
        {"slides only", false, true, nullptr, {}, 0, 1},
        {"neither", false, false, nullptr, {}, 0, 0},
        {"a refusal", true, false,
         [] { throw WickError("Finish the current timeline operation before loading a Google copy."); },
         "Finish the current timeline operation before loading a Google copy.", 1, 0},
        {"another failure", false, true, [] { throw std::runtime_error("/home/operator/private"); },
         GoogleSlidesModel::genericFailure, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoogleSlidesRig rig;
        const PreparedGoogleSnapshot copy = GoogleSlidesRig::candidate();
        rig.store->accept(copy);
        rig.make();
        int snapshotCalls = 0;
        int slidesCalls = 0;
        if (c.snapshotHandler)
            rig->setOnOfflineSnapshot([&](const GoogleSnapshot&, const QList<Slide>& slides) {
                ++snapshotCalls;
                EXPECT_EQ(slides.size(), 2);
                if (c.throwing)
                    c.throwing();
            });
        if (c.slidesHandler)
            rig->setOnOfflineSlides([&](const QList<Slide>& slides) {
                ++slidesCalls;
                EXPECT_EQ(slides.size(), 2);
                if (c.throwing)
                    c.throwing();
            });
        // Loading needs no connection; the copy is read from the store.
        rig->loadOffline(copy.manifest.id);
        rig.finish();
        EXPECT_EQ(snapshotCalls, c.snapshotCalls);
        EXPECT_EQ(slidesCalls, c.slidesCalls);
        if (c.error.isEmpty()) {
            EXPECT_EQ(rig->status(), GoogleSlidesModel::loadedStatus);
            EXPECT_EQ(rig->error(), std::nullopt);
        } else {
            EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
            EXPECT_EQ(rig->error(), c.error);
        }
    }

    // Any cached copy loads, also one no source names; one that is not cached fails.
    GoogleSlidesRig rig;
    // A random ID names no cached copy, so loading fails with an error.
    rig->loadOffline(Uuid::random());
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    EXPECT_TRUE(rig->error());
}

// The model can go away while an operation waits: the operation then touches nothing.
TEST(GoogleSlidesModelOffline, ReleasingTheModelMidPreparationIsSafe)
{
    OfflineRig rig;
    // The first page's download stalls with its body held back.
    rig.provider.intercept = [](const StandInRequest& r) -> std::optional<StandInReply> {
        if (r.path != "/page/1")
            return std::nullopt;
        StandInReply stalled = StandInReply::plain(200, "OK", QByteArray(4096, 'x'));
        stalled.watchForCloseBeforeBody = 20s;
        return stalled;
    };
    rig->prepareOffline();
    ASSERT_TRUE(test::waitUntil([&] { return rig.provider.server().requestCount("/page/1") == 1; }));
    // Destroying the model mid-download must close that connection rather than waiting out the
    // body.
    rig.model.reset();
    EXPECT_TRUE(test::waitUntil([&] { return rig.provider.server().closesBeforeBody() == 1; }));
    // settle() lets queued completions run after the model is gone.
    GoogleSlidesRig::settle();
}
