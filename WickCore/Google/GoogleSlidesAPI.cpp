/*
 * Builds a candidate offline snapshot of one Google Slides deck, and checks picture addresses
 * against the content host. prepare starts a QTimer watchdog that shares a Watch with a
 * Preparation. The Preparation's run fetches the deck metadata, then walks the unskipped pages one
 * request at a time: the thumbnail description first, then the picture from the content host. Each
 * picture is normalised on the thread pool while the next page downloads, and the results are
 * collected in page order against the byte and pixel budget. A second metadata fetch must equal
 * the first before the manifest is built; every failed check throws and nothing is retried.
 */
#include "WickCore/Google/GoogleSlidesAPI.h"

#include "Platform/Core/Graphemes.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Core/ReferenceDate.h"
#include "Platform/Core/UrlComponents.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Threads/Coroutines.h"
#include "WickCore/Google/GoogleHash.h"
#include "WickCore/Import/Rasterizer.h"

#include <QSet>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace wick {

namespace {

namespace sentence {
const char* const notConnected = "Connect the intended Google account before importing.";
const char* const badDeck = "Google deck identity or page count is invalid (maximum 50 pages).";
const char* const noRevision = "Google did not return a revision marker. This import cannot detect mid-download edits. "
                               "Use a deck you can edit or manually import an exported PDF instead.";
const char* const noPages = "The Google presentation contains no unskipped slides.";
const char* const loopLimit = "Google import timed out or returned an invalid page identifier.";
const char* const badImage = "Google returned an unsupported image address or dimensions.";
const char* const overBudget = "Google snapshot exceeds the prototype image budget.";
const char* const changed = "The Google presentation changed during import. No snapshot was accepted; prepare it again.";
const char* const watchdog = "Google snapshot preparation timed out. No candidate was accepted.";
const char* const expired = "Google access expired or was revoked. Reconnect; saved offline snapshots remain available.";
const char* const denied = "Google denied access to this presentation. Check the selected account and file access.";
const char* const rateLimited = "Google rate limit reached. Wait and explicitly retry; no automatic repeated downloads.";
} // namespace sentence

// Every rejection in this file goes through here as a WickError carrying one of the sentences
// above, unchanged.
[[noreturn]] void fail(const char* text)
{
    throw WickError::invalid(QString::fromUtf8(text));
}

// How often the watchdog looks at the clock and at the caller's cancellation.
constexpr std::chrono::milliseconds watchInterval{20};

// Only the fields the metadata mask asks for, decoded so two fetches can be compared with ==; any
// difference in id, title, revision, page order, page id or skip flag counts as an edit.
struct Deck {
    struct Page {
        struct Properties {
            std::optional<bool> isSkipped;
            friend bool operator==(const Properties&, const Properties&) = default;
        };
        QString objectId;
        // Absent differs from present-but-empty: a change from one to the other is an edit.
        std::optional<Properties> slideProperties;
        friend bool operator==(const Page&, const Page&) = default;
    };
    QString presentationId;
    QString title;
    // Stays empty when the reply has no revisionId; run refuses such a deck.
    std::optional<QString> revisionId;
    QList<Page> slides;
    friend bool operator==(const Deck&, const Deck&) = default;

    // presentationId, title, slides and each objectId are read with at(); revisionId,
    // slideProperties and isSkipped are read with optional() and stay nullopt when absent.
    static Deck fromJson(const platform::JsonValue& json)
    {
        Deck deck;
        deck.presentationId = json.at(u"presentationId").toString();
        deck.title = json.at(u"title").toString();
        if (const auto revision = json.optional(u"revisionId"))
            deck.revisionId = revision->toString();
        for (const platform::JsonValue& element : json.at(u"slides").elements()) {
            Page page;
            page.objectId = element.at(u"objectId").toString();
            if (const auto properties = element.optional(u"slideProperties")) {
                Page::Properties decoded;
                if (const auto skipped = properties->optional(u"isSkipped"))
                    decoded.isSkipped = skipped->toBool();
                page.slideProperties = decoded;
            }
            deck.slides.append(page);
        }
        return deck;
    }
};

// The thumbnail description's picture address and size, all checked in fetchPicture before the
// address is fetched.
struct Thumbnail {
    QString contentUrl;
    qint64 width = 0;
    qint64 height = 0;

