/*
 * Runs the Google Slides model against the system keyring instead of an in-memory one, through
 * setup, sign-in, a restart that reuses the stored connection, and forgetting. Both keyring
 * entries use one account key, the digest of the trimmed client identifier. One entry is filed
 * under the account service name and the other under that name with ".client-setup" appended.
 */
#include "WickUI/Google/GoogleSlidesModel.h"

#include "Platform/Keyring/SecretStore.h"
#include "WickCore/Google/GoogleHash.h"
#include "support/GoogleSlidesRig.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wick;
using test::GoogleSlidesRig;

// The client setup, the sign-in and forgetting against the keyring of the test session.
TEST(GoogleSlidesModelService, KeepsTheSetupAndTheConnectionInTheSystemKeyringUntilForgotten)
{
    auto keyring = std::make_shared<platform::SystemSecretStore>();
    GoogleSlidesRig::Options options;
    options.keyring = keyring;
    GoogleSlidesRig rig(std::move(options));
    const QString account = GoogleHash::digest(GoogleSlidesRig::clientID.toUtf8());
    const QString service = GoogleAccount::keyringService;
    // Removing both entries first stops entries left by an earlier run from satisfying the reads
    // below without the model having written them.
    keyring->remove(service, account);
    keyring->remove(service + ".client-setup", account);

    // The leading blanks test trimming: the account key is the digest of the untrimmed constant,
    // so the secret is only found under it if the model trimmed before saving.
    rig->setClientID("  " + GoogleSlidesRig::clientID);
    rig->saveClientID(GoogleSlidesRig::secret);
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::setupSavedStatus);
    EXPECT_EQ(keyring->read(service + ".client-setup", account), GoogleSlidesRig::secret.toUtf8());

    rig->connect();
    rig.finish();
    EXPECT_EQ(rig->connectedEmail(), QStringLiteral("operator@example.test"));
    EXPECT_TRUE(keyring->read(service, account));

    // A new model (the application started again) prepares with the saved connection.
    rig.serveDeck();
    // make builds a new model over the same keyring and settings, so the identifier and the
    // connection have to come back from storage.
    rig.make();
    EXPECT_EQ(rig->clientID(), GoogleSlidesRig::clientID);
    rig->setLink(GoogleSlidesRig::deckLink);
    rig->addSource(GooglePlaybackMode::offline);
    rig.finish();
    rig->prepareOffline();
    rig.finish();
    EXPECT_TRUE(rig->prepared()) << rig->error().value_or("").toStdString();

    rig->forgetConnection();
    rig.finish();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::forgottenStatus);
    EXPECT_EQ(keyring->read(service, account), std::nullopt);
    EXPECT_EQ(keyring->read(service + ".client-setup", account), std::nullopt);
}
