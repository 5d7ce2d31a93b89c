#include "Platform/Capture/XcbConnection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/res.h>
#include <xcb/shm.h>

#include <cstdlib>
#include <cstring>

namespace wick::platform::xcb {

void FreeDeleter::operator()(void* pointer) const noexcept
{
    std::free(pointer);
}

QString unavailableSentence()
{
    return QStringLiteral("Window capture needs an X11 session with the Composite extension. Log in to an "
                          "X11 session, then refresh the window list.");
}

Connection::Connection(const QString& displayName)
{
    int screenNumber = 0;
    const QByteArray name = displayName.toLocal8Bit();
    m_connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (!m_connection || xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; screens.rem && i < screenNumber; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return;
    m_screen = screens.data;
    m_root = m_screen->root;

    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(m_connection, &xcb_composite_id);
    if (!composite || !composite->present)
        return;
    Reply<xcb_composite_query_version_reply_t> compositeVersion(xcb_composite_query_version_reply(
        m_connection, xcb_composite_query_version(m_connection, 0, 4), nullptr));
    if (!compositeVersion || (compositeVersion->major_version == 0 && compositeVersion->minor_version < 2))
        return;

    // Damage must be told the client's version before its first request.
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
    if (damage && damage->present) {
        Reply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
        m_damage = bool(version);
        m_damageEventBase = damage->first_event;
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(m_connection, &xcb_shm_id);
    if (shm && shm->present) {
        Reply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(m_connection, xcb_shm_query_version(m_connection), nullptr));
        m_shm = bool(version);
    }
    const xcb_query_extension_reply_t* resource = xcb_get_extension_data(m_connection, &xcb_res_id);
    if (resource && resource->present) {
        Reply<xcb_res_query_version_reply_t> version(
            xcb_res_query_version_reply(m_connection, xcb_res_query_version(m_connection, 1, 2), nullptr));
        // Client process ids arrived with version 1.2.
        m_resource = version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
    }
    m_usable = !broken();
}

Connection::~Connection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool Connection::broken() const
{
    return !m_connection || xcb_connection_has_error(m_connection) != 0;
}

xcb_atom_t Connection::atom(const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

std::optional<Connection::Property> Connection::property(xcb_window_t window, xcb_atom_t name, uint32_t maxBytes)
{
    if (name == XCB_NONE)
        return std::nullopt;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, (maxBytes + 3) / 4), nullptr));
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
