/*
 * Wraps one HttpsSession so that each request runs as a blocking call on the thread pool and is
 * awaited by a coroutine. The session's two size-limit errors become WickError sentences;
 * transport errors pass through unchanged.
 */
#include "WickCore/Google/GoogleHTTPTransport.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/Coroutines.h"

namespace wick {

GoogleHTTP::GoogleHTTP(TransportConfig config)
    : m_session(std::move(config))
{
}

GoogleHTTPResult GoogleHTTP::sendBlocking(const HttpRequest& request, qint64 limit,
                                          const platform::CancellationToken& cancel) const
{
    try {
        platform::HttpsResponse response = m_session.send(request, limit, cancel);
        return GoogleHTTPResult{response.status, std::move(response.body)};
    } catch (const platform::HttpsError& error) {
        switch (error.kind()) {
        case platform::HttpsError::Kind::AnnouncedTooLarge:
            throw WickError::invalid(QString::fromLatin1(announcedTooLargeSentence));
        case platform::HttpsError::Kind::BodyTooLarge:
            throw WickError::invalid(QString::fromLatin1(bodyTooLargeSentence));
        case platform::HttpsError::Kind::Transport:
            break;
        }
        // A bare throw rethrows the original HttpsError with its kind intact.
        throw;
    }
}

QCoro::Task<GoogleHTTPResult> GoogleHTTP::send(HttpRequest request, qint64 limit, platform::CancellationToken cancel)
{
    // Nothing is sent for a request cancelled before it starts.
    cancel.throwIfCancelled();
    // The lambda holds a copy of the transport and request instead of this, so the pooled work
    // does not refer to this object after the coroutine suspends.
    auto work = [transport = *this, request = std::move(request), limit, cancel] {
        return transport.sendBlocking(request, limit, cancel);
    };
    co_return co_await platform::runOnThreadPool(std::move(work));
}

} // namespace wick
