/*
 * Drives GoogleSlidesAPI::prepare against a local HTTPS provider whose certificate comes from the
 * test authority. The fixture builds a GoogleHTTP from the provider's transport config and an API
 * whose clock always reads the same time. Helpers write the deck's metadata JSON, thumbnail
 * replies and picture bytes into provider.deck, and provider.intercept replaces the answers to
 * chosen requests. Tests then check the manifest and PNG images produced, the exact failure
 * sentence for each bad deck, thumbnail or status, the requests the server recorded, and how the
 * time limit and cancellation abort a stalled request.
 */
#include "WickCore/Google/GoogleSlidesAPI.h"

#include "Platform/Core/OperatorError.h"
#include "WickCore/Google/GoogleHash.h"
#include "WickCore/Google/GoogleSnapshotStore.h"
#include "WickCore/Import/Rasterizer.h"
#include "support/AwaitTask.h"
#include "support/GoogleProviderStandIn.h"
#include "support/ImageFixtures.h"
#include "support/QtPrinters.h"
#include "support/Refusal.h"
#include "support/WaitUntil.h"

#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace wick;
using namespace std::chrono_literals;
using test::GoogleProviderStandIn;
using test::StandInReply;
using test::StandInRequest;

namespace {

// Dereferenced after GoogleDeckID::fromRawValue without a check, so it must stay a valid deck
// identifier.
const QString deckID = "1AbCdEfGhIjKlMnOp_-q";
// An empty properties value makes metadata() leave out the slideProperties key entirely.
const QByteArray noSkip = "";

// One authority is built on first use and shared by every test in the process.
const test::TestCertificateAuthority& authority()
{
    static const test::TestCertificateAuthority ca;
    return ca;
}

struct Page {
    QByteArray objectId;
    QByteArray properties; // JSON of slideProperties, empty when absent
};

// Example: metadata({{"p1", noSkip}}) gives {"presentationId":"<deckID>","title":"Quarterly
// review","revisionId":"rev-1","slides":[{"objectId":"p1","pageElements":[{"ignored":true}]}],"locale":"en"}.
// Strings are inserted without escaping, and a nullopt revision omits the key while an empty one
// gives "revisionId":"".
QByteArray metadata(const QList<Page>& pages, const QByteArray& title = "Quarterly review",
                    const std::optional<QByteArray>& revision = QByteArray("rev-1"), const QString& id = deckID)
{
    QByteArray slides;
    for (const Page& page : pages) {
        if (!slides.isEmpty())
            slides += ',';
        slides += R"({"objectId":")" + page.objectId + '"';
        if (!page.properties.isEmpty())
            slides += R"(,"slideProperties":)" + page.properties;
        // The extra pageElements and locale fields must be tolerated by the parser, since real
        // replies carry more than the requested fields.
        slides += R"(,"pageElements":[{"ignored":true}]})";
    }
    QByteArray json = R"({"presentationId":")" + id.toUtf8() + R"(","title":")" + title + '"';
    if (revision)
        json += R"(,"revisionId":")" + *revision + '"';
    return json + R"(,"slides":[)" + slides + R"(],"locale":"en"})";
}

// A thumbnail reply; the default size is 1600 by 900.
QByteArray thumbnail(const QByteArray& url, int width = 1600, int height = 900)
{
    return R"({"contentUrl":")" + url + R"(","width":)" + QByteArray::number(width) + R"(,"height":)"
        + QByteArray::number(height) + "}";
}

class GoogleSlidesTest : public ::testing::Test {
protected:
    GoogleProviderStandIn provider{authority()};
    std::shared_ptr<GoogleHTTP> http = std::make_shared<GoogleHTTP>(provider.transportConfig());

    // now always returns 800000000.0, so importedAt can be compared exactly.
    GoogleSlidesAPI api(std::chrono::milliseconds limit = GoogleSlidesAPI::Options::defaultTimeLimit)
    {
        GoogleSlidesAPI::Options options;
        options.endpoints = provider.endpoints();
        options.timeLimit = limit;
        options.now = [] { return 800000000.0; };
        return GoogleSlidesAPI(http, options);
    }

