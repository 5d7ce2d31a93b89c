/*
 * Tests the Google Slides model through the rig, which gives each test its own cache folder,
 * settings file, keyring, browser opener and capture. Each test seeds the snapshot store, the
 * source registry or the settings, then calls make() to create a model that reads them. After a
 * command that runs in the background, finish() is called before the results are checked. The
 * tests cover the start-up read, refusal of a registry it cannot use, client identifier rules,
 * saving, signing in and forgetting, and the busy guard with cancel. They also check deck link
 * checks, the 32-source limit and file permissions, mode switches, failed saves, selection, an
 * on-air window, change notifications and a keyring that never answers.
 */
#include "WickUI/Google/GoogleSlidesModel.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/WorkPool.h"
#include "WickCore/Google/GoogleHash.h"
#include "support/GoogleSlidesRig.h"
#include "support/MemorySecretStore.h"
#include "support/QtPrinters.h"
#include "support/RawLoopbackClient.h"
#include "support/SignalCounter.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wick;
using namespace std::chrono_literals;
using test::GoogleSlidesRig;
using Mode = GooglePlaybackMode;
using platform::Uuid;
using test::Count;

namespace {

// Reads the identifier straight from the settings file, so a test can tell what was saved apart
// from what the model's field holds. A missing key reads as an empty string.
QString settingsValue(const GoogleSlidesRig& rig)
{
    QSettings settings(rig.settingsFile(), QSettings::NativeFormat);
    return settings.value(GoogleSlidesModel::clientIDKey).toString();
}

// Uses lstat, so a symbolic link reports its own bits and not its target's, and -1 means the path
// cannot be examined. The mask 07777 drops the file-type bits, so a private folder compares equal
// to 0700.
int mode(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Builds a source with a fresh random id and no accepted snapshot. fromRawValue is dereferenced
// directly, so the deck text must be a valid identifier.
GooglePresentationSource source(const QString& deck = GoogleSlidesRig::deckID, Mode playback = Mode::offline)
{
    return {Uuid::random(), *GoogleDeckID::fromRawValue(deck), playback, std::nullopt};
}

// Creates the parent folders and replaces any earlier content. An ASSERT inside this void helper
// returns only from the helper, not from the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(GoogleSlidesModel, StartsWithTheSavedIdentifierAndTheCachedCopiesAndSources)
{
    GoogleSlidesRig rig;
    EXPECT_EQ(rig->status(), GoogleSlidesModel::initialStatus);
    EXPECT_EQ(rig->captureDiagnostics(), GoogleSlidesModel::initialDiagnostics);
    // Creating the rig and the model alone must leave the cache folder absent.
    EXPECT_FALSE(QFileInfo::exists(rig.base())) << "nothing is created before it is needed";

    const PreparedGoogleSnapshot copy = GoogleSlidesRig::candidate();
    // The copy and the sources are stored before make(), so the new model finds them when it
    // starts.
    rig.store->accept(copy);
    const QList<GooglePresentationSource> stored{source(), source("AnotherDeck_0123456789", Mode::online)};
    rig.store->saveSources(stored);
    {
        QSettings settings(rig.settingsFile(), QSettings::NativeFormat);
        // The blanks on both sides show that the model shows the saved value exactly as written.
        settings.setValue(GoogleSlidesModel::clientIDKey, "  " + GoogleSlidesRig::clientID + "  ");
    }
    rig.make();
    EXPECT_EQ(rig->snapshots(), QList<GoogleSnapshot>{copy.manifest});
    EXPECT_EQ(rig->sources(), stored);
    // No selection is stored, so start-up selects the first registered source.
    EXPECT_EQ(rig->selectedSourceID(), stored[0].id);
    EXPECT_EQ(rig->selected(), stored[0]);
    EXPECT_EQ(rig->clientID(), "  " + GoogleSlidesRig::clientID + "  ") << "kept as typed; trimmed when used";
    EXPECT_EQ(rig->error(), std::nullopt);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::initialStatus);
}

// A registry on disk that cannot be trusted: the copies still list, the sources stay empty and the
// operator reads one sentence. Other errors than the cache's own sentences are never shown as
// they are (they can name private paths).
TEST(GoogleSlidesModel, RefusesABadSourceRegistryAndKeepsTheCopies)
{
    // One valid entry, reused below to build the duplicate-id case and the truncated case.
    const QByteArray one = R"({"id":"6F1E5A86-7C55-4B7B-9A39-3C3D2C29E6A1","deck":"1AbCdEfGhIjKlMnOp_-q","mode":"offline"})";
    QByteArray many = "[";
    // 33 entries with distinct random ids, one more than the 32 sources the model will register.
    for (int i = 0; i < 33; ++i)
        many += (i ? "," : "") + QByteArray(R"({"id":")") + Uuid::random().text().toLatin1() +
                R"(","deck":"1AbCdEfGhIjKlMnOp_-q","mode":"offline"})";
    many += "]";
    struct Case {
        const char* name;
        QByteArray bytes;  // empty: a symbolic link to a valid registry elsewhere
        QString error;
    } const cases[] = {
        {"a repeated id", "[" + one + "," + one + "]", "Invalid Google source registry."},
        {"33 sources", many, "Invalid Google source registry."},
        {"a link to elsewhere", {}, "Invalid Google source registry."},
        {"a deck that is an address",
         R"([{"id":"6F1E5A86-7C55-4B7B-9A39-3C3D2C29E6A1","deck":"https://evil.example/x","mode":"offline"}])",
         "Invalid cached Google deck identifier."},
        {"not JSON", "sources", GoogleSlidesModel::genericFailure},
        {"truncated", "[" + one.left(40), GoogleSlidesModel::genericFailure},
    };
    // Each case gets a fresh rig, so no file or model state carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoogleSlidesRig rig;
        const PreparedGoogleSnapshot copy = GoogleSlidesRig::candidate();
        rig.store->accept(copy);
        const QString registry = rig.base() + "/sources.json";
        // Here the registry path is a link to a file whose content is valid; the model must still
        // refuse it.
        if (c.bytes.isEmpty()) {
            const QString elsewhere = rig.folder.filePath("elsewhere.json");
            writeFile(elsewhere, "[" + one + "]");
            ASSERT_TRUE(QFile::link(elsewhere, registry));
        } else {
            writeFile(registry, c.bytes);
        }
        rig.make();
        EXPECT_EQ(rig->snapshots(), QList<GoogleSnapshot>{copy.manifest});
        EXPECT_TRUE(rig->sources().isEmpty());
        EXPECT_EQ(rig->selectedSourceID(), std::nullopt);
        // Registry-level refusals show the cache's own sentence, while parse failures show only
        // genericFailure.
        EXPECT_EQ(rig->error(), c.error);
        EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);

        // A list that was not read is never saved over the stored one: adding is refused (and
        // the list is read again), deleting a copy leaves the registry alone.
        const auto stored = [&] {
            const QFileInfo info(registry);
            if (info.isSymLink())
                return "a link to " + QFile::encodeName(info.symLinkTarget());
            QFile file(registry);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
        };
        const QByteArray before = stored();
        // Clearing the error first means the check below reflects only this addition.
        rig->setError(std::nullopt);
        rig->setLink(GoogleSlidesRig::deckLink);
        rig->addSource(Mode::offline);
        // The refusal is immediate: the error and the blocked status are set without starting an
        // operation, so busy stays false.
        EXPECT_EQ(rig->error(), GoogleSlidesModel::sourcesUnread);
        EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
        EXPECT_FALSE(rig->busy());
        // finish lets the reload, started by the refused addition, complete; the reload meets the
        // same bad registry and sets its sentence again.
        rig.finish();
        EXPECT_EQ(rig->error(), c.error) << "read again, and refused again";
        EXPECT_TRUE(rig->sources().isEmpty());
        // Deleting the copy works while the sources are unread, and the registry stays exactly as
        // it was.
        rig->deleteSnapshot(copy.manifest.id);
        rig.finish();
        EXPECT_TRUE(rig->snapshots().isEmpty());
        EXPECT_EQ(stored(), before);
    }
}

