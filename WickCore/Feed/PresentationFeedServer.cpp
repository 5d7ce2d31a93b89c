/*
 * Runs the sending side of the paired feed on one serial queue, with a mutex guarding the state
 * that callers on other threads also touch. start() makes a capability and a listener. accept()
 * keeps up to maximumPendingConnections connections pending, each with a deadline. readHandshake()
 * and handshakeChunk() take a hello, answer with a challenge and check the receiver's proof, and
 * then adopt() makes that connection the only peer and closes the rest. After that, send() and
 * reset() go through admit(), which bounds the backlog, then build(), which numbers packets and
 * merges waiting pictures, then write(), which keeps one send outstanding and pulls the next
 * packet in its completion.
 */
#include "WickCore/Feed/PresentationFeedServer.h"

#include "WickCore/Feed/PresentationFeedAuthentication.h"
#include "WickCore/Feed/PresentationPacketDecoder.h"

#include "Platform/Core/Crypto.h"
#include "Platform/Network/LoopbackConnection.h"
#include "Platform/Network/LoopbackListener.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/SerialQueue.h"
#include "Platform/Core/Uuid.h"

#include <algorithm>

namespace wick {

namespace Auth = PresentationFeedAuthentication;
using Kind = PresentationPacket::Kind;
using platform::LoopbackConnection;
using platform::LoopbackListener;
using platform::Uuid;

namespace {

// Overwrites the characters only when this string is their sole holder, because writing through
// begin() on a shared QString would detach it and zero just a fresh copy. In both cases clear()
// then drops this string's hold on the text.
void wipe(QString& secret)
{
    if (secret.isDetached())
        std::fill(secret.begin(), secret.end(), QChar(u'\0'));
    secret.clear();
}

} // namespace

// One connection that has not proven itself yet.
struct PresentationFeedServer::Handshake {
    // Gathers the bytes of each read into whole packets; anything left in its buffer after the
    // proof is checked in handshakeChunk().
    PresentationPacketDecoder decoder;
    // The hello's payload, used as the receiver nonce in both proofs.
    QByteArray receiver;
    // The nonce this side picks when it answers the hello; it goes ahead of the proof in the
    // challenge.
    QByteArray sender;
    // Set once the hello is taken. It selects which packet handshakeChunk() expects next and keeps
    // quietest() from choosing this connection for displacement.
    bool challenged = false;
    // Running total across reads, held to maximumHandshakeBytes; zero also marks the connection as
    // silent for quietest().
    qsizetype receivedBytes = 0;
    // Closes the connection if it is still pending when Timing::handshake runs out; cancelled on
    // adoption or displacement.
    platform::DelayedWork deadline;
};

// Drops the reference at once when it is null or already on the queue. Otherwise it moves it into
// a posted task, so the last release, and any destruction it causes, happens on the queue rather
// than on the caller's thread.
template <typename T>
void PresentationFeedServer::retire(std::shared_ptr<T>&& object)
{
    if (!object || m_queue->isCurrent())
        return object.reset();
    m_queue->async([object = std::move(object)]() mutable { object.reset(); });
}

std::shared_ptr<PresentationFeedServer> PresentationFeedServer::create()
{
    return create(Timing{});
}

std::shared_ptr<PresentationFeedServer> PresentationFeedServer::create(Timing timing)
{
    // Uses plain new rather than make_shared because the constructor is private; shared ownership
    // is needed since every handler holds weak_from_this().
    return std::shared_ptr<PresentationFeedServer>(new PresentationFeedServer(timing));
}

PresentationFeedServer::PresentationFeedServer(Timing timing)
    : m_timing(timing), m_queue(platform::SerialQueue::create(QStringLiteral("stagelark.paired-feed")))
{
}

PresentationFeedServer::~PresentationFeedServer()
{
    // Closes everything without callbacks; handlers still queued find their weak pointer to the
    // feed expired and return.
    stop();
}

void PresentationFeedServer::start(StartCompletion completion)
{
    // Made before anything changes, so a failing generator leaves the feed as it was.
    QString capability = Auth::newCapability();
    auto listener = LoopbackListener::create(m_queue);
    const std::weak_ptr<PresentationFeedServer> weakSelf = weak_from_this();
    const std::weak_ptr<LoopbackListener> weakListener = listener;
    // The heartbeat is stored with the listener in one step: a stop() from another thread sees
    // both or neither, so it can never leave a timer running after it.
    auto timer = std::make_unique<platform::RepeatingTimer>(m_queue->every(m_timing.heartbeat, [weakSelf] {
        // Each beat goes through send(), so it is ignored until a receiver is adopted and counts
        // against maximumWaitingPackets like any other packet.
        if (auto self = weakSelf.lock())
            self->send(Kind::heartbeat, 0, 0, {});
    }));

    {
        std::unique_lock lock(m_mutex);
        // A second start while listening or connected backs out: the new capability is wiped, the
        // new timer and listener are cancelled, and the completion is never called.
        if (m_listener || m_peer) {
            lock.unlock();
            wipe(capability);
            timer->cancel();
            listener->cancel();
            return;
        }
        m_listener = listener;
        m_capability = std::move(capability);
        m_timer = std::move(timer);
        // Sequence numbers and picture counters restart with each start; m_generation carries on
        // across starts.
        m_sequence = 0;
        m_coalescedPictures = 0;
        m_droppedPictures = 0;
    }

    listener->start({
        .ready =
            [weakSelf, weakListener, completion](quint16 port) {
                auto self = weakSelf.lock();
                auto listener = weakListener.lock();
                // A port of zero counts as no address, and nothing is reported.
                if (!self || !listener || port == 0)
                    return;
                QString address;
                {
                    std::lock_guard lock(self->m_mutex);
                    // Only this very start's listener reports; its capability is the current one.
                    if (self->m_listener != listener)
                        return;
                    address = QStringLiteral("stagelark://127.0.0.1:%1?cap=%2").arg(port).arg(self->m_capability);
                }
                completion(StartResult{address, std::nullopt});
            },
        .failed =
            [weakSelf, weakListener, completion](const platform::NetworkError& error) {
                auto self = weakSelf.lock();
                if (!self || !weakListener.lock())
                    return;
                // stop() releases this very handler: keep what is needed after it.
                const StartCompletion done = completion;
                const QString sentence = error.description();
                // stop() clears m_listener, so a later start() is allowed again.
                self->stop();
                done(StartResult{{}, sentence});
            },
        .connection =
            [weakSelf](std::shared_ptr<LoopbackConnection> connection) {
                // A connection arriving after the feed is gone is closed instead of accepted.
                if (auto self = weakSelf.lock())
                    self->accept(connection);
                else
                    connection->cancel();
            },
    });
}

// Registers a new connection as pending, freeing a place by evicting the quietest pending one when
// all are taken, then arms its deadline and posts the first handshake read. Once a peer is
// adopted, every newcomer is closed.
void PresentationFeedServer::accept(const Connection& connection)
{
    const Uuid id = Uuid::random();
    auto handshake = std::make_shared<Handshake>();
    std::optional<Pending> displaced;
    {
        std::unique_lock lock(m_mutex);
        // Example: four are pending and there is no peer. If one has not sent its hello, it is
        // taken out here and the newcomer gets its place. If all four are challenged, quietest()
        // gives nothing and the check below closes the newcomer.
        if (!m_peer && m_pending.size() >= maximumPendingConnections) {
            if (const std::optional<Uuid> quiet = quietest())
                displaced = m_pending.take(*quiet);
        }
        if (m_peer || m_pending.size() >= maximumPendingConnections) {
            lock.unlock();
            connection->cancel();
            return;
        }
        // m_lastAccepted only grows, so accepted orders pending connections by age for quietest().
        m_pending.insert(id, Pending{connection, handshake, ++m_lastAccepted});
    }
    // The displaced connection is closed outside the lock; its deadline is cancelled first so it
    // does not fire for an id that is already gone.
    if (displaced) {
        displaced->handshake->deadline.cancel();
        displaced->connection->cancel();
    }
    connection->start({});
    const std::weak_ptr<PresentationFeedServer> weakSelf = weak_from_this();
    const std::weak_ptr<LoopbackConnection> weakConnection = connection;
    // The deadline closes the connection only if it is still pending under this id; after
    // adoption, abandonment or displacement, remove() finds nothing.
    handshake->deadline = m_queue->after(m_timing.handshake, [weakSelf, weakConnection, id] {
        auto self = weakSelf.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection)
            return;
        bool expired;
        {
            std::lock_guard lock(self->m_mutex);
            expired = self->m_pending.remove(id) > 0;
        }
        if (expired)
            connection->cancel();
    });
    readHandshake(id, connection, handshake);
}

