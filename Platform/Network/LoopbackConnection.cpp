/*
 * Implements one loopback TCP connection whose socket and request queues live in Impl and are
 * touched only on the queue's strand, while a mutex guards the flags, handlers and ports that
 * other threads read. Public calls post their work to the strand through onStrand, and asio
 * completions come back through bound; both hold the connection weakly, so dropping it discards
 * them. Receives and sends wait in deques and are pumped one at a time once becomeReady marks the
 * socket connected, with readMore and writeMore repeating partial operations until a request is
 * met. close() records closedBy once, after which every queued or new request is answered with it.
 */
#include "Platform/Network/LoopbackConnection.h"

#include "Platform/Threads/AsioContext.h"
#include "Platform/Threads/SerialQueue.h"

#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

namespace wick::platform {

namespace {

// Keeps processes started later from inheriting the descriptor; when F_GETFD fails the flags are
// left as they are.
void closeOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

} // namespace

struct LoopbackConnection::Impl {
    // The socket takes the strand as its executor, the same one onStrand and bound post to.
    explicit Impl(Strand s) : strand(s), socket(s) {}

    // The last reference may go while the system still reads into a receive's buffer or writes
    // from a send's. Closing the socket first takes it out of the reactor, which waits for an
    // operation in progress; the buffers may then go. Completions already queued find the
    // connection gone and do nothing.
    ~Impl()
    {
        std::error_code ignored;
        socket.close(ignored);
    }

    // One receive request: buffer is sized to maximum while reading and cut to filled before the
    // handler gets it, and filled adds up the bytes of every partial read.
    struct Receive {
        qsizetype minimum = 1;
        qsizetype maximum = 1;
        ReceiveHandler handler;
        QByteArray buffer;
        qsizetype filled = 0;
    };
    // written counts the bytes the system has taken so far, so each writeMore resumes at that
    // offset.
    struct Send {
        QByteArray data;
        SendHandler handler;
        qsizetype written = 0;
    };

    Strand strand;

    // Guarded by the mutex: what other threads read or change.
    std::mutex mutex;
    // started and cancelled make start() and cancel() one-shot; cancelled also keeps ready and
    // failed from being called after cancel().
    bool started = false;
    bool cancelled = false;
    Handlers handlers;
    // Copied in by becomeReady under the mutex, so localPort() and remotePort() can read them from
    // any thread; 0 until then.
    quint16 localPort = 0;
    quint16 remotePort = 0;

    // Touched only on the strand.
    asio::ip::tcp::socket socket;
    // True only for connect(): start() then opens and connects the socket, while an adopted socket
    // is ready at once.
    bool outgoing = false;
    quint16 targetPort = 0;
    bool connected = false;
    std::optional<NetworkError> closedBy; // set once the socket is closed for good
    std::deque<Receive> receives;
    // True while a read for the front receive is in flight; pumpReceive starts no second one
    // meanwhile.
    bool reading = false;
    // How reading ended, once it has: the end of the stream or an error. Later receives are
    // answered from this, without asking the socket again; asio would otherwise wait for a
    // readiness edge that never comes after the end of a stream.
    bool peerFinished = false;
    std::optional<NetworkError> readFailure;
    std::deque<Send> sends;
    // True while the front send is being written; pumpSend starts no other one, which keeps the
    // bytes of two sends apart.
    bool writing = false;

    // Runs `work` on the strand if the connection still exists then.
    template <typename Work>
    static void onStrand(const std::shared_ptr<LoopbackConnection>& self, Work work)
    {
        // The posted work holds only a weak reference, so it never keeps the connection alive; if
        // the last reference is gone first, the work is dropped unrun.
        asio::post(self->m_impl->strand, [weak = std::weak_ptr(self), work = std::move(work)]() mutable {
            if (auto strong = weak.lock())
                work(strong);
        });
    }

    // Wraps an asio completion so it runs on the strand with the connection locked from a weak
    // reference; once the connection is gone the completion is discarded and the handler never
    // called.
    template <typename Handler>
    static auto bound(const std::shared_ptr<LoopbackConnection>& self, Handler handler)
    {
        return asio::bind_executor(self->m_impl->strand,
                                   [weak = std::weak_ptr(self), handler = std::move(handler)](auto&&... args) mutable {
                                       if (auto strong = weak.lock())
                                           handler(strong, std::forward<decltype(args)>(args)...);
                                   });
    }