    static Thumbnail fromJson(const platform::JsonValue& json)
    {
        return Thumbnail{json.at(u"contentUrl").toString(), json.at(u"width").toInt64(), json.at(u"height").toInt64()};
    }
};

// Only 200 passes. 401 means expired access, 403 and 404 are both reported as denied, and 429 as
// rate limited. Any other status gives a generic failure with its number, e.g. 500 gives "status
// 500".
void validate(const GoogleHTTPResult& result)
{
    switch (result.status) {
    case 200: return;
    case 401: fail(sentence::expired);
    case 403:
    case 404: fail(sentence::denied);
    case 429: fail(sentence::rateLimited);
    default:
        throw WickError::invalid(
            QStringLiteral("Google request failed (status %1). Nothing was accepted.").arg(result.status));
    }
}

// Page ids go into the thumbnail URL path as they are, so only ASCII letters, digits, '_', '-' and
// ':' are allowed.
bool isPageIDCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_'
        || u == u'-' || u == u':';
}

// Needs 1 to maxPageIDLength (200) characters, all allowed ones: "g1:a" passes, while "g1/a" and
// an empty id fail.
bool validPageID(const QString& id)
{
    if (id.isEmpty() || id.size() > GoogleSlidesAPI::maxPageIDLength)
        return false;
    return std::all_of(id.begin(), id.end(), isPageIDCharacter);
}

// A GET carrying only the Authorization header; used for the Slides API calls, never for the
// picture download.
HttpRequest bearerGet(QString url, const QString& accessToken)
{
    HttpRequest request;
    request.url = url.toUtf8();
    request.headers = {{"Authorization", "Bearer " + accessToken.toUtf8()}};
    return request;
}

// What the watchdog shares with the preparation it guards.
struct Watch {
    platform::CancellationToken requests; // cancelled to abort the request in flight
    // Set only by the watchdog timer. At most one of timedOut and cancelled is ever set, because
    // the timer returns early once either is.
    bool timedOut = false;
    bool cancelled = false;

    // After every wait: the watchdog or the caller may have ended the preparation meanwhile.
    void check() const
    {
        if (cancelled)
            throw Cancelled();
        if (timedOut)
            fail(sentence::watchdog);
    }
};

// A selected page whose picture is being normalised on the thread pool.
struct PendingPage {
    // Runs on the thread pool and is awaited only in collect, so the next page's download overlaps
    // it.
    QCoro::Task<Rasterizer::NormalizedImage> normalising;
    // Position among the selected pages, counted from 0; the asset filename uses index + 1.
    qsizetype index = 0;
    QString objectId;
};

// The accepted pages so far and what they count against the snapshot's budget.
struct Pages {
    // Sum of the normalised PNG sizes so far, checked against maxSnapshotBytes (64 MiB).
    qint64 byteSum = 0;
    // Sum of width × height as a double, checked against maxSnapshotPixels (32 million).
    double pixelSum = 0;
    QList<QByteArray> images;
    QList<GooglePageAsset> assets;
};

// Everything one prepare call needs. watch is the same object the timer in prepare holds, so both
// see the same flags and token.
struct Preparation {
    std::shared_ptr<GoogleHTTPTransport> transport;
    GoogleSlidesAPI::Options options;
    GoogleDeckID deck;
    QString accessToken;
    QString subject;
    std::shared_ptr<Watch> watch;

    // Every request passes through here. The transport gets the byte limit and the watch's token.
    // After the reply arrives the watch is checked, so a cancellation or timeout during the wait
    // wins over the reply; only then is the status validated.
    QCoro::Task<GoogleHTTPResult> send(HttpRequest request, qint64 limit) const
    {
        auto sending = transport->send(std::move(request), limit, watch->requests);
        try {
            GoogleHTTPResult result = co_await std::move(sending);
            watch->check();
            validate(result);
            co_return result;
        } catch (const Cancelled&) {
            watch->check(); // the watchdog's sentence when it was the watchdog that aborted
            // When neither flag is set, the transport's own Cancelled propagates unchanged.
            throw;
        }
    }