// Picks among connections not yet challenged, preferring one that has sent nothing, and among
// equals the oldest by accepted. Example: A (accepted 1, part of a hello), B (2, nothing), C (3,
// nothing), D (4, challenged). D is skipped, B beats A for silence and C for age, so B is chosen.
// Gives nothing when every pending connection is challenged.
std::optional<Uuid> PresentationFeedServer::quietest() const
{
    // What a handshake has received is touched on the feed's queue only, where this runs too.
    std::optional<Uuid> chosen;
    const Pending* best = nullptr;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        const Pending& candidate = *it;
        if (candidate.handshake->challenged)
            continue;
        // Bytes the system holds unread count as sent: on a busy queue a receiver's hello may
        // wait there while newer connections are accepted.
        const auto sentNothing = [](const Pending& pending) {
            return pending.handshake->receivedBytes == 0 && pending.connection->waitingBytes() == 0;
        };
        const bool candidateSentNothing = sentNothing(candidate);
        const bool bestSentNothing = best && sentNothing(*best);
        if (!best || (candidateSentNothing && !bestSentNothing)
            || (candidateSentNothing == bestSentNothing && candidate.accepted < best->accepted)) {
            best = &candidate;
            chosen = it.key();
        }
    }
    return chosen;
}

void PresentationFeedServer::readHandshake(const Uuid& id, const Connection& connection,
                                           const std::shared_ptr<Handshake>& handshake)
{
    const std::weak_ptr<PresentationFeedServer> weakSelf = weak_from_this();
    const std::weak_ptr<LoopbackConnection> weakConnection = connection;
    // Each read takes between 1 and handshakeReadBytes; the next read is posted only after
    // handshakeChunk() has handled this chunk.
    connection->receive(1, handshakeReadBytes,
                        [weakSelf, weakConnection, id, handshake](QByteArray data, bool endOfStream,
                                                                  const std::optional<platform::NetworkError>& error) {
                            auto self = weakSelf.lock();
                            auto connection = weakConnection.lock();
                            if (!self || !connection)
                                return;
                            // Data and the end of the stream may come together; either ends it.
                            if (error || endOfStream || data.isEmpty())
                                return self->abandon(id, connection); // "Handshake closed."
                            self->handshakeChunk(id, connection, handshake, data);
                        });
}

