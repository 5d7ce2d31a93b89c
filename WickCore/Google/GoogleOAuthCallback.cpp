/*
 * Runs a loopback HTTP endpoint for one sign-in. code() stores a promise as the waiter and arms a
 * sign-in deadline and a token-polling timer on the serial queue. It then asks the factory for a
 * listener whose handlers report the port, a start failure and each new connection. Each
 * connection is read until a blank line ends the header, parsed by GoogleAuthorization::callback,
 * answered and dropped; a code or a denial resolves the waiter. Every ending goes through
 * State::finish, which hands over the waiter only once.
 */
#include "WickCore/Google/GoogleOAuthCallback.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Threads/Coroutines.h"
#include "Platform/Threads/SerialQueue.h"
#include "WickCore/Google/GoogleAuthorization.h"

#include <QFuture>
#include <QHash>
#include <QPromise>

#include <mutex>

namespace wick {

namespace {

using platform::LoopbackConnection;
using platform::LoopbackListener;
using Outcome = platform::detail::Outcome<QString>;

// How often the waiting sign-in looks at its cancellation token.
constexpr std::chrono::milliseconds tokenPollInterval{20};

QByteArray reply(bool ok)
{
    const QByteArray body = ok ? "Google authorization received. Return to Lumenwick." : "Invalid authorization callback.";
    // Content-Length is the byte count of the chosen body. "Connection: close" tells the browser
    // that nothing more is served on this connection.
    return QByteArray(ok ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") + "\r\nContent-Type: text/plain\r\nContent-Length: "
        + QByteArray::number(body.size())
        + "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n" + body;
}

// Packs a WickError into an exception_ptr so it can travel in an Outcome.
std::exception_ptr failure(const char* sentence)
{
    return std::make_exception_ptr(WickError::invalid(QString::fromLatin1(sentence)));
}

std::shared_ptr<LoopbackListener> startListener(std::shared_ptr<platform::SerialQueue> queue,
                                                LoopbackListener::Handlers handlers)
{
    auto listener = LoopbackListener::create(std::move(queue));
    listener->start(std::move(handlers));
    return listener;
}

} // namespace

// Shared by code() and every queued handler. Handlers hold it through weak pointers, so none of
// them runs its work after the state is gone.
struct GoogleOAuthCallback::State : std::enable_shared_from_this<State> {
    struct Peer {
        std::shared_ptr<LoopbackConnection> connection;
        platform::DelayedWork deadline;
    };

    std::shared_ptr<platform::SerialQueue> queue = platform::SerialQueue::create(QStringLiteral("presentation.google-auth"));
    Limits limits;
    QString state;

    std::mutex mutex;
    std::shared_ptr<LoopbackListener> listener;
    QHash<platform::Uuid, Peer> peers;
    // Present from the start of code() until the first finish takes it; a null waiter means the
    // sign-in has ended.
    std::unique_ptr<QPromise<std::shared_ptr<Outcome>>> waiter;
    // Set by cancel() before finishing, so code() can see a cancellation that happened before its
    // waiter was stored.
    bool cancelled = false;
    platform::DelayedWork signInDeadline;
    platform::RepeatingTimer tokenWatch;

    void finish(std::shared_ptr<Outcome> outcome)
    {
        std::unique_ptr<QPromise<std::shared_ptr<Outcome>>> taken;
        std::shared_ptr<LoopbackListener> takenListener;
        QHash<platform::Uuid, Peer> takenPeers;
        platform::RepeatingTimer takenWatch;
        platform::DelayedWork takenDeadline;
        {
            // Everything is taken under the lock and acted on outside it. A second finish then
            // finds every member empty and only cancels empty objects.
            std::lock_guard lock(mutex);
            takenDeadline = signInDeadline;
            taken = std::move(waiter);
            takenListener = std::move(listener);
            takenPeers.swap(peers);
            takenWatch = std::move(tokenWatch);
        }
        takenDeadline.cancel();
        takenWatch.cancel();
        if (takenListener)
            takenListener->cancel();
        for (Peer& peer : takenPeers) {
            peer.deadline.cancel();
            peer.connection->cancel();
        }
        // Only the first finish holds the promise, so the outcome is delivered at most once.
        if (taken) {
            taken->addResult(std::move(outcome));
            taken->finish();
        }
    }

    void finishWith(std::exception_ptr error)
    {
        auto outcome = std::make_shared<Outcome>();
        outcome->failure = std::move(error);
        finish(std::move(outcome));
    }

    void cancel()
    {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        finishWith(std::make_exception_ptr(Cancelled()));
    }

    void drop(const platform::Uuid& id)
    {
        Peer peer;
        {
            std::lock_guard lock(mutex);
            const auto found = peers.find(id);
            if (found == peers.end())
                return;
            peer = std::move(*found);
            peers.erase(found);
        }
        peer.deadline.cancel();
        peer.connection->cancel();
    }

