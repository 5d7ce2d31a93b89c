#pragma once

#include "Platform/Network/LoopbackConnection.h"
#include "Platform/Network/NetworkError.h"

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace wick::platform {

class SerialQueue;

// A TCP listener on 127.0.0.1 only, on a port the system picks (or a given one), which hands each
// accepted connection to its owner.
//
// - create() opens, binds and listens at once, and throws NetworkError when that fails (for
//   example "Address already in use" for a taken fixed port); nothing is left open then.
// - start() reports `ready` with the port, then `connection` for every accepted connection
//   (already on the owner's queue, to be started by the owner), or `failed` once when the
//   listener stops working; it is closed then and reports nothing more. Accept errors that only
//   mean "try again" (too many open files, a connection aborted before it was taken) do not
//   end the listener: it tries again after kAcceptRetryDelay.
// - Every handler runs on the owner's SerialQueue.
// - cancel() from any thread closes the listening socket and releases the handlers. Called on the
//   owner's queue, no handler runs after it; called elsewhere, only a handler that the queue had
//   already begun to deliver may still run. Connections already handed over are the owner's to
//   cancel; services that must ignore a late one compare the listener by identity.
// - Shared (std::shared_ptr); its asio handlers hold it weakly, so dropping the last reference
//   closes it. The destructor never waits.
class LoopbackListener : public std::enable_shared_from_this<LoopbackListener> {
public:
    static constexpr std::chrono::milliseconds kAcceptRetryDelay {100};

    struct Handlers {
        std::function<void(quint16 port)> ready;
        std::function<void(const NetworkError&)> failed;
        std::function<void(std::shared_ptr<LoopbackConnection>)> connection;
    };

    // Listens on 127.0.0.1:`port`; 0 lets the system choose a free port.
    static std::shared_ptr<LoopbackListener> create(std::shared_ptr<SerialQueue> queue, quint16 port = 0);

    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Begins accepting. A second start, or a start after cancel(), does nothing.
    void start(Handlers handlers);
    void cancel();
    bool isCancelled() const;

    // The port listened on, known from create() on.
    quint16 port() const;
    const std::shared_ptr<SerialQueue>& queue() const;

    struct Impl;

private:
    explicit LoopbackListener(std::shared_ptr<SerialQueue> queue);
    std::shared_ptr<SerialQueue> m_queue;
    std::unique_ptr<Impl> m_impl;
};

} // namespace wick::platform
