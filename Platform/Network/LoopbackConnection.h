#pragma once

#include "Platform/Network/NetworkError.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace wick::platform {

class SerialQueue;

// One TCP connection on 127.0.0.1: either accepted by a LoopbackListener or opened with connect().
//
// - Every handler runs on the owner's SerialQueue (the listener's queue for accepted
//   connections, the given one for connect()), never on the calling thread.
// - Receives are bounded: each asks for at least `minimum` and at most `maximum` bytes and reports
//   the end of the stream (the peer finished sending) explicitly. Receives complete in the order
//   they were asked for, one at a time.
// - Sends are queued in the order they were issued and written one after another, each whole:
//   bytes of two sends never interleave, whichever threads issued them.
// - cancel() may be called from any thread, any number of times. It closes the socket (the peer
//   sees an orderly end of the stream); receives and sends still pending then complete once with
//   NetworkError::cancelled() (or with their own result, when it was already on its way), and the
//   start handlers are released without being called.
// - The object is shared (std::shared_ptr) and its asio handlers hold it weakly: dropping the last
//   reference closes the connection, and handlers still pending are discarded without being
//   called. Keep the connection while its answers matter. Dropping it is safe at any moment, from
//   any thread, in the middle of a receive or a send included: the socket is closed before any
//   buffer goes. The destructor never waits for the peer or for a handler.
class LoopbackConnection : public std::enable_shared_from_this<LoopbackConnection> {
public:
    // The largest `maximum` one receive may ask for; larger requests are cut to it, so that a
    // caller's mistake cannot make one receive allocate without bound.
    static constexpr qsizetype kMaximumReceiveBytes = 16 * 1024 * 1024;

    struct Handlers {
        // The connection can carry data (at once for an accepted connection).
        std::function<void()> ready;
        // connect() could not reach the port (for example "Connection refused").
        std::function<void(const NetworkError&)> failed;
    };

    // `data` holds between `minimum` and `maximum` bytes, except with the end of the stream
    // (fewer, possibly none: `endOfStream` is then true) or an error (whatever arrived before it).
    using ReceiveHandler = std::function<void(QByteArray data, bool endOfStream, const std::optional<NetworkError>& error)>;
    // Called once the bytes were handed to the system, or with the error that stopped them.
    using SendHandler = std::function<void(const std::optional<NetworkError>& error)>;

    // An outgoing connection to 127.0.0.1:`port`; it connects when started.
    static std::shared_ptr<LoopbackConnection> connect(std::shared_ptr<SerialQueue> queue, quint16 port);

    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // Starts the connection; `handlers.ready` or `handlers.failed` is called once, on the queue.
    // Receives and sends issued before it are kept and carried out once it is ready. A second
    // start does nothing.
    void start(Handlers handlers);

    void receive(qsizetype minimum, qsizetype maximum, ReceiveHandler handler);
    void send(QByteArray data, SendHandler handler = {});

    void cancel();
    bool isCancelled() const;

    // The bytes the peer has sent that the system holds and no receive has taken yet (0 once the
    // connection is closed): a peer that has spoken, though its words are not read yet, is told
    // from a silent one by them. Called on the connection's queue only.
    qsizetype waitingBytes() const;

    const std::shared_ptr<SerialQueue>& queue() const;

    // The ports of both ends; 0 while not connected.
    quint16 localPort() const;
    quint16 remotePort() const;

    struct Impl;

private:
    friend class LoopbackListener;
    explicit LoopbackConnection(std::shared_ptr<SerialQueue> queue);
    // Takes over a connected socket that the listener accepted.
    static std::shared_ptr<LoopbackConnection> adopt(std::shared_ptr<SerialQueue> queue, int socketDescriptor);

    std::shared_ptr<SerialQueue> m_queue;
    std::unique_ptr<Impl> m_impl;
};

} // namespace wick::platform
