#include "Platform/Capture/WindowDirectory.h"

#include "Platform/Capture/XcbConnection.h"
#include "Platform/Core/OperatorError.h"

#include <xcb/res.h>

#include <QSet>

#include <algorithm>
#include <cstring>

namespace wick::platform {

namespace {

using xcb::Reply;

// Property values are bounded: a title longer than this is cut (callers show far less).
constexpr uint32_t kMaxPropertyBytes = 4096;

QList<xcb_window_t> windowList(const QByteArray& value)
{
    QList<xcb_window_t> ids;
    const qsizetype count = value.size() / qsizetype(sizeof(uint32_t));
    for (qsizetype i = 0; i < count && ids.size() < X11WindowDirectory::maxWindows; ++i) {
        uint32_t id;
        std::memcpy(&id, value.constData() + i * sizeof(uint32_t), sizeof id);
        ids.append(id);
    }
    return ids;
}

QList<xcb_window_t> children(xcb::Connection& x, xcb_window_t parent)
{
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), parent), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    const int count = std::min(xcb_query_tree_children_length(tree.get()), X11WindowDirectory::maxWindows);
    return QList<xcb_window_t>(first, first + count);
}

// The client windows when no window manager publishes its list: managed windows carry WM_STATE
// on the root's children or one level down; on a bare server nothing does, and the root's
// children that name a class stand for the clients.
QList<xcb_window_t> walkedClients(xcb::Connection& x)
{
    const xcb_atom_t wmState = x.atom("WM_STATE");
    const QList<xcb_window_t> top = children(x, x.root());
    QList<xcb_window_t> managed;
    for (xcb_window_t window : top) {
        if (managed.size() >= X11WindowDirectory::maxWindows)
            break;
        if (x.property(window, wmState, 8)) {
            managed.append(window);
            continue;
        }
        for (xcb_window_t inner : children(x, window)) {
            if (x.property(inner, wmState, 8)) {
                managed.append(inner);
                break;
            }
        }
    }
    if (!managed.isEmpty())
        return managed;
    QList<xcb_window_t> classed;
    for (xcb_window_t window : top)
        if (x.property(window, XCB_ATOM_WM_CLASS, 8))
            classed.append(window);
    return classed;
}

// The X server's record of the process behind the connection that created the window.
int32_t serverProcessID(xcb::Connection& x, xcb_window_t window)
{
    if (!x.hasResource())
        return 0;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Reply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(x.get(), xcb_res_query_client_ids(x.get(), 1, &spec), nullptr));
    if (!reply)
        return 0;
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem; xcb_res_client_id_value_next(&ids)) {
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && ids.data->length >= 4) {
            const uint32_t pid = *xcb_res_client_id_value_value(ids.data);
            if (pid > 0 && pid <= uint32_t(INT32_MAX))
                return int32_t(pid);
        }
    }
    return 0;
}

QString titleOf(xcb::Connection& x, xcb_window_t window, xcb_atom_t netName, xcb_atom_t utf8)
{
    if (auto name = x.property(window, netName, kMaxPropertyBytes); name && name->format == 8)
        return QString::fromUtf8(name->value);
    if (auto name = x.property(window, XCB_ATOM_WM_NAME, kMaxPropertyBytes); name && name->format == 8)
        return name->type == utf8 ? QString::fromUtf8(name->value) : QString::fromLatin1(name->value);
    return {};
}

} // namespace

X11WindowDirectory::X11WindowDirectory(QString displayName) : m_displayName(std::move(displayName)) {}

bool X11WindowDirectory::available()
{
    return xcb::Connection(m_displayName).usable();
}

QList<CapturableWindow> X11WindowDirectory::windows()
{
    xcb::Connection x(m_displayName);
    if (!x.usable())
        throw WickError(xcb::unavailableSentence());

    const xcb_atom_t clientList = x.atom("_NET_CLIENT_LIST");
    const xcb_atom_t netName = x.atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = x.atom("UTF8_STRING");
    const xcb_atom_t windowType = x.atom("_NET_WM_WINDOW_TYPE");
    const QSet<xcb_atom_t> excludedTypes{x.atom("_NET_WM_WINDOW_TYPE_DESKTOP"), x.atom("_NET_WM_WINDOW_TYPE_DOCK")};

    QList<xcb_window_t> candidates;
    if (auto list = x.property(x.root(), clientList, X11WindowDirectory::maxWindows * 4); list && list->format == 32)
        candidates = windowList(list->value);
    else
        candidates = walkedClients(x);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    QList<CapturableWindow> result;
    for (xcb_window_t id : candidates) {
        auto attributesCookie = xcb_get_window_attributes(x.get(), id);
        auto geometryCookie = xcb_get_geometry(x.get(), id);
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x.get(), attributesCookie, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x.get(), geometryCookie, nullptr));
        if (!attributes || !geometry || attributes->override_redirect || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;  // gone meanwhile, a popup or an input-only window
        if (auto types = x.property(id, windowType, 64); types && types->format == 32) {
            bool excluded = false;
            for (xcb_window_t type : windowList(types->value))
                excluded = excluded || excludedTypes.contains(type);
            if (excluded)
                continue;
        }
        CapturableWindow window;
        window.id = id;
        window.width = geometry->width;
        window.height = geometry->height;
        window.mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        // WM_CLASS is two NUL-terminated strings, instance then class.
        if (auto wmClass = x.property(id, XCB_ATOM_WM_CLASS, 512); wmClass && wmClass->format == 8) {
            const QList<QByteArray> parts = wmClass->value.split('\0');
            if (parts.size() >= 2)
                window.applicationID = QString::fromLatin1(parts[1]);
        }
        window.applicationName = window.applicationID;
        window.title = titleOf(x, id, netName, utf8);
        window.processID = serverProcessID(x, id);
        result.append(window);
    }
    if (x.broken())
        throw WickError(xcb::unavailableSentence());
    return result;
}

} // namespace wick::platform
