/*
 * Serves HTTPS on a loopback port chosen by the kernel, using a certificate chain and key loaded
 * into one OpenSSL context. An accept thread hands each connection to its own thread running
 * serve(): TLS handshake, one request read, the handler's StandInReply written with Connection:
 * close, then the close. Reply fields script misbehaviour such as delays, one byte at a time, a
 * body cut short or a false Content-Length, while counters in Shared record accepts, requests,
 * heads sent and client closes for tests to read. All shared data sits behind one mutex, and every
 * wait loop checks m_stopping in slices of at most 20 ms so the destructor can join all threads.
 */
#include "support/HttpsStandIn.h"

#include <QUrl>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace wick::test {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Checked before each further read is appended, so a head may reach this size plus one 16 KiB read
// before the request is refused.
constexpr qsizetype maxRequestHeadBytes = 64 * 1024;
// Each wait during the handshake or the request read gives up after 10 s without input.
constexpr milliseconds requestTimeout{10000};

// Frees the context when the Shared object that holds it goes.
struct SslContext {
    SSL_CTX* context = nullptr;
    ~SslContext() { SSL_CTX_free(context); }
};

} // namespace

// Case-insensitive, and only the first of repeated headers; headerCount tells how many there were.
std::optional<QByteArray> StandInRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

int StandInRequest::headerCount(const QByteArray& name) const
{
    int count = 0;
    for (const auto& header : headers)
        count += header.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

// Splits the raw query at '&' and decodes key and value separately, so encoded '&' or '=' inside a
// value do not split it; for "a=1&b", "b" gives an empty array and "c" gives nullopt.
std::optional<QByteArray> StandInRequest::queryValue(const QByteArray& name) const
{
    for (const QByteArray& piece : query.split('&')) {
        const qsizetype equals = piece.indexOf('=');
        const QByteArray key = QByteArray::fromPercentEncoding(equals < 0 ? piece : piece.left(equals));
        if (key == name)
            return equals < 0 ? QByteArray() : QByteArray::fromPercentEncoding(piece.mid(equals + 1));
    }
    return std::nullopt;
}

StandInReply StandInReply::json(QByteArray body, int status)
{
    StandInReply reply;
    reply.status = status;
    // Any status but 200 gets the fixed reason "Status", e.g. json(body, 404) sends "HTTP/1.1 404
    // Status".
    reply.reason = status == 200 ? "OK" : "Status";
    reply.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    reply.body = std::move(body);
    return reply;
}

// No headers of its own, so the reply carries only the framing and Connection lines that serve()
// adds.
StandInReply StandInReply::plain(int status, QByteArray reason, QByteArray body)
{
    StandInReply reply;
    reply.status = status;
    reply.reason = std::move(reason);
    reply.body = std::move(body);
    return reply;
}

// Held through a shared pointer; each serve() keeps its own copy for the whole connection.
struct HttpsStandIn::Shared {
    SslContext ssl;
    mutable std::mutex mutex;
    Handler handler;
    int accepts = 0;
    QList<StandInRequest> requests;
    int headsSent = 0;
    int clientCloses = 0;
    int closesBeforeBody = 0;
};

HttpsStandIn::HttpsStandIn(const TestCertificate& certificate, Handler handler)
    : m_shared(std::make_shared<Shared>())
{
    // A client that goes away mid-reply must fail the write, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    m_shared->handler = std::move(handler);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    m_shared->ssl.context = context;
    // The first PEM block is the leaf; any further blocks are taken as the rest of the chain.
    BIO* chain = BIO_new_mem_buf(certificate.certificatePem.constData(), int(certificate.certificatePem.size()));
    X509* leaf = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr);
    if (!leaf || SSL_CTX_use_certificate(context, leaf) != 1)
        throw std::runtime_error("stand-in certificate");
    X509_free(leaf);
    // The loop ends when reading fails at the end of the buffer, which leaves an error queued;
    // ERR_clear_error below drops it so later TLS calls on this thread do not see it.
    while (X509* extra = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr)) {
        SSL_CTX_add_extra_chain_cert(context, extra); // owned by the context now
    }
    ERR_clear_error();
    BIO_free(chain);
    BIO* keyBio = BIO_new_mem_buf(certificate.privateKeyPem.constData(), int(certificate.privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    if (!key || SSL_CTX_use_PrivateKey(context, key) != 1)
        throw std::runtime_error("stand-in key");
    EVP_PKEY_free(key);

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back through getsockname for origin().
    address.sin_port = 0;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 64) != 0)
        throw std::runtime_error("stand-in listener");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, once the listener and m_port are ready.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

HttpsStandIn::~HttpsStandIn()
{
    // The acceptor is joined first so no new threads are added, then the thread list is taken
    // under its lock and each thread joined; every serve() notices the flag within one 20 ms poll
    // or 10 ms sleep. The listener is closed only after nothing polls it.
    m_stopping = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_threadsMutex);
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads)
        thread.join();
    ::close(m_listener);
}

