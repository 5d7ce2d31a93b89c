#include "WickCore/Feed/PresentationFeedClient.h"

#include "WickCore/Feed/PresentationFeedAuthentication.h"
#include "WickCore/Feed/PresentationFeedClientHandshake.h"

#include "Platform/Network/LoopbackConnection.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/SerialQueue.h"
#include "Platform/Core/UrlComponents.h"

namespace wick {

using platform::LoopbackConnection;
using Event = PresentationFeedClientHandshake::Event;

// One connection attempt. Events of any other session are dropped by identity.
struct PresentationFeedClient::Session {
    std::shared_ptr<LoopbackConnection> connection;
    // Touched on the client's queue only; gone once the session is stopped.
    std::unique_ptr<PresentationFeedClientHandshake> handshake;
    platform::DelayedWork deadline;
};

namespace {

struct Address {
    int port = 0;
    QString capability;
};

// The query value is taken percent-decoded, as any URL reader would, so "cap=%61..." names the
// same capability as "cap=a..."; what the decoded value must look like is checked by the proof.
Address parseAddress(const QString& text)
{
    const auto url = platform::UrlComponents::parse(text);
    const auto refuse = [] { return PresentationFeedError(PresentationFeedClient::addressRefusal); };
    if (!url || url->scheme != u"stagelark" || url->host != u"127.0.0.1" || !url->port || *url->port < 1
        || *url->port > 65'535 || url->user || url->password || !url->path.isEmpty() || url->fragment
        || !url->queryItems || url->queryItems->size() != 1)
        throw refuse();
    const platform::UrlQueryItem& item = url->queryItems->front();
    if (item.name != u"cap" || !item.value)
        throw refuse();
    return {*url->port, *item.value};
}

} // namespace

std::shared_ptr<PresentationFeedClient> PresentationFeedClient::create()
{
    return create(Timing{});
}

std::shared_ptr<PresentationFeedClient> PresentationFeedClient::create(Timing timing)
{
    return std::shared_ptr<PresentationFeedClient>(new PresentationFeedClient(timing));
}

PresentationFeedClient::PresentationFeedClient(Timing timing)
    : m_timing(timing), m_queue(platform::SerialQueue::create(QStringLiteral("stagelark.feed-client")))
{
}

PresentationFeedClient::~PresentationFeedClient()
{
    stop();
}

void PresentationFeedClient::connect(const QString& address)
{
    Address parsed = parseAddress(address);
    // Both refuse before the current connection is touched: a bad random source, or a
    // capability that is not 64 lower-case hexadecimal characters.
    QByteArray nonce = PresentationFeedAuthentication::random(PresentationFeedAuthentication::nonceBytes);
    auto handshake = std::make_unique<PresentationFeedClientHandshake>(std::move(parsed.capability), std::move(nonce));

    stop();

    auto session = std::make_shared<Session>();
    session->handshake = std::move(handshake);
    // Held here as well: once the session is published, a stop() on another thread may let the
    // session's own reference go on the queue while this thread is still starting it.
    const std::shared_ptr<LoopbackConnection> connection =
        LoopbackConnection::connect(m_queue, static_cast<quint16>(parsed.port));
    session->connection = connection;
    const std::weak_ptr<PresentationFeedClient> weakSelf = weak_from_this();
    const std::weak_ptr<Session> weakSession = session;
    // Counted from connect(), not from the connection's opening. Made before the session is
    // published, since a stop() on another thread cancels whatever deadline it finds.
    session->deadline = m_queue->after(m_timing.ready, [weakSelf, weakSession] {
        auto self = weakSelf.lock();
        auto session = weakSession.lock();
        if (self && session && self->isCurrent(session) && session->handshake && !session->handshake->ready())
            self->failed(session);
    });
    {
        std::lock_guard lock(m_mutex);
        m_session = session;
    }
    connection->start({
        .ready =
            [weakSelf, weakSession] {
                auto self = weakSelf.lock();
                auto session = weakSession.lock();
                if (self && session && self->isCurrent(session))
                    self->opened(session);
            },
        .failed =
            [weakSelf, weakSession](const platform::NetworkError&) {
                auto self = weakSelf.lock();
                auto session = weakSession.lock();
                if (self && session)
                    self->failed(session);
            },
    });
}

bool PresentationFeedClient::isCurrent(const std::shared_ptr<Session>& session) const
{
    std::lock_guard lock(m_mutex);
    return m_session == session;
}

void PresentationFeedClient::opened(const std::shared_ptr<Session>& session)
{
    if (!session->handshake)
        return;
    QByteArray hello;
    try {
        hello = session->handshake->hello();
    } catch (const std::exception&) {
        return failed(session);
    }
    const std::weak_ptr<PresentationFeedClient> weakSelf = weak_from_this();
    const std::weak_ptr<Session> weakSession = session;
    session->connection->send(hello, [weakSelf, weakSession](const std::optional<platform::NetworkError>& error) {
        auto self = weakSelf.lock();
        auto session = weakSession.lock();
        if (error && self && session)
            self->failed(session);
    });
    read(session);
}

void PresentationFeedClient::read(const std::shared_ptr<Session>& session)
{
    const std::weak_ptr<PresentationFeedClient> weakSelf = weak_from_this();
    const std::weak_ptr<Session> weakSession = session;
    session->connection->receive(1, readBytes,
                                 [weakSelf, weakSession](QByteArray data, bool endOfStream,
                                                         const std::optional<platform::NetworkError>& error) {
                                     auto self = weakSelf.lock();
                                     auto session = weakSession.lock();
                                     if (!self || !session || !self->isCurrent(session))
                                         return;
                                     // Bytes that came with the end are delivered, then the end.
                                     if (!error && !data.isEmpty()) {
                                         self->received(session, data);
                                         if (!self->isCurrent(session))
                                             return;
                                         if (!endOfStream)
                                             return self->read(session);
                                     }
                                     self->failed(session);
                                 });
}

void PresentationFeedClient::received(const std::shared_ptr<Session>& session, const QByteArray& chunk)
{
    if (!session->handshake)
        return;
    const QList<Event> events = session->handshake->receive(chunk);
    for (const Event& event : events) {
        // A callback may have stopped the client, or connected it elsewhere.
        if (!isCurrent(session) || !session->handshake)
            return;
        switch (event.type) {
        case Event::Type::Send: {
            const std::weak_ptr<PresentationFeedClient> weakSelf = weak_from_this();
            const std::weak_ptr<Session> weakSession = session;
            session->connection->send(event.bytes, [weakSelf, weakSession](const std::optional<platform::NetworkError>& error) {
                auto self = weakSelf.lock();
                auto session = weakSession.lock();
                if (error && self && session)
                    self->failed(session);
            });
            break;
        }
        case Event::Type::Ready:
            session->deadline.cancel();
            if (onStatus)
                onStatus(connectedStatus, true);
            break;
        case Event::Type::Packet:
            if (onPacket)
                onPacket(event.packet);
            break;
        case Event::Type::Fail:
            return failed(session);
        }
    }
}

void PresentationFeedClient::failed(const std::shared_ptr<Session>& session)
{
    if (!isCurrent(session))
        return;
    stop();
    if (onStatus)
        onStatus(failedStatus, false);
}

void PresentationFeedClient::stop()
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        session = std::move(m_session);
    }
    if (!session)
        return;
    session->deadline.cancel();
    if (session->connection)
        session->connection->cancel();
    // The handshake state and the connection belong to the queue: let them go there, inline when
    // already on it, so stop() works from the callbacks and from any other thread alike.
    auto forget = [session] {
        session->handshake.reset();
        session->connection.reset();
    };
    if (m_queue->isCurrent())
        forget();
    else
        m_queue->sync(forget);
}

bool PresentationFeedClient::holdsHandshakeSecrets() const
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        session = m_session;
    }
    bool holds = false;
    auto look = [&] { holds = session && session->handshake && session->handshake->holdsSecrets(); };
    if (m_queue->isCurrent())
        look();
    else
        m_queue->sync(look);
    return holds;
}

} // namespace wick
