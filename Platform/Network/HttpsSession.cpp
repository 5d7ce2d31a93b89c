#include "Platform/Network/HttpsSession.h"

#include <curl/curl.h>

#include <QFile>

#include <algorithm>
#include <mutex>

namespace wick::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the transfer loop wakes to look at the cancellation token and the idle time when no
// socket is ready; a cancelled request ends within about this long.
constexpr int pollMilliseconds = 10;

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString sentenceFor(const QString& reason)
{
    return QStringLiteral("The secure connection to Google failed: %1.").arg(reason);
}

[[noreturn]] void failTransport(const QString& reason, int code = 0)
{
    throw HttpsError(HttpsError::Kind::Transport, reason, code);
}

bool isSafeHeaderText(const QByteArray& text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// What the callbacks of one transfer share with the loop; only the transfer's thread touches it.
struct Transfer {
    CURL* easy = nullptr;
    qint64 limit = 0;
    QByteArray body;
    bool announcedTooLarge = false;
    bool bodyTooLarge = false;
    SteadyClock::time_point lastActivity = SteadyClock::now();
    // The byte counters as the progress callback last saw them.
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
};

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->lastActivity = SteadyClock::now();
    // The blank line ends one header block; only the final block (not an interim 1xx) counts.
    const bool blankLine = (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
    if (!blankLine)
        return length;
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200)
        return length;
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (status < 100 || announced > transfer->limit) {
        transfer->announcedTooLarge = true;
        return 0;
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->lastActivity = SteadyClock::now();
    if (qint64(length) > transfer->limit - transfer->body.size()) {
        transfer->bodyTooLarge = true;
        transfer->body.clear();
        return 0;
    }
    transfer->body.append(data, qsizetype(length));
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    // Bytes going out count as activity too, so that a slow upload is not taken for silence; but
    // only bytes that moved since the last call: libcurl reports the totals many times a second,
    // and a sent body's total alone would keep a silent server's request alive until the total
    // limit.
    auto* transfer = static_cast<Transfer*>(user);
    if (uploaded > transfer->uploaded || downloaded > transfer->downloaded)
        transfer->lastActivity = SteadyClock::now();
    transfer->uploaded = std::max(transfer->uploaded, uploaded);
    transfer->downloaded = std::max(transfer->downloaded, downloaded);
    return 0;
}

// Owns the handles of one transfer; releases them however the transfer ends.
struct Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;
    bool added = false;

    ~Handles()
    {
        if (multi && easy && added)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
        curl_slist_free_all(connectTo);
    }
};

template <typename Value>
void set(CURL* easy, CURLoption option, Value value)
{
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        failTransport(QStringLiteral("the request could not be prepared"));
}

} // namespace

HttpsError::HttpsError(Kind kind, const QString& reason, int libraryCode)
    : OperatorError(sentenceFor(reason))
    , m_kind(kind)
    , m_code(libraryCode)
{
}

HttpsSession::HttpsSession(HttpsOptions options)
    : m_options(std::move(options))
{
}