QByteArray HttpsStandIn::origin() const
{
    return "https://127.0.0.1:" + QByteArray::number(m_port);
}

void HttpsStandIn::setHandler(Handler handler)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->handler = std::move(handler);
}

int HttpsStandIn::accepts() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->accepts;
}

QList<StandInRequest> HttpsStandIn::requests() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->requests;
}

// Exact match on the path, without the query.
int HttpsStandIn::requestCount(const QByteArray& path) const
{
    std::lock_guard lock(m_shared->mutex);
    int count = 0;
    for (const StandInRequest& request : m_shared->requests)
        count += request.path == path ? 1 : 0;
    return count;
}

int HttpsStandIn::clientCloses() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->clientCloses;
}

int HttpsStandIn::headsSent() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->headsSent;
}

int HttpsStandIn::closesBeforeBody() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->closesBeforeBody;
}

void HttpsStandIn::acceptLoop()
{
    while (!m_stopping) {
        pollfd poller{m_listener, POLLIN, 0};
        // The 20 ms poll makes the loop check m_stopping at least that often.
        if (::poll(&poller, 1, 20) <= 0)
            continue;
        const int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0)
            continue;
        // The head and the body go out in separate writes; without this each reply would wait
        // for the client's delayed acknowledgement (about 40 ms) as a real server's would not.
        const int one = 1;
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int number = 0;
        {
            std::lock_guard lock(m_shared->mutex);
            // Numbers connections from 1 in accept order; serve() stores it in each request's
            // connection field.
            number = ++m_shared->accepts;
        }
        std::lock_guard lock(m_threadsMutex);
        // Threads stay in the list for the destructor to join, so it grows by one per connection.
        m_threads.emplace_back([this, descriptor, number] { serve(descriptor, number); });
    }
}

namespace {

// One TLS connection with reads and waits that give up when the stand-in stops.
class Connection {
public:
    Connection(SSL_CTX* context, int descriptor, const std::atomic<bool>& stopping)
        : m_fd(descriptor)
        , m_stopping(stopping)
        , m_ssl(SSL_new(context))
    {
        SSL_set_fd(m_ssl, descriptor);
    }
    ~Connection()
    {
        // The TLS close message is only sent after a completed handshake.
        if (m_handshaken)
            SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        ::close(m_fd);
    }

    // Waits for the socket to be readable; false on time-out or stop.
    bool waitReadable(milliseconds timeout)
    {
        // Bytes already decrypted inside OpenSSL would not show up in a poll on the socket.
        if (SSL_pending(m_ssl) > 0)
            return true;
        const auto deadline = SteadyClock::now() + timeout;
        while (!m_stopping && SteadyClock::now() < deadline) {
            // POLLRDHUP also wakes when the peer shuts its side, so a client close is seen
            // promptly.
            pollfd poller{m_fd, POLLIN | POLLRDHUP, 0};
            if (::poll(&poller, 1, 20) > 0)
                return true;
        }
        return false;
    }

    bool handshake()
    {
        while (true) {
            const int result = SSL_accept(m_ssl);
            if (result == 1) {
                m_handshaken = true;
                return true;
            }
            // Any outcome other than needing more input, or 10 s without input, ends the handshake
            // as failed.
            if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ || !waitReadable(requestTimeout))
                return false;
        }
    }

    // Some bytes, or none at the end of the stream, an error, a time-out or a stop.
    QByteArray read(milliseconds timeout)
    {
        if (!waitReadable(timeout))
            return {};
        char buffer[16384];
        const int count = SSL_read(m_ssl, buffer, sizeof buffer);
        // Zero or less covers a clean close, a reset and a TLS error alike.
        if (count <= 0)
            return {};
        return QByteArray(buffer, count);
    }

    bool write(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return true;
        // A partial write counts as failure; with SIGPIPE ignored, a closed peer makes the write
        // fail instead of ending the program.
        return SSL_write(m_ssl, bytes.constData(), int(bytes.size())) == int(bytes.size());
    }

    // True when the peer closed (or reset) the connection within `timeout`.
    bool closedWithin(milliseconds timeout)
    {
        if (!waitReadable(timeout))
            return false;
        char byte = 0;
        // A failed read after readiness means the peer closed; if data arrived instead, one byte
        // is consumed and the result is false.
        return SSL_read(m_ssl, &byte, 1) <= 0;
    }