void PresentationFeedServer::handshakeChunk(const Uuid& id, const Connection& connection,
                                            const std::shared_ptr<Handshake>& handshake, const QByteArray& chunk)
{
    // Failures close only this connection and are reported nowhere.
    handshake->receivedBytes += chunk.size();
    // Example: reads of 1024, 1024 and 1 bytes total 2049, which exceeds maximumHandshakeBytes, so
    // the connection is closed.
    if (handshake->receivedBytes > maximumHandshakeBytes)
        return abandon(id, connection); // "Handshake exceeded its limit."
    QList<PresentationPacket> packets;
    try {
        packets = handshake->decoder.append(chunk);
    } catch (const std::exception&) {
        return abandon(id, connection);
    }
    // Two packets in one step, such as a hello and a proof arriving together, mean the receiver
    // did not wait for the challenge.
    if (packets.size() > 1)
        return abandon(id, connection); // "Invalid handshake."
    // A packet split across reads is still incomplete, so reading continues.
    if (packets.isEmpty())
        return readHandshake(id, connection, handshake);
    const PresentationPacket& packet = packets.front();

    QString capability;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_pending.constFind(id);
        // While this read was under way, the deadline or a displacement may have removed this id,
        // or another connection may already have become the peer.
        if (found == m_pending.cend() || found->connection != connection || m_peer)
            return abandon(id, connection); // "Connection no longer available."
        capability = m_capability;
    }
    // Clears the local copy of the capability on every return below, including the one after
    // adopt().
    struct Wiper {
        QString& secret;
        ~Wiper() { wipe(secret); }
    } wiper{capability};

    if (!handshake->challenged) {
        if (packet.kind != Kind::hello)
            return abandon(id, connection); // "Expected receiver nonce."
        QByteArray framed;
        try {
            handshake->receiver = packet.payload;
            handshake->sender = Auth::random(Auth::nonceBytes);
            handshake->challenged = true;
            // The challenge payload is the sender nonce followed by a proof in the sender role
            // over the capability and both nonces.
            const QByteArray proof = Auth::proof(Auth::senderRole, capability, handshake->receiver, handshake->sender);
            framed = PresentationPacket(Kind::challenge, 0, 0, 0, handshake->sender + proof).wire();
        } catch (const std::exception&) {
            return abandon(id, connection);
        }
        const std::weak_ptr<PresentationFeedServer> weakSelf = weak_from_this();
        const std::weak_ptr<LoopbackConnection> weakConnection = connection;
        connection->send(framed, [weakSelf, weakConnection, id, handshake](const std::optional<platform::NetworkError>& error) {
            auto connection = weakConnection.lock();
            if (!connection)
                return;
            // A failed send only cancels; the entry stays in m_pending until the deadline removes
            // it.
            if (error)
                return connection->cancel();
            // The next read is posted only once the challenge is on its way.
            if (auto self = weakSelf.lock())
                self->readHandshake(id, connection, handshake);
        });
        return;
    }

    try {
        // The receiver must answer with the receiver-role proof over the same capability and
        // nonces; a packet of any other kind is refused as well.
        const QByteArray expected = Auth::proof(Auth::receiverRole, capability, handshake->receiver, handshake->sender);
        if (packet.kind != Kind::proof || !Auth::equal(packet.payload, expected))
            return abandon(id, connection); // "Invalid receiver proof."
    } catch (const std::exception&) {
        return abandon(id, connection);
    }
    // The proof is the receiver's last word: bytes that came after it in the same read would be
    // dropped unseen by adoption, so they close the connection as an invalid handshake.
    if (!handshake->decoder.buffer.isEmpty())
        return abandon(id, connection); // "Invalid handshake."
    // Cancelled before adoption; a deadline that still runs finds the id gone from m_pending and
    // leaves the connection open.
    handshake->deadline.cancel();
    adopt(id, connection);
}