    // A deck of `count` plain pages "p1", "p2", ..., each a small PNG.
    void plainDeck(int count)
    {
        QList<Page> pages;
        for (int i = 1; i <= count; ++i) {
            const QByteArray id = "p" + QByteArray::number(i);
            pages.append({id, noSkip});
            const QByteArray path = "/page/" + QByteArray::number(i);
            // Thumbnails are keyed by object ID; each points at a content URL whose path is also
            // the key of the picture bytes that the provider serves for it.
            provider.deck.thumbnails[QString::fromLatin1(id)] = thumbnail(GoogleProviderStandIn::contentURL(path));
            provider.deck.pictures[path] = test::encode(test::solidImage(QSize(32, 18), Qt::blue), "png");
        }
        const QByteArray json = metadata(pages);
        // The lambda ignores the fetch number, so every metadata fetch returns the same deck.
        provider.deck.metadata = [json](int) { return json; };
    }

    // The default GoogleSlidesAPI(nullptr) has no loopback endpoint, so it is swapped for api(). A
    // client whose Slides endpoint is the local provider is kept. Cases expecting an empty string
    // are ones where prepare succeeds.
    QString failure(GoogleSlidesAPI client = GoogleSlidesAPI(nullptr))
    {
        if (!client.options().endpoints.slidesAPI.startsWith("https://127.0.0.1"))
            client = api();
        return test::awaitFailure(client.prepare(*GoogleDeckID::fromRawValue(deckID), "ya29.token", "subject-1"));
    }

    // Counts every recorded request except the metadata fetch, which means the thumbnail and
    // picture requests.
    int pageRequests()
    {
        int count = 0;
        for (const StandInRequest& request : provider.server().requests())
            count += request.path != "/v1/presentations/" + deckID.toUtf8() ? 1 : 0;
        return count;
    }
};

} // namespace

TEST_F(GoogleSlidesTest, PreparesTheUnskippedPagesWithTheirHashesAndUprightSizes)
{
    const QByteArray thumbsUp = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // one character: a sign and its skin tone
    const QByteArray title = QByteArray(299, 'a') + thumbsUp + QByteArray(100, 'b');
    // g2 is skipped and must not become a page; the object ID g3:x_y-z shows that ':', '_' and '-'
    // are accepted.
    provider.deck.metadata = [title](int) {
        return metadata({{"g1", noSkip}, {"g2", R"({"isSkipped":true})"}, {"g3:x_y-z", R"({"isSkipped":false})"}}, title);
    };
    // The content URL carries a query, while the picture is keyed by its path alone.
    provider.deck.thumbnails["g1"] = thumbnail(GoogleProviderStandIn::contentURL("/pic/one?sz=L"));
    provider.deck.thumbnails["g3:x_y-z"] = thumbnail(GoogleProviderStandIn::contentURL("/pic/three"));
    provider.deck.pictures["/pic/one"] = test::encode(test::solidImage(QSize(64, 32), Qt::red), "png");
    // A JPEG stored landscape with the EXIF orientation "rotate 90°": upright it is portrait.
    provider.deck.pictures["/pic/three"] = test::withExifOrientation(test::encode(test::noiseImage(QSize(40, 20)), "jpeg"), 6);

    const PreparedGoogleSnapshot prepared = test::awaitTask(
        api().prepare(*GoogleDeckID::fromRawValue(deckID), "ya29.token", "subject-1"));
    const GoogleSnapshot& manifest = prepared.manifest;
    ASSERT_EQ(manifest.pages.size(), 2);
    ASSERT_EQ(prepared.images.size(), 2);
    EXPECT_EQ(manifest.pages[0].objectID, "g1");
    // File names number the kept pages by position, zero-padded to three digits, so g3 becomes
    // page-002 once g2 is skipped.
    EXPECT_EQ(manifest.pages[0].filename, "page-001.png");
    EXPECT_EQ(manifest.pages[1].objectID, "g3:x_y-z");
    EXPECT_EQ(manifest.pages[1].filename, "page-002.png");
    EXPECT_EQ(manifest.pages[0].width, 64);
    // The 40 by 20 JPEG with orientation 6 is stored upright: 20 wide and 40 high.
    EXPECT_EQ(manifest.pages[1].width, 20);
    EXPECT_EQ(manifest.pages[1].height, 40);
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_EQ(manifest.pages[i].sha256, GoogleHash::digest(prepared.images[i]));
        // Every image, the JPEG included, comes out as PNG, and its sha256 is taken over those PNG
        // bytes.
        EXPECT_TRUE(prepared.images[i].startsWith("\x89PNG"));
    }
    EXPECT_EQ(manifest.title, QString::fromUtf8(QByteArray(299, 'a') + thumbsUp));
    // The account and the revision are stored only as digests of the subject and of "rev-1".
    EXPECT_EQ(manifest.accountFingerprint, GoogleHash::digest("subject-1"));
    EXPECT_EQ(manifest.revision, GoogleHash::digest("rev-1"));
    EXPECT_EQ(manifest.importedAt, 800000000.0);
    EXPECT_EQ(manifest.schema, 1);
    EXPECT_EQ(manifest.disclosure, GoogleSnapshot::disclosureSentence());

    // The metadata fetch asks for the listed fields with the bearer token, and so do the thumbnail
    // requests. Picture downloads go to the content host without any Authorization header.
    int metadataRequests = 0;
    for (const StandInRequest& request : provider.server().requests()) {
        if (request.path == "/v1/presentations/" + deckID.toUtf8()) {
            ++metadataRequests;
            EXPECT_EQ(request.queryValue("fields"),
                      "presentationId,title,revisionId,slides(objectId,slideProperties(isSkipped))");
            EXPECT_EQ(request.header("Authorization"), "Bearer ya29.token");
        } else if (request.path.endsWith("/thumbnail")) {
            EXPECT_EQ(request.queryValue("thumbnailProperties.thumbnailSize"), "LARGE");
            EXPECT_EQ(request.header("Authorization"), "Bearer ya29.token");
        } else {
            EXPECT_EQ(request.header("Host"), "img.content.test");
            EXPECT_EQ(request.headerCount("Authorization"), 0) << request.target.toStdString();
        }
    }
    // Metadata is fetched twice, once before the pages and once after them, so an edit made in
    // between can be detected.
    EXPECT_EQ(metadataRequests, 2);
    // Two thumbnails plus two pictures; the skipped g2 causes no requests.
    EXPECT_EQ(pageRequests(), 4);

    // The candidate goes into the cache as it is and comes back as the same pictures.
    QTemporaryDir cache;
    GoogleSnapshotStore store(cache.filePath("GoogleSnapshots"));
    store.accept(prepared);
    const GoogleSnapshotStore::Loaded loaded = store.load(manifest.id);
    ASSERT_EQ(loaded.slides.size(), 2);
    EXPECT_EQ(loaded.slides[1].png, prepared.images[1]);
    EXPECT_EQ(loaded.slides[1].height, 40);
    // Accepting the same prepared snapshot a second time is refused.
    EXPECT_EQ(test::refusal([&] { store.accept(prepared); }), "This snapshot has already been accepted.");
}

