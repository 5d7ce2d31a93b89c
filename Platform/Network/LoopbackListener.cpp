#include "Platform/Network/LoopbackListener.h"

#include "Platform/Threads/AsioContext.h"
#include "Platform/Threads/SerialQueue.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>

#include <asio/bind_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace wick::platform {

struct LoopbackListener::Impl {
    explicit Impl(Strand s) : strand(s), acceptor(s), retry(s) {}

    Strand strand;
    // Set in create() before the listener is shared, and read by port() without the lock.
    quint16 port = 0;

    std::mutex mutex;
    bool started = false;
    bool cancelled = false;
    Handlers handlers;

    // Touched only on the strand (and in create(), before anyone else can see it).
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer retry;
    // Set by cancel() or fail(); acceptNext and its completions stop once it is set.
    bool closed = false;

    // Errors after which a later accept may succeed: exhausted descriptors or memory, an aborted
    // or interrupted connection. Checking the category keeps a code with the same number from
    // another category from counting as transient.
    static bool isTransient(const std::error_code& code)
    {
        switch (code.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case EINTR:
        case EAGAIN:
            // asio reports the system's errors under a category of its own.
            return code.category() == asio::system_category() || code.category() == std::system_category();
        default:
            return false;
        }
    }

    static void acceptNext(const std::shared_ptr<LoopbackListener>& self)
    {
        Impl& d = *self->m_impl;
        if (d.closed)
            return;
        d.acceptor.async_accept(asio::bind_executor(
            d.strand, [weak = std::weak_ptr(self)](const std::error_code& code, asio::ip::tcp::socket peer) {
                auto self = weak.lock();
                if (!self)
                    return;
                Impl& d = *self->m_impl;
                if (d.closed)
                    return;
                // An aborted accept comes from closing the acceptor; there is nothing to report.
                if (code == asio::error::operation_aborted)
                    return;
                if (code && isTransient(code)) {
                    // The timer completes on the strand; cancel() cancels it, and a completion
                    // with an error does not accept again.
                    d.retry.expires_after(kAcceptRetryDelay);
                    d.retry.async_wait(asio::bind_executor(d.strand, [weak](const std::error_code& code) {
                        if (auto self = weak.lock(); self && !code)
                            acceptNext(self);
                    }));
                    return;
                }
                if (code) {
                    fail(self, NetworkError(code));
                    return;
                }
                std::function<void(std::shared_ptr<LoopbackConnection>)> deliver;
                {
                    std::lock_guard lock(d.mutex);
                    // Copied, not moved, because the same handler receives every accepted
                    // connection.
                    if (!d.cancelled)
                        deliver = d.handlers.connection;
                }
                if (deliver) {
                    std::error_code ignored;
                    // The descriptor leaves the asio socket so that adopt owns it; adopt closes it
                    // when it cannot take it.
                    const int fd = peer.release(ignored);
                    if (auto connection = LoopbackConnection::adopt(self->m_queue, fd))
                        deliver(std::move(connection));
                }
                // Without a taker the peer socket closes as it goes out of scope.
                acceptNext(self);
            }));
    }

    // Closes the acceptor, reports the failed handler once unless cancelled, and clears the
    // handlers so nothing else is called.
    static void fail(const std::shared_ptr<LoopbackListener>& self, const NetworkError& error)
    {
        Impl& d = *self->m_impl;
        d.closed = true;
        std::error_code ignored;
        d.acceptor.close(ignored);
        std::function<void(const NetworkError&)> report;
        {
            std::lock_guard lock(d.mutex);
            if (!d.cancelled)
                report = std::move(d.handlers.failed);
            d.handlers = {};
        }
        if (report)
            report(error);
    }
};

LoopbackListener::LoopbackListener(std::shared_ptr<SerialQueue> queue)
    : m_queue(std::move(queue)), m_impl(std::make_unique<Impl>(SerialQueueAccess::strand(*m_queue)))
{
}

LoopbackListener::~LoopbackListener() = default;

// Port 0 lets the system choose; the port actually bound is read back into d.port, so port()
// reports it.
std::shared_ptr<LoopbackListener> LoopbackListener::create(std::shared_ptr<SerialQueue> queue, quint16 port)
{
    std::shared_ptr<LoopbackListener> listener(new LoopbackListener(std::move(queue)));
    Impl& d = *listener->m_impl;
    const asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), port);
    std::error_code code;
    d.acceptor.open(local.protocol(), code);
    if (!code) {
        // Children the application starts must not inherit the listening socket.
        const int fd = d.acceptor.native_handle();
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        // reuse_address lets the port be bound again while older connections on it are still
        // winding down.
        d.acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), code);
    }
    if (!code)
        d.acceptor.bind(local, code);
    if (!code)
        d.acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (!code)
        d.port = d.acceptor.local_endpoint(code).port();
    if (code)
        throw NetworkError(code);
    return listener;
}

// Stores the handlers once; on the strand, ready gets the port before the first accept begins. A
// start after cancel() does nothing.
void LoopbackListener::start(Handlers handlers)
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->started || m_impl->cancelled)
            return;
        m_impl->started = true;
        m_impl->handlers = std::move(handlers);
    }
    asio::post(m_impl->strand, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->m_impl->closed)
            return;
        Impl& d = *self->m_impl;
        std::function<void(quint16)> ready;
        {
            std::lock_guard lock(d.mutex);
            if (!d.cancelled)
                ready = std::move(d.handlers.ready);
        }
        if (ready)
            ready(d.port);
        Impl::acceptNext(self);
    });
}

void LoopbackListener::cancel()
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
    // Holds a strong reference, unlike start(), so the acceptor and timer are closed even if the
    // last outside reference goes first.
    asio::post(m_impl->strand, [self = shared_from_this()] {
        Impl& d = *self->m_impl;
        d.closed = true;
        std::error_code ignored;
        d.acceptor.close(ignored);
        d.retry.cancel();
    });
}

bool LoopbackListener::isCancelled() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->cancelled;
}

quint16 LoopbackListener::port() const
{
    return m_impl->port;
}

const std::shared_ptr<SerialQueue>& LoopbackListener::queue() const
{
    return m_queue;
}

} // namespace wick::platform
