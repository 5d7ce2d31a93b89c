#include "Platform/Capture/WindowDirectory.h"

#include "Platform/Capture/PixelLayout.h"
#include "Platform/Capture/XcbConnection.h"
#include "Platform/Core/OperatorError.h"

#include <xcb/composite.h>
#include <xcb/res.h>

#include <QSet>

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <vector>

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
    Reply<xcb_query_tree_reply_t> tree = x.answer(xcb_query_tree(x.get(), parent), xcb_query_tree_reply);
    if (!tree)
        return {};
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    const int count = std::min(xcb_query_tree_children_length(tree.get()), X11WindowDirectory::maxWindows);
    return QList<xcb_window_t>(first, first + count);
}

// The client windows when no window manager publishes its list: managed windows carry WM_STATE
// on the root's children or one level down; on a bare server nothing does, and the root's
// children that name a class stand for the clients.
QList<xcb_window_t> walkedClients(xcb::Connection& x, xcb_window_t root)
{
    const xcb_atom_t wmState = x.atom("WM_STATE");
    const QList<xcb_window_t> top = children(x, root);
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
    Reply<xcb_res_query_client_ids_reply_t> reply =
        x.answer(xcb_res_query_client_ids(x.get(), 1, &spec), xcb_res_query_client_ids_reply);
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

// One band of rows read for a thumbnail holds at most this many bytes.
constexpr qsizetype kThumbnailBandBytes = 1 << 20;

// Averages the pixels of a window into a thumbnail band by band: each target pixel is the mean of
// the source pixels that fall into it (premultiplied channels average correctly). Pixels never
// added count as transparent black.
class BoxReducer {
public:
    BoxReducer(QSize source, QSize target)
        : m_source(source), m_target(target), m_sums(size_t(target.width()) * size_t(target.height()) * 4, 0),
          m_columns(size_t(source.width())), m_columnCounts(size_t(target.width()), 0),
          m_rowCounts(size_t(target.height()), 0)
    {
        for (int x = 0; x < source.width(); ++x) {
            m_columns[size_t(x)] = int(qint64(x) * target.width() / source.width());
            ++m_columnCounts[size_t(m_columns[size_t(x)])];
        }
        for (int y = 0; y < source.height(); ++y)
            ++m_rowCounts[size_t(qint64(y) * target.height() / source.height())];
    }

    // COUNT pixels of source row ROW from column FIRST on, 32 bits each in the server's byte order.
    void addRow(int row, int first, int count, const uchar* pixels, bool swap, bool opaque)
    {
        const int targetRow = int(qint64(row) * m_target.height() / m_source.height());
        quint64* sums = m_sums.data() + size_t(targetRow) * size_t(m_target.width()) * 4;
        for (int i = 0; i < count; ++i) {
            quint32 pixel;
            std::memcpy(&pixel, pixels + size_t(i) * 4, 4);
            if (swap)
                pixel = qbswap(pixel);
            if (opaque)
                pixel |= 0xff000000u;
            quint64* sum = sums + size_t(m_columns[size_t(first + i)]) * 4;
            sum[0] += pixel & 0xff;
            sum[1] += (pixel >> 8) & 0xff;
            sum[2] += (pixel >> 16) & 0xff;
            sum[3] += pixel >> 24;
        }
    }

    QImage image(bool opaque) const
    {
        QImage result(m_target, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        if (result.isNull())
            return result;
        for (int y = 0; y < m_target.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(result.scanLine(y));
            for (int x = 0; x < m_target.width(); ++x) {
                const quint64 n = std::max<quint64>(quint64(m_rowCounts[size_t(y)]) * m_columnCounts[size_t(x)], 1);
                const quint64* sum = m_sums.data() + (size_t(y) * size_t(m_target.width()) + size_t(x)) * 4;
                auto mean = [&](int channel) { return quint32((sum[channel] + n / 2) / n); };
                line[x] = mean(0) | (mean(1) << 8) | (mean(2) << 16) | (opaque ? 0xff000000u : mean(3) << 24);
            }
        }
        return result;
    }

private:
    QSize m_source;
    QSize m_target;
    std::vector<quint64> m_sums;
    std::vector<int> m_columns;
    std::vector<quint32> m_columnCounts;
    std::vector<quint32> m_rowCounts;
};

// Reads the rectangle AREA of DRAWABLE (a window or its pixmap) in bands of rows into REDUCER;
// false when a band cannot be read whole.
bool readInto(xcb::Connection& x, xcb_drawable_t drawable, QRect area, const xcb::PixelLayout& layout,
              BoxReducer& reducer)
{
    xcb_connection_t* c = x.get();
    const int width = area.width();
    const qsizetype stride = qsizetype(layout.stride(width));
    const bool opaque = !layout.hasAlpha();
    // Pixels of other layouts (depths 16 and 30) are converted a row at a time.
    std::vector<uint32_t> converted(layout.isBgra() ? 0 : size_t(width));
    const int bandRows = int(std::max<qsizetype>(1, kThumbnailBandBytes / stride));
    for (int top = area.top(); top <= area.bottom(); top += bandRows) {
        const int rows = std::min(bandRows, area.bottom() + 1 - top);
        if (top > INT16_MAX || area.left() > INT16_MAX)
            return false;
        Reply<xcb_get_image_reply_t> band =
            x.answer(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(area.left()), int16_t(top),
                                   uint16_t(width), uint16_t(rows), ~0u),
                     xcb_get_image_reply);
        if (!band || qsizetype(xcb_get_image_data_length(band.get())) != stride * rows)
            return false;
        const uchar* pixels = xcb_get_image_data(band.get());
        for (int row = 0; row < rows; ++row) {
            const uchar* line = pixels + qsizetype(row) * stride;
            if (layout.isBgra()) {
                reducer.addRow(top + row, area.left(), width, line, layout.swapped(), opaque);
            } else {
                layout.convertRow(line, nullptr, converted.data(), width);
                reducer.addRow(top + row, area.left(), width, reinterpret_cast<const uchar*>(converted.data()), false,
                               true);
            }
        }
    }
    return true;
}

} // namespace