HttpsResponse HttpsSession::send(const HttpsRequest& request, qint64 limit, const CancellationToken& cancel) const
{
    cancel.throwIfCancelled();
    initialiseLibrary();
    for (const auto& [name, value] : request.headers) {
        if (name.isEmpty() || !isSafeHeaderText(name) || name.contains(':') || !isSafeHeaderText(value))
            failTransport(QStringLiteral("a request header is malformed"));
    }
    if (request.url.contains('\0'))
        failTransport(QStringLiteral("the address is malformed"));

    Transfer transfer;
    transfer.limit = std::max<qint64>(limit, 0);
    Handles handles;
    handles.easy = curl_easy_init();
    handles.multi = curl_multi_init();
    if (!handles.easy || !handles.multi)
        failTransport(QStringLiteral("the request could not be prepared"));
    transfer.easy = handles.easy;
    CURL* easy = handles.easy;

    set(easy, CURLOPT_URL, request.url.constData());
    set(easy, CURLOPT_PROTOCOLS_STR, "https");
    set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(easy, CURLOPT_FOLLOWLOCATION, 0L);
    set(easy, CURLOPT_MAXREDIRS, 0L);
    set(easy, CURLOPT_PATH_AS_IS, 1L);
    set(easy, CURLOPT_NOSIGNAL, 1L);
    set(easy, CURLOPT_FORBID_REUSE, 1L);
    set(easy, CURLOPT_FRESH_CONNECT, 1L);
    // No proxy from the environment: the request goes where its URL says, and nowhere else.
    set(easy, CURLOPT_PROXY, "");
    set(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    const auto total = std::min(m_options.totalTimeout, request.timeout);
    set(easy, CURLOPT_TIMEOUT_MS, long(std::max<qint64>(total.count(), 1)));
    if (!m_options.extraCertificateAuthorities.isEmpty()) {
        const QByteArray file = QFile::encodeName(m_options.extraCertificateAuthorities);
        set(easy, CURLOPT_CAINFO, file.constData());
        // The system's authorities stay trusted beside the extra file.
        set(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    for (const QByteArray& entry : m_options.connectTo)
        handles.connectTo = curl_slist_append(handles.connectTo, entry.constData());
    if (handles.connectTo)
        set(easy, CURLOPT_CONNECT_TO, handles.connectTo);

    // No Expect: 100-continue pause before small bodies, and no default Accept.
    handles.headers = curl_slist_append(handles.headers, "Expect:");
    for (const auto& [name, value] : request.headers) {
        const QByteArray line = value.isEmpty() ? name + ";" : name + ": " + value;
        handles.headers = curl_slist_append(handles.headers, line.constData());
    }
    set(easy, CURLOPT_HTTPHEADER, handles.headers);

    if (request.method == "GET") {
        set(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        set(easy, CURLOPT_POST, 1L);
        set(easy, CURLOPT_POSTFIELDS, request.body.constData());
        set(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else {
        failTransport(QStringLiteral("the request method is not supported"));
    }

    set(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    set(easy, CURLOPT_HEADERDATA, &transfer);
    set(easy, CURLOPT_WRITEFUNCTION, &onBody);
    set(easy, CURLOPT_WRITEDATA, &transfer);
    set(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(easy, CURLOPT_XFERINFODATA, &transfer);
    set(easy, CURLOPT_NOPROGRESS, 0L);

    if (curl_multi_add_handle(handles.multi, easy) != CURLM_OK)
        failTransport(QStringLiteral("the request could not be started"));
    handles.added = true;

    transfer.lastActivity = SteadyClock::now();
    int running = 1;
    while (true) {
        if (curl_multi_perform(handles.multi, &running) != CURLM_OK)
            failTransport(QStringLiteral("the transfer failed"));
        if (running == 0)
            break;
        // Leaving the loop releases the handles, which closes the connection at once.
        cancel.throwIfCancelled();
        if (SteadyClock::now() - transfer.lastActivity >= m_options.idleTimeout)
            failTransport(QString::fromUtf8(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)), CURLE_OPERATION_TIMEDOUT);
        curl_multi_poll(handles.multi, nullptr, 0, pollMilliseconds, nullptr);
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(handles.multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;
    }
    cancel.throwIfCancelled();
    if (transfer.announcedTooLarge)
        throw HttpsError(HttpsError::Kind::AnnouncedTooLarge, QStringLiteral("the response is larger than allowed"));
    if (transfer.bodyTooLarge)
        throw HttpsError(HttpsError::Kind::BodyTooLarge, QStringLiteral("the response grew larger than allowed"));
    if (result != CURLE_OK)
        failTransport(QString::fromUtf8(curl_easy_strerror(result)), int(result));

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return HttpsResponse{int(status), std::move(transfer.body)};
}

} // namespace wick::platform