    void accept(std::shared_ptr<LoopbackConnection> connection, quint16 port)
    {
        const platform::Uuid id = platform::Uuid::random();
        {
            std::lock_guard lock(mutex);
            // A connection is refused once the sign-in has ended or when four peers are already
            // open, so a fifth connection at the same time is cancelled at once.
            if (!waiter || peers.size() >= maxConnections) {
                connection->cancel();
                return;
            }
            peers.insert(id, Peer{connection, {}});
        }
        connection->start({});
        std::weak_ptr<State> weak = weak_from_this();
        // The deadline is created outside the lock. Between the insert and the store below, a
        // finish or drop may already have removed the peer.
        platform::DelayedWork deadline = queue->after(limits.connection, [weak, id] {
            if (auto self = weak.lock())
                self->drop(id);
        });
        {
            std::lock_guard lock(mutex);
            const auto found = peers.find(id);
            if (found == peers.end()) {
                // The peer is gone, so its fresh deadline is cancelled instead of left to fire.
                deadline.cancel();
                return;
            }
            found->deadline = deadline;
        }
        receive(connection, id, std::make_shared<QByteArray>(), port);
    }

    void receive(const std::shared_ptr<LoopbackConnection>& connection, platform::Uuid id,
                 std::shared_ptr<QByteArray> buffer, quint16 port)
    {
        std::weak_ptr<State> weak = weak_from_this();
        // Asks for at most one byte past the limit, so an overflow shows up as a size above 8192.
        // An empty buffer gives 8193, and a buffer of 8000 bytes gives 193.
        const qsizetype room = std::max<qsizetype>(1, maxRequestBytes + 1 - buffer->size());
        std::weak_ptr<LoopbackConnection> weakConnection = connection;
        connection->receive(1, room, [weak, weakConnection, id, buffer, port](QByteArray data, bool endOfStream,
                                                                         const std::optional<platform::NetworkError>& error) {
            auto self = weak.lock();
            // The read callback holds the connection weakly, so a pending read does not keep a
            // dropped connection alive.
            auto connection = weakConnection.lock();
            if (!self || !connection)
                return;
            self->received(connection, id, buffer, port, data, endOfStream, error.has_value());
        });
    }