    // Success maps to nullopt, operation_aborted (what closing the socket gives an operation in
    // flight) to NetworkError::cancelled(), and any other code to a NetworkError carrying it.
    static std::optional<NetworkError> errorFor(const std::error_code& code)
    {
        if (!code)
            return std::nullopt;
        if (code == asio::error::operation_aborted)
            return NetworkError::cancelled();
        return NetworkError(code);
    }

    // Marks the socket connected, publishes both ports, calls ready, then starts the receives and
    // sends queued before the connection was ready.
    static void becomeReady(const std::shared_ptr<LoopbackConnection>& self)
    {
        Impl& d = *self->m_impl;
        d.connected = true;
        std::error_code ignored;
        const quint16 local = d.socket.local_endpoint(ignored).port();
        const quint16 remote = d.socket.remote_endpoint(ignored).port();
        std::function<void()> ready;
        {
            std::lock_guard lock(d.mutex);
            d.localPort = local;
            d.remotePort = remote;
            if (!d.cancelled)
                ready = std::move(d.handlers.ready);
            // Clearing the handlers also drops failed, so a start is answered by ready or failed
            // at most once.
            d.handlers = {};
        }
        // Called outside the lock: the mutex is not recursive, so a handler calling localPort() or
        // isCancelled() would otherwise block on it.
        if (ready)
            ready();
        pumpReceive(self);
        pumpSend(self);
    }

    // Closes the socket for good; whatever is queued and not yet in flight completes with `why`.
    // Operations in flight complete on their own, with operation_aborted.
    static void close(const std::shared_ptr<LoopbackConnection>& self, const NetworkError& why)
    {
        Impl& d = *self->m_impl;
        // Only the first close counts; a later one, such as cancel() after a failed connect,
        // changes nothing.
        if (d.closedBy)
            return;
        d.closedBy = why;
        std::error_code ignored;
        d.socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        d.socket.close(ignored);

        std::deque<Receive> receives;
        std::deque<Send> sends;
        // Moves every entry except an in-flight front into rest, in order: with [A in flight, B,
        // C] the queue keeps [A] and [B, C] is returned; A stays for its own completion, which
        // looks for it at the front.
        const auto splitOff = [](auto& queue, bool inFlight) {
            std::remove_reference_t<decltype(queue)> rest;
            const auto keep = inFlight ? 1 : 0;
            while (qsizetype(queue.size()) > keep) {
                rest.push_front(std::move(queue.back()));
                queue.pop_back();
            }
            return rest;
        };
        receives = splitOff(d.receives, d.reading);
        sends = splitOff(d.sends, d.writing);
        // Handlers run after the split and after closedBy is set, so one that asks again is
        // answered with closedBy by receive() or send() rather than queued.
        for (Receive& r : receives)
            r.handler(QByteArray(), false, why);
        for (Send& s : sends)
            if (s.handler)
                s.handler(why);
    }

    static void pumpReceive(const std::shared_ptr<LoopbackConnection>& self)
    {
        Impl& d = *self->m_impl;
        // Waits for the connection and for the read in flight, and stops once closed, since
        // close() has answered the queue already.
        if (!d.connected || d.reading || d.receives.empty() || d.closedBy)
            return;
        // Once the stream has ended or failed the socket is not read again.
        if (d.peerFinished || d.readFailure) {
            // Answered one by one, since a handler may cancel or ask again.
            Receive done = std::move(d.receives.front());
            d.receives.pop_front();
            // Each later receive gets empty data with the same end-of-stream flag or error that
            // ended reading.
            done.handler(QByteArray(), d.peerFinished, d.readFailure);
            pumpReceive(self);
            return;
        }
        d.reading = true;
        readMore(self);
    }