QImage WindowDirectory::thumbnail(uint32_t, QSize)
{
    return {};
}

X11WindowDirectory::X11WindowDirectory(QString displayName, QStringList applicationFolders)
    : m_displayName(std::move(displayName)),
      m_names(std::make_shared<DesktopApplicationNames>(std::move(applicationFolders)))
{
}

QString WindowDirectory::notAnsweringSentence()
{
    return xcb::notAnsweringSentence();
}

DisplayAccess X11WindowDirectory::access()
{
    const xcb::Connection x(m_displayName);
    if (x.usable())
        return DisplayAccess::granted;
    return x.stalled() ? DisplayAccess::notAnswering : DisplayAccess::unavailable;
}

QList<CapturableWindow> X11WindowDirectory::windows()
{
    xcb::Connection x(m_displayName);
    if (!x.usable())
        throw WickError(x.failureSentence());

    const xcb_atom_t clientList = x.atom("_NET_CLIENT_LIST");
    const xcb_atom_t netName = x.atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = x.atom("UTF8_STRING");
    const xcb_atom_t windowType = x.atom("_NET_WM_WINDOW_TYPE");
    const QSet<xcb_atom_t> excludedTypes{x.atom("_NET_WM_WINDOW_TYPE_DESKTOP"), x.atom("_NET_WM_WINDOW_TYPE_DOCK")};

    // Every X screen of the display has its own root and its own window manager (one per
    // screen, or none): a browser on the display's second screen is as capturable as one on the
    // first.
    QList<xcb_window_t> candidates;
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(x.get()));
         screens.rem && candidates.size() < X11WindowDirectory::maxWindows; xcb_screen_next(&screens)) {
        const xcb_window_t root = screens.data->root;
        if (auto list = x.property(root, clientList, X11WindowDirectory::maxWindows * 4); list && list->format == 32)
            candidates += windowList(list->value);
        else
            candidates += walkedClients(x, root);
    }
    if (candidates.size() > X11WindowDirectory::maxWindows)
        candidates.resize(X11WindowDirectory::maxWindows);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    QList<CapturableWindow> result;
    for (xcb_window_t id : candidates) {
        auto attributesCookie = xcb_get_window_attributes(x.get(), id);
        auto geometryCookie = xcb_get_geometry(x.get(), id);
        Reply<xcb_get_window_attributes_reply_t> attributes =
            x.answer(attributesCookie, xcb_get_window_attributes_reply);
        Reply<xcb_get_geometry_reply_t> geometry = x.answer(geometryCookie, xcb_get_geometry_reply);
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
        QString instance;
        if (auto wmClass = x.property(id, XCB_ATOM_WM_CLASS, 512); wmClass && wmClass->format == 8) {
            const QList<QByteArray> parts = wmClass->value.split('\0');
            if (parts.size() >= 2) {
                instance = QString::fromLatin1(parts[0]);
                window.applicationID = QString::fromLatin1(parts[1]);
            }
        }
        window.applicationName = m_names->nameFor(window.applicationID, instance);
        if (window.applicationName.isEmpty())
            window.applicationName = window.applicationID;
        window.title = titleOf(x, id, netName, utf8);
        window.processID = serverProcessID(x, id);
        result.append(window);
    }
    if (x.broken())
        throw WickError(x.failureSentence());
    return result;
}

