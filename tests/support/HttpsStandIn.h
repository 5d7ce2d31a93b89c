#pragma once

#include "support/TestCertificateAuthority.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// A scripted HTTPS/1.1 server on 127.0.0.1 for tests of HTTPS clients: TLS over OpenSSL with a
// certificate of a test authority, one fresh TCP connection per request (it answers one request
// and closes), every request recorded, and replies that can misbehave on request (drip, stall,
// cut mid-body, over-announce). Each connection is served on a thread of its own with blocking
// reads bounded by poll(), so a stuck client never holds up the others or the teardown.
namespace wick::test {

struct StandInRequest {
    QByteArray method;
    QByteArray target; // as sent: path and query
    QByteArray path;
    QByteArray query;  // without "?"
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int connection = 0; // the number of the accepted connection, from 1

    // The first header of that name (letter case ignored), or nothing.
    std::optional<QByteArray> header(const QByteArray& name) const;
    int headerCount(const QByteArray& name) const;
    // The percent-decoded value of the first query item of that name ("+" stays "+").
    std::optional<QByteArray> queryValue(const QByteArray& name) const;
};

struct StandInReply {
    enum class Framing { Length, Chunked };

    int status = 200;
    QByteArray reason = "OK";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Framing framing = Framing::Length;
    // Content-Length to announce instead of the body's true length.
    std::optional<qint64> announcedLength;
    // Nothing at all is sent for this long (a silent server).
    std::chrono::milliseconds delayBeforeHeaders{0};
    // After the headers, watch this long for the client closing before any body byte is sent.
    std::chrono::milliseconds watchForCloseBeforeBody{0};
    // One body byte every interval (a trickling server).
    std::chrono::milliseconds dripInterval{0};
    // Close the connection after this many body bytes.
    qint64 cutAfter = -1;

    static StandInReply json(QByteArray body, int status = 200);
    static StandInReply plain(int status, QByteArray reason, QByteArray body = {});
};

class HttpsStandIn {
public:
    using Handler = std::function<StandInReply(const StandInRequest&)>;

    // Listens at once on 127.0.0.1 with a system-chosen port; every request goes to `handler`.
    HttpsStandIn(const TestCertificate& certificate, Handler handler);
    ~HttpsStandIn();
    HttpsStandIn(const HttpsStandIn&) = delete;
    HttpsStandIn& operator=(const HttpsStandIn&) = delete;

    quint16 port() const { return m_port; }
    // "https://127.0.0.1:<port>".
    QByteArray origin() const;

    void setHandler(Handler handler);

    int accepts() const;
    QList<StandInRequest> requests() const;
    int requestCount(const QByteArray& path) const;
    // Connections whose client went away before the reply was complete (a close seen while
    // watching before the body, or a failed write mid-body).
    // Replies whose head went out whole: from then on a client that goes away is seen as a close.
    int headsSent() const;
    int clientCloses() const;
    int closesBeforeBody() const;

private:
    struct Shared;
    void acceptLoop();
    void serve(int descriptor, int number);

    std::shared_ptr<Shared> m_shared;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_threadsMutex;
    std::vector<std::thread> m_threads;
};

} // namespace wick::test