    static void readMore(const std::shared_ptr<LoopbackConnection>& self)
    {
        Impl& d = *self->m_impl;
        Receive& r = d.receives.front();
        // Resized only when needed, so a repeated readMore keeps the bytes the earlier reads put
        // there.
        if (r.buffer.size() != r.maximum)
            r.buffer.resize(r.maximum);
        d.socket.async_read_some(
            asio::buffer(r.buffer.data() + r.filled, size_t(r.maximum - r.filled)),
            bound(self, [](const std::shared_ptr<LoopbackConnection>& self, const std::error_code& code, size_t count) {
                Impl& d = *self->m_impl;
                Receive& r = d.receives.front();
                r.filled += qsizetype(count);
                // The end of the stream is not an error: it sets endOfStream and peerFinished and
                // delivers whatever arrived; any other failure, operation_aborted included,
                // becomes the error.
                const bool endOfStream = code == asio::error::eof;
                std::optional<NetworkError> error = endOfStream ? std::nullopt : errorFor(code);
                // Reads again until minimum is reached: with minimum 4 and maximum 10, a first
                // read of 3 bytes leaves filled 3 and the next read goes to offset 3 with room for
                // 7.
                if (!code && r.filled < r.minimum) {
                    if (!d.closedBy) {
                        readMore(self);
                        return;
                    }
                    error = d.closedBy; // too few bytes, and no more will come
                }
                Receive done = std::move(r);
                d.receives.pop_front();
                d.reading = false;
                // Cut to the bytes actually received, so data never carries unfilled space.
                done.buffer.resize(done.filled);
                // Recorded before the handler runs, so receives it asks for are answered from this
                // state without touching the socket.
                if (endOfStream)
                    d.peerFinished = true;
                else if (error)
                    d.readFailure = error;
                done.handler(std::move(done.buffer), endOfStream, error);
                if (d.closedBy) {
                    // Anything asked for while this one was in flight is answered now.
                    for (Receive& rest : std::exchange(d.receives, {}))
                        rest.handler(QByteArray(), false, d.closedBy);
                }
                // Moves on to the next queued receive, if any.
                pumpReceive(self);
            }));
    }

    static void pumpSend(const std::shared_ptr<LoopbackConnection>& self)
    {
        Impl& d = *self->m_impl;
        // Same guards as pumpReceive: connected, nothing in flight, something queued, not closed.
        if (!d.connected || d.writing || d.sends.empty() || d.closedBy)
            return;
        d.writing = true;
        writeMore(self);
    }