// Removes the entry only when the id still maps to this connection, then closes the connection in
// every case, since the deadline or a displacement may already have removed it.
void PresentationFeedServer::abandon(const Uuid& id, const Connection& connection)
{
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_pending.constFind(id);
        if (found != m_pending.cend() && found->connection == connection)
            m_pending.erase(found);
    }
    connection->cancel();
}

// Makes the connection the only peer, closes the listener and every other pending connection, and
// wipes the capability. It then sends ready, and the peer counts as connected only when that write
// completes.
void PresentationFeedServer::adopt(const Uuid& id, const Connection& connection)
{
    std::shared_ptr<LoopbackListener> listener;
    QList<Connection> others;
    {
        std::unique_lock lock(m_mutex);
        // take() of a missing id gives an empty Pending whose null connection never matches, so a
        // connection removed in the meantime is closed here.
        const Connection removed = m_pending.take(id).connection;
        if (removed != connection || m_peer) {
            lock.unlock();
            connection->cancel(); // "Connection race."
            return;
        }
        // From here on, admit() accepts packets, heartbeats included.
        m_peer = connection;
        listener = std::move(m_listener);
        for (const Pending& other : std::as_const(m_pending))
            others.append(other.connection);
        m_pending.clear();
        // One receiver per start: nobody else can prove this capability now.
        wipe(m_capability);
    }
    for (const Connection& other : others)
        other->cancel();
    if (listener)
        listener->cancel();

    QByteArray ready;
    try {
        ready = PresentationPacket(Kind::ready, 0, 0, 0, {}).wire();
    } catch (const std::exception&) {
        // Losing the peer here also stops the heartbeat and reports the disconnection.
        return lose(connection);
    }
    // Written outside the media queue; anything admitted from now on is written after it, since
    // the connection keeps writes in the order they were issued.
    const std::weak_ptr<PresentationFeedServer> weakSelf = weak_from_this();
    const std::weak_ptr<LoopbackConnection> weakConnection = connection;
    connection->send(ready, [weakSelf, weakConnection](const std::optional<platform::NetworkError>& error) {
        auto self = weakSelf.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection)
            return;
        if (error)
            return self->lose(connection);
        // The first packet after ready is a disabled packet, sent through the ordinary admit and
        // build path.
        self->send(Kind::disabled, 0, 0, {});
        if (self->onConnected)
            self->onConnected();
        if (self->onStatus)
            self->onStatus(connectedStatus);
        // Only now is the connection watched for stray bytes.
        self->watch(connection);
    });
}

