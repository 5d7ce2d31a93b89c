/*
 * Drives an X display through one XCB connection to create and change plain windows for capture
 * tests. The constructor finds the chosen screen's root window, the root visual's channel masks,
 * and the first 32-bit TrueColor visual. pixel() turns Qt colours into pixel values for either
 * kind of visual. Every method that sends a request changing the display ends with sync(), which
 * waits until the server has handled everything sent before it, so a test can inspect the display
 * as soon as a call returns.
 */
#include "support/X11TestClient.h"

#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace wick::test {

uint32_t X11TestClient::internAtom(xcb_connection_t* c, const char* name)
{
    // only_if_exists is 0, so the atom is created if the display has none by that name. A failed
    // request gives XCB_NONE.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

X11TestClient::X11TestClient(const QString& display)
{
    const QByteArray name = display.toLocal8Bit();
    int screenNumber = 0;
    // An empty name passes nullptr, so XCB takes the display from the DISPLAY environment
    // variable. screenNumber receives the screen that the name selects.
    m_connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    // xcb_connect returns a connection object even on failure, and that object must still be
    // disconnected.
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        throw std::runtime_error("no X display");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Steps the roots iterator forward to the screen named in the display string, e.g. ":1.1"
    // selects the second screen.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_rootVisual = screens.data->root_visual;
    // Keeps the root visual's red, green and blue masks, which pixel() uses to place each channel.
    for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == m_rootVisual)
                m_rootMasks = {visuals.data->red_mask, visuals.data->green_mask, visuals.data->blue_mask};
    for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths)) {
        if (depths.data->depth != 32)
            continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && !m_argbVisual)
                m_argbVisual = visuals.data->visual_id;
    }
}

X11TestClient::~X11TestClient()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

uint32_t X11TestClient::pixel(QRgb colour, int depth) const
{
    if (depth == 32) {
        // Premultiplied ARGB, as X11's alpha visuals hold it.
        const uint32_t a = qAlpha(colour);
        // Each channel is multiplied by alpha: qRgba(255, 0, 0, 128) gives 0x80800000.
        return (a << 24) | ((qRed(colour) * a / 255) << 16) | ((qGreen(colour) * a / 255) << 8) | (qBlue(colour) * a / 255);
    }
    // The root visual's own channels (5-6-5 bits at depth 16, 10 bits each at depth 30), each
    // 8-bit value rounded to the nearest the channel holds.
    uint32_t result = 0;
    const int channels[3] = {qRed(colour), qGreen(colour), qBlue(colour)};
    for (int i = 0; i < 3; ++i) {
        const uint32_t mask = m_rootMasks[i];
        // A visual without a mask for a channel falls back to the colour's plain 24-bit RGB value.
        if (!mask)
            return colour & 0xffffffu;
        const int shift = std::countr_zero(mask);
        const uint32_t largest = mask >> shift;
        // Scales with rounding into the channel's range. With mask 0xF800 (shift 11, largest 31),
        // red 200 gives (200*31+127)/255 = 24, placed in bits 11 to 15.
        result |= ((uint32_t(channels[i]) * largest + 127) / 255) << shift;
    }
    return result;
}

uint32_t X11TestClient::create(const Window& spec)
{
    xcb_connection_t* c = m_connection;
    const xcb_window_t window = xcb_generate_id(c);
    const bool alpha = spec.depth == 32;
    // A depth-32 window needs the ARGB visual found when the connection was made.
    if (alpha && !m_argbVisual)
        throw std::runtime_error("the display has no 32-bit visual");
    uint32_t visual = m_rootVisual;
    uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL;
    uint32_t values[3] = {pixel(spec.background, spec.depth), 0, 0};
    // A window whose depth differs from its parent's needs a colormap of its own visual and an
    // explicit border pixel, or the server rejects it. The values follow mask bit order:
    // background, border, colormap.
    if (alpha) {
        const xcb_colormap_t colormap = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, m_root, m_argbVisual);
        visual = m_argbVisual;
        mask |= XCB_CW_COLORMAP;
        values[2] = colormap;
    }
    xcb_create_window(c, uint8_t(alpha ? 32 : XCB_COPY_FROM_PARENT), window, m_root, int16_t(spec.geometry.x()),
                      int16_t(spec.geometry.y()), uint16_t(spec.geometry.width()), uint16_t(spec.geometry.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values);
    // WM_CLASS holds two NUL-terminated Latin-1 strings, the instance and then the class, with the
    // application identifier as the class.
    const QByteArray wmClass = spec.instance.toLatin1() + '\0' + spec.applicationID.toLatin1() + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(wmClass.size()), wmClass.constData());
    if (!spec.title.isEmpty())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, "_NET_WM_NAME"), internAtom(c, "UTF8_STRING"), 8,
                            uint32_t(spec.title.size()), spec.title.constData());
    if (spec.map)
        xcb_map_window(c, window);
    sync();
    return window;
}

void X11TestClient::fill(uint32_t window, QRect area, QRgb colour)
{
    xcb_connection_t* c = m_connection;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    // Falls back to depth 24 when the geometry request fails.
    const int depth = geometry ? geometry->depth : 24;
    std::free(geometry);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t foreground = pixel(colour, depth);
    // A graphics context is made for each fill and freed right after drawing.
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &foreground);
    const xcb_rectangle_t rectangle{int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()),
                                    uint16_t(area.height())};
    xcb_poly_fill_rectangle(c, window, gc, 1, &rectangle);
    xcb_free_gc(c, gc);
    sync();
}

void X11TestClient::map(uint32_t window)
{
    xcb_map_window(m_connection, window);
    sync();
}

void X11TestClient::unmap(uint32_t window)
{
    xcb_unmap_window(m_connection, window);
    sync();
}

void X11TestClient::resize(uint32_t window, int width, int height)
{
    const uint32_t values[2] = {uint32_t(width), uint32_t(height)};
    xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    sync();
}

void X11TestClient::raise(uint32_t window)
{
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
}

void X11TestClient::reparent(uint32_t window, uint32_t parent, int x, int y)
{
    xcb_reparent_window(m_connection, window, parent, int16_t(x), int16_t(y));
    sync();
}

uint32_t X11TestClient::parentOf(uint32_t window)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
    // Returns 0 when the query fails, e.g. for a window that no longer exists.
    const uint32_t parent = tree ? tree->parent : 0;
    std::free(tree);
    return parent;
}

bool X11TestClient::viewable(uint32_t window)
{
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return shown;
}

void X11TestClient::destroy(uint32_t window)
{
    xcb_destroy_window(m_connection, window);
    sync();
}

void X11TestClient::sync()
{
    // GetInputFocus has a reply, and replies arrive in order, so waiting for it means every
    // earlier request has been processed. The reply itself is discarded.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

} // namespace wick::test