    // Sleeps in slices, false when the stand-in stops meanwhile.
    bool pause(milliseconds duration)
    {
        const auto deadline = SteadyClock::now() + duration;
        while (!m_stopping && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(std::min<SteadyClock::duration>(milliseconds(10), deadline - SteadyClock::now()));
        return !m_stopping;
    }

private:
    int m_fd;
    const std::atomic<bool>& m_stopping;
    SSL* m_ssl;
    bool m_handshaken = false;
};

// Reads until the blank line after the head, then keeps reading until the body has Content-Length
// bytes; a missing or non-numeric length counts as 0 and extra bytes already read are kept in the
// body.
std::optional<StandInRequest> readRequest(Connection& connection)
{
    QByteArray received;
    qsizetype headEnd = -1;
    while ((headEnd = received.indexOf("\r\n\r\n")) < 0) {
        const QByteArray more = connection.read(requestTimeout);
        if (more.isEmpty() || received.size() > maxRequestHeadBytes)
            return std::nullopt;
        received += more;
    }
    StandInRequest request;
    // Lines are split at '\n' and trimmed, which also drops each '\r'.
    const QList<QByteArray> lines = received.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // The request line must be exactly three space-separated parts, e.g. "GET /a?b=1 HTTP/1.1"
    // gives path "/a" and query "b=1".
    if (requestLine.size() != 3)
        return std::nullopt;
    request.method = requestLine[0];
    request.target = requestLine[1];
    const qsizetype question = request.target.indexOf('?');
    request.path = question < 0 ? request.target : request.target.left(question);
    request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are skipped.
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    request.body = received.mid(headEnd + 4);
    const qint64 length = request.header("Content-Length").value_or("0").toLongLong();
    while (request.body.size() < length) {
        const QByteArray more = connection.read(requestTimeout);
        if (more.isEmpty())
            return std::nullopt;
        request.body += more;
    }
    return request;
}

// One chunk: size in hex, CRLF, the data, CRLF; "x" gives "1\r\nx\r\n". An empty piece gives
// nothing, so it can never pass for the terminating "0" chunk.
QByteArray chunked(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

} // namespace

void HttpsStandIn::serve(int descriptor, int number)
{
    // This thread's own copy keeps Shared alive for the whole connection.
    const std::shared_ptr<Shared> shared = m_shared;
    Connection connection(shared->ssl.context, descriptor, m_stopping);
    if (!connection.handshake())
        return;
    std::optional<StandInRequest> request = readRequest(connection);
    if (!request)
        return;
    request->connection = number;
    Handler handler;
    {
        std::lock_guard lock(shared->mutex);
        shared->requests.append(*request);
        // The handler is copied under the lock and run outside it, so setHandler during a request
        // takes effect from the next one.
        handler = shared->handler;
    }
    // Without a handler every request gets 404 Not Found.
    const StandInReply reply = handler ? handler(*request) : StandInReply::plain(404, "Not Found");

    // A silent server still notices a client that gives up on it.
    if (reply.delayBeforeHeaders.count() > 0 && connection.closedWithin(reply.delayBeforeHeaders)) {
        std::lock_guard lock(shared->mutex);
        ++shared->clientCloses;
        return;
    }
    if (m_stopping)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // Chunked replies announce only Transfer-Encoding; others announce announcedLength when set,
    // else the real body size, so a test can announce more or fewer bytes than it sends.
    if (reply.framing == StandInReply::Framing::Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + QByteArray::number(reply.announcedLength.value_or(reply.body.size())) + "\r\n";
    // Every connection carries exactly one request and reply.
    head += "Connection: close\r\n\r\n";
    if (!connection.write(head))
        return;
    {
        std::lock_guard lock(shared->mutex);
        // Counted only once the whole head has been written.
        ++shared->headsSent;
    }

    const auto noteClose = [&](bool beforeBody) {
        std::lock_guard lock(shared->mutex);
        ++shared->clientCloses;
        if (beforeBody)
            ++shared->closesBeforeBody;
    };
    if (reply.watchForCloseBeforeBody.count() > 0 && connection.closedWithin(reply.watchForCloseBeforeBody)) {
        noteClose(true);
        return;
    }

    const bool isChunked = reply.framing == StandInReply::Framing::Chunked;
    // A negative cutAfter sends the whole body; cutAfter 10 with a 100-byte body sends 10 bytes
    // and returns without the terminating chunk.
    const qint64 total = reply.cutAfter >= 0 ? std::min<qint64>(reply.cutAfter, reply.body.size()) : reply.body.size();
    // One byte per write with a pause after each; when chunked, each byte is its own chunk.
    if (reply.dripInterval.count() > 0) {
        for (qint64 i = 0; i < total; ++i) {
            const QByteArray piece = reply.body.mid(i, 1);
            if (!connection.write(isChunked ? chunked(piece) : piece)) {
                noteClose(false);
                return;
            }
            // pause fails only when the server stops, which is not counted as a client close.
            if (!connection.pause(reply.dripInterval))
                return;
        }
    } else {
        // Chunks of at most 16 KiB, as a server streaming a large body would send them.
        for (qint64 at = 0; at < total; at += 16384) {
            const QByteArray piece = reply.body.mid(at, std::min<qint64>(16384, total - at));
            if (!connection.write(isChunked ? chunked(piece) : piece)) {
                noteClose(false);
                return;
            }
        }
    }
    if (reply.cutAfter >= 0)
        return; // cut mid-body: no terminating chunk, fewer bytes than announced
    if (isChunked)
        connection.write("0\r\n\r\n");
    // Give the client a moment to read everything before the close.
    connection.closedWithin(milliseconds(2000));
}

} // namespace wick::test
