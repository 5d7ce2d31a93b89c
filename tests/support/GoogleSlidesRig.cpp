#include "support/GoogleSlidesRig.h"

#include "support/ImageFixtures.h"
#include "support/MemorySecretStore.h"
#include "support/WaitUntil.h"

#include "Platform/Threads/WorkPool.h"
#include "WickCore/Google/GoogleHash.h"

#include <QCoreApplication>

#include <stdexcept>

namespace wick::test {

const TestCertificateAuthority& rigAuthority()
{
    // A function-local static, created on the first call and shared by every rig of the program.
    static const TestCertificateAuthority authority;
    return authority;
}

GoogleSlidesRig::GoogleSlidesRig() : GoogleSlidesRig(Options{}) { }

GoogleSlidesRig::GoogleSlidesRig(Options options) : m_options(std::move(options))
{
    keyring = m_options.keyring;
    if (!keyring)
        keyring = std::make_shared<MemorySecretStore>();
    opener->follow = [this](const QUrl& url) {
        const QString text = url.toString(QUrl::FullyEncoded);
        if (text.startsWith(provider.endpoints().authorization))
            browser.open(text);
    };
    make();
}

GoogleSlidesRig::~GoogleSlidesRig()
{
    // The model goes first and the loop is settled while the provider, folder and clock still
    // exist, so work it left behind finishes against live objects.
    model.reset();
    settle();
}

void GoogleSlidesRig::make()
{
    build();
    settle();
}

void GoogleSlidesRig::build()
{
    // The old model is destroyed before a new store and model open the same folder.
    model.reset();
    store = std::make_shared<GoogleSnapshotStore>(base(), m_options.files ? *m_options.files
                                                                          : platform::FileOps::system());
    GoogleSlidesModel::Setup setup;
    setup.store = store;
    GoogleSlidesAPI::Options api;
    api.endpoints = provider.endpoints();
    api.now = [] { return 800000000.0; };
    setup.api = std::make_shared<const GoogleSlidesAPI>(std::make_shared<GoogleHTTP>(provider.transportConfig()), api);
    setup.makeAccount = [this](const QString& id) {
        GoogleAccount::Options account;
        account.endpoints = provider.endpoints();
        return GoogleAccount(id, std::make_shared<GoogleHTTP>(provider.transportConfig()), keyring, account);
    };
    // The given capture is moved out on the first build, so any later make or build falls back to
    // the fake.
    if (m_options.capture) {
        setup.capture = std::move(m_options.capture);
        capture = nullptr;
    } else {
        auto fake = std::make_unique<FakeLiveCapture>();
        capture = fake.get();
        setup.capture = std::move(fake);
    }
    setup.opener = opener;
    setup.browser = m_options.browser;
    setup.settingsFile = settingsFile();
    setup.clock = m_options.clock ? m_options.clock : &clock;
    setup.heartbeat = m_options.heartbeat;
    model = std::make_unique<GoogleSlidesModel>(std::move(setup));
}

void GoogleSlidesRig::settle()
{
    // Each round waits for the work pool, then delivers what finished work posted, which may start
    // more work; eight rounds bound that chain, and a waitForDone timeout is ignored.
    for (int round = 0; round < 8; ++round) {
        platform::workPool().waitForDone(10000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void GoogleSlidesRig::finish()
{
    // An idle model is not enough: settle then delivers what the ending operation posted.
    if (!waitUntil([&] { return !model->busy(); }, std::chrono::seconds(30)))
        throw std::runtime_error("the Google operation did not end");
    settle();
}

namespace {

QByteArray metadata(const QList<std::pair<QByteArray, bool>>& pages, const QByteArray& title, const QByteArray& revision)
{
    QByteArray slides;
    // Example: pages {g1, false}, {g2, true} give
    // {"objectId":"g1"},{"objectId":"g2","slideProperties":{"isSkipped":true}}.
    for (const auto& [objectID, skipped] : pages) {
        if (!slides.isEmpty())
            slides += ',';
        slides += R"({"objectId":")" + objectID + '"';
        if (skipped)
            slides += R"(,"slideProperties":{"isSkipped":true})";
        slides += '}';
    }
    return R"({"presentationId":")" + GoogleSlidesRig::deckID.toUtf8() + R"(","title":")" + title +
           R"(","revisionId":")" + revision + R"(","slides":[)" + slides + "]}";
}

} // namespace

void GoogleSlidesRig::serveDeck(int count, int skipped, const QByteArray& title)
{
    static const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
    QList<std::pair<QByteArray, bool>> pages;
    for (int i = 1; i <= count; ++i) {
        const QByteArray id = "g" + QByteArray::number(i);
        pages.append({id, i == skipped});
        const QByteArray path = "/page/" + QByteArray::number(i);
        provider.deck.thumbnails[QString::fromLatin1(id)] = R"({"contentUrl":")" +
            GoogleProviderStandIn::contentURL(path) + R"(","width":160,"height":90})";
        // Colours cycle through six, so page 7 is red again; every picture is 160 x 90.
        provider.deck.pictures[path] = encode(solidImage(QSize(160, 90), colours[(i - 1) % colours.size()]), "jpeg");
    }
    const QByteArray json = metadata(pages, title, "rev-1");
    // Every metadata fetch gets the same JSON.
    provider.deck.metadata = [json](int) { return json; };
}

void GoogleSlidesRig::connectAccount()
{
    model->setClientID(clientID);
    model->saveClientID(secret);
    finish();
    model->connect();
    finish();
    if (model->connectedEmail() != QStringLiteral("operator@example.test"))
        throw std::runtime_error("the sign-in did not connect: " + model->status().toStdString() + " / " +
                                 model->error().value_or(QString()).toStdString());
}

PreparedGoogleSnapshot GoogleSlidesRig::candidate(const QString& deck, int pages, double importedAt)
{
    QList<GooglePageAsset> assets;
    QList<QByteArray> images;
    for (int i = 1; i <= pages; ++i) {
        // Odd pages are red and even pages blue; files are named page-001.png upward.
        const QByteArray png = encode(solidImage(QSize(64, 36), i % 2 ? Qt::red : Qt::blue), "png");
        assets.append({QStringLiteral("p%1").arg(i), QStringLiteral("page-%1.png").arg(i, 3, 10, QLatin1Char('0')),
                       GoogleHash::digest(png), 64, 36});
        images.append(png);
    }
    // fromRawValue is dereferenced, so DECK must be an id it accepts.
    GoogleSnapshot manifest(platform::Uuid::random(), *GoogleDeckID::fromRawValue(deck), QStringLiteral("Cached deck"),
                            GoogleHash::digest("fingerprint"), GoogleHash::digest("rev-1"), importedAt, assets);
    return {manifest, images};
}

} // namespace wick::test