    void received(const std::shared_ptr<LoopbackConnection>& connection, const platform::Uuid& id,
                  const std::shared_ptr<QByteArray>& buffer, quint16 port, const QByteArray& data, bool endOfStream,
                  bool failed)
    {
        {
            std::lock_guard lock(mutex);
            if (!peers.contains(id))
                return; // dropped meanwhile: its deadline or the end of the sign-in
        }
        buffer->append(data);
        // A read error or a request over 8192 bytes is dropped without any reply.
        if (failed || buffer->size() > maxRequestBytes) {
            drop(id);
            return;
        }
        // The end of the header is enough; any body is not awaited. The request is checked against
        // the expected state and the listening port.
        if (buffer->contains("\r\n\r\n")) {
            const GoogleAuthorization::Callback outcome = GoogleAuthorization::callback(*buffer, state, port);
            const bool accepted = outcome.kind != GoogleAuthorization::Callback::Kind::invalid;
            std::weak_ptr<State> weak = weak_from_this();
            // A code or a denial gets 200 and an invalid request gets 400. Once the send
            // completes, whatever its error, the peer is dropped and then the sign-in resolves.
            connection->send(reply(accepted), [weak, id, outcome](const std::optional<platform::NetworkError>&) {
                auto self = weak.lock();
                if (!self)
                    return;
                self->drop(id);
                switch (outcome.kind) {
                case GoogleAuthorization::Callback::Kind::code: {
                    auto result = std::make_shared<Outcome>();
                    result->value = outcome.code;
                    self->finish(std::move(result));
                    break;
                }
                case GoogleAuthorization::Callback::Kind::denied:
                    self->finishWith(failure("Google authorization was declined."));
                    break;
                case GoogleAuthorization::Callback::Kind::invalid:
                    // An invalid request leaves the sign-in waiting for another connection.
                    break;
                }
            });
            return;
        }
        // The stream ended before a complete header arrived, so the peer is dropped.
        if (endOfStream) {
            drop(id);
            return;
        }
        receive(connection, id, buffer, port);
    }
};

std::shared_ptr<GoogleOAuthCallback> GoogleOAuthCallback::create(Limits limits, ListenerFactory factory)
{
    // Without a factory, the listener is created and started on the given queue.
    if (!factory)
        factory = startListener;
    // The constructor is private, so every instance lives in a shared_ptr, as shared_from_this in
    // code() requires.
    return std::shared_ptr<GoogleOAuthCallback>(new GoogleOAuthCallback(limits, std::move(factory)));
}

GoogleOAuthCallback::GoogleOAuthCallback(Limits limits, ListenerFactory factory)
    : m_state(std::make_shared<State>())
    , m_limits(limits)
    , m_factory(std::move(factory))
{
    // accept reads the connection limit from the state.
    m_state->limits = limits;
}

GoogleOAuthCallback::~GoogleOAuthCallback()
{
    // Resolves any waiting sign-in with Cancelled and closes the listener and its connections.
    m_state->cancel();
}

void GoogleOAuthCallback::cancel()
{
    m_state->cancel();
}

QCoro::Task<QString> GoogleOAuthCallback::code(QString state, std::function<void(QString redirect)> onReady,
                                               platform::CancellationToken cancelToken)
{
    // The frame keeps the object alive for the whole wait; handlers hold its state weakly.
    const std::shared_ptr<GoogleOAuthCallback> self = shared_from_this();
    const std::shared_ptr<State> shared = m_state;
    shared->state = std::move(state);

    auto promise = std::make_unique<QPromise<std::shared_ptr<Outcome>>>();
    QFuture<std::shared_ptr<Outcome>> future = promise->future();
    // The promise is started before it is stored, so finish can add a result to it at any moment.
    promise->start();
    {
        std::lock_guard lock(shared->mutex);
        shared->waiter = std::move(promise);
    }

    std::weak_ptr<State> weak = shared;
    // The deadline is set before listening starts, so waiting for the port counts.
    platform::DelayedWork deadline = shared->queue->after(m_limits.signIn, [weak] {
        if (auto state = weak.lock())
            state->finishWith(failure("Google authorization timed out. Try connecting again."));
    });
    // Every 20 ms the timer checks the token and cancels the sign-in once the token is set.
    platform::RepeatingTimer watch = shared->queue->every(tokenPollInterval, [weak, cancelToken] {
        if (!cancelToken.isCancelled())
            return;
        if (auto state = weak.lock())
            state->cancel();
    });
    bool cancelledEarly = false;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->waiter) {
            // Timers are handed to the state only while the sign-in is still open. If finish
            // already ran, nobody else would cancel them.
            shared->signInDeadline = deadline;
            shared->tokenWatch = std::move(watch);
        }
        cancelledEarly = shared->cancelled;
    }
    // When the waiter was already gone, the watch was not handed over and is still active, so the
    // watch and the deadline are stopped here.
    if (watch.isActive()) {
        watch.cancel();
        deadline.cancel();
    }
    // A cancel() that came before the waiter was stored found nothing to resume.
    if (cancelledEarly || cancelToken.isCancelled())
        shared->cancel();

    bool alreadyCancelled = false;
    {
        std::lock_guard lock(shared->mutex);
        // No listener is started for a sign-in that was cancelled or already resolved.
        alreadyCancelled = shared->cancelled || !shared->waiter;
    }
    if (!alreadyCancelled) {
        platform::LoopbackListener::Handlers handlers;
        // The port stays -1 until ready fires; connections that arrive before then are cancelled.
        auto port = std::make_shared<std::atomic<int>>(-1);
        handlers.ready = [weak, onReady, port](quint16 listening) {
            if (!weak.lock())
                return;
            port->store(listening);
            if (onReady)
                onReady(QStringLiteral("http://127.0.0.1:%1/").arg(listening));
        };
        handlers.failed = [weak](const platform::NetworkError&) {
            if (auto state = weak.lock())
                state->finishWith(failure("Google authorization callback could not start."));
        };
        handlers.connection = [weak, port](std::shared_ptr<platform::LoopbackConnection> connection) {
            auto state = weak.lock();
            const int known = port->load();
            if (!state || known < 0) {
                connection->cancel();
                return;
            }
            state->accept(std::move(connection), quint16(known));
        };
        std::shared_ptr<LoopbackListener> listener;
        try {
            listener = m_factory(shared->queue, std::move(handlers));
        } catch (const OperatorError&) {
            shared->finishWith(failure("Google authorization callback failed to start."));
        }
        if (listener) {
            bool keep = false;
            {
                std::lock_guard lock(shared->mutex);
                // The listener is kept only if the sign-in is still open. A finish that ran while
                // the factory worked leaves it unstored, and it is cancelled right away.
                if (!shared->cancelled && shared->waiter) {
                    shared->listener = listener;
                    keep = true;
                }
            }
            if (!keep)
                listener->cancel();
        }
    }

    // Resumes when finish resolves the promise with either a code or a failure.
    const std::shared_ptr<Outcome> outcome = co_await future;
    co_return outcome->take();
}

} // namespace wick
