#include "Platform/Capture/WindowStream.h"

#include "Platform/Capture/XcbConnection.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/SerialQueue.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <QtEndian>

#include <atomic>
#include <cstring>
#include <optional>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace wick::platform {

namespace {

using xcb::Reply;

QString captureFailedSentence()
{
    return QStringLiteral("Window capture failed. No online output is enabled.");
}

bool failed(xcb_connection_t* connection, xcb_void_cookie_t cookie)
{
    Reply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    return bool(error);
}

// A shared-memory segment the server writes window pictures into; reused while it is large
// enough, so a stream keeps no per-picture buffers of its own.
class SharedSegment {
public:
    ~SharedSegment() { release(nullptr); }

    // Ready for BYTES; false when the server or the system refuses shared memory.
    bool reserve(xcb_connection_t* connection, size_t bytes)
    {
        if (m_address && m_capacity >= bytes)
            return true;
        release(connection);
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return false;
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        const xcb_shm_seg_t segment = xcb_generate_id(connection);
        const bool attached = !failed(connection, xcb_shm_attach_checked(connection, segment, uint32_t(id), 0));
        // Marked for removal at once: the system frees it when both sides have detached, also
        // when this process ends abruptly.
        shmctl(id, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(address);
            return false;
        }
        m_segment = segment;
        m_address = address;
        m_capacity = bytes;
        return true;
    }

    // Detaches; CONNECTION null when the server is gone or no longer used.
    void release(xcb_connection_t* connection)
    {
        if (!m_address)
            return;
        if (connection)
            xcb_shm_detach(connection, m_segment);
        shmdt(m_address);
        m_address = nullptr;
        m_capacity = 0;
    }

    xcb_shm_seg_t segment() const { return m_segment; }
    const uchar* data() const { return static_cast<const uchar*>(m_address); }

private:
    xcb_shm_seg_t m_segment = 0;
    void* m_address = nullptr;
    size_t m_capacity = 0;
};

class X11WindowStream final : public WindowStream {
public:
    struct Impl : std::enable_shared_from_this<Impl> {
        X11WindowStreamFactory::Options options;
        xcb_window_t window = XCB_NONE;
        WindowStreamCallbacks callbacks;
        std::unique_ptr<xcb::Connection> x;
        std::shared_ptr<SerialQueue> queue;
        RepeatingTimer timer;
        std::function<void(bool)> started;
        bool startReported = false;
        std::atomic<bool> stopped = false;
        bool finished = false;  // ended, or torn down
        xcb_damage_damage_t damage = XCB_NONE;
        SharedSegment shm;
        bool useShm = false;
        bool mapped = false;
        bool dirty = true;
        bool grabbedOnce = false;

        void tick();
        void end();
        void teardown();
        // A picture of the window; nullopt for a transient failure (the window is being resized or
        // remapped); a null image for a window that cannot be shown.
        std::optional<QImage> grab();
        QImage fitted(QImage image) const;
        void emitSample(CaptureSample::Status status, QImage image = {});
        void reportStarted(bool ok);
    };

    explicit X11WindowStream(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    ~X11WindowStream() override { stop(); }

    void start(std::function<void(bool)> started) override
    {
        std::weak_ptr<Impl> weak = m_impl;
        m_impl->queue->async([impl = m_impl, weak, started = std::move(started)]() mutable {
            if (impl->stopped || impl->finished)
                return;
            impl->started = std::move(started);
            impl->timer = impl->queue->every(impl->options.interval, [weak] {
                if (auto self = weak.lock())
                    self->tick();
            });
            impl->tick();
        });
    }

    void stop() override
    {
        if (m_impl->stopped.exchange(true))
            return;
        m_impl->queue->async([impl = m_impl] { impl->teardown(); });
    }

private:
    std::shared_ptr<Impl> m_impl;
};

void X11WindowStream::Impl::reportStarted(bool ok)
{
    if (startReported)
        return;
    startReported = true;
    if (auto report = std::move(started); report && !stopped)
        report(ok);
}

void X11WindowStream::Impl::emitSample(CaptureSample::Status status, QImage image)
{
    if (stopped || !callbacks.sample)
        return;
    callbacks.sample(CaptureSample{status, std::move(image)});
}

void X11WindowStream::Impl::end()
{
    if (finished)
        return;
    const bool wasStarted = startReported;
    teardown();
    if (!wasStarted)
        reportStarted(false);
    else if (!stopped && callbacks.ended)
        callbacks.ended();
}

void X11WindowStream::Impl::teardown()
{
    if (finished)
        return;
    finished = true;
    timer.cancel();
    if (x && !x->broken()) {
        xcb_connection_t* c = x->get();
        shm.release(c);
        if (damage != XCB_NONE)
            xcb_damage_destroy(c, damage);
        xcb_composite_unredirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &none);
        xcb_flush(c);
    } else {
        shm.release(nullptr);
    }
    x.reset();
}

void X11WindowStream::Impl::tick()
{
    if (finished || stopped)
        return;
    if (x->broken())
        return end();
    xcb_connection_t* c = x->get();
    bool destroyed = false;
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_DESTROY_NOTIFY) {
            destroyed = destroyed || reinterpret_cast<xcb_destroy_notify_event_t*>(event.get())->window == window;
        } else if (type == XCB_UNMAP_NOTIFY) {
            if (reinterpret_cast<xcb_unmap_notify_event_t*>(event.get())->window == window)
                mapped = false;
        } else if (type == XCB_MAP_NOTIFY) {
            if (reinterpret_cast<xcb_map_notify_event_t*>(event.get())->window == window)
                mapped = dirty = true;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            dirty = true;
        } else if (x->hasDamage() && type == x->damageEventBase() + XCB_DAMAGE_NOTIFY) {
            dirty = true;
        }
    }
    if (destroyed || x->broken())
        return end();
    reportStarted(true);
    if (!mapped) {
        dirty = true;
        return emitSample(CaptureSample::Status::suspended);
    }
    if (!dirty && grabbedOnce)
        return emitSample(CaptureSample::Status::idle);
    if (x->hasDamage())
        xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
    // Without Damage every tick is a new picture.
    dirty = !x->hasDamage();
    std::optional<QImage> picture = grab();
    if (x->broken())
        return end();
    if (!picture) {
        dirty = true;  // no sample this tick; read again at the next
        return;
    }
    if (picture->isNull())
        return emitSample(CaptureSample::Status::blank);
    grabbedOnce = true;
    emitSample(CaptureSample::Status::complete, fitted(std::move(*picture)));
}