TEST_F(GoogleSlidesTest, AnEditBetweenTheTwoFetchesRejectsThePreparation)
{
    const QList<Page> pages{{"p1", noSkip}, {"p2", R"({"isSkipped":false})"}};
    struct Case {
        const char* name;
        QByteArray second;
    };
    const Case cases[] = {
        {"title", metadata(pages, "Renamed")},
        {"revision", metadata(pages, "Quarterly review", QByteArray("rev-2"))},
        {"skipped flag", metadata({{"p1", noSkip}, {"p2", R"({"isSkipped":true})"}})},
        {"absent to empty properties", metadata({{"p1", "{}"}, {"p2", R"({"isSkipped":false})"}})},
        {"page added", metadata({{"p1", noSkip}, {"p2", R"({"isSkipped":false})"}, {"p3", noSkip}})},
    };
    plainDeck(2);
    for (const Case& c : cases) {
        // Assuming each preparation makes exactly two metadata fetches, odd fetch numbers fall on
        // the first fetch of a pair and get the original deck, while the second fetch gets the
        // case's edited deck.
        provider.deck.metadata = [&](int fetch) { return fetch % 2 == 1 ? metadata(pages) : c.second; };
        EXPECT_EQ(failure(),
                  "The Google presentation changed during import. No snapshot was accepted; prepare it again.")
            << c.name;
    }
}