// The source list is read on its own: a cached copy that cannot be listed (here one whose
// manifest is not JSON) neither hides the stored sources nor lets an addition replace them.
TEST(GoogleSlidesModel, ReadsTheSourcesWhenACopyCannotBeListed)
{
    GoogleSlidesRig rig;
    const QList<GooglePresentationSource> stored{source(), source("AnotherDeck_0123456789", Mode::online)};
    rig.store->saveSources(stored);
    // A folder with a random name whose manifest is not JSON makes listing the copies fail while
    // sources.json is untouched.
    writeFile(rig.base() + "/" + Uuid::random().text() + "/manifest.json", "not a manifest");
    rig.make();
    EXPECT_TRUE(rig->snapshots().isEmpty());
    // The listing failure shows only the generic sentence, and the sources are still read and the
    // first one selected.
    EXPECT_EQ(rig->error(), GoogleSlidesModel::genericFailure);
    EXPECT_EQ(rig->sources(), stored);
    EXPECT_EQ(rig->selectedSourceID(), stored[0].id);

    rig->setError(std::nullopt);
    rig->setLink(GoogleSlidesRig::deckLink);
    rig->addSource(Mode::offline);
    rig.finish();
    EXPECT_EQ(rig->error(), std::nullopt);
    const QList<GooglePresentationSource> saved = rig.store->loadSources();
    // The new source is appended after the two stored ones, so the file keeps them and gains a
    // third.
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved.mid(0, 2), stored);
    EXPECT_EQ(saved, rig->sources());
}