std::optional<QImage> X11WindowStream::Impl::grab()
{
    xcb_connection_t* c = x->get();
    // The window's own off-screen pixmap: its content whatever covers it on screen. A new name is
    // needed after every resize or remap, so one is taken per picture.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (failed(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap)))
        return std::nullopt;
    struct PixmapGuard {
        xcb_connection_t* c;
        xcb_pixmap_t p;
        ~PixmapGuard() { xcb_free_pixmap(c, p); }
    } guard{c, pixmap};

    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
    if (!geometry || geometry->width == 0 || geometry->height == 0)
        return std::nullopt;
    const int width = geometry->width;
    const int height = geometry->height;
    const uint8_t depth = geometry->depth;
    if (width > X11WindowStreamFactory::maxWindowSide || height > X11WindowStreamFactory::maxWindowSide)
        return QImage();
    if (depth != 24 && depth != 32)
        return QImage();  // no 8-bit BGRA picture to be had
    // Depth 24 and 32 are both stored in 32 bits a pixel on every server worth supporting; check.
    bool fourBytes = false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == depth)
            fourBytes = formats.data->bits_per_pixel == 32;
    if (!fourBytes)
        return QImage();
    const size_t bytes = size_t(width) * size_t(height) * 4;

    const uchar* pixels = nullptr;
    Reply<xcb_get_image_reply_t> plain;
    if (useShm && shm.reserve(c, bytes)) {
        Reply<xcb_generic_error_t> error;
        xcb_generic_error_t* raw = nullptr;
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c, xcb_shm_get_image(c, pixmap, 0, 0, uint16_t(width), uint16_t(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                 shm.segment(), 0),
            &raw));
        error.reset(raw);
        if (!reply)
            return std::nullopt;
        pixels = shm.data();
    } else {
        xcb_generic_error_t* raw = nullptr;
        plain.reset(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, uint16_t(width), uint16_t(height), ~0u), &raw));
        Reply<xcb_generic_error_t> error(raw);
        if (!plain || size_t(xcb_get_image_data_length(plain.get())) < bytes)
            return std::nullopt;
        pixels = xcb_get_image_data(plain.get());
    }

    // Depth 24 leaves the fourth byte undefined (often 0): it is not alpha, so the picture is
    // made opaque. Depth 32 windows carry premultiplied alpha, as X11's ARGB visuals do.
    const bool opaque = depth == 24;
    const bool swap = setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST;
    QImage image(width, height, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return QImage();
    for (int row = 0; row < height; ++row) {
        const uchar* source = pixels + size_t(row) * size_t(width) * 4;
        auto* target = reinterpret_cast<uint32_t*>(image.scanLine(row));
        if (!swap && !opaque) {
            std::memcpy(target, source, size_t(width) * 4);
            continue;
        }
        for (int column = 0; column < width; ++column) {
            uint32_t pixel;
            std::memcpy(&pixel, source + size_t(column) * 4, 4);
            if (swap)
                pixel = qbswap(pixel);
            target[column] = opaque ? (pixel | 0xff000000u) : pixel;
        }
    }
    return image;
}

QImage X11WindowStream::Impl::fitted(QImage image) const
{
    const QSize bounds(options.width, options.height);
    const QSize target = image.size().scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (target == image.size())
        return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

X11WindowStreamFactory::X11WindowStreamFactory() : X11WindowStreamFactory(Options{}) {}

X11WindowStreamFactory::X11WindowStreamFactory(Options options) : m_options(std::move(options)) {}

std::shared_ptr<WindowStream> X11WindowStreamFactory::create(uint32_t window, WindowStreamCallbacks callbacks)
{
    auto x = std::make_unique<xcb::Connection>(m_options.displayName);
    if (!x->usable())
        throw WickError(xcb::unavailableSentence());
    xcb_connection_t* c = x->get();
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes)
        throw WickError(captureFailedSentence());

    auto impl = std::make_shared<X11WindowStream::Impl>();
    impl->options = m_options;
    impl->window = window;
    impl->callbacks = std::move(callbacks);
    impl->mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    impl->useShm = x->hasShm();

    // Structure events tell of the window's end, unmapping and resizing; the mask is this
    // connection's own, other clients' masks are untouched.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (failed(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask)))
        throw WickError(captureFailedSentence());
    if (failed(c, xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)))
        throw WickError(captureFailedSentence());
    if (x->hasDamage()) {
        impl->damage = xcb_generate_id(c);
        if (failed(c, xcb_damage_create_checked(c, impl->damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
            xcb_composite_unredirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            xcb_flush(c);
            throw WickError(captureFailedSentence());
        }
    }
    impl->x = std::move(x);
    impl->queue = SerialQueue::create(QStringLiteral("presentation.google-window"));
    return std::make_shared<X11WindowStream>(std::move(impl));
}

} // namespace wick::platform
