#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Show/CleanFrame.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace wick::platform {
class LoopbackConnection;
class LoopbackListener;
class SerialQueue;
} // namespace wick::platform

namespace wick {

// The local test output: serves the clean frame read-only over HTTP/1.1 on 127.0.0.1 and an
// ephemeral port, to a browser on the same machine. One request and one answer per connection.
// Any local process can connect, so every request must carry the per-run access token (drawn at
// creation and again at every stop, so a copied address dies with the run) and name the output
// exactly in its Host line.
//
// All network work runs on the queue "presentation.loopback"; update(), outputURL() and stop()
// may be called from any thread. Answers are built from a copy of frame, token and port taken
// under the lock, which is never held during network work or the ready callback. Handlers hold
// the output weakly; releasing the last reference stops it (never waiting on its queue, where
// that release may happen).
class LoopbackOutput : public std::enable_shared_from_this<LoopbackOutput> {
public:
    // The port once listening, or the listener's own failure.
    using Readiness = std::variant<quint16, OperatorError>;
    using OnReady = std::function<void(const Readiness&)>;

    // At most this many connections are open at once. When every place is taken, a new
    // connection takes the place of the oldest one that has not sent a complete request head
    // (one that has sent nothing at all first); only when all of them are being answered is the
    // new one closed at once. A program that opens connections and sends nothing therefore
    // never keeps a viewer that asks at once from its answer.
    static constexpr int maximumConnections = 8;

    struct Timing {
        // Every connection is closed this long after it was accepted, whatever its state (a
        // client that keeps sending does not extend it).
        std::chrono::milliseconds connectionLifetime{3000};
        // How long signOff() keeps answering after it published "disabled": the longest a page
        // waits between two polls (its wait after refused requests grows to a second).
        std::chrono::milliseconds signOff{1000};
        // What watchedWithin() reads the time on; outlives the output.
        const platform::Clock* clock = &platform::Clock::system();
    };

    static std::shared_ptr<LoopbackOutput> create(CleanFrame frame);
    static std::shared_ptr<LoopbackOutput> create(CleanFrame frame, Timing timing);
    ~LoopbackOutput();
    LoopbackOutput(const LoopbackOutput&) = delete;
    LoopbackOutput& operator=(const LoopbackOutput&) = delete;

    // Listens on 127.0.0.1 with a port the system chooses. Throws only when the listener cannot
    // be created. onReady runs on the output's queue: with the port once listening, or with the
    // failure after the output has stopped itself (so a failure after readiness is a second
    // call). Does nothing while a listener exists; onReady is then never called.
    void start(OnReady onReady);

    // Later answers serve this frame; an answer already being built keeps its copy.
    void update(CleanFrame frame);

    // "http://127.0.0.1:<port>/output?token=<token>", absent while the port is 0 (before the
    // listener is ready and after stop()).
    std::optional<QUrl> outputURL() const;

    // Whether a request carrying the access token was answered within the last SECONDS: a page
    // showing the output asks for the state every few dozen milliseconds, so this tells whether
    // anybody is watching, and the pictures of a playing movie need not be made for nobody.
    bool watchedWithin(double seconds) const;

    // Closes the listener and every connection, sets the port to 0 and draws a new access token.
    // Safe at any time and repeatedly. The pages that watched keep their last picture.
    void stop();

    // The operator's stop: publishes "disabled" (under the next sequence) and keeps answering,
    // under the same token, for Timing::signOff, so that every page that watches clears; then
    // stops. Returns at once: the output keeps itself alive on its own queue for that time, so its
    // owner may let it go right after. The output is done with then: from the call on,
    // outputURL() is absent, update() changes nothing and start() does nothing. Without a page to
    // tell (not yet listening), it stops at once.
    void signOff();

    // For the process's exit, once no window is left: waits until every sign-off under way has
    // stopped its output and closed its listener, at most LIMIT; false when some had not.
    static bool awaitSignOffs(std::chrono::milliseconds limit);

private:
    struct Connection;
    LoopbackOutput(CleanFrame frame, Timing timing);
    // Connections are told apart by a number drawn from a counter when they are accepted.
    using ConnectionId = quint64;

    void shutDown(bool renewToken);
    void accept(std::shared_ptr<platform::LoopbackConnection> socket);
    void receive(ConnectionId id, const std::shared_ptr<Connection>& connection);
    void answer(ConnectionId id, const std::shared_ptr<Connection>& connection);
    void drop(ConnectionId id);
    // The connection that gives its place up to a newcomer, if any; on the queue, under the lock.
    std::optional<ConnectionId> quietest() const;

    const Timing m_timing;
    // Drawn on the output's queue only, where connections are accepted.
    ConnectionId m_lastConnection = 0;

    mutable std::mutex m_lock;
    std::shared_ptr<platform::SerialQueue> m_queue;
    std::shared_ptr<platform::LoopbackListener> m_listener;
    QHash<ConnectionId, std::shared_ptr<Connection>> m_connections;
    CleanFrame m_current;
    std::optional<double> m_lastWatched;  // on the timing's clock
    QString m_token;
    quint16 m_port = 0;
    bool m_signingOff = false;
};

} // namespace wick
