#pragma once

#include "Platform/Network/LoopbackListener.h"
#include "Platform/Threads/CancellationToken.h"

#include <QString>

#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace wick {

// The one-shot loopback endpoint that catches the browser's redirect at the end of a Google
// sign-in. It listens on 127.0.0.1 with a system-chosen port, tells its caller the redirect URI
// once it listens, answers every request with a short plain-text page, and ends the waiting
// sign-in exactly once: with the code, a refusal, the time-out, a start failure or cancellation.
//
// Everything runs on the serial queue "presentation.google-auth". At most 4 connections are open
// at a time, each for at most 3 s, each request at most 8192 bytes; the whole sign-in gives up
// after 180 s. Create one per sign-in (create()); it is not reused.
// The sign-in's two time limits; tests shorten them.
struct GoogleOAuthCallbackLimits {
    std::chrono::milliseconds signIn{180000};
    std::chrono::milliseconds connection{3000};
};

class GoogleOAuthCallback : public std::enable_shared_from_this<GoogleOAuthCallback> {
public:
    static constexpr int maxConnections = 4;
    static constexpr qsizetype maxRequestBytes = 8192;

    using Limits = GoogleOAuthCallbackLimits;

    // Makes and starts the listener with the given handlers; throws platform::NetworkError when it
    // cannot listen. Tests put one in its place that fails.
    using ListenerFactory = std::function<std::shared_ptr<platform::LoopbackListener>(
        std::shared_ptr<platform::SerialQueue>, platform::LoopbackListener::Handlers)>;

    static std::shared_ptr<GoogleOAuthCallback> create(Limits limits = {}, ListenerFactory factory = {});
    ~GoogleOAuthCallback();
    GoogleOAuthCallback(const GoogleOAuthCallback&) = delete;
    GoogleOAuthCallback& operator=(const GoogleOAuthCallback&) = delete;

    // Listens and waits for the redirect carrying `state`; returns the authorization code.
    // `onReady` runs on the listener's queue with "http://127.0.0.1:<port>/". Fails with WickError
    // ("Google authorization callback failed to start.", "... could not start.", "Google
    // authorization timed out. Try connecting again.", "Google authorization was declined.") or
    // wick::Cancelled when cancel() is called or `cancelToken` is cancelled.
    QCoro::Task<QString> code(QString state, std::function<void(QString redirect)> onReady,
                              platform::CancellationToken cancelToken = {});

    // Ends the sign-in at once with wick::Cancelled; any thread, harmless after the end.
    void cancel();

    const Limits& limits() const { return m_limits; }

    struct State;

private:
    GoogleOAuthCallback(Limits limits, ListenerFactory factory);

    std::shared_ptr<State> m_state;
    Limits m_limits;
    ListenerFactory m_factory;
};

} // namespace wick
