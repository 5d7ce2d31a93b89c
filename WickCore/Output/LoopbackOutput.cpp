#include "WickCore/Output/LoopbackOutput.h"

#include "Platform/Network/LoopbackConnection.h"
#include "Platform/Network/LoopbackListener.h"
#include "Platform/Threads/SerialQueue.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Output/OutputRouter.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

namespace wick {

using platform::LoopbackConnection;
using platform::LoopbackListener;
using platform::NetworkError;
using platform::Uuid;

struct LoopbackOutput::Connection {
    std::shared_ptr<LoopbackConnection> socket;
    platform::DelayedWork deadline;
    // Touched only on the output's queue.
    QByteArray buffer;
    bool headComplete = false; // being answered
};

namespace {

// Answers up to this size go out as one buffer: copying them costs nothing worth a second write.
constexpr qsizetype copiedBodyBytes = 64 * 1024;

// Two fresh identifiers in their upper-case text form: 72 characters.
QString newToken()
{
    return Uuid::random().text() + Uuid::random().text();
}

// The outputs signing off, held here rather than by their queue's work: an output whose sign-off
// the process's exit cuts short is never destroyed then, when the queues are gone.
struct SignOffs {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<std::shared_ptr<LoopbackOutput>> running;
};

SignOffs& signOffs()
{
    // Never destroyed: a sign-off may end while the process exits.
    static SignOffs* const all = new SignOffs;
    return *all;
}

// Overwrites the token's characters before it is released, unless another copy still shares them.
void wipe(QString& token)
{
    if (token.isDetached())
        std::fill(token.begin(), token.end(), QChar(u'0'));
    token.clear();
}

} // namespace

std::shared_ptr<LoopbackOutput> LoopbackOutput::create(CleanFrame frame)
{
    return create(std::move(frame), Timing{});
}

std::shared_ptr<LoopbackOutput> LoopbackOutput::create(CleanFrame frame, Timing timing)
{
    return std::shared_ptr<LoopbackOutput>(new LoopbackOutput(std::move(frame), timing));
}

LoopbackOutput::LoopbackOutput(CleanFrame frame, Timing timing)
    : m_timing(timing),
      m_queue(platform::SerialQueue::create(QStringLiteral("presentation.loopback"))),
      m_current(std::move(frame)),
      m_token(newToken())
{
}

LoopbackOutput::~LoopbackOutput()
{
    // The last reference may go on the output's own queue; shutting down never waits on it.
    shutDown(false);
    wipe(m_token);
}

void LoopbackOutput::start(OnReady onReady)
{
    {
        std::lock_guard lock(m_lock);
        if (m_listener || m_signingOff)
            return;
    }
    std::shared_ptr<LoopbackListener> listener = LoopbackListener::create(m_queue);
    {
        std::lock_guard lock(m_lock);
        if (m_listener || m_signingOff) {
            // Another start won meanwhile; this one does nothing, as if it had come later.
            listener->cancel();
            return;
        }
        m_listener = listener;
    }

    // Only compared, never followed: a handler of a listener that was replaced does nothing.
    const LoopbackListener* identity = listener.get();
    const std::weak_ptr<LoopbackOutput> weak = weak_from_this();
    LoopbackListener::Handlers handlers;
    // Each handler copies what it needs first: stopping releases the handlers while they run.
    handlers.ready = [weak, identity, onReady](quint16 port) {
        const OnReady report = onReady;
        const std::shared_ptr<LoopbackOutput> self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->m_lock);
            if (self->m_listener.get() != identity)
                return;
            self->m_port = port;
        }
        if (report)
            report(Readiness(port));
    };
    handlers.failed = [weak, identity, onReady](const NetworkError& error) {
        const OnReady report = onReady;
        const NetworkError failure = error;
        const std::shared_ptr<LoopbackOutput> self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->m_lock);
            if (self->m_listener.get() != identity)
                return;
        }
        self->stop();
        if (report)
            report(Readiness(OperatorError(failure.description())));
    };
    handlers.connection = [weak](std::shared_ptr<LoopbackConnection> socket) {
        if (const std::shared_ptr<LoopbackOutput> self = weak.lock())
            self->accept(std::move(socket));
        else
            socket->cancel();
    };
    listener->start(std::move(handlers));
}