// In the first moments after start-up the stored list is still being read: an addition then is
// refused instead of saving the new source alone, and works once the list is in.
TEST(GoogleSlidesModel, RefusesToAddBeforeTheFirstReloadHasReadTheSources)
{
    GoogleSlidesRig rig;
    const QList<GooglePresentationSource> stored{source(), source("AnotherDeck_0123456789", Mode::online)};
    rig.store->saveSources(stored);
    // build() creates the model without waiting for its first reload, so the sources are still
    // unread when addSource runs.
    rig.build();
    rig->setLink(GoogleSlidesRig::deckLink);
    rig->addSource(Mode::online);
    EXPECT_EQ(rig->error(), GoogleSlidesModel::sourcesUnread);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    // The in-memory list is still empty, so saving now would have replaced the registry with the
    // new source alone.
    EXPECT_TRUE(rig->sources().isEmpty());
    EXPECT_FALSE(rig->busy());
    // settle lets the first reload finish; the refused addition left the file unchanged.
    rig.settle();
    EXPECT_EQ(rig->sources(), stored);
    EXPECT_EQ(rig.store->loadSources(), stored);

    rig->setError(std::nullopt);
    // The link set earlier is still in the field, so the same addition now goes through.
    rig->addSource(Mode::online);
    rig.finish();
    EXPECT_EQ(rig->error(), std::nullopt);
    EXPECT_EQ(rig.store->loadSources().size(), 3);
    EXPECT_EQ(rig.store->loadSources(), rig->sources());
}

TEST(GoogleSlidesModel, RefusesAnInvalidClientIdentifierWithoutTouchingAnything)
{
    // Cases are empty text, blanks only, an inner space, and a 257-character identifier: 230
    // letters plus the 27-character suffix.
    const QString cases[] = {
        "",
        "   ",
        "1234-abc def.apps.googleusercontent.com",
        QString(257 - int(qstrlen(".apps.googleusercontent.com")), 'a') + ".apps.googleusercontent.com",
    };
    for (const QString& identifier : cases) {
        SCOPED_TRACE(identifier.toStdString());
        GoogleSlidesRig rig;
        rig->setClientID(identifier);
        // The counter starts after setClientID, so the field's own change is not recorded.
        test::SignalCounter notified(rig.model.get());
        rig->saveClientID(GoogleSlidesRig::secret);
        EXPECT_EQ(rig->error(), GoogleSlidesModel::invalidClientToSave);
        rig->connect();
        EXPECT_EQ(rig->error(), GoogleSlidesModel::invalidClientToConnect);
        // Both refusals leave everything but the error alone, so errorChanged is the only signal
        // recorded.
        EXPECT_EQ(notified.fired(), QStringList{"errorChanged()"});
        rig->setError(std::nullopt);
        notified.clear();
        rig->forgetConnection();
        // Forgetting with an unusable identifier does nothing at all: no error, no signal, no
        // operation.
        EXPECT_TRUE(notified.fired().isEmpty());
        EXPECT_EQ(rig->status(), GoogleSlidesModel::initialStatus);
        EXPECT_EQ(rig->clientID(), identifier);
        EXPECT_EQ(settingsValue(rig), QString());
        // The keyring is empty and no page was opened, so the identifier is checked before any
        // account work starts.
        EXPECT_EQ(std::static_pointer_cast<test::MemorySecretStore>(rig.keyring)->size(), 0);
        EXPECT_TRUE(rig.opener->opened.isEmpty());
    }
}