// Ordinary packets never carry the audio flag; only reset() sets it.
void PresentationFeedServer::send(Kind kind, qint64 pts, qint64 firstFrame, QByteArray payload)
{
    admit(kind, pts, firstFrame, std::move(payload), false);
}

void PresentationFeedServer::reset(bool audio)
{
    admit(Kind::reset, 0, 0, {}, audio);
}

// Counts the packet against maximumWaitingPackets under the lock and posts its building to the
// queue, so calls made from one thread are built in the order made. Example: with eight already
// waiting, a picture is dropped and counted, while a heartbeat or any other kind drops the
// receiver.
void PresentationFeedServer::admit(Kind kind, qint64 pts, qint64 firstFrame, QByteArray payload, bool audio)
{
    Connection peer;
    {
        std::unique_lock lock(m_mutex);
        if (!m_peer)
            return;
        if (m_queued >= maximumWaitingPackets) {
            if (kind == Kind::picture) {
                ++m_droppedPictures;
                const quint64 coalesced = m_coalescedPictures, dropped = m_droppedPictures;
                lock.unlock();
                if (onPictureStatistics)
                    onPictureStatistics(coalesced, dropped);
                return;
            }
            peer = m_peer;
            lock.unlock();
            // Overload of anything but pictures ends the connection, here on the caller's thread.
            lose(peer);
            // The lost connection's last reference is released on the queue, not on this thread.
            retire(std::move(peer));
            return;
        }
        // The count is given back when build() coalesces the packet or when the packet is handed
        // to the connection.
        ++m_queued;
        peer = m_peer;
    }
    const std::weak_ptr<PresentationFeedServer> weakSelf = weak_from_this();
    const std::weak_ptr<LoopbackConnection> weakPeer = peer;
    m_queue->async([weakSelf, weakPeer, kind, pts, firstFrame, payload = std::move(payload), audio]() mutable {
        auto self = weakSelf.lock();
        auto peer = weakPeer.lock();
        if (self && peer)
            self->build(peer, kind, pts, firstFrame, std::move(payload), audio);
    });
}

// Runs on the queue. Gives the packet the current generation and the next sequence number, then
// writes it at once when nothing is in flight, or appends it to m_mediaQueue for write()'s
// completion to pick up.
void PresentationFeedServer::build(const Connection& peer, Kind kind, qint64 pts, qint64 firstFrame,
                                   QByteArray payload, bool audio)
{
    std::unique_lock lock(m_mutex);
    if (m_peer != peer)
        return;
    // A reset raises the generation before its own packet is built, so the reset carries the new
    // number.
    if (kind == Kind::reset)
        ++m_generation;
    if (kind == Kind::picture) {
        // Latest wins: a picture of this generation still waiting takes the newer content.
        for (auto waiting = m_mediaQueue.rbegin(); waiting != m_mediaQueue.rend(); ++waiting) {
            // Example: a picture waits from generation 3, then a reset moves to 4, then a new
            // picture arrives. The old picture is not replaced, so the receiver still gets it
            // before the reset, and the new picture queues behind the reset.
            if (waiting->kind != Kind::picture || waiting->generation != m_generation)
                continue;
            // Only time and content move over; the waiting packet keeps its sequence number,
            // firstFrame and place in the queue.
            waiting->pts = pts;
            waiting->payload = std::move(payload);
            // This admission takes no place of its own, so its count is returned.
            m_queued = std::max(0, m_queued - 1);
            ++m_coalescedPictures;
            const quint64 coalesced = m_coalescedPictures, dropped = m_droppedPictures;
            lock.unlock();
            if (onPictureStatistics)
                onPictureStatistics(coalesced, dropped);
            return;
        }
    }
    ++m_sequence;
    PresentationPacket packet(kind, m_generation, m_sequence, pts, std::move(payload));
    packet.firstFrame = firstFrame;
    packet.audioExpected = audio;
    // m_inFlight is only ever 0 or 1, so one write runs at a time.
    if (m_inFlight < 1) {
        m_inFlight = 1;
        m_queued = std::max(0, m_queued - 1);
        lock.unlock();
        write(peer, packet);
        return;
    }
    m_mediaQueue.append(std::move(packet));
}