QImage X11WindowDirectory::thumbnail(uint32_t window, QSize bounds)
{
    if (bounds.isEmpty())
        return {};
    xcb::Connection x(m_displayName);
    if (!x.usable())
        return {};
    xcb_connection_t* c = x.get();
    auto attributesCookie = xcb_get_window_attributes(c, window);
    auto geometryCookie = xcb_get_geometry(c, window);
    Reply<xcb_get_window_attributes_reply_t> attributes = x.answer(attributesCookie, xcb_get_window_attributes_reply);
    Reply<xcb_get_geometry_reply_t> geometry = x.answer(geometryCookie, xcb_get_geometry_reply);
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE
        || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
        return {};
    const int width = geometry->width;
    const int height = geometry->height;
    const std::optional<xcb::PixelLayout> layout = xcb::PixelLayout::of(xcb_get_setup(c), attributes->visual,
                                                                         geometry->depth);
    if (width <= 0 || height <= 0 || qint64(width) * height > maxThumbnailSourcePixels || !layout ||
        !layout->readable())
        return {};
    const bool opaque = !layout->hasAlpha();

    const QSize target = QSize(width, height).scaled(bounds, Qt::KeepAspectRatio).boundedTo(QSize(width, height))
                             .expandedTo(QSize(1, 1));
    BoxReducer reducer(QSize(width, height), target);
    const QRect whole(0, 0, width, height);
    bool complete = false;
    // A window that something already redirects (a compositing manager, a window stream, or the
    // server itself for a window deeper than its parent) is read whole from its own pixmap.
    // Nothing is redirected for a thumbnail: on a display without a compositor that would lose
    // what the window has drawn, on screen too.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (x.succeeded(xcb_composite_name_window_pixmap_checked(c, window, pixmap))) {
        complete = readInto(x, pixmap, whole, *layout, reducer);
        xcb_free_pixmap(c, pixmap);
    } else {
        // Else the window as the screen shows it: the part on the screen (a window read from the
        // screen must lie within it), what covers it included; the rest stays black.
        // The screen is the window's own, which need not be the display's default one.
        const xcb_screen_t* ownScreen = nullptr;
        for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem; xcb_screen_next(&screens))
            if (screens.data->root == geometry->root)
                ownScreen = screens.data;
        Reply<xcb_translate_coordinates_reply_t> origin;
        if (ownScreen)
            origin = x.answer(xcb_translate_coordinates(c, window, ownScreen->root, 0, 0),
                              xcb_translate_coordinates_reply);
        if (origin) {
            const QRect screen(-origin->dst_x, -origin->dst_y, ownScreen->width_in_pixels,
                               ownScreen->height_in_pixels);
            const QRect shown = whole.intersected(screen);
            complete = shown.isEmpty() || readInto(x, window, shown, *layout, reducer);
        }
    }
    if (!complete || x.broken())
        return {};
    return reducer.image(opaque);
}

} // namespace wick::platform