TEST_F(GoogleSlidesTest, StatusTableForEveryKindOfRequest)
{
    plainDeck(1);
    struct Status {
        int code;
        QString sentence;
    };
    // Only the expected reply succeeds; any other status, 201 and 302 included, fails with the
    // generic sentence that carries the status number.
    const Status statuses[] = {
        {401, "Google access expired or was revoked. Reconnect; saved offline snapshots remain available."},
        {403, "Google denied access to this presentation. Check the selected account and file access."},
        {404, "Google denied access to this presentation. Check the selected account and file access."},
        {429, "Google rate limit reached. Wait and explicitly retry; no automatic repeated downloads."},
        {201, "Google request failed (status 201). Nothing was accepted."},
        {302, "Google request failed (status 302). Nothing was accepted."},
        {500, "Google request failed (status 500). Nothing was accepted."},
    };
    // The three kinds of request: deck metadata, per-page thumbnail and picture download.
    const std::function<bool(const StandInRequest&)> kinds[] = {
        [](const StandInRequest& r) { return r.path == "/v1/presentations/" + deckID.toUtf8(); },
        [](const StandInRequest& r) { return r.path.endsWith("/thumbnail"); },
        [](const StandInRequest& r) { return r.path.startsWith("/page/"); },
    };
    for (const auto& kind : kinds) {
        for (const Status& status : statuses) {
            provider.intercept = [&](const StandInRequest& request) -> std::optional<StandInReply> {
                if (!kind(request))
                    return std::nullopt;
                StandInReply reply = StandInReply::json("{}", status.code);
                reply.headers.append(std::pair<QByteArray, QByteArray>("Location", "https://img.content.test/elsewhere"));
                return reply;
            };
            EXPECT_EQ(failure(), status.sentence) << status.code;
        }
    }
    EXPECT_EQ(provider.server().requestCount("/elsewhere"), 0);
}

TEST_F(GoogleSlidesTest, DeckAndPageValidationTable)
{
    const QString identity = "Google deck identity or page count is invalid (maximum 50 pages).";
    const QString noRevision = "Google did not return a revision marker. This import cannot detect mid-download edits. "
                               "Use a deck you can edit or manually import an exported PDF instead.";
    const QString pageID = "Google import timed out or returned an invalid page identifier.";
    const QString address = "Google returned an unsupported image address or dimensions.";
    plainDeck(1);
    const QByteArray picture = GoogleProviderStandIn::contentURL("/page/1");

    // 51 slides with only one unskipped are still refused, so the 50-page maximum counts skipped
    // slides too.
    QList<Page> fiftyOne{{"p1", noSkip}};
    for (int i = 2; i <= 51; ++i)
        fiftyOne.append({"s" + QByteArray::number(i), R"({"isSkipped":true})"});
    struct DeckCase {
        const char* name;
        QByteArray json;
        QString expected;
        // True only when the preparation got as far as thumbnail or picture requests; every
        // refused deck here fails before any page request.
        bool pagesRequested;
    };
    // 100 + 50 + 50 = 200 characters, the longest page ID accepted; adding "x" makes 201, which is
    // refused.
    const QByteArray id200 = QByteArray(100, 'a') + QByteArray(50, ':') + QByteArray(50, '_');
    const DeckCase decks[] = {
        {"51 slides, 50 skipped", metadata(fiftyOne), identity, false},
        {"no slides", metadata({}), identity, false},
        {"duplicate objectId", metadata({{"p1", noSkip}, {"p1", noSkip}}), identity, false},
        {"other deck", metadata({{"p1", noSkip}}, "t", QByteArray("r"), "ZZZZZZZZZZZZ"), identity, false},
        {"no revision", metadata({{"p1", noSkip}}, "t", std::nullopt), noRevision, false},
        {"empty revision", metadata({{"p1", noSkip}}, "t", QByteArray()), noRevision, false},
        {"all skipped", metadata({{"p1", R"({"isSkipped":true})"}}), "The Google presentation contains no unskipped slides.", false},
        {"id of 201", metadata({{id200 + "x", noSkip}}), pageID, false},
        {"id with /", metadata({{"a/b", noSkip}}), pageID, false},
        {"id .", metadata({{".", noSkip}}), pageID, false},
        {"id of 200", metadata({{id200, noSkip}}), "", true},
    };
    // Lets the 200-character case complete, which is why it expects success and page requests.
    provider.deck.thumbnails[QString::fromLatin1(id200)] = thumbnail(picture);
    for (const DeckCase& c : decks) {
        provider.deck.metadata = [&](int) { return c.json; };
        const int before = pageRequests();
        EXPECT_EQ(failure(), c.expected) << c.name;
        EXPECT_EQ(pageRequests() > before, c.pagesRequested) << c.name;
    }

    plainDeck(1);
    struct ThumbnailCase {
        QByteArray json;
        QString expected;
    };
    // Width 4096 is accepted and 4097 is not, and 0 is refused as well. URLs must be https with no
    // explicit port, no user info and the exact lowercase host, and trailing dots and percent
    // escapes are refused. A string width is a JSON decode error, not an address error.
    const ThumbnailCase thumbnails[] = {
        {thumbnail(picture, 4096, 4096), ""},
        {thumbnail(picture, 4097, 10), address},
        {thumbnail(picture, 10, 0), address},
        {thumbnail("http://img.content.test/page/1"), address},
        {thumbnail("https://img.content.test:443/page/1"), address},
        {thumbnail("https://user@img.content.test/page/1"), address},
        {thumbnail("https://img.content.test.evil.test/page/1"), address},
        {thumbnail("https://evilcontent.test/page/1"), address},
        {thumbnail("https://IMG.content.test/page/1"), address},
        {thumbnail("https://img.content.test./page/1"), address},
        {thumbnail("https://img%2Econtent.test/page/1"), address},
        {thumbnail("https://content.test/page/1"), ""},
        {R"({"contentUrl":"https://img.content.test/page/1","width":"1","height":1})",
         platform::JsonDecodeError::sentence(platform::JsonDecodeError::Kind::Corrupt)},
    };
    for (const ThumbnailCase& c : thumbnails) {
        provider.deck.thumbnails["p1"] = c.json;
        EXPECT_EQ(failure(), c.expected) << c.json.toStdString();
    }

    // A picture that is not an image: the rasterizer's own sentence comes through.
    plainDeck(1);
    // A download that is not an image fails with the rasterizer's own sentence, passed through
    // unchanged.
    provider.deck.pictures["/page/1"] = "this is not a picture";
    const QString notAPicture = failure();
    EXPECT_FALSE(notAPicture.isEmpty());
    EXPECT_EQ(notAPicture, test::refusal([] { Rasterizer::normalizeImage("this is not a picture"); }));
    // A PNG that declares an enormous size is refused before it is decoded.
    provider.deck.pictures["/page/1"] = test::pngHeaderOnly(60000, 60000);
    EXPECT_EQ(failure(), test::refusal([] { Rasterizer::normalizeImage(test::pngHeaderOnly(60000, 60000)); }));
    // An empty token or an empty subject is refused before any work starts.
    EXPECT_EQ(test::awaitFailure(api().prepare(*GoogleDeckID::fromRawValue(deckID), "", "subject")),
              "Connect the intended Google account before importing.");
    EXPECT_EQ(test::awaitFailure(api().prepare(*GoogleDeckID::fromRawValue(deckID), "token", "")),
              "Connect the intended Google account before importing.");
}