TEST(GoogleSlidesModel, SavesTheTrimmedIdentifierAndTheSecretThenSignsInAndForgets)
{
    GoogleSlidesRig rig;
    auto keyring = std::static_pointer_cast<test::MemorySecretStore>(rig.keyring);
    const QString padded = " \n" + GoogleSlidesRig::clientID + "\t ";
    rig->setClientID(padded);

    // Forgetting looks at the field as typed: with blanks around it, nothing happens.
    rig->forgetConnection();
    EXPECT_FALSE(rig->busy());

    // busyChanged fires once as the guarded operation starts and once as it ends, giving two.
    Count busy(rig.model.get(), &GoogleSlidesModel::busyChanged);
    rig->saveClientID(GoogleSlidesRig::secret);
    // busy turns on before the command returns; the work finishes in the background.
    EXPECT_TRUE(rig->busy());
    rig.finish();
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(rig->clientID(), GoogleSlidesRig::clientID);
    // The trimmed value goes both into the field and into the settings.
    EXPECT_EQ(settingsValue(rig), GoogleSlidesRig::clientID);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::setupSavedStatus);
    const QString account = GoogleHash::digest(GoogleSlidesRig::clientID.toUtf8());
    // The secret is filed under the digest of the trimmed identifier.
    EXPECT_EQ(keyring->read(QString(GoogleAccount::keyringService) + ".client-setup", account),
              GoogleSlidesRig::secret.toUtf8());
    // The status sentence must never contain the secret.
    EXPECT_FALSE(rig->status().contains(GoogleSlidesRig::secret));

    // Signing in opens the authorization page in the browser, which follows it to the stand-in.
    rig->setClientID(padded);
    rig->connect();
    rig.finish();
    EXPECT_EQ(rig->connectedEmail(), QStringLiteral("operator@example.test"));
    EXPECT_EQ(rig->status(), GoogleSlidesModel::connectedStatus);
    EXPECT_EQ(rig->clientID(), padded) << "connecting does not write the trimmed value back";
    ASSERT_EQ(rig.opener->opened.size(), 1);
    // The opened page is the provider's authorization address and carries the trimmed identifier
    // as client_id.
    EXPECT_TRUE(rig.opener->opened[0].toString().startsWith(rig.provider.endpoints().authorization));
    EXPECT_EQ(QUrlQuery(rig.opener->opened[0]).queryItemValue("client_id"), GoogleSlidesRig::clientID);
    // Two entries now: the client setup and the connection.
    EXPECT_EQ(keyring->size(), 2);

    // An empty secret keeps the one in the keyring; every save forgets the connected address.
    rig->saveClientID(QString());
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::identifierSavedStatus);
    EXPECT_EQ(rig->connectedEmail(), std::nullopt);
    EXPECT_EQ(keyring->size(), 2);

    // The field now holds the trimmed identifier, so forgetting runs, unlike the padded attempt at
    // the start.
    rig->forgetConnection();
    EXPECT_TRUE(rig->busy()) << "forgetting runs under the guard like every account operation";
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::forgottenStatus);
    // Forgetting removes both keyring entries.
    EXPECT_EQ(keyring->size(), 0);
    EXPECT_EQ(settingsValue(rig), GoogleSlidesRig::clientID) << "the identifier itself stays";
}

TEST(GoogleSlidesModel, AKeyringThatRefusesLeavesTheSetupAsItWas)
{
    GoogleSlidesRig rig;
    auto keyring = std::static_pointer_cast<test::MemorySecretStore>(rig.keyring);
    rig->setClientID(GoogleSlidesRig::clientID);
    // Saves an identifier while the keyring still works, so there is an earlier setup to preserve.
    rig->saveClientID(QString());
    rig.finish();
    // From here every keyring call fails with this message.
    keyring->failWith(QStringLiteral("the collection is locked"));

    const QString other = "5678-ghijkl.apps.googleusercontent.com";
    rig->setClientID(" " + other);
    rig->saveClientID(GoogleSlidesRig::secret);
    rig.finish();
    ASSERT_TRUE(rig->error());
    // The error is the account layer's own sentence rather than the generic one, and it still must
    // not contain the secret.
    EXPECT_NE(*rig->error(), GoogleSlidesModel::genericFailure) << "the account's own sentence";
    EXPECT_FALSE(rig->error()->contains(GoogleSlidesRig::secret));
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    EXPECT_EQ(rig->clientID(), " " + other);
    // The field keeps the new text while the settings keep the old identifier, so the failed save
    // wrote nothing.
    EXPECT_EQ(settingsValue(rig), GoogleSlidesRig::clientID);
    EXPECT_FALSE(rig->busy());

    // Forgetting with a refusing keyring reports and keeps the connection state.
    rig->setError(std::nullopt);
    // A valid identifier in the field, so forgetting actually reaches the refusing keyring.
    rig->setClientID(GoogleSlidesRig::clientID);
    rig->forgetConnection();
    rig.finish();
    EXPECT_TRUE(rig->error());
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
}