    // The URL is slidesAPI + "/v1/presentations/" + deck + "?fields=" + the percent-encoded mask,
    // and the reply is capped at metadataLimit (128 KiB).
    QCoro::Task<Deck> fetchDeck() const
    {
        const QString url = options.endpoints.slidesAPI + QStringLiteral("/v1/presentations/") + deck.rawValue()
            + QStringLiteral("?fields=") + platform::percentEncodeUnreserved(QString::fromLatin1(GoogleSlidesAPI::metadataFields));
        auto sending = send(bearerGet(url, accessToken), GoogleSlidesAPI::metadataLimit);
        const GoogleHTTPResult result = co_await std::move(sending);
        Deck decoded = Deck::fromJson(platform::parseJson(result.body));
        // Repeated object ids collapse in the set, which exposes them by its size.
        QSet<QString> ids;
        for (const Deck::Page& page : decoded.slides)
            ids.insert(page.objectId);
        // Rejected when the reply names another deck, has 0 or more than 50 slides, or repeats an
        // id; e.g. slides a, b, a give a set of 2 against 3 and fail.
        if (decoded.presentationId != deck.rawValue() || decoded.slides.isEmpty()
            || decoded.slides.size() > GoogleSlidesAPI::maxSlides || ids.size() != decoded.slides.size())
            fail(sentence::badDeck);
        co_return decoded;
    }

    // Steps of one page up to its picture's bytes: the cancellation and loop checks, the
    // thumbnail description and its checks, the download.
    QCoro::Task<QByteArray> fetchPicture(const Deck::Page& page, double start, double limitSeconds,
                                         const platform::Clock& clock) const
    {
        // The time limit is also checked here between pages, besides the watchdog timer.
        watch->check();
        // The loopLimit sentence covers both an elapsed limit and a page id that may not go into a
        // URL.
        if (clock.now() - start >= limitSeconds || !validPageID(page.objectId))
            fail(sentence::loopLimit);

        const QString thumbnailURL = options.endpoints.slidesAPI + QStringLiteral("/v1/presentations/")
            + deck.rawValue() + QStringLiteral("/pages/") + page.objectId
            + QStringLiteral("/thumbnail?thumbnailProperties.thumbnailSize=LARGE");
        // The description reply is capped at thumbnailLimit (64 KiB).
        auto asking = send(bearerGet(thumbnailURL, accessToken), GoogleSlidesAPI::thumbnailLimit);
        const GoogleHTTPResult described = co_await std::move(asking);
        const Thumbnail thumbnail = Thumbnail::fromJson(platform::parseJson(described.body));
        // Each side must be 1 to 4096 pixels and contentUrl must pass isImageHostAllowed, all
        // before anything is downloaded from it.
        if (thumbnail.width < 1 || thumbnail.width > GoogleSlidesAPI::maxThumbnailSide || thumbnail.height < 1
            || thumbnail.height > GoogleSlidesAPI::maxThumbnailSide
            || !GoogleSlidesAPI::isImageHostAllowed(thumbnail.contentUrl, options.endpoints.contentHostSuffix))
            fail(sentence::badImage);

        // The picture goes to the content host exactly as named, and never with the token.
        HttpRequest picture;
        picture.url = thumbnail.contentUrl.toUtf8();
        // No headers are set on this request, and pictureLimit caps the body at 8 MiB.
        auto downloading = send(std::move(picture), GoogleSlidesAPI::pictureLimit);
        const GoogleHTTPResult downloaded = co_await std::move(downloading);
        co_return downloaded.body;
    }