TEST_F(GoogleSlidesTest, AnEarlierPageDecidesBeforeWhatFollowsIt)
{
    // A page's picture is still being normalised while the next page is fetched; its own failure
    // must still be the one reported, whatever happens to the pages after it.
    const QString notAPicture = test::refusal([] { Rasterizer::normalizeImage("this is not a picture"); });
    const QString failedStatus = "Google request failed (status 500). Nothing was accepted.";
    const QByteArray small = test::encode(test::solidImage(QSize(32, 18), Qt::blue), "png");
    struct Case {
        const char* name;
        QList<QByteArray> pictures;
        QByteArray failingPath; // answered with a 500
        QString expected;
        int metadataFetches;
    };
    // In every case the earliest page's failure wins, even when a later thumbnail or picture
    // request fails. A failure ends the run after one metadata fetch, and only a success makes the
    // second fetch.
    const Case cases[] = {
        {"bad first picture, second thumbnail fails", {"this is not a picture", small}, "/p2/thumbnail", notAPicture, 1},
        {"bad first picture, second picture fails", {"this is not a picture", small}, "/page/2", notAPicture, 1},
        {"bad last picture", {small, "this is not a picture"}, "", notAPicture, 1},
        {"bad first picture, the rest fine", {"this is not a picture", small, small}, "", notAPicture, 1},
        {"fine pictures, a later thumbnail fails", {small, small, small}, "/p3/thumbnail", failedStatus, 1},
        {"fine pictures", {small, small, small}, "", "", 2},
    };
    for (const Case& c : cases) {
        plainDeck(int(c.pictures.size()));
        for (qsizetype i = 0; i < c.pictures.size(); ++i)
            provider.deck.pictures["/page/" + QByteArray::number(i + 1)] = c.pictures[i];
        // An empty failingPath means no request is intercepted.
        provider.intercept = [&](const StandInRequest& request) -> std::optional<StandInReply> {
            if (c.failingPath.isEmpty() || !request.path.endsWith(c.failingPath))
                return std::nullopt;
            return StandInReply::json("{}", 500);
        };
        // Only requests made after this point belong to this case, so the counts below skip the
        // earlier cases' requests.
        const qsizetype before = provider.server().requests().size();
        EXPECT_EQ(failure(), c.expected) << c.name;
        int metadataFetches = 0;
        const QList<StandInRequest> requests = provider.server().requests();
        for (qsizetype i = before; i < requests.size(); ++i)
            metadataFetches += requests[i].path == "/v1/presentations/" + deckID.toUtf8() ? 1 : 0;
        EXPECT_EQ(metadataFetches, c.metadataFetches) << c.name;
    }
}

