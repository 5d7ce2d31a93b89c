/*
 * Runs the model against the system secret store with the session bus address pointing at a path
 * that does not exist, so keyring calls fail. An offline source and a client ID are saved first.
 * Saving a second client ID with a secret must then fail with a fixed sentence free of the secret,
 * leaving the client ID in settings unchanged. Connecting also reports an error, and the sources
 * in memory and in the store stay as they were.
 */
#include "WickUI/Google/GoogleSlidesModel.h"

#include "Platform/Keyring/SecretStore.h"
#include "support/GoogleSlidesRig.h"
#include "support/QtPrinters.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace wick;
using test::GoogleSlidesRig;

// A session without a keyring: the session bus this program would reach it through is gone.
// The operator reads a sentence, and the saved identifier and the sources stay as they were.
TEST(GoogleSlidesModelNoKeyringService, ASessionWithoutAKeyringKeepsTheSetupAndTheSources)
{
    // Set before the secret store is created, so it finds no session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumenwick-test-bus");
    GoogleSlidesRig::Options options;
    options.keyring = std::make_shared<platform::SystemSecretStore>();
    GoogleSlidesRig rig(std::move(options));
    rig->setLink(GoogleSlidesRig::deckLink);
    rig->addSource(GooglePlaybackMode::offline);
    rig.finish();
    rig->setClientID(GoogleSlidesRig::clientID);
    rig->saveClientID(QString());
    rig.finish();
    const QList<GooglePresentationSource> sources = rig->sources();

    const QString other = "5678-ghijkl.apps.googleusercontent.com";
    rig->setClientID(other);
    rig->saveClientID(GoogleSlidesRig::secret);
    rig.finish();
    ASSERT_TRUE(rig->error());
    EXPECT_FALSE(rig->error()->contains(GoogleSlidesRig::secret));
    EXPECT_EQ(*rig->error(), "Cannot update client setup in the system keyring.");
    EXPECT_EQ(rig->status(), GoogleSlidesModel::blockedStatus);
    EXPECT_EQ(QSettings(rig.settingsFile(), QSettings::NativeFormat).value(GoogleSlidesModel::clientIDKey).toString(),
              GoogleSlidesRig::clientID);

    // The error is cleared so the check after connect sees only what connect reports.
    rig->setError(std::nullopt);
    rig->connect();
    rig.finish();
    EXPECT_TRUE(rig->error());
    EXPECT_EQ(rig->connectedEmail(), std::nullopt);
    EXPECT_EQ(rig->sources(), sources);
    EXPECT_EQ(rig.store->loadSources(), sources);
}