    // The rest of one page once its normalisation ends: the budget, then its asset.
    QCoro::Task<void> collect(PendingPage pending, Pages& pages) const
    {
        // Awaiting the task rethrows the rasterizer's error for this page, if any.
        const Rasterizer::NormalizedImage normalised = co_await std::move(pending.normalising);
        // Checked after the wait, because the timer may have fired while the thread pool was
        // working.
        watch->check();
        const double width = normalised.width;
        const double height = normalised.height;
        // The budget counts normalised PNG bytes, not downloaded bytes. The page that pushes
        // either sum over its limit fails the whole preparation.
        pages.byteSum += normalised.png.size();
        pages.pixelSum += width * height;
        if (pages.byteSum > GoogleSlidesAPI::maxSnapshotBytes || pages.pixelSum > GoogleSlidesAPI::maxSnapshotPixels)
            fail(sentence::overBudget);
        pages.images.append(normalised.png);
        // The filename comes from the 1-based position among selected pages: index 0 gives
        // page-001.png whatever skipped pages came before it. The hash is taken of the normalised
        // PNG that is stored.
        pages.assets.append(GooglePageAsset{pending.objectId, GooglePageAsset::expectedFilename(pending.index + 1),
                                            GoogleHash::digest(normalised.png), width, height});
    }

    // run measures its own start on the same clock choice as prepare, for the per-page checks in
    // fetchPicture.
    QCoro::Task<PreparedGoogleSnapshot> run() const
    {
        // Both token and subject are required; the subject's hash becomes the manifest's account
        // fingerprint.
        if (accessToken.isEmpty() || subject.isEmpty())
            fail(sentence::notConnected);
        const platform::Clock& clock = options.clock ? *options.clock : BootClock::instance();
        const double start = clock.now();
        // Milliseconds become seconds, e.g. the default 180000 ms gives 180.0.
        const double limitSeconds = double(options.timeLimit.count()) / 1000.0;

        auto fetching = fetchDeck();
        const Deck first = co_await std::move(fetching);
        // An absent or empty revisionId is refused; its hash becomes the manifest's revision.
        if (!first.revisionId || first.revisionId->isEmpty())
            fail(sentence::noRevision);
        QList<Deck::Page> selected;
        for (const Deck::Page& page : first.slides) {
            // A page is dropped only when slideProperties is present and isSkipped is exactly
            // true. Missing properties, or isSkipped false or absent, keep the page.
            if (!(page.slideProperties && page.slideProperties->isSkipped == true))
                selected.append(page);
        }
        if (selected.isEmpty())
            fail(sentence::noPages);

        // The requests go strictly one at a time in page order, but a page's picture is
        // normalised on the thread pool while the next page is being fetched: the network waits
        // and the decoding work no longer add up. A page's own outcome still comes first: its
        // normalisation is collected (its error, the budget) before anything later is reported.
        Pages pages;
        // At most one page waits for collection at any time.
        std::optional<PendingPage> pending;
        for (qsizetype index = 0; index < selected.size(); ++index) {
            const Deck::Page& page = selected[index];
            QByteArray picture;
            std::exception_ptr failure;
            // A download failure is held until the previous page is collected, so that page's own
            // error or budget failure is reported first.
            try {
                auto downloading = fetchPicture(page, start, limitSeconds, clock);
                picture = co_await std::move(downloading);
            } catch (...) {
                failure = std::current_exception();
            }
            if (pending) {
                PendingPage previous = std::move(*pending);
                pending.reset();
                auto collecting = collect(std::move(previous), pages);
                co_await std::move(collecting);
            }
            if (failure)
                std::rethrow_exception(failure);
            // The picture bytes move into the lambda, which runs on the thread pool.
            auto normalise = [bytes = std::move(picture)] {
                // The size the PNG was encoded at, without decoding it a second time to read it back.
                return Rasterizer::normalizeImageMeasured(bytes);
            };
            pending.emplace(PendingPage{platform::runOnThreadPool(std::move(normalise)), index, page.objectId});
        }
        // The last page has no later download to overlap with, so it is collected here.
        if (pending) {
            auto collecting = collect(std::move(*pending), pages);
            co_await std::move(collecting);
        }

        // The whole Deck is compared, so any change to title, revision, page order, page ids or
        // skip flags since the first fetch rejects the snapshot.
        auto again = fetchDeck();
        const Deck second = co_await std::move(again);
        if (!(second == first))
            fail(sentence::changed);

        // importedAt uses options.now when it is set, and platform::ReferenceDate::now otherwise.
        const double importedAt = options.now ? options.now() : platform::ReferenceDate::now();
        // The title is cut to maxTitleCharacters (300) by Graphemes::prefix. Only the hashes of
        // the subject and revision go into the manifest, never the raw values.
        GoogleSnapshot manifest(platform::Uuid::random(), deck, platform::Graphemes::prefix(first.title, GoogleSlidesAPI::maxTitleCharacters),
                                GoogleHash::digest(subject.toUtf8()), GoogleHash::digest(first.revisionId->toUtf8()),
                                importedAt, pages.assets);
        co_return PreparedGoogleSnapshot{std::move(manifest), std::move(pages.images)};
    }
};

} // namespace