void LoopbackOutput::update(CleanFrame frame)
{
    std::lock_guard lock(m_lock);
    if (!m_signingOff)
        m_current = std::move(frame);
}

std::optional<QUrl> LoopbackOutput::outputURL() const
{
    std::lock_guard lock(m_lock);
    if (m_port == 0 || m_signingOff)
        return std::nullopt;
    return QUrl(QStringLiteral("http://127.0.0.1:%1/output?token=%2").arg(m_port).arg(m_token), QUrl::StrictMode);
}

void LoopbackOutput::stop()
{
    shutDown(true);
}

void LoopbackOutput::signOff()
{
    bool listening = false;
    {
        std::lock_guard lock(m_lock);
        if (m_signingOff)
            return;
        m_signingOff = true;
        // A new sequence: a page that already showed a disabled frame clears again, harmlessly.
        m_current = CleanFrame{m_current.sequence + 1, CleanFrame::Mode::disabled, std::nullopt, 0, 0};
        listening = m_port != 0;
    }
    if (!listening) {
        // Not listening yet (or no more): no page can be watching.
        stop();
        return;
    }
    {
        std::lock_guard lock(signOffs().lock);
        signOffs().running.push_back(shared_from_this());
    }
    const LoopbackOutput* const identity = this;
    m_queue->after(m_timing.signOff, [weak = weak_from_this(), identity] {
        const std::shared_ptr<LoopbackOutput> self = weak.lock();
        if (!self)
            return;
        self->stop();
        // The listener and the connections close on this queue after this work: the sign-off
        // ends once they have.
        self->m_queue->async([identity] {
            SignOffs& all = signOffs();
            std::shared_ptr<LoopbackOutput> released;
            {
                std::lock_guard lock(all.lock);
                const auto found = std::find_if(all.running.begin(), all.running.end(),
                                                [identity](const auto& output) { return output.get() == identity; });
                if (found != all.running.end()) {
                    released = std::move(*found);
                    all.running.erase(found);
                }
            }
            all.ended.notify_all();
        });
    });
}

bool LoopbackOutput::awaitSignOffs(std::chrono::milliseconds limit)
{
    SignOffs& all = signOffs();
    std::unique_lock lock(all.lock);
    return all.ended.wait_for(lock, limit, [&all] { return all.running.empty(); });
}

void LoopbackOutput::shutDown(bool renewToken)
{
    QString fresh = renewToken ? newToken() : QString();
    std::shared_ptr<LoopbackListener> listener;
    QHash<ConnectionId, std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_lock);
        listener = std::exchange(m_listener, nullptr);
        m_port = 0;
        // The pages that watched hold a token that no longer opens anything.
        m_lastWatched.reset();
        if (renewToken)
            std::swap(m_token, fresh);
        connections = std::exchange(m_connections, {});
    }
    wipe(fresh);
    if (listener)
        listener->cancel();
    for (const std::shared_ptr<Connection>& connection : std::as_const(connections)) {
        connection->deadline.cancel();
        connection->socket->cancel();
    }
}

void LoopbackOutput::accept(std::shared_ptr<LoopbackConnection> socket)
{
    // The connection is complete, deadline included, before it is published: stop() on another
    // thread reads whatever it finds in the table.
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    const ConnectionId id = ++m_lastConnection;
    const std::weak_ptr<LoopbackOutput> weak = weak_from_this();
    connection->deadline = m_queue->after(m_timing.connectionLifetime, [weak, id] {
        if (const std::shared_ptr<LoopbackOutput> self = weak.lock())
            self->drop(id);
    });
    bool admitted = false;
    std::shared_ptr<Connection> displaced;
    {
        std::lock_guard lock(m_lock);
        if (m_listener && m_connections.size() >= maximumConnections) {
            if (const std::optional<ConnectionId> quiet = quietest())
                displaced = m_connections.take(*quiet);
        }
        admitted = m_listener && m_connections.size() < maximumConnections;
        if (admitted)
            m_connections.insert(id, connection);
    }
    if (displaced) {
        displaced->deadline.cancel();
        displaced->socket->cancel();
    }
    if (!admitted) {
        connection->deadline.cancel();
        socket->cancel();
        return;
    }
    socket->start({});
    receive(id, connection);
}

