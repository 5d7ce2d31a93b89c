#pragma once

// The X11 side of window capture: one private xcb connection, separate from the one Qt's own
// platform plugin may hold, so that capture works whatever Qt draws with. Only the capture room
// includes this header (and xcb).
#include <xcb/xcb.h>

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace wick::platform::xcb {

// Frees what xcb hands out with malloc (replies, errors, events).
struct FreeDeleter {
    void operator()(void* pointer) const noexcept;
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The operator sentence for a display that cannot capture windows: no X server, or one without
// the Composite extension that lets a window be read while other windows cover it.
QString unavailableSentence();
// The operator sentence for a display that is there but does not answer (its server stopped, or
// too busy to answer within the reply limit): nothing about its extensions can be known.
QString notAnsweringSentence();

// Every wait for the server is bounded: a server that is stopped (or too busy to answer) within
// the reply limit counts as gone from then on, and every later wait returns at once. Nothing that
// asks the display can hang its thread for good.
class Connection {
public:
    // What a healthy server takes for one answer, even on a busy machine, is far less.
    static constexpr std::chrono::milliseconds defaultReplyLimit{5000};

    // Connects to DISPLAYNAME (the environment's DISPLAY when empty), waiting at most REPLYLIMIT
    // for each answer, the connection's own set-up included. Never throws: check usable().
    explicit Connection(const QString& displayName = {},
                        std::chrono::milliseconds replyLimit = defaultReplyLimit);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connected, with Composite 0.2 or later (the version that can name a window's pixmap).
    bool usable() const { return m_usable; }
    // The connection broke (the server went away, or a protocol failure), or the server did not
    // answer within the reply limit.
    bool broken() const;
    bool stalled() const { return m_stalled; }
    // Why the connection cannot capture: the display does not answer, or cannot capture windows.
    QString failureSentence() const { return m_stalled ? notAnsweringSentence() : unavailableSentence(); }
    void setReplyLimit(std::chrono::milliseconds limit) { m_replyLimit = limit; }

    // The answer to the request COOKIE names (COLLECT, the request's xcb_*_reply function, only
    // names its type); null for an error, a broken connection or no answer within the limit.
    template <typename R, typename Cookie>
    Reply<R> answer(Cookie cookie, R* (*)(xcb_connection_t*, Cookie, xcb_generic_error_t**))
    {
        return Reply<R>(static_cast<R*>(awaitReply(cookie.sequence)));
    }
    // A request sent checked (xcb_*_checked) was carried out: false for an error or no answer.
    bool succeeded(xcb_void_cookie_t cookie);
    // Every request sent so far has been answered (within the limit).
    bool synced();

    xcb_connection_t* get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    const xcb_screen_t* screen() const { return m_screen; }

    bool hasDamage() const { return m_damage; }
    bool hasShm() const { return m_shm; }
    bool hasResource() const { return m_resource; }
    uint8_t damageEventBase() const { return m_damageEventBase; }

    xcb_atom_t atom(const char* name);

    // A property's bytes (at most MAXBYTES), with its type; nullopt when absent or unreadable.
    struct Property {
        xcb_atom_t type = XCB_NONE;
        uint8_t format = 0;
        QByteArray value;
    };
    std::optional<Property> property(xcb_window_t window, xcb_atom_t name, uint32_t maxBytes = 4096);

private:
    void* awaitReply(unsigned int sequence);

    xcb_connection_t* m_connection = nullptr;
    std::chrono::milliseconds m_replyLimit;
    bool m_stalled = false;
    const xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_root = XCB_NONE;
    bool m_usable = false;
    bool m_damage = false;
    bool m_shm = false;
    bool m_resource = false;
    uint8_t m_damageEventBase = 0;
};

} // namespace wick::platform::xcb
