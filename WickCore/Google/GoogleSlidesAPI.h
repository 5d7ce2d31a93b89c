#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Threads/CancellationToken.h"
#include "WickCore/Google/GoogleDeckID.h"
#include "WickCore/Google/GoogleEndpoints.h"
#include "WickCore/Google/GoogleHTTPTransport.h"
#include "WickCore/Google/GoogleSnapshot.h"

#include <QString>

#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace wick {

// The preparation limit is a span of real time, suspend included.
using platform::BootClock;

// Turns one Google Slides deck into a candidate offline snapshot: deck metadata through a field
// mask, one large thumbnail per unskipped page, the page pictures (downloaded without the token
// from the content host), normalised to PNG and hashed, then the metadata once more to make sure
// nobody edited the deck meanwhile. Requests go one at a time in page order. Every check rejects
// the whole preparation; nothing is stored or retried. The whole preparation is limited to 180 s.
// What a GoogleSlidesAPI reaches and how long it may take; tests shorten and redirect it.
struct GoogleSlidesOptions {
    static constexpr std::chrono::milliseconds defaultTimeLimit{180000};

    GoogleEndpoints endpoints;
    std::chrono::milliseconds timeLimit = defaultTimeLimit;
    // The clock the limit is measured on; BootClock when null.
    const platform::Clock* clock = nullptr;
    // Wall-clock now for importedAt, in seconds since 1 January 2001; the system's when empty.
    std::function<double()> now;
};

class GoogleSlidesAPI {
public:
    static constexpr qint64 metadataLimit = 131072;
    static constexpr qint64 thumbnailLimit = 65536;
    static constexpr qint64 pictureLimit = 8388608;
    static constexpr int maxSlides = 50;
    static constexpr int maxThumbnailSide = 4096;
    static constexpr qsizetype maxPageIDLength = 200;
    static constexpr qint64 maxSnapshotBytes = 67108864;
    static constexpr double maxSnapshotPixels = 32000000;
    static constexpr qsizetype maxTitleCharacters = 300;
    static constexpr const char* metadataFields = "presentationId,title,revisionId,slides(objectId,slideProperties(isSkipped))";

    using Options = GoogleSlidesOptions;

    explicit GoogleSlidesAPI(std::shared_ptr<GoogleHTTPTransport> transport, Options options = {});

    // Fails with the WickError sentences of the checks, the transport's and the rasterizer's
    // errors and the JSON reader's, all unchanged, or wick::Cancelled when `cancel` is set.
    QCoro::Task<PreparedGoogleSnapshot> prepare(GoogleDeckID deck, QString accessToken, QString accountSubject,
                                                platform::CancellationToken cancel = {}) const;

    // https only, no user, password or port, the host exactly the suffix or one of its subdomains
    // (lower-case letters, digits, "." and "-" only; no escapes).
    static bool isImageHostAllowed(QStringView url, QStringView contentHostSuffix);
    bool isImageHostAllowed(QStringView url) const;

    const Options& options() const { return m_options; }

private:
    std::shared_ptr<GoogleHTTPTransport> m_transport;
    Options m_options;
};

} // namespace wick
