#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <sys/types.h>

// A real headless Chromium driven through the DevTools protocol over a private pipe (no debugging
// port is opened), with a fresh profile of its own. One page, sized and with a transparent
// default background, so that screenshots show exactly what the page paints.
namespace wick::test {

class HeadlessBrowser {
public:
    using Milliseconds = std::chrono::milliseconds;

    // Starts the browser with one blank page of the given size; throws std::runtime_error when
    // Chromium cannot be started or does not answer.
    explicit HeadlessBrowser(int width = 320, int height = 180);
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    // Opens the address and waits for the page's load event.
    void navigate(const QString& url, Milliseconds timeout = Milliseconds(15000));

    // The page as painted now (PNG from the browser, decoded).
    QImage screenshot();

    // Runs a script expression in the page (promises are awaited) and gives its value.
    QJsonValue evaluate(const QString& expression);

    // Every console message, log entry and uncaught exception of the page so far.
    QStringList messages();

    // Sends one command to the page (or to the browser when `toBrowser`) and waits for its answer;
    // throws std::runtime_error on a protocol error or a timeout.
    QJsonObject command(const QString& method, const QJsonObject& params = {}, bool toBrowser = false,
                        Milliseconds timeout = Milliseconds(15000));

    // The browser's own error output so far, for failure messages.
    QString diagnostics() const;

private:
    void send(const QJsonObject& message);
    // Reads whatever arrives within the timeout, keeping events; false on timeout.
    bool pump(Milliseconds timeout);
    void handleEvent(const QJsonObject& message);

    QTemporaryDir m_profile;
    pid_t m_pid = -1;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    QByteArray m_incoming;
    QList<QJsonObject> m_pending;
    QStringList m_messages;
    QString m_session;
    int m_nextId = 1;
    bool m_loaded = false;
};

} // namespace wick::test
