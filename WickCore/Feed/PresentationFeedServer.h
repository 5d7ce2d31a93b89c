#pragma once

#include "WickCore/Feed/PresentationPacket.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace wick::platform {
class LoopbackConnection;
class LoopbackListener;
class RepeatingTimer;
class SerialQueue;
class Uuid;
}

namespace wick {

// The sending end of the paired feed. Each start listens on 127.0.0.1 under a fresh single-use
// capability; the first connection that proves it knows the capability becomes the one receiver,
// and the listener and every other connection close. Media and output commands then become
// numbered packets with exactly one write in flight: a picture still waiting is replaced by a
// newer one, and the receiver is dropped at the first sign of trouble or overload. A dropped
// receiver is not replaced until the feed is started again.
//
// Create with create(); set the callbacks before start(). send(), reset(), pictureStatistics()
// and stop() may be called from any thread. Callbacks run on the feed's queue, except that a
// picture dropped for overload, and a receiver dropped at admission, report on the caller's thread.
class PresentationFeedServer : public std::enable_shared_from_this<PresentationFeedServer> {
public:
    struct Timing {
        // From acceptance to a proven receiver.
        std::chrono::milliseconds handshake{2000};
        // The heartbeat's period; its first beat comes one period after start.
        std::chrono::milliseconds heartbeat{200};
    };

    // At most this many handshakes run at once. When every place is taken, a new connection takes
    // the place of the oldest one that has not sent its hello (one that sent nothing at all first);
    // only while all of them have sent theirs is the new one closed at once. A program that opens
    // connections and sends nothing therefore keeps no receiver from pairing.
    static constexpr int maximumPendingConnections = 4;
    // Each handshake read takes at most this much; a handshake at most the total.
    static constexpr qsizetype handshakeReadBytes = 1'024;
    static constexpr qsizetype maximumHandshakeBytes = 2'048;
    // Packets admitted and not yet handed to the connection, besides the one being written.
    static constexpr int maximumWaitingPackets = 8;

    static inline const QString connectedStatus = QStringLiteral("Receiver connected. Take an item explicitly.");
    static inline const QString disconnectedStatus =
        QStringLiteral("Receiver disconnected. Restart the feed, reconnect, and Take explicitly.");

    // The feed connection address ("stagelark://127.0.0.1:PORT?cap=CAPABILITY"), or the
    // listener's error sentence.
    struct StartResult {
        QString address;
        std::optional<QString> error;
    };
    using StartCompletion = std::function<void(const StartResult&)>;

    static std::shared_ptr<PresentationFeedServer> create();
    static std::shared_ptr<PresentationFeedServer> create(Timing timing);
    ~PresentationFeedServer();
    PresentationFeedServer(const PresentationFeedServer&) = delete;
    PresentationFeedServer& operator=(const PresentationFeedServer&) = delete;

    // Listens under a new capability. The completion runs on the feed's queue with the address
    // once listening, or with the error after the feed has stopped itself when the listener fails.
    // Does nothing (and never completes) while listening or connected. Throws PresentationFeedError
    // when no capability can be made, or the listener's error when it cannot be created.
    void start(StartCompletion completion);
    // Ends everything without a word: no packet, no callback. Any state, any number of times.
    void stop();

    // Queues one packet for the receiver; ignored without one. Never fails.
    void send(PresentationPacket::Kind kind, qint64 pts, qint64 firstFrame, QByteArray payload);
    // Queues a reset, which starts a new generation; `audio` tells whether sound will follow.
    void reset(bool audio);

    // (coalesced, dropped) pictures since the last start.
    std::pair<quint64, quint64> pictureStatistics() const;
    // Whether the heartbeat runs: from start() until the receiver is lost or stop().
    bool heartbeatRunning() const;

    // The queue ("stagelark.paired-feed") that builds and writes the packets and runs the
    // callbacks; work given to it after a send() runs after that packet was built.
    const std::shared_ptr<platform::SerialQueue>& queue() const;

    std::function<void(const QString&)> onStatus;
    std::function<void()> onConnected;
    std::function<void()> onDisconnected;
    std::function<void(quint64 coalesced, quint64 dropped)> onPictureStatistics;

private:
    struct Handshake;
    using Connection = std::shared_ptr<platform::LoopbackConnection>;
    // A connection whose handshake runs.
    struct Pending {
        Connection connection;
        std::shared_ptr<Handshake> handshake;
        quint64 accepted = 0; // grows with every connection accepted
    };

    explicit PresentationFeedServer(Timing timing);

    void accept(const Connection& connection);
    void readHandshake(const platform::Uuid& id, const Connection& connection,
                       const std::shared_ptr<Handshake>& handshake);
    void handshakeChunk(const platform::Uuid& id, const Connection& connection,
                        const std::shared_ptr<Handshake>& handshake, const QByteArray& chunk);
    void abandon(const platform::Uuid& id, const Connection& connection);
    // The pending connection that gives its place up to a newcomer, if any; under the lock.
    std::optional<platform::Uuid> quietest() const;
    void adopt(const platform::Uuid& id, const Connection& connection);
    void admit(PresentationPacket::Kind kind, qint64 pts, qint64 firstFrame, QByteArray payload, bool audio);
    void build(const Connection& peer, PresentationPacket::Kind kind, qint64 pts, qint64 firstFrame,
               QByteArray payload, bool audio);
    void write(const Connection& peer, const PresentationPacket& packet);
    void watch(const Connection& peer);
    void lose(const Connection& peer);
    // Lets the object go on the feed's queue, where its own handlers run, whatever thread asks.
    template <typename T>
    void retire(std::shared_ptr<T>&& object);

    const Timing m_timing;
    const std::shared_ptr<platform::SerialQueue> m_queue;

    mutable std::mutex m_mutex;
    std::shared_ptr<platform::LoopbackListener> m_listener;
    QHash<platform::Uuid, Pending> m_pending;
    quint64 m_lastAccepted = 0;
    Connection m_peer;
    QString m_capability;
    quint64 m_generation = 0;
    quint64 m_sequence = 0;
    int m_queued = 0;
    int m_inFlight = 0;
    QList<PresentationPacket> m_mediaQueue;
    quint64 m_coalescedPictures = 0;
    quint64 m_droppedPictures = 0;
    std::unique_ptr<platform::RepeatingTimer> m_timer;
};

} // namespace wick
