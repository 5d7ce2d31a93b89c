#pragma once

#include "Platform/Network/HttpsSession.h"

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

// Plays the browser's part in a sign-in against the stand-in provider without a browser: opens
// the authorization URL over HTTPS, takes the 302's target (the stand-in repeats it in the body)
// and delivers it to the loopback listener as a browser would. Runs on a thread of its own, so
// it can be started from a listener's onReady.
namespace wick::test {

class SignInBrowser {
public:
    explicit SignInBrowser(platform::HttpsOptions options);
    ~SignInBrowser();

    // Follows `authorizationURL` in the background.
    void open(const QString& authorizationURL);
    // The listener's reply to the redirect (empty until it arrived).
    QByteArray page() const;
    int opened() const { return m_opened.load(); }

private:
    struct Shared;
    platform::HttpsOptions m_options;
    std::shared_ptr<Shared> m_shared;
    std::atomic<int> m_opened{0};
};

} // namespace wick::test