// While one operation runs (a sign-in that waits for the browser), every guarded command returns
// at once and notifies nothing; cancelling ends the sign-in and closes its redirect listener.
TEST(GoogleSlidesModel, RefusesEveryGuardedCommandWhileAnOperationRunsAndCancelsIt)
{
    GoogleSlidesRig rig;
    rig.store->saveSources({source(), source("AnotherDeck_0123456789", Mode::online)});
    rig.make();
    rig->setClientID(GoogleSlidesRig::clientID);
    rig->saveClientID(GoogleSlidesRig::secret);
    rig.finish();
    // Without a follow, nobody completes the page, and the sign-in waits for a redirect that never
    // arrives.
    rig.opener->follow = nullptr;  // the operator never finishes the sign-in
    rig->setLink(GoogleSlidesRig::deckLink);
    rig->connect();
    ASSERT_TRUE(rig->busy());
    // The page is opened from the background operation, so the test waits for it.
    ASSERT_TRUE(test::waitUntil([&] { return !rig.opener->opened.isEmpty(); }));
    // The redirect address names the loopback listener; its port is used after cancelling to check
    // the listener closed.
    const QUrl redirect(QUrlQuery(rig.opener->opened[0]).queryItemValue("redirect_uri", QUrl::FullyDecoded));
    ASSERT_EQ(redirect.host(), "127.0.0.1");

    // Another registered source, so select would change something if it were not refused.
    const Uuid other = rig->sources()[1].id;
    const std::pair<const char*, std::function<void()>> commands[] = {
        {"saveClientID", [&] { rig->saveClientID(GoogleSlidesRig::secret); }},
        {"connect", [&] { rig->connect(); }},
        {"forgetConnection", [&] { rig->forgetConnection(); }},
        {"addSource", [&] { rig->addSource(Mode::online); }},
        {"select", [&] { rig->select(other); }},
        {"switchMode", [&] { rig->switchMode(Mode::online); }},
        {"prepareOffline", [&] { rig->prepareOffline(); }},
        {"acceptSnapshot", [&] { rig->acceptSnapshot(); }},
        {"loadOffline", [&] { rig->loadOffline(Uuid::random()); }},
        {"deleteSnapshot", [&] { rig->deleteSnapshot(Uuid::random()); }},
        {"refreshChromeWindows", [&] { rig->refreshChromeWindows(); }},
        {"selectChromeWindow", [&] { rig->selectChromeWindow(7); }},
        {"startSelectedChromePreview", [&] { rig->startSelectedChromePreview(); }},
    };
    // Counting starts after the sign-in began, so only the commands' own notifications are
    // recorded.
    test::SignalCounter notified(rig.model.get());
    for (const auto& [name, command] : commands) {
        SCOPED_TRACE(name);
        command();
        // Lets queued work run, so a notification sent late would still be caught.
        GoogleSlidesRig::settle();
        EXPECT_TRUE(notified.fired().isEmpty()) << notified.fired().join(", ").toStdString();
        EXPECT_TRUE(rig->busy());
    }
    // No source was added and no second page was opened.
    EXPECT_EQ(rig->sources().size(), 2);
    EXPECT_EQ(rig.opener->opened.size(), 1);

    // cancel sets cancelStatus at once; the operation ends by itself later, which sets
    // cancelledStatus.
    rig->cancel();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::cancelStatus);
    EXPECT_TRUE(rig->busy()) << "the cancelled operation ends by itself";
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::cancelledStatus);
    EXPECT_EQ(rig->error(), std::nullopt);
    EXPECT_EQ(rig->connectedEmail(), std::nullopt);
    // A connection to the redirect port fails once the listener is closed; waitUntil gives it
    // time.
    EXPECT_TRUE(test::waitUntil([&] { return !test::RawLoopbackClient(quint16(redirect.port())).connected(); }))
        << "the redirect listener is closed";

    // With nothing running, cancelling still drops the candidate and says so.
    Count prepared(rig.model.get(), &GoogleSlidesModel::preparedChanged);
    // A different status first makes sure cancel sets cancelStatus anew.
    rig->setStatus("x");
    rig->cancel();
    // Even with nothing running, cancel drops the candidate, so preparedChanged fires once.
    EXPECT_EQ(prepared.count(), 1);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::cancelStatus);
    EXPECT_FALSE(rig->busy());
}

TEST(GoogleSlidesModel, RefusesDeckLinksItCannotUseAndLeavesTheSourcesAlone)
{
    // An empty sentence means the expected error is whatever GoogleDeckID::fromLink throws for
    // that link.
    const std::pair<QString, QString> cases[] = {
        {"https://evil.example/presentation/d/1AbCdEfGhIjKlMnOp_-q/edit", QString()},
        {"https://docs.google.com:8443/presentation/d/1AbCdEfGhIjKlMnOp_-q/edit", QString()},
        {"https://docs.google.com/document/d/1AbCdEfGhIjKlMnOp_-q/edit",
         "This is not an original Google Slides presentation link."},
        {"", QString()},
    };
    // One valid source first, so the list has content and any change to it would show.
    GoogleSlidesRig rig;
    rig->setLink(GoogleSlidesRig::deckLink);
    rig->addSource(Mode::offline);
    rig.finish();
    const QList<GooglePresentationSource> before = rig->sources();
    for (const auto& [link, sentence] : cases) {
        SCOPED_TRACE(link.toStdString());
        rig->setError(std::nullopt);
        rig->setLink(link);
        rig->addSource(Mode::online);
        EXPECT_FALSE(rig->busy());
        ASSERT_TRUE(rig->error());
        // If fromLink did not throw, this yields an empty string, which cannot match the non-empty
        // error checked below.
        const QString expected = [&] {
            try {
                GoogleDeckID::fromLink(link);
            } catch (const WickError& error) {
                return error.description();
            }
            return QString();
        }();
        // The document link uses a fixed sentence instead of fromLink's message.
        EXPECT_EQ(*rig->error(), sentence.isEmpty() ? expected : sentence);
        EXPECT_FALSE(rig->error()->isEmpty());
        EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
        EXPECT_EQ(rig->sources(), before);
        EXPECT_EQ(rig.store->loadSources(), before);
    }
}