std::optional<LoopbackOutput::ConnectionId> LoopbackOutput::quietest() const
{
    // Identifiers grow with every connection accepted, so the smallest is the oldest.
    std::optional<ConnectionId> chosen;
    bool chosenSentNothing = false;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const Connection& candidate = **it;
        if (candidate.headComplete)
            continue;
        // Bytes the system holds unread count as sent: on a busy queue a viewer's request may
        // wait there while newer connections are accepted.
        const bool sentNothing = candidate.buffer.isEmpty() && candidate.socket->waitingBytes() == 0;
        if (!chosen || (sentNothing && !chosenSentNothing) || (sentNothing == chosenSentNothing && it.key() < *chosen)) {
            chosen = it.key();
            chosenSentNothing = sentNothing;
        }
    }
    return chosen;
}

void LoopbackOutput::receive(ConnectionId id, const std::shared_ptr<Connection>& connection)
{
    // One byte more than a request may hold, so that an oversized request shows itself.
    const qsizetype room = std::max<qsizetype>(1, OutputRouter::maximumRequestBytes + 1 - connection->buffer.size());
    const std::weak_ptr<LoopbackOutput> weak = weak_from_this();
    const std::weak_ptr<Connection> weakConnection = connection;
    connection->socket->receive(1, room, [weak, weakConnection, id](QByteArray data, bool endOfStream,
                                                                    const std::optional<NetworkError>& error) {
        const std::shared_ptr<LoopbackOutput> self = weak.lock();
        const std::shared_ptr<Connection> connection = weakConnection.lock();
        if (!self || !connection)
            return;
        connection->buffer += data;
        if (connection->buffer.size() > OutputRouter::maximumRequestBytes || error)
            self->drop(id);
        else if (connection->buffer.contains("\r\n\r\n")) {
            connection->headComplete = true;
            self->answer(id, connection);
        }
        else if (!endOfStream)
            self->receive(id, connection);
        else
            self->drop(id);
    });
}

void LoopbackOutput::answer(ConnectionId id, const std::shared_ptr<Connection>& connection)
{
    CleanFrame frame;
    QString token;
    quint16 port = 0;
    {
        std::lock_guard lock(m_lock);
        frame = m_current;
        token = m_token;
        port = m_port;
    }
    const WickResponse response = OutputRouter::respond(connection->buffer, token, frame, port);
    // Only an answer that passed the host and token checks counts as somebody watching; a stale
    // picture request (409) still comes from a page that holds the token.
    if (response.status == 200 || response.status == 409) {
        const double now = m_timing.clock->now();
        std::lock_guard lock(m_lock);
        m_lastWatched = now;
    }
    const std::weak_ptr<LoopbackOutput> weak = weak_from_this();
    // Closed once the answer is written, whatever the outcome of the write.
    auto close = [weak, id](const std::optional<NetworkError>&) {
        if (const std::shared_ptr<LoopbackOutput> self = weak.lock())
            self->drop(id);
    };
    if (response.body.size() <= copiedBodyBytes) {
        connection->socket->send(response.wireData(), std::move(close));
        return;
    }
    // A picture is written from the frame's own buffer, which the answer shares: copying it
    // behind the head put megabytes into fresh memory at every request, and the page faults of
    // that copy held a 1080p slide's first byte back by tens of milliseconds. The connection
    // writes its sends whole and in order, so the bytes on the wire are wireData()'s all the same.
    connection->socket->send(response.head());
    connection->socket->send(response.body, std::move(close));
}

bool LoopbackOutput::watchedWithin(double seconds) const
{
    const double now = m_timing.clock->now();
    std::lock_guard lock(m_lock);
    return m_lastWatched && now - *m_lastWatched <= seconds;
}

void LoopbackOutput::drop(ConnectionId id)
{
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(m_lock);
        connection = m_connections.take(id);
    }
    if (connection) {
        connection->deadline.cancel();
        connection->socket->cancel();
    }
}

} // namespace wick
