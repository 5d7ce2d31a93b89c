/*
 * Follows an authorization URL on a background thread for each open call. Each thread does an
 * HTTPS request and reads the 302 body. It then replays that target as a raw HTTP GET to the
 * loopback port and stores the reply in Shared, which the threads and page() share under one
 * mutex.
 */
#include "support/SignInBrowser.h"

#include "Platform/Core/UrlComponents.h"
#include "support/RawLoopbackClient.h"

#include <mutex>
#include <vector>

namespace wick::test {

// The mutex guards both the page and the thread list. Threads outlive no copy of this state,
// because each one holds its own shared_ptr.
struct SignInBrowser::Shared {
    std::mutex mutex;
    QByteArray page;
    std::vector<std::thread> threads;
};

SignInBrowser::SignInBrowser(platform::HttpsOptions options)
    : m_options(std::move(options))
    , m_shared(std::make_shared<Shared>())
{
}

SignInBrowser::~SignInBrowser()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_shared->mutex);
        // The threads are swapped out under the lock and joined outside it. A thread still
        // finishing must take the same mutex to store its page, so joining under the lock would
        // deadlock.
        threads.swap(m_shared->threads);
    }
    for (std::thread& thread : threads)
        thread.join();
}

void SignInBrowser::open(const QString& authorizationURL)
{
    // The count rises on every call, even when the thread later gives up.
    ++m_opened;
    std::lock_guard lock(m_shared->mutex);
    // The options and URL are copied into the thread, so it does not depend on this object or the
    // caller's string.
    m_shared->threads.emplace_back([shared = m_shared, options = m_options, url = authorizationURL.toUtf8()] {
        try {
            platform::HttpsRequest request;
            request.url = url;
            const platform::HttpsResponse answer = platform::HttpsSession(options).send(request, 65536);
            // Any answer other than 302 ends the thread quietly, and page() stays empty.
            if (answer.status != 302)
                return;
            const auto target = platform::UrlComponents::parse(QString::fromUtf8(answer.body));
            if (!target || !target->port)
                return;
            const qsizetype pathStart = answer.body.indexOf('/', answer.body.indexOf("//") + 2);
            const QByteArray path = answer.body.mid(pathStart);
            const QByteArray redirect = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(*target->port)
                + "\r\nUser-Agent: SignInBrowser\r\nAccept: text/html\r\n\r\n";
            const RawLoopbackClient::Received received = RawLoopbackClient::exchange(quint16(*target->port), redirect);
            std::lock_guard lock(shared->mutex);
            // Each finished thread overwrites the page, so with several opens the last to finish
            // wins.
            shared->page = received.bytes;
        } catch (const std::exception&) {
        }
    });
}

QByteArray SignInBrowser::page() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->page;
}

} // namespace wick::test
