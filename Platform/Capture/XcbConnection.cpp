/*
 * Opens a private xcb connection in which every wait for the server is bounded by the reply limit.
 * The constructor connects on a helper thread, finds the chosen screen, prefetches the Composite,
 * Damage, Shm and Res extension data, and checks each version through answer(). It sets usable
 * only if none of these waits failed. answer() and synced() both go through awaitReply, which
 * flushes, polls for the reply without blocking, and sleeps on the socket until the deadline. A
 * missed deadline sets the stalled flag, after which broken() makes every later wait return null
 * at once.
 */
#include "Platform/Capture/XcbConnection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <poll.h>

namespace wick::platform::xcb {

// Replies, errors and events come from xcb's malloc, so they must be released with free and not
// with delete.
void FreeDeleter::operator()(void* pointer) const noexcept
{
    std::free(pointer);
}

namespace {

// xcb_connect reads the server's set-up without a time limit, so it runs on a thread of its own
// that is waited for at most LIMIT; a connection that comes later is closed there.
xcb_connection_t* connectWithin(const QByteArray& name, int& screenNumber, std::chrono::milliseconds limit)
{
    // Caller and thread share this through a shared_ptr, so whichever side finishes last still
    // holds it.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        xcb_connection_t* connection = nullptr;
        int screen = 0;
        bool finished = false;
        bool abandoned = false;
    };
    auto pending = std::make_shared<Pending>();
    try {
        // The name is captured by value because the thread may outlive the caller. An empty name
        // passes null, so xcb falls back to DISPLAY.
        std::thread([pending, name] {
            int screen = 0;
            xcb_connection_t* connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen);
            std::lock_guard lock(pending->mutex);
            if (pending->abandoned) {
                xcb_disconnect(connection);
                return;
            }
            pending->connection = connection;
            pending->screen = screen;
            pending->finished = true;
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // A thread that cannot be started counts as no connection, which the constructor treats as
        // a stalled display.
        return nullptr;
    }
    std::unique_lock lock(pending->mutex);
    // On a timeout, finished was still false under the lock, so the thread has not published yet.
    // Setting abandoned while holding the lock guarantees the thread sees it and disconnects.
    if (!pending->done.wait_for(lock, limit, [&] { return pending->finished; })) {
        pending->abandoned = true;
        return nullptr;
    }
    screenNumber = pending->screen;
    return pending->connection;
}

} // namespace

QString unavailableSentence()
{
    return QStringLiteral("Window capture needs an X11 session with the Composite extension. Log in to an "
                          "X11 session, then refresh the window list.");
}

QString notAnsweringSentence()
{
    return QStringLiteral("The display does not answer, so no window can be listed or captured. Refresh the "
                          "window list once it answers again.");
}

Connection::Connection(const QString& displayName, std::chrono::milliseconds replyLimit) : m_replyLimit(replyLimit)
{
    int screenNumber = 0;
    m_connection = connectWithin(displayName.toLocal8Bit(), screenNumber, replyLimit);
    if (!m_connection) {
        // Marked stalled so that failureSentence reports a display that does not answer rather
        // than one that cannot capture.
        m_stalled = true;
        return;
    }
    // A connection that carries an error leaves m_usable false; the destructor still disconnects
    // it.
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Steps to the requested screen. For screen 1 of two, one step leaves rem at 1. With too few
    // screens rem reaches 0 and the connection stays unusable.
    for (int i = 0; screens.rem && i < screenNumber; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return;
    m_screen = screens.data;
    m_root = m_screen->root;

    // The extensions are asked about all at once, and their answers awaited within the limit:
    // xcb's own lookup would wait for them without one.
    for (xcb_extension_t* extension : {&xcb_composite_id, &xcb_damage_id, &xcb_shm_id, &xcb_res_id})
        xcb_prefetch_extension_data(m_connection, extension);
    // Replies come back in order, so once this later request is answered, every prefetched
    // extension reply has been read and the lookups below cannot block.
    if (!synced())
        return;
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(m_connection, &xcb_composite_id);
    if (!composite || !composite->present)
        return;
    Reply<xcb_composite_query_version_reply_t> compositeVersion =
        answer(xcb_composite_query_version(m_connection, 0, 4), xcb_composite_query_version_reply);
    // Version 0.4 is requested. A server answering 0.4 or 1.x passes; one answering 0.0 or 0.1
    // fails.
    if (!compositeVersion || (compositeVersion->major_version == 0 && compositeVersion->minor_version < 2))
        return;

    // Damage must be told the client's version before its first request.
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
    if (damage && damage->present) {
        Reply<xcb_damage_query_version_reply_t> version =
            answer(xcb_damage_query_version(m_connection, 1, 1), xcb_damage_query_version_reply);
        // If the version query fails, Damage is treated as absent, but the event base is still
        // recorded.
        m_damage = bool(version);
        m_damageEventBase = damage->first_event;
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(m_connection, &xcb_shm_id);
    if (shm && shm->present) {
        Reply<xcb_shm_query_version_reply_t> version =
            answer(xcb_shm_query_version(m_connection), xcb_shm_query_version_reply);
        m_shm = bool(version);
    }
    const xcb_query_extension_reply_t* resource = xcb_get_extension_data(m_connection, &xcb_res_id);
    if (resource && resource->present) {
        Reply<xcb_res_query_version_reply_t> version =
            answer(xcb_res_query_version(m_connection, 1, 2), xcb_res_query_version_reply);
        // Client process ids arrived with version 1.2.
        m_resource = version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
    }
    // Any reply that timed out above has set m_stalled, so this also fails after a late answer.
    m_usable = !broken();
}

Connection::~Connection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool Connection::broken() const
{
    return m_stalled || !m_connection || xcb_connection_has_error(m_connection) != 0;
}

void* Connection::awaitReply(unsigned int sequence)
{
    if (broken())
        return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + m_replyLimit;
    while (true) {
        // Flushed on each round so the request is actually sent. A result of zero or less means
        // the connection broke.
        if (xcb_flush(m_connection) <= 0)
            return nullptr;
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Reads what has arrived without blocking; 1 once the request is answered (or failed).
        if (xcb_poll_for_reply(m_connection, sequence, &reply, &error)) {
            // For an error the reply is null, so the caller sees null just as for a timeout, but
            // the connection is not marked stalled.
            std::free(error);
            return reply;
        }
        // Rounded up so that 0.4 ms left waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            m_stalled = true;
            return nullptr;
        }
        // Waits until the socket is readable or the time left runs out, capped to poll's int
        // range; the loop then checks again.
        pollfd readable{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&readable, 1, int(std::min<std::chrono::milliseconds::rep>(left.count(), INT32_MAX)));
    }
}

bool Connection::synced()
{
    return bool(answer(xcb_get_input_focus(m_connection), xcb_get_input_focus_reply));
}

bool Connection::succeeded(xcb_void_cookie_t cookie)
{
    // Once a later request is answered this one has been carried out, and asking for its error
    // no longer waits.
    if (!synced())
        return false;
    Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
    return !error;
}

xcb_atom_t Connection::atom(const char* name)
{
    // only_if_exists is 1, so an unknown name returns XCB_NONE instead of creating the atom.
    Reply<xcb_intern_atom_reply_t> reply =
        answer(xcb_intern_atom(m_connection, 1, uint16_t(std::strlen(name)), name), xcb_intern_atom_reply);
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

std::optional<Connection::Property> Connection::property(xcb_window_t window, xcb_atom_t name, uint32_t maxBytes)
{
    if (name == XCB_NONE)
        return std::nullopt;
    // The length is in 32-bit units rounded up: maxBytes 5 asks for 2 units (8 bytes), and the
    // value is then cut to 5.
    Reply<xcb_get_property_reply_t> reply =
        answer(xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, (maxBytes + 3) / 4),
               xcb_get_property_reply);
    // A type of NONE is how the server reports that the property is absent.
    if (!reply || reply->type == XCB_NONE)
        return std::nullopt;
    Property result;
    result.type = reply->type;
    result.format = reply->format;
    const int length = xcb_get_property_value_length(reply.get());
    result.value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                              qMin<int>(length, int(maxBytes)));
    return result;
}

} // namespace wick::platform::xcb