TEST(GoogleSlidesModel, RegistersAtMost32SourcesAndKeepsThemPrivate)
{
    GoogleSlidesRig rig;
    // The blanks and newline are trimmed when the link is used; the field keeps them.
    rig->setLink("  " + GoogleSlidesRig::deckLink + "\n");
    Count status(rig.model.get(), &GoogleSlidesModel::statusChanged);
    // Alternates modes, and each addition completes before the next begins.
    for (int i = 0; i < 32; ++i) {
        rig->addSource(i % 2 ? Mode::online : Mode::offline);
        rig.finish();
    }
    // A successful addition leaves the status untouched: 32 additions, zero status changes.
    EXPECT_EQ(status.count(), 0) << "a successful addition leaves the status";
    EXPECT_EQ(rig->error(), std::nullopt);
    ASSERT_EQ(rig->sources().size(), 32);
    // Each addition selects its new source, so the last one ends up selected.
    EXPECT_EQ(rig->selectedSourceID(), rig->sources().last().id);
    EXPECT_EQ(rig.store->loadSources(), rig->sources());
    // The same deck registered twice is two sources.
    EXPECT_NE(rig->sources()[0].id, rig->sources()[2].id);
    EXPECT_EQ(rig->sources()[0].deck, rig->sources()[2].deck);
    // Owner-only permissions: 0700 on the cache folder and 0600 on the registry.
    EXPECT_EQ(mode(rig.base()), 0700);
    EXPECT_EQ(mode(rig.base() + "/sources.json"), 0600);

    // The 33rd addition is refused at once: no operation, nothing saved, and the field keeps its
    // text.
    rig->addSource(Mode::offline);
    EXPECT_FALSE(rig->busy());
    EXPECT_EQ(rig->error(), GoogleSlidesModel::tooManySources);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    EXPECT_EQ(rig->sources().size(), 32);
    EXPECT_EQ(rig.store->loadSources().size(), 32);
    EXPECT_EQ(rig->link(), "  " + GoogleSlidesRig::deckLink + "\n") << "the link field keeps its text";
}

