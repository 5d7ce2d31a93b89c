#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Files/FileOps.h"
#include "Platform/Keyring/SecretStore.h"
#include "WickUI/Google/GoogleSlidesModel.h"
#include "support/FakeLiveCapture.h"
#include "support/GoogleProviderStandIn.h"
#include "support/SignInBrowser.h"

#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

// A Google Slides model as the tests drive it: a private cache folder and settings file, the
// stand-in provider reached over real HTTPS, a keyring of the test's choosing (in memory unless
// given), a browser that records every link it is asked to open (and follows sign-in links to
// the stand-in), the fake live capture (unless given) and a clock that moves when told.
namespace wick::test {

class RecordingOpener final : public UrlOpener {
public:
    void open(const QUrl& url) override
    {
        opened.append(url);
        if (follow)
            follow(url);
    }
    QList<QUrl> opened;
    std::function<void(const QUrl&)> follow;
};

// The one throw-away authority of a test program.
const TestCertificateAuthority& rigAuthority();

struct GoogleSlidesRig {
    static inline const QString clientID = QStringLiteral("1234-abcdef.apps.googleusercontent.com");
    static inline const QString secret = QStringLiteral("GOCSPX-test_secret");
    static inline const QString deckID = QStringLiteral("1AbCdEfGhIjKlMnOp_-q");
    static inline const QString deckLink = QStringLiteral("https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOp_-q/edit");

    struct Options {
        std::shared_ptr<platform::SecretStore> keyring;  // in memory when absent
        std::unique_ptr<GoogleLiveCapture> capture;      // the fake when absent
        std::shared_ptr<const DefaultBrowserResolver> browser;
        bool heartbeat = false;
        const platform::Clock* clock = nullptr;          // the rig's manual clock when absent
        platform::FileOps* files = nullptr;              // the cache's file steps; the real ones when absent
    };

    GoogleSlidesRig();
    explicit GoogleSlidesRig(Options options);
    ~GoogleSlidesRig();

    GoogleSlidesModel& operator*() { return *model; }
    GoogleSlidesModel* operator->() { return model.get(); }

    // (Re)builds the model over the same folder and waits for its first reload.
    void make();
    // The same without waiting: the first reload has not come back when this returns.
    void build();
    // Runs the event loop until background work and what it posted have settled.
    static void settle();
    // Waits until no operation runs.
    void finish();

    QString base() const { return folder.filePath(QStringLiteral("cache")); }
    QString settingsFile() const { return folder.filePath(QStringLiteral("settings.conf")); }

    // The stand-in serves a deck of COUNT pages whose page SKIPPED (from 1, 0 for none) is
    // skipped; each served page is a WIDTH x HEIGHT JPEG of its own colour.
    void serveDeck(int count = 3, int skipped = 2, const QByteArray& title = "Quarterly review");
    // Saves the client setup and signs in through the stand-in.
    void connectAccount();
    // A valid candidate for DECK (not fetched), PAGES pages of 64 x 36.
    static PreparedGoogleSnapshot candidate(const QString& deck = deckID, int pages = 2, double importedAt = 800000000);

    QTemporaryDir folder;
    GoogleProviderStandIn provider{rigAuthority()};
    std::shared_ptr<platform::SecretStore> keyring;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    SignInBrowser browser{provider.transportConfig()};
    platform::ManualClock clock{100};
    std::shared_ptr<GoogleSnapshotStore> store;
    FakeLiveCapture* capture = nullptr;  // the fake, while the model lives
    std::unique_ptr<GoogleSlidesModel> model;

private:
    Options m_options;
};

} // namespace wick::test