GoogleSlidesAPI::GoogleSlidesAPI(std::shared_ptr<GoogleHTTPTransport> transport, Options options)
    : m_transport(std::move(transport))
    , m_options(std::move(options))
{
}

bool GoogleSlidesAPI::isImageHostAllowed(QStringView url, QStringView suffix)
{
    const QLatin1StringView scheme("https://");
    if (!url.startsWith(scheme) || suffix.isEmpty())
        return false;
    const QStringView rest = url.sliced(scheme.size());
    qsizetype end = rest.size();
    // The host ends at whichever of '/', '?' or '#' comes first, or at the end of the text when
    // there is none.
    for (QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    // The authority as written: only a plain lower-case host, so no user, password, port or
    // escape can slip through, and nothing is case-folded or IDNA-mapped into a match.
    const QStringView host = rest.first(end);
    if (host.isEmpty())
        return false;
    for (QChar c : host) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'-'))
            return false;
    }
    // The dot before the suffix stops hosts that merely end in the same letters.
    if (host != suffix && !host.endsWith(QStringLiteral(".") + suffix.toString()))
        return false;
    // The parser must see https, no user, password or port, and the same host, so a URL the two
    // passes read differently is refused.
    const std::optional<platform::UrlComponents> parsed = platform::UrlComponents::parse(url);
    return parsed && parsed->scheme == u"https" && !parsed->user && !parsed->password && !parsed->port
        && parsed->host == host;
}

bool GoogleSlidesAPI::isImageHostAllowed(QStringView url) const
{
    return isImageHostAllowed(url, m_options.endpoints.contentHostSuffix);
}

QCoro::Task<PreparedGoogleSnapshot> GoogleSlidesAPI::prepare(GoogleDeckID deck, QString accessToken,
                                                             QString accountSubject,
                                                             platform::CancellationToken cancel) const
{
    // Shared with the timer lambda by value, so the lambda never holds a dangling pointer while
    // the frame lives.
    const auto watch = std::make_shared<Watch>();
    const Preparation preparation{m_transport, m_options, std::move(deck), std::move(accessToken),
                                  std::move(accountSubject), watch};
    const platform::Clock& clock = m_options.clock ? *m_options.clock : BootClock::instance();
    const double start = clock.now();
    const double limitSeconds = double(m_options.timeLimit.count()) / 1000.0;

    // The watchdog: whichever comes first, the caller's cancellation or the time limit, aborts
    // the request in flight and decides the outcome.
    QTimer timer;
    timer.setInterval(watchInterval);
    QObject::connect(&timer, &QTimer::timeout, [watch, cancel, &clock, start, limitSeconds] {
        // Once a flag is set the timer does nothing more, so the first cause decides the outcome.
        if (watch->cancelled || watch->timedOut)
            return;
        if (cancel.isCancelled())
            watch->cancelled = true;
        else if (clock.now() - start >= limitSeconds)
            watch->timedOut = true;
        else
            return;
        // Aborts the request in flight; send's catch then turns the abort into the flag's outcome.
        watch->requests.cancel();
    });
    timer.start();
    // A call that is already cancelled ends before any request is sent.
    if (cancel.isCancelled())
        throw Cancelled();

    auto running = preparation.run();
    PreparedGoogleSnapshot prepared = co_await std::move(running);
    // The final check still catches a cancellation or timeout that landed during the last await.
    timer.stop();
    watch->check();
    co_return prepared;
}

} // namespace wick