TEST_F(GoogleSlidesTest, WatchdogAbortsTheRequestInFlightAndCancellationWins)
{
    // The default time limit is 180 s.
    EXPECT_EQ(GoogleSlidesAPI::Options::defaultTimeLimit, 180s);
    plainDeck(2);
    std::atomic<int> stalls = 0;
    // Only p2's thumbnail is stalled, for 20 s before its headers, and each stall is counted so
    // timers can tell when it reached the server.
    provider.intercept = [&](const StandInRequest& request) -> std::optional<StandInReply> {
        if (!request.path.endsWith("/p2/thumbnail"))
            return std::nullopt;
        ++stalls;
        StandInReply stalled = StandInReply::json("{}");
        stalled.delayBeforeHeaders = 20s;
        return stalled;
    };
    // The limit passes on a clock of the test's own, and only once the stalled request has
    // reached the server: on a busy machine the first page alone can outlast a short real limit.
    platform::ManualClock clock;
    GoogleSlidesAPI limited = api();
    GoogleSlidesAPI::Options options = limited.options();
    options.clock = &clock;
    QTimer mover;
    // Polled on the event loop every 10 ms; once the stall has arrived, the manual clock moves to
    // 181, past the 180 s default limit.
    QObject::connect(&mover, &QTimer::timeout, [&] {
        if (stalls.load() == 1)
            clock.set(181);
    });
    mover.start(10);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(GoogleSlidesAPI(http, options)), "Google snapshot preparation timed out. No candidate was accepted.");
    // The failure comes well before the 20 s stall ends, so the watchdog did not wait for the
    // reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    mover.stop();
    // The server sees the aborted request's connection closed.
    EXPECT_TRUE(test::waitUntil([&] { return provider.server().clientCloses() == 1; }, 5s));

    // Cancelled by the caller while the stalled request is in flight.
    platform::CancellationToken token;
    QTimer watcher;
    // Cancels the caller's token once the second stall has reached the server.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (stalls.load() == 2)
            token.cancel();
    });
    watcher.start(10);
    // Cancellation surfaces as a thrown Cancelled, not as a failure sentence, and it also closes
    // the stalled connection.
    EXPECT_THROW(test::awaitTask(api().prepare(*GoogleDeckID::fromRawValue(deckID), "t", "s", token)), Cancelled);
    EXPECT_TRUE(test::waitUntil([&] { return provider.server().clientCloses() == 2; }, 5s));
}

TEST(GoogleSlidesHostRule, ExactHostsOnly)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    // The table accepts https URLs whose host is the base or a subdomain of it. It refuses an
    // uppercase scheme or host, any port (even an empty one), user info, a look-alike or suffixed
    // host, a trailing dot, a percent escape, an empty host, a space in the path and an empty URL.
    const Case cases[] = {
        {"https://lh3.googleusercontent.com/abc=s1600", true},
        {"https://googleusercontent.com/x", true},
        {"https://a.b.googleusercontent.com", true},
        {"http://lh3.googleusercontent.com/x", false},
        {"HTTPS://lh3.googleusercontent.com/x", false},
        {"https://lh3.googleusercontent.com:443/x", false},
        {"https://lh3.googleusercontent.com:/x", false},
        {"https://u:p@lh3.googleusercontent.com/x", false},
        {"https://evilgoogleusercontent.com/x", false},
        {"https://googleusercontent.com.evil.test/x", false},
        {"https://LH3.googleusercontent.com/x", false},
        {"https://lh3.googleusercontent.com./x", false},
        {"https://lh3%2egoogleusercontent.com/x", false},
        {"https:///x", false},
        {"https://lh3.googleusercontent.com/a b", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GoogleSlidesAPI::isImageHostAllowed(QString::fromLatin1(c.url), u"googleusercontent.com"), c.allowed)
            << c.url;
}