TEST(GoogleSlidesModel, SwitchesModesExplicitlyAndSavesOnlyWhatChanged)
{
    GoogleSlidesRig rig;
    rig->setLink(GoogleSlidesRig::deckLink);
    rig->addSource(Mode::offline);
    rig.finish();
    const QString registry = rig.base() + "/sources.json";
    const QByteArray written = [&] {
        QFile file(registry);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(written.isEmpty());
    // The same mode: nothing at all, and nothing is written (the file is replaced on every save).
    const qint64 inode = QFileInfo(registry).fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
    struct stat before {};
    ::stat(QFile::encodeName(registry).constData(), &before);
    test::SignalCounter notified(rig.model.get());
    rig->switchMode(Mode::offline);
    rig.finish();
    EXPECT_TRUE(notified.fired().isEmpty());
    struct stat after {};
    ::stat(QFile::encodeName(registry).constData(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(QFileInfo(registry).fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch(), inode);

    // A source that names an accepted snapshot, written directly and read back by make.
    const GooglePresentationSource withCopy{rig->sources()[0].id, rig->sources()[0].deck, Mode::offline, Uuid::random()};
    rig.store->saveSources({withCopy});
    rig.make();
    rig->switchMode(Mode::online);
    // The status changes before the save, which completes in the background.
    EXPECT_EQ(rig->status(), GoogleSlidesModel::modeSwitchedStatus);
    rig.finish();
    EXPECT_EQ(rig->sources()[0].mode, Mode::online);
    EXPECT_EQ(rig->sources()[0].snapshotID, withCopy.snapshotID) << "the accepted copy stays named";
    EXPECT_EQ(rig.store->loadSources(), rig->sources());
}

// A registry that cannot be written: the new source stays on the sheet (and is written by the next
// save that works), and the file system's error is not shown as it is.
TEST(GoogleSlidesModel, KeepsANewSourceWhoseSaveFailed)
{
    GoogleSlidesRig rig;
    // A plain file sits where the cache folder belongs, so the registry cannot be written.
    writeFile(rig.base(), "a file where the cache folder belongs");
    rig->setLink(GoogleSlidesRig::deckLink);
    rig->addSource(Mode::offline);
    rig.finish();
    // After the failed save, the new source stays in memory and selected.
    EXPECT_EQ(rig->sources().size(), 1);
    EXPECT_EQ(rig->selectedSourceID(), rig->sources()[0].id);
    EXPECT_EQ(rig->error(), GoogleSlidesModel::genericFailure);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    EXPECT_FALSE(rig->busy());

    // Removing the blocking file lets the next addition save both sources.
    QFile::remove(rig.base());
    rig->addSource(Mode::online);
    rig.finish();
    EXPECT_EQ(rig.store->loadSources(), rig->sources());
    EXPECT_EQ(rig->sources().size(), 2);
}

TEST(GoogleSlidesModel, SelectsOnlyRegisteredSourcesAndNeverPersistsTheSelection)
{
    GoogleSlidesRig rig;
    const QList<GooglePresentationSource> stored{source(), source("AnotherDeck_0123456789")};
    rig.store->saveSources(stored);
    rig.make();
    ASSERT_EQ(rig->selectedSourceID(), stored[0].id);

    test::SignalCounter notified(rig.model.get());
    // An unknown id is ignored without any notification.
    rig->select(Uuid::random());
    EXPECT_TRUE(notified.fired().isEmpty());

    rig->select(stored[1].id);
    EXPECT_EQ(rig->selected(), stored[1]);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::sourceSelectedStatus);
    // Selecting changes only in-memory state and starts no operation.
    EXPECT_FALSE(rig->busy()) << "selecting starts no operation";

    // Selecting the selected source again still drops the candidate and resets the window.
    rig->setStatus("x");
    notified.clear();
    // Reselecting stops the capture window once and drops the candidate, even though the source is
    // unchanged.
    const int stops = rig.capture->stops;
    rig->select(stored[1].id);
    EXPECT_EQ(rig->status(), GoogleSlidesModel::sourceSelectedStatus);
    EXPECT_TRUE(notified.fired().contains("preparedChanged()"));
    EXPECT_EQ(rig.capture->stops, stops + 1);

    // A fresh model selects the first source again, since the selection is never stored.
    rig.make();
    EXPECT_EQ(rig->selectedSourceID(), stored[0].id);
}

// A window on air keeps running while the operator works on other sources; only the mode of the
// on-air source cannot change until it is paused.
TEST(GoogleSlidesModel, LeavesAnOnAirWindowRunningWhileSourcesChange)
{
    GoogleSlidesRig rig;
    const QList<GooglePresentationSource> stored{source(GoogleSlidesRig::deckID, Mode::online),
                                                 source("AnotherDeck_0123456789")};
    rig.store->saveSources(stored);
    rig.make();
    int offAir = 0;
    // offAir counts frames reported with no image while not on air; it must stay zero.
    rig->setOnOnlineFrame([&](const std::optional<QByteArray>& png, QSize, bool onAir) { offAir += !png && !onAir; });
    rig->chooseWindow(QStringLiteral("Chromium"));
    // Delivers a frame for the current generation, then approves it and takes it on air.
    rig.capture->frame("frame-1", rig->liveState().generation());
    rig->approve();
    rig->takeOnline();
    ASSERT_TRUE(rig->liveState().isOnAir());
    const int stops = rig.capture->stops;
    // The generation is recorded to show the on-air session is never restarted.
    const Uuid generation = rig->liveState().generation();

    rig->setLink(GoogleSlidesRig::deckLink);
    rig->addSource(Mode::offline);
    rig.finish();
    rig->select(stored[1].id);
    rig->switchMode(Mode::online);
    rig.finish();
    EXPECT_EQ(rig->sources()[1].mode, Mode::online);
    // No capture stop, the same capture source and the same generation: the on-air window was left
    // running.
    EXPECT_EQ(rig.capture->stops, stops);
    EXPECT_EQ(rig->captureSourceID(), stored[0].id);
    EXPECT_TRUE(rig->liveState().isOnAir());
    EXPECT_EQ(rig->liveState().generation(), generation);

    rig->select(stored[0].id);
    // The on-air source's mode is refused at once and stays online.
    rig->switchMode(Mode::offline);
    EXPECT_EQ(rig->error(), GoogleSlidesModel::modeOnAirError);
    EXPECT_EQ(rig->sources()[0].mode, Mode::online);
    EXPECT_FALSE(rig->busy());
    EXPECT_TRUE(rig->liveState().isOnAir());
    EXPECT_EQ(offAir, 0);
}

TEST(GoogleSlidesModel, NotifiesLinkAndCropOnlyAsTheRulesSay)
{
    GoogleSlidesRig rig;
    Count link(rig.model.get(), &GoogleSlidesModel::linkChanged);
    rig->setLink("a");
    // Setting the same text twice notifies once.
    rig->setLink("a");
    EXPECT_EQ(link.count(), 1);
    Count crop(rig.model.get(), &GoogleSlidesModel::cropChanged);
    // A default crop equal to the current one does not notify.
    rig->setCrop({});
    EXPECT_EQ(crop.count(), 0);
    // modifyCrop notifies even when the lambda changes nothing.
    rig->modifyCrop([](GoogleCaptureCrop&) { });
    EXPECT_EQ(crop.count(), 1) << "an in-place change notifies even when nothing changed";
    Count callback(rig.model.get(), &GoogleSlidesModel::onOnlineFrameChanged);
    // Callbacks cannot be compared, so each set notifies, giving two.
    rig->setOnOnlineFrame(nullptr);
    rig->setOnOnlineFrame(nullptr);
    EXPECT_EQ(callback.count(), 2);
}

// The keyring's unlock prompt is open and nobody answers it. An accepted offline copy, which
// needs no secret, still loads; Cancel ends the wait at once and the workspace takes commands
// again; a model released meanwhile leaves nothing waiting behind it.
TEST(GoogleSlidesModel, AKeyringPromptNobodyAnswersFreezesNothing)
{
    GoogleSlidesRig rig;
    auto keyring = std::static_pointer_cast<test::MemorySecretStore>(rig.keyring);
    rig.serveDeck();
    rig.connectAccount();
    const PreparedGoogleSnapshot copy = GoogleSlidesRig::candidate();
    rig.store->accept(copy);
    rig.make();
    rig->setClientID(GoogleSlidesRig::clientID);
    rig->setLink(GoogleSlidesRig::deckLink);
    rig->addSource(Mode::offline);
    rig.finish();
    int loads = 0;
    // Every offline load must deliver the copy's two slides.
    rig->setOnOfflineSlides([&](const QList<Slide>& slides) {
        ++loads;
        EXPECT_EQ(slides.size(), 2);
    });

    // While held, each keyring call waits, like an unlock prompt left open.
    keyring->hold(true);
    const std::pair<const char*, std::function<void()>> commands[] = {
        {"prepareOffline", [&] { rig->prepareOffline(); }},
        {"connect", [&] { rig->connect(); }},
        {"saveClientID", [&] { rig->saveClientID(GoogleSlidesRig::secret); }},
        {"forgetConnection", [&] { rig->forgetConnection(); }},
    };
    for (const auto& [name, command] : commands) {
        SCOPED_TRACE(name);
        command();
        // One waiter shows the command is blocked inside the keyring.
        ASSERT_TRUE(test::waitUntil([&] { return keyring->waiting() == 1; })) << "the command asks the keyring";
        ASSERT_TRUE(rig->busy());

        const int before = loads;
        // The accepted copy needs no secret, so it loads while the other operation is still
        // waiting.
        rig->loadOffline(copy.manifest.id);
        ASSERT_TRUE(test::waitUntil([&] { return loads == before + 1; })) << "the copy loads meanwhile";
        EXPECT_EQ(rig->status(), GoogleSlidesModel::loadedStatus);
        EXPECT_TRUE(rig->busy()) << "the waiting operation still runs";

        rig->cancel();
        // Up to 10 seconds for cancel to end the keyring wait and clear busy.
        ASSERT_TRUE(test::waitUntil([&] { return !rig->busy(); }, 10s)) << "Cancel ends the keyring wait";
        EXPECT_EQ(rig->status(), GoogleSlidesModel::cancelledStatus);
        EXPECT_EQ(rig->error(), std::nullopt);
        // Cancel leaves no call waiting in the keyring.
        EXPECT_EQ(keyring->waiting(), 0);
    }

    // Released while the keyring waits: the wait ends with it, and the work pool is free.
    rig->prepareOffline();
    ASSERT_TRUE(test::waitUntil([&] { return keyring->waiting() == 1; }));
    // Destroying the model while it waits must end the wait; waitForDone returns true once the
    // pool's work finishes within 10 seconds.
    rig.model.reset();
    EXPECT_TRUE(platform::workPool().waitForDone(10000));
    EXPECT_EQ(keyring->waiting(), 0);
    // After the hold is released, a new model still lists the copy, so releasing the old model
    // removed nothing.
    keyring->hold(false);
    rig.make();
    EXPECT_EQ(rig->snapshots().size(), 1);
}