    // Writes the rest of the first send; only one send is written at a time, so the bytes of one
    // are never mixed with another's. Each piece is its own operation whose completion finds the
    // connection through a weak reference (asio::async_write's own continuations would still
    // touch the socket and the buffer after the connection is gone).
    static void writeMore(const std::shared_ptr<LoopbackConnection>& self)
    {
        Impl& d = *self->m_impl;
        const Send& s = d.sends.front();
        d.socket.async_write_some(
            asio::buffer(s.data.constData() + s.written, size_t(s.data.size() - s.written)),
            bound(self, [](const std::shared_ptr<LoopbackConnection>& self, const std::error_code& code, size_t count) {
                Impl& d = *self->m_impl;
                // Pushing onto a deque keeps references to its existing elements valid, so sends
                // queued while this write is in flight leave the front and its data in place.
                Send& s = d.sends.front();
                s.written += qsizetype(count);
                std::optional<NetworkError> error = errorFor(code);
                // Writes again until the whole send is out: 100 bytes with 60 written continues
                // with 40 bytes from offset 60.
                if (!error && s.written < s.data.size()) {
                    if (!d.closedBy) {
                        writeMore(self);
                        return;
                    }
                    error = d.closedBy; // part of it went out, and no more will
                }
                Send done = std::move(s);
                d.sends.pop_front();
                d.writing = false;
                // The handler may be empty, since send() defaults it.
                if (done.handler)
                    done.handler(error);
                if (d.closedBy) {
                    for (Send& rest : std::exchange(d.sends, {}))
                        if (rest.handler)
                            rest.handler(d.closedBy);
                }
                pumpSend(self);
            }));
    }
};

// The Impl takes its strand from the queue, so every handler of this connection runs on that
// queue.
LoopbackConnection::LoopbackConnection(std::shared_ptr<SerialQueue> queue)
    : m_queue(std::move(queue)), m_impl(std::make_unique<Impl>(SerialQueueAccess::strand(*m_queue)))
{
}

LoopbackConnection::~LoopbackConnection() = default;

// Records only the target port; the socket is opened and connected by start().
std::shared_ptr<LoopbackConnection> LoopbackConnection::connect(std::shared_ptr<SerialQueue> queue, quint16 port)
{
    // Built with new because std::make_shared cannot reach the private constructor.
    std::shared_ptr<LoopbackConnection> connection(new LoopbackConnection(std::move(queue)));
    connection->m_impl->outgoing = true;
    connection->m_impl->targetPort = port;
    return connection;
}

// Owns the descriptor from here on: when assign fails it is closed and nullptr returned. The
// socket is taken as IPv4.
std::shared_ptr<LoopbackConnection> LoopbackConnection::adopt(std::shared_ptr<SerialQueue> queue, int socketDescriptor)
{
    std::shared_ptr<LoopbackConnection> connection(new LoopbackConnection(std::move(queue)));
    std::error_code code;
    closeOnExec(socketDescriptor);
    connection->m_impl->socket.assign(asio::ip::tcp::v4(), socketDescriptor, code);
    if (code) {
        ::close(socketDescriptor);
        return nullptr;
    }
    return connection;
}

void LoopbackConnection::start(Handlers handlers)
{
    {
        std::lock_guard lock(m_impl->mutex);
        // A start after cancel() does nothing and the given handlers are dropped.
        if (m_impl->started || m_impl->cancelled)
            return;
        m_impl->started = true;
        m_impl->handlers = std::move(handlers);
    }
    Impl::onStrand(shared_from_this(), [](const std::shared_ptr<LoopbackConnection>& self) {
        Impl& d = *self->m_impl;
        // A cancel() posted earlier may already have closed the connection.
        if (d.closedBy)
            return;
        if (!d.outgoing) {
            Impl::becomeReady(self);
            return;
        }
        std::error_code code;
        d.socket.open(asio::ip::tcp::v4(), code);
        if (!code)
            closeOnExec(d.socket.native_handle());
        // Takes the failed handler unless cancelled, closes the connection with the error so
        // queued requests complete, then reports it.
        const auto failed = [](const std::shared_ptr<LoopbackConnection>& self, const std::error_code& code) {
            Impl& d = *self->m_impl;
            std::function<void(const NetworkError&)> report;
            {
                std::lock_guard lock(d.mutex);
                if (!d.cancelled)
                    report = std::move(d.handlers.failed);
                d.handlers = {};
            }
            const NetworkError error(code);
            Impl::close(self, error);
            if (report)
                report(error);
        };
        if (code) {
            failed(self, code);
            return;
        }
        const asio::ip::tcp::endpoint target(asio::ip::address_v4::loopback(), d.targetPort);
        d.socket.async_connect(target, Impl::bound(self, [failed](const std::shared_ptr<LoopbackConnection>& self,
                                                                  const std::error_code& code) {
            if (self->m_impl->closedBy)
                return; // cancelled meanwhile
            if (code)
                failed(self, code);
            else
                Impl::becomeReady(self);
        }));
    });
}

void LoopbackConnection::receive(qsizetype minimum, qsizetype maximum, ReceiveHandler handler)
{
    Impl::Receive request;
    // Clamped: maximum 0 becomes 1, maximum 32 MiB becomes kMaximumReceiveBytes, and minimum 50
    // with maximum 20 becomes 20.
    request.maximum = std::clamp<qsizetype>(maximum, 1, kMaximumReceiveBytes);
    request.minimum = std::clamp<qsizetype>(minimum, 1, request.maximum);
    request.handler = std::move(handler);
    Impl::onStrand(shared_from_this(), [request = std::move(request)](const std::shared_ptr<LoopbackConnection>& self) mutable {
        Impl& d = *self->m_impl;
        // After close a request is answered at once with closedBy instead of being queued.
        if (d.closedBy) {
            request.handler(QByteArray(), false, d.closedBy);
            return;
        }
        // Before the connection is ready the request only waits; becomeReady pumps it later.
        d.receives.push_back(std::move(request));
        Impl::pumpReceive(self);
    });
}

void LoopbackConnection::send(QByteArray data, SendHandler handler)
{
    Impl::onStrand(shared_from_this(), [send = Impl::Send {std::move(data), std::move(handler)}](
                                           const std::shared_ptr<LoopbackConnection>& self) mutable {
        Impl& d = *self->m_impl;
        if (d.closedBy) {
            if (send.handler)
                send.handler(d.closedBy);
            return;
        }
        d.sends.push_back(std::move(send));
        Impl::pumpSend(self);
    });
}

// Takes the handlers under the lock and lets released destroy them after the lock is gone, then
// closes on the strand with NetworkError::cancelled().
void LoopbackConnection::cancel()
{
    Handlers released;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->cancelled)
            return;
        m_impl->cancelled = true;
        released = std::move(m_impl->handlers);
        m_impl->handlers = {};
    }
    Impl::onStrand(shared_from_this(), [](const std::shared_ptr<LoopbackConnection>& self) {
        Impl::close(self, NetworkError::cancelled());
    });
}

bool LoopbackConnection::isCancelled() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->cancelled;
}

// Asks the socket directly; any error counts as 0 bytes.
qsizetype LoopbackConnection::waitingBytes() const
{
    std::error_code code;
    const std::size_t waiting = m_impl->socket.is_open() ? m_impl->socket.available(code) : 0;
    return code ? 0 : qsizetype(waiting);
}

const std::shared_ptr<SerialQueue>& LoopbackConnection::queue() const
{
    return m_queue;
}

quint16 LoopbackConnection::localPort() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->localPort;
}

quint16 LoopbackConnection::remotePort() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->remotePort;
}

} // namespace wick::platform