// Frames and sends one packet. Its completion either marks nothing in flight or takes the next
// queued packet and writes it, so exactly one send stays outstanding until the queue empties.
void PresentationFeedServer::write(const Connection& peer, const PresentationPacket& packet)
{
    QByteArray framed;
    try {
        framed = packet.wire();
    } catch (const std::exception&) {
        // A packet that breaks a rule, or whose JSON is over its limit, cannot reach the receiver.
        return lose(peer);
    }
    const std::weak_ptr<PresentationFeedServer> weakSelf = weak_from_this();
    const std::weak_ptr<LoopbackConnection> weakPeer = peer;
    peer->send(framed, [weakSelf, weakPeer](const std::optional<platform::NetworkError>& error) {
        auto self = weakSelf.lock();
        auto peer = weakPeer.lock();
        if (!self || !peer)
            return;
        if (error)
            return self->lose(peer);
        std::unique_lock lock(self->m_mutex);
        // A completion from a connection that has since been lost or replaced leaves the state
        // alone.
        if (self->m_peer != peer)
            return;
        if (self->m_mediaQueue.isEmpty()) {
            self->m_inFlight = 0;
            return;
        }
        const PresentationPacket next = self->m_mediaQueue.takeFirst();
        self->m_queued = std::max(0, self->m_queued - 1);
        lock.unlock();
        self->write(peer, next);
    });
}

void PresentationFeedServer::watch(const Connection& peer)
{
    // The receiver has nothing more to say after its proof: a byte, the end or an error ends it.
    const std::weak_ptr<PresentationFeedServer> weakSelf = weak_from_this();
    const std::weak_ptr<LoopbackConnection> weakPeer = peer;
    peer->receive(1, 1, [weakSelf, weakPeer](const QByteArray&, bool, const std::optional<platform::NetworkError>&) {
        auto self = weakSelf.lock();
        auto peer = weakPeer.lock();
        if (self && peer)
            self->lose(peer);
    });
}

// Acts only for the current peer, so repeated calls for one connection report once. Clears the
// queue and counters, stops the heartbeat and reports through onDisconnected and onStatus. The
// listener is not restarted, and picture counters are kept until the next start().
void PresentationFeedServer::lose(const Connection& peer)
{
    std::unique_ptr<platform::RepeatingTimer> timer;
    Connection lost;
    {
        std::lock_guard lock(m_mutex);
        if (m_peer != peer)
            return;
        lost = std::move(m_peer);
        m_queued = 0;
        m_inFlight = 0;
        m_mediaQueue.clear();
        timer = std::move(m_timer);
    }
    if (timer)
        timer->cancel();
    peer->cancel();
    retire(std::move(lost));
    if (onDisconnected)
        onDisconnected();
    if (onStatus)
        onStatus(disconnectedStatus);
}

void PresentationFeedServer::stop()
{
    std::shared_ptr<LoopbackListener> listener;
    Connection peer;
    QHash<Uuid, Pending> pending;
    std::unique_ptr<platform::RepeatingTimer> timer;
    {
        std::lock_guard lock(m_mutex);
        listener = std::move(m_listener);
        peer = std::move(m_peer);
        // Swapped out whole, so each pending connection can be cancelled and retired after the
        // lock is released.
        pending.swap(m_pending);
        timer = std::move(m_timer);
        wipe(m_capability);
        m_queued = 0;
        m_inFlight = 0;
        m_mediaQueue.clear();
    }
    if (timer)
        timer->cancel();
    if (listener)
        listener->cancel();
    if (peer)
        peer->cancel();
    for (const Pending& connection : std::as_const(pending))
        connection.connection->cancel();
    retire(std::move(listener));
    retire(std::move(peer));
    for (Pending& connection : pending)
        retire(std::move(connection.connection));
}

const std::shared_ptr<platform::SerialQueue>& PresentationFeedServer::queue() const
{
    return m_queue;
}

std::pair<quint64, quint64> PresentationFeedServer::pictureStatistics() const
{
    std::lock_guard lock(m_mutex);
    return {m_coalescedPictures, m_droppedPictures};
}

bool PresentationFeedServer::heartbeatRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_timer && m_timer->isActive();
}

} // namespace wick
