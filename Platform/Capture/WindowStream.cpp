#include "Platform/Capture/WindowStream.h"

#include "Platform/Capture/PixelLayout.h"
#include "Platform/Capture/WindowPictureScaler.h"
#include "Platform/Capture/XcbConnection.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/SerialQueue.h"
#include "Platform/Threads/WorkPool.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <QtEndian>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <optional>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

namespace wick::platform {

namespace {

using xcb::Reply;

QString captureFailedSentence()
{
    return QStringLiteral("Window capture failed. No online output is enabled.");
}

// A shared-memory segment the server writes window pictures into; reused while it is large
// enough, so a stream keeps no per-picture buffers of its own.
class SharedSegment {
public:
    ~SharedSegment() { release(nullptr); }

    // Ready for BYTES; false when the server or the system refuses shared memory.
    bool reserve(xcb::Connection& x, size_t bytes)
    {
        if (m_address && m_capacity >= bytes)
            return true;
        xcb_connection_t* connection = x.get();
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
        const bool attached = x.succeeded(xcb_shm_attach_checked(connection, segment, uint32_t(id), 0));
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
        m_mapped = 0;
        return true;
    }

    // Maps the first BYTES of the segment into this process in one call. Read page by page, each
    // first touch of the segment is a fault of its own (tens of microseconds each on a virtual
    // machine, far more on a busy one): 512 of them for 2 MB, more than all else the capture
    // thread does with a band. Only advice: without it the pages fault in as they are read.
    void mapAhead(size_t bytes)
    {
        bytes = std::min(bytes, m_capacity);
        if (!m_address || bytes <= m_mapped)
            return;
        madvise(static_cast<uchar*>(m_address) + m_mapped, bytes - m_mapped, MADV_POPULATE_READ);
        m_mapped = bytes;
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
        m_mapped = 0;
    }

    xcb_shm_seg_t segment() const { return m_segment; }
    const uchar* data() const { return static_cast<const uchar*>(m_address); }

private:
    xcb_shm_seg_t m_segment = 0;
    void* m_address = nullptr;
    size_t m_capacity = 0;
    size_t m_mapped = 0;  // the bytes from the start mapped ahead
};

// Memory for the pixels of a window larger than the bounds, kept from one picture to the next and
// asked for in large pages where the system offers them: touching fresh memory small page by
// small page is most of what the first picture of a large window costs (several milliseconds a
// megabyte on a virtual machine, far more on a busy one).
class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer() { release(); }

    // Large pages start at their own size: one more of them leaves room to align to it.
    static constexpr size_t largePage = size_t(2) << 20;
    // Threads of the work pool that fault a fresh buffer in beside the thread that fills it; the
    // pool keeps at least one more for the short work of others.
    static constexpr int touchingThreads = 3;

    // Room for BYTES; null when the system refuses it.
    uchar* reserve(size_t bytes)
    {
        if (m_memory && m_memory->capacity >= bytes)
            return m_memory->pixels;
        release();
        const size_t length = (bytes + largePage - 1) / largePage * largePage + largePage;
        void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (address == MAP_FAILED)
            return nullptr;
        m_memory = std::make_shared<Memory>(address, length);
        // Only advice: without large pages the buffer works the same, a little slower at first.
        madvise(m_memory->pixels, m_memory->capacity, MADV_HUGEPAGE);
        return m_memory->pixels;
    }

    // The first BYTES of a fresh buffer are to be filled from the start, once the server's
    // first answer is in: meanwhile threads of the work pool fault its pages in from the end
    // back, and the filler finds them there. A fresh large page takes milliseconds on a virtual
    // machine whoever faults it in, but each thread is given its own share of a processor. Two
    // threads faulting one page in at once would each do all of it, so a page is taken once:
    // by the filler as it reaches it (take()), or by one of the pool's threads. Nobody waits for
    // anybody: a thread that comes late finds every page taken, and keeps the memory until it
    // is done.
    void touchAhead(size_t bytes)
    {
        if (!m_memory || m_memory->pages > 0)
            return;
        Memory& memory = *m_memory;
        memory.touched = std::min(bytes, memory.capacity);
        memory.pages = int((memory.touched + largePage - 1) / largePage);
        memory.taken = std::make_unique<std::atomic<bool>[]>(size_t(memory.pages));
        memory.next = memory.pages - 1;
        for (int t = 0; t < std::min(touchingThreads, memory.pages - 1); ++t)
            workPool().start([memory = m_memory] {
                for (int page = memory->next--; page >= 0; page = memory->next--) {
                    if (memory->taken[size_t(page)].exchange(true))
                        continue;
                    const size_t from = size_t(page) * largePage;
                    madvise(memory->pixels + from, std::min(largePage, memory->touched - from), MADV_POPULATE_WRITE);
                }
            });
    }

    // The filler is about to write BYTES at OFFSET: pages not yet taken are its own.
    void take(size_t offset, size_t bytes)
    {
        if (!m_memory || m_memory->pages == 0 || bytes == 0)
            return;
        const int last = std::min(m_memory->pages - 1, int((offset + bytes - 1) / largePage));
        for (int page = int(offset / largePage); page <= last; ++page)
            m_memory->taken[size_t(page)].store(true);
    }

    void release() { m_memory.reset(); }

private:
    // Shared with the threads touching it ahead.
    struct Memory {
        Memory(void* address, size_t length)
            : address(address), length(length),
              pixels(reinterpret_cast<uchar*>((reinterpret_cast<uintptr_t>(address) + largePage - 1) & ~(largePage - 1))),
              capacity(length - size_t(pixels - static_cast<uchar*>(address)))
        {
        }
        Memory(const Memory&) = delete;
        Memory& operator=(const Memory&) = delete;
        ~Memory() { munmap(address, length); }
        void* const address;
        const size_t length;
        uchar* const pixels;
        const size_t capacity;
        // Set before any thread touches it ahead.
        size_t touched = 0;
        int pages = 0;
        std::unique_ptr<std::atomic<bool>[]> taken;
        std::atomic<int> next = 0;
    };
    std::shared_ptr<Memory> m_memory;
};

// Copies N pixels from SOURCE to TARGET (made opaque, byte-swapped) and tells whether any differs
// from BEFORE, which may be TARGET itself (the picture read in place) or null (nothing to compare).
template <bool opaque, bool swap>
bool copyRow(const uchar* source, const uint32_t* before, uint32_t* target, int n)
{
    uint32_t differs = 0;
    int i = 0;
#if defined(__SSE2__)
    if constexpr (!swap) {
        // Four pixels at a time: a picture is read at every change, 2 million pixels at 1080p.
        const __m128i alpha = _mm_set1_epi32(opaque ? int(0xff000000u) : 0);
        __m128i different = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            const __m128i pixels =
                _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + size_t(i) * 4)), alpha);
            if (before)
                different = _mm_or_si128(
                    different, _mm_xor_si128(pixels, _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + i))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), pixels);
        }
        differs = _mm_movemask_epi8(_mm_cmpeq_epi8(different, _mm_setzero_si128())) != 0xffff;
    }
#endif
    for (; i < n; ++i) {
        uint32_t pixel;
        std::memcpy(&pixel, source + size_t(i) * 4, 4);
        if constexpr (swap)
            pixel = qbswap(pixel);
        if constexpr (opaque)
            pixel |= 0xff000000u;
        if (before)
            differs |= pixel ^ before[i];
        target[i] = pixel;
    }
    return differs != 0;
}

// Fills TARGET row by row with COPYROW(row, the row before or null, the row to write), which
// tells whether its row changed.
template <typename CopyRow>
bool copyRows(int height, const QImage* before, QImage& target, CopyRow copyRow)
{
    bool changed = before == nullptr;
    const qsizetype targetStride = target.bytesPerLine();
    uchar* out = target.bits();
    const uchar* old = before ? (before->isNull() ? out : before->constBits()) : nullptr;
    for (int row = 0; row < height; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(out + row * targetStride);
        const auto* oldLine = old ? reinterpret_cast<const uint32_t*>(old + row * targetStride) : nullptr;
        changed |= copyRow(row, oldLine, line);
    }
    return changed;
}

template <bool opaque, bool swap>
bool copyBgraRows(const uchar* pixels, size_t stride, int width, int height, const QImage* before, QImage& target)
{
    return copyRows(height, before, target, [&](int row, const uint32_t* old, uint32_t* line) {
        return copyRow<opaque, swap>(pixels + size_t(row) * stride, old, line, width);
    });
}

class X11WindowStream final : public WindowStream {
public:
    struct Impl : std::enable_shared_from_this<Impl> {
        X11WindowStreamFactory::Options options;
        xcb_window_t window = XCB_NONE;
        xcb::PixelLayout layout;
        WindowStreamCallbacks callbacks;
        std::unique_ptr<xcb::Connection> x;
        std::shared_ptr<SerialQueue> queue;
        // Without a watcher, ticks every interval look for changes.
        RepeatingTimer timer;
        // A change is read when the display reports it: a thread of the stream's own waits until
        // the connection has something to read and wakes the queue, which reads it.
        std::thread watcher;
        int stopWatching[2] = {-1, -1};
        std::mutex wakeMutex;
        std::condition_variable drained;
        bool wakePending = false;
        // Set when the watcher is to end: its wait for a wake is over, since the queue that would
        // have run that wake may be the one waiting for the watcher to end.
        bool watcherStopping = false;
        // No picture is read before this: the read before it's due time and one interval, yet
        // at least the minimum spacing after that read; and one interval after the last sample
        // that was not a new picture.
        std::chrono::steady_clock::time_point pictureDue;
        std::chrono::steady_clock::time_point lastSample;
        DelayedWork nextRead;
        // The next idle sample, one idle interval after the last sample.
        DelayedWork nextIdle;
        // A picture read sooner than one interval after the sample before it, handed on then.
        QImage held;
        DelayedWork nextHandOn;
        bool destroyed = false;
        std::function<void(bool)> started;
        bool startReported = false;
        std::atomic<bool> stopped = false;
        bool finished = false;  // ended, or torn down
        xcb_damage_damage_t damage = XCB_NONE;
        SharedSegment shm;
        bool useShm = false;
        PixelBuffer whole;  // a window read in bands, put together
        size_t segmentUsed = 0;  // the most of the segment one read has used
        bool readAgain = false;  // the last picture read in bands was drawn meanwhile and read again
        // Shown as the server last said; ASKVIEW: to be asked again before the next read (the
        // window was unmapped, mapped or moved to another parent, whose being shown is not told).
        bool viewable = false;
        bool askView = true;
        // Since when the window has not been shown, while it is held.
        std::optional<std::chrono::steady_clock::time_point> hiddenSince;
        bool dirty = true;
        bool grabbedOnce = false;
        // The last picture read, at the window's size (scaled down for a window larger than the
        // bounds); its buffer is read into again while nobody
        // else holds it, so a stream of a changing window allocates nothing per picture. A fresh
        // buffer costs more than reading into it (its pages are faulted in one by one), so the
        // one before it is kept as a SPARE for while a receiver still holds FRAME.
        QImage frame;
        QImage spare;
        // FRAME is the picture last handed on as complete: a new read that equals it is idle.
        bool frameShown = false;
        // The pictures of a window larger than the bounds, scaled as far as they changed.
        WindowPictureScaler scaler;

        ~Impl() { stopWatchingNow(); }
        void tick();
        void readEvents();
        void readAt(std::chrono::steady_clock::time_point due);
        void idleIfDue(std::chrono::steady_clock::time_point now);
        // True when the watcher runs.
        bool startWatching();
        void stopWatchingNow();
        // On the queue, once the connection had something to read.
        void wake();
        // Whether the window is shown now (a round trip): nullopt when the window or the connection
        // is gone.
        std::optional<bool> shownNow();
        // The window is not shown: its last picture stands for it up to the unviewable limit.
        void hold(std::chrono::steady_clock::time_point now);
        // One look at the window: a picture, an idle sample or nothing.
        void look();
        void end();
        void teardown();
        struct Picture {
            QImage image;  // null for a window that cannot be shown
            bool changed = true;  // false: the same pixels as the picture last handed on
        };
        // A picture of the window; nullopt for a transient failure (the window is being resized or
        // remapped).
        std::optional<Picture> grab();
        QImage read(const uchar* pixels, int width, int height, bool& changed);
        QSize fittedSize(QSize size) const;
        QImage fitted(QImage image) const;
        // The picture of a window larger than the bounds, scaled down from PIXELS (the server's
        // bytes, not byte-swapped).
        QImage scaledFrom(const uchar* pixels, int width, int height, bool opaque, bool& changed);
        void emitSample(CaptureSample::Status status, QImage image = {});
        // Hands the picture on, or holds it until one interval after the sample before it.
        void handOn(QImage image);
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
            if (!impl->startWatching())
                impl->timer = impl->queue->every(impl->options.interval, [weak] {
                    if (auto self = weak.lock())
                        self->tick();
                });
            // The first picture is read at once, not at a first tick.
            impl->tick();
        });
    }

    void stop() override
    {
        if (m_impl->stopped.exchange(true))
            return;
        m_impl->queue->async([impl = m_impl] {
            impl->teardown();
            // A start never answered is never answered now: its receiver is let go rather than
            // left waiting on a stream nobody runs.
            impl->started = nullptr;
        });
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
    if (stopped)
        return;
    // Whatever is handed on now is newer than a picture still held.
    nextHandOn.cancel();
    held = QImage();
    const auto now = std::chrono::steady_clock::now();
    // A new picture was timed by its read; any other sample holds the next read back by one
    // interval, since whoever takes one sample per interval would hold a change that came sooner
    // back until the sample after it.
    if (status != CaptureSample::Status::complete)
        pictureDue = std::max(pictureDue, now + options.interval);
    // A stream has started once it has read something of the window: reporting it earlier would
    // let a display that never answers pass for a running stream.
    reportStarted(true);
    // Timed as close to the receiver's own look at its clock as can be: the spacing of pictures
    // is the spacing the receiver sees.
    lastSample = std::chrono::steady_clock::now();
    // Whatever this sample is, the next one comes within an idle interval: an unchanged window
    // keeps telling its receiver that its last picture still holds. Armed after the sample's
    // time is taken, so that the tick never comes before the idle sample is due (a tick that
    // found it not yet due would arm nothing, and the stream would fall silent).
    nextIdle.cancel();
    std::weak_ptr<Impl> weak = weak_from_this();
    nextIdle = queue->after(options.idleInterval, [weak] {
        if (auto self = weak.lock())
            self->tick();
    });
    if (!callbacks.sample)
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
    nextRead.cancel();
    nextIdle.cancel();
    nextHandOn.cancel();
    held = QImage();
    stopWatchingNow();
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
    look();
    if (finished || stopped)
        return;
    // Every round trip of the look read whatever else the display had sent into xcb's own queue,
    // where the watcher, which waits on the connection, no longer sees it: a window drawn again
    // while its last picture was read (a page repainted just after a resize) would otherwise wait
    // for whatever the display says next, at worst the next idle sample.
    readEvents();
    if (destroyed || x->broken())
        return end();
    if (viewable && (dirty || askView))
        readAt(pictureDue);
}

void X11WindowStream::Impl::look()
{
    if (finished || stopped)
        return;
    if (x->broken())
        return end();
    xcb_connection_t* c = x->get();
    readEvents();
    if (destroyed || x->broken())
        return end();
    const auto now = std::chrono::steady_clock::now();
    if (askView) {
        // Unmapping is also what a display that is going away does to its windows on the way:
        // only a window the server still answers for is held, anything else has ended.
        const std::optional<bool> shown = shownNow();
        if (!shown)
            return end();
        askView = false;
        if (*shown && !viewable)
            dirty = true;
        viewable = *shown;
    }
    if (!viewable)
        return hold(now);
    hiddenSince.reset();
    if (!dirty && grabbedOnce)
        return idleIfDue(now);
    // Pictures at least one interval apart, however often the window changes: a change soon
    // after the last sample is read once that interval has passed.
    if (grabbedOnce && now < pictureDue)
        return readAt(pictureDue);
    // Due times one interval apart keep the rate of a window drawn a little late now and then: a
    // late read is followed by a sooner one, within the minimum spacing.
    const auto spacing = X11WindowStreamFactory::minimumSpacing(options.interval);
    pictureDue = std::max(pictureDue + options.interval, now + spacing);
    if (x->hasDamage())
        xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
    // Without Damage every tick is a new picture.
    dirty = !x->hasDamage();
    std::optional<Picture> picture = grab();
    if (x->broken())
        return end();
    if (!picture) {
        // No sample now; read again one interval later, once the window is known to be shown (a
        // window being moved to another parent has no picture to name).
        dirty = true;
        askView = true;
        return readAt(pictureDue);
    }

    if (picture->image.isNull()) {
        frameShown = false;
        return emitSample(CaptureSample::Status::blank);
    }
    // Damage also reports drawing that leaves every pixel as it was (a repaint of the same page):
    // that is no new picture, and costs the sink nothing.
    if (!picture->changed)
        return idleIfDue(now);
    grabbedOnce = true;
    frameShown = true;
    handOn(fitted(std::move(picture->image)));
}

void X11WindowStream::Impl::handOn(QImage image)
{
    // Reads keep their spacing, but how long a read takes varies (a resized window's first
    // picture fills fresh buffers, the repaint after it reuses them): handed on as read, a
    // picture could follow the one before sooner than the spacing, and a receiver that takes one
    // sample per interval would pass it over until its next sample, up to an idle interval later.
    const auto due = lastSample + X11WindowStreamFactory::minimumSpacing(options.interval);
    const auto now = std::chrono::steady_clock::now();
    if (!startReported || now >= due)
        return emitSample(CaptureSample::Status::complete, std::move(image));
    held = std::move(image);
    nextHandOn.cancel();
    std::weak_ptr<Impl> weak = weak_from_this();
    nextHandOn = queue->after(due - now, [weak] {
        if (auto self = weak.lock(); self && !self->held.isNull() && !self->finished)
            self->emitSample(CaptureSample::Status::complete, std::exchange(self->held, QImage()));
    });
}

void X11WindowStream::Impl::hold(std::chrono::steady_clock::time_point now)
{
    // Asked again at every look: that the window's parent is shown again is told to nobody.
    askView = true;
    dirty = true;
    if (!hiddenSince)
        hiddenSince = now;
    const auto until = *hiddenSince + options.unviewableLimit;
    if (now >= until) {
        // Looked at again each idle interval, by the next idle sample.
        frameShown = false;
        return emitSample(CaptureSample::Status::suspended);
    }
    // What the receiver was last shown is still the window's content.
    if (frameShown)
        idleIfDue(now);
    readAt(std::min(now + options.interval, until));
}

void X11WindowStream::Impl::idleIfDue(std::chrono::steady_clock::time_point now)
{
    // A picture still held is the window's newest: the idle sample would say "unchanged since
    // the one before it".
    if (!held.isNull())
        return;
    // Ticks without a watcher come every interval: only every idle interval is a sample.
    if (now >= lastSample + options.idleInterval)
        emitSample(CaptureSample::Status::idle);
}

void X11WindowStream::Impl::readEvents()
{
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(x->get())}) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_DESTROY_NOTIFY) {
            destroyed = destroyed || reinterpret_cast<xcb_destroy_notify_event_t*>(event.get())->window == window;
        } else if (type == XCB_UNMAP_NOTIFY) {
            if (reinterpret_cast<xcb_unmap_notify_event_t*>(event.get())->window == window) {
                viewable = false;
                askView = true;
            }
        } else if (type == XCB_MAP_NOTIFY) {
            if (reinterpret_cast<xcb_map_notify_event_t*>(event.get())->window == window)
                askView = dirty = true;
        } else if (type == XCB_REPARENT_NOTIFY) {
            if (reinterpret_cast<xcb_reparent_notify_event_t*>(event.get())->window == window)
                askView = dirty = true;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            dirty = true;
        } else if (x->hasDamage() && type == x->damageEventBase() + XCB_DAMAGE_NOTIFY) {
            dirty = true;
        }
    }
}

void X11WindowStream::Impl::readAt(std::chrono::steady_clock::time_point due)
{
    if (nextRead.isPending())
        return;
    std::weak_ptr<Impl> weak = weak_from_this();
    nextRead = queue->after(std::max(due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}),
                            [weak] {
                                if (auto self = weak.lock())
                                    self->tick();
                            });
}

bool X11WindowStream::Impl::startWatching()
{
    // Without Damage there is nothing to be woken by: every tick reads.
    if (!x->hasDamage() || ::pipe2(stopWatching, O_CLOEXEC) != 0)
        return false;
    std::weak_ptr<Impl> weak = weak_from_this();
    const int connection = xcb_get_file_descriptor(x->get());
    const int stop = stopWatching[0];
    try {
        watcher = std::thread([this, weak, connection, stop, queue = queue] {
            while (true) {
                pollfd fds[2] = {{connection, POLLIN, 0}, {stop, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                    return;
                if (fds[1].revents)
                    return;
                if (!fds[0].revents)
                    continue;
                std::unique_lock lock(wakeMutex);
                if (watcherStopping)
                    return;
                if (!wakePending) {
                    wakePending = true;
                    queue->async([weak] {
                        if (auto self = weak.lock())
                            self->wake();
                    });
                }
                // The connection stays readable until the queue has read what arrived.
                drained.wait(lock, [&] { return !wakePending || watcherStopping; });
            }
        });
    } catch (const std::system_error&) {
        stopWatchingNow();
        return false;
    }
    return true;
}

void X11WindowStream::Impl::stopWatchingNow()
{
    if (stopWatching[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(stopWatching[1], &byte, 1);
    }
    {
        std::lock_guard lock(wakeMutex);
        wakePending = false;
        watcherStopping = true;
    }
    drained.notify_all();
    if (watcher.joinable())
        watcher.join();
    for (int& fd : stopWatching) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void X11WindowStream::Impl::wake()
{
    if (!finished && !stopped && !x->broken())
        readEvents();
    {
        std::lock_guard lock(wakeMutex);
        wakePending = false;
    }
    drained.notify_all();
    if (finished || stopped)
        return;
    // Only what the next tick would act on is acted on now: a change, the window's end or a
    // change of its being shown.
    if (dirty || destroyed || askView || x->broken())
        tick();
}

std::optional<bool> X11WindowStream::Impl::shownNow()
{
    xcb_connection_t* c = x->get();
    Reply<xcb_get_window_attributes_reply_t> attributes =
        x->answer(xcb_get_window_attributes(c, window), xcb_get_window_attributes_reply);
    if (!attributes || x->broken())
        return std::nullopt;
    return attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<X11WindowStream::Impl::Picture> X11WindowStream::Impl::grab()
{
    xcb_connection_t* c = x->get();
    // The window's own off-screen pixmap: its content whatever covers it on screen. A new name is
    // needed after every resize or remap, so one is taken per picture. It is named and measured
    // in one round trip (on a busy machine each one waits for the server's turn and then for
    // ours): a window that could not be named has no pixmap to measure, and the naming's error
    // comes as an event, which is passed over. Freeing a name never taken is such an error too.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, window, pixmap);
    struct PixmapGuard {
        xcb_connection_t* c;
        xcb_pixmap_t p;
        ~PixmapGuard() { xcb_free_pixmap(c, p); }
    } guard{c, pixmap};

    Reply<xcb_get_geometry_reply_t> geometry = x->answer(xcb_get_geometry(c, pixmap), xcb_get_geometry_reply);
    if (!geometry || geometry->width == 0 || geometry->height == 0)
        return std::nullopt;
    const int width = geometry->width;
    const int height = geometry->height;
    const uint8_t depth = geometry->depth;
    if (width > X11WindowStreamFactory::maxWindowSide || height > X11WindowStreamFactory::maxWindowSide)
        return Picture{};
    // A window keeps the depth it was made with; the pixmap of one that has another is not its.
    if (depth != layout.depth())
        return Picture{};
    const size_t stride = layout.stride(width);
    const size_t bytes = stride * size_t(height);
    // A window larger than the bounds is read in bands of rows through a segment of the bounds'
    // size, and put together in WHOLE. Each page of the segment costs both sides a first touch
    // (several milliseconds a megabyte on a virtual machine), so a segment the size of an
    // 8192-pixel window held the first picture back far longer than bands and a copy cost: the
    // first read uses a quarter of the segment, and each read after it up to twice as much as
    // the most one used before. Once the first picture is out, the segment takes the whole
    // window: one answer is then one picture, which needs no copy to be put together and cannot
    // be drawn between bands (a page drawn all the time made every other banded read a wasted
    // one); its pages are touched once, for the second picture.
    const size_t boundsBytes = std::max(layout.stride(options.width) * size_t(options.height), stride);
    const size_t segmentBytes = grabbedOnce ? std::max(boundsBytes, bytes) : boundsBytes;
    const bool banded = bytes > segmentBytes;
    if (!banded)
        whole.release();
    const size_t bandBytes =
        banded ? std::min(segmentBytes, std::max({stride, segmentBytes / 4, segmentUsed * 2})) : bytes;
    // Bands go through two slots of that much: the server writes the next band into one while
    // this thread copies the one before out of the other. Read one after the other, each band
    // waited for the server's turn on a processor and then for this thread's: on a busy machine
    // most of the first picture of a large window.
    const int bandSlots = banded && bandBytes >= 2 * stride ? 2 : 1;
    const int bandRows = int(std::min(size_t(height), bandBytes / size_t(bandSlots) / stride));
    const size_t slotBytes = size_t(bandRows) * stride;

    const uchar* pixels = nullptr;
    uchar* together = nullptr;
    Reply<xcb_get_image_reply_t> plain;
    // Faulted in from now on, while the segment is attached and the server writes the first bands.
    if (useShm && banded && (together = whole.reserve(bytes)))
        whole.touchAhead(bytes);
    if (useShm && shm.reserve(*x, banded ? segmentBytes : bytes) && (!banded || together)) {
        segmentUsed = std::max(segmentUsed, slotBytes * size_t(bandSlots));
        const int bands = (height + bandRows - 1) / bandRows;
        auto rowsOf = [&](int band) { return std::min(bandRows, height - band * bandRows); };
        std::array<xcb_shm_get_image_cookie_t, 2> asked{};
        auto ask = [&](int band) {
            asked[size_t(band % bandSlots)] =
                xcb_shm_get_image(c, pixmap, 0, int16_t(band * bandRows), uint16_t(width), uint16_t(rowsOf(band)), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, shm.segment(), uint32_t(size_t(band % bandSlots) * slotBytes));
        };
        for (int band = 0; band < std::min(bandSlots, bands); ++band)
            ask(band);
        xcb_flush(c);
        // While the server writes, in one call rather than a fault a page.
        shm.mapAhead(slotBytes * size_t(bandSlots));
        for (int band = 0; band < bands; ++band) {
            Reply<xcb_shm_get_image_reply_t> reply = x->answer(asked[size_t(band % bandSlots)], xcb_shm_get_image_reply);
            if (!reply) {
                if (band + 1 < bands && bandSlots > 1)
                    xcb_discard_reply(c, asked[size_t((band + 1) % bandSlots)].sequence);
                return std::nullopt;
            }
            if (!banded)
                break;
            const size_t at = size_t(band * bandRows) * stride;
            whole.take(at, size_t(rowsOf(band)) * stride);
            std::memcpy(together + at, shm.data() + size_t(band % bandSlots) * slotBytes, size_t(rowsOf(band)) * stride);
            // The slot just copied is free for the band after the next.
            if (band + bandSlots < bands)
                ask(band + bandSlots);
        }
        pixels = banded ? together : shm.data();
        // Damage reports drawing between the bands before the last band's answer: such a picture
        // may show the top of one page above the bottom of the next, and is read again one
        // interval later. A window drawn during that read too is drawn all the time, and gets
        // what was read.
        const bool drawnBefore = readAgain;
        readAgain = false;
        if (banded && !drawnBefore) {
            readEvents();
            if (dirty) {
                readAgain = true;
                return std::nullopt;
            }
        }
    } else {
        whole.release();
        plain = x->answer(
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, uint16_t(width), uint16_t(height), ~0u),
            xcb_get_image_reply);
        if (!plain || size_t(xcb_get_image_data_length(plain.get())) < bytes)
            return std::nullopt;
        pixels = xcb_get_image_data(plain.get());
    }

    Picture picture;
    if (layout.isBgra() && !layout.swapped() && fittedSize(QSize(width, height)) != QSize(width, height)) {
        picture.image = scaledFrom(pixels, width, height, !layout.hasAlpha(), picture.changed);
        return picture;
    }
    scaler.release();  // a window that fits needs none of its buffers
    picture.image = read(pixels, width, height, picture.changed);
    return picture;
}

QImage X11WindowStream::Impl::read(const uchar* pixels, int width, int height, bool& changed)
{
    // Depth 24 leaves the fourth byte undefined (often 0): it is not alpha, so the picture is
    // made opaque. Depth 32 windows carry premultiplied alpha, as X11's ARGB visuals do. Other
    // true-colour depths (16, 30) are converted channel by channel, opaque.
    const bool opaque = !layout.hasAlpha();
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    QImage previous = std::move(frame);
    const bool sameShape = previous.size() == QSize(width, height) && previous.format() == format;
    const bool compare = sameShape && frameShown;
    // Read in place while the last picture is held by nobody else; a sample kept by its receiver
    // keeps its pixels.
    const bool spareFits = spare.size() == QSize(width, height) && spare.format() == format && spare.isDetached();
    QImage target = sameShape && previous.isDetached() ? std::move(previous)
        : spareFits                                   ? std::move(spare)
                                                      : QImage(width, height, format);
    if (target.isNull())
        return QImage();
    // PREVIOUS is null after the move: the rows compared against are TARGET's own.
    const QImage* before = compare ? &previous : nullptr;
    const size_t stride = layout.stride(width);
    const bool swap = layout.swapped();
    if (!layout.isBgra())
        changed = copyRows(height, before, target, [&](int row, const uint32_t* old, uint32_t* line) {
            return layout.convertRow(pixels + size_t(row) * stride, old, line, width);
        });
    else if (opaque)
        changed = swap ? copyBgraRows<true, true>(pixels, stride, width, height, before, target)
                       : copyBgraRows<true, false>(pixels, stride, width, height, before, target);
    else
        changed = swap ? copyBgraRows<false, true>(pixels, stride, width, height, before, target)
                       : copyBgraRows<false, false>(pixels, stride, width, height, before, target);
    frame = target;
    if (!sameShape)
        spare = QImage();
    else if (!previous.isNull())
        spare = std::move(previous);
    return target;
}

QSize X11WindowStream::Impl::fittedSize(QSize size) const
{
    // Only ever smaller: a window within the bounds keeps its own pixels (whoever shows the
    // picture scales it for display, as for any slide), and costs no scaling and no larger encode.
    const QSize bounds(options.width, options.height);
    if (size.width() <= bounds.width() && size.height() <= bounds.height())
        return size;
    return size.scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage X11WindowStream::Impl::fitted(QImage image) const
{
    const QSize target = fittedSize(image.size());
    if (target == image.size())
        return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage X11WindowStream::Impl::scaledFrom(const uchar* pixels, int width, int height, bool opaque, bool& changed)
{
    // Scaled from the server's pixels as they are (not byte-swapped): the scaler writes every
    // pixel of an opaque picture opaque, so depth 24's undefined byte needs no clearing, and it
    // keeps what it needs to scale again only the rows a change touched.
    WindowPictureScaler::Picture picture =
        scaler.scale(pixels, qsizetype(width) * 4, QSize(width, height),
                     opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied, fittedSize(QSize(width, height)));
    if (picture.image.isNull())
        return picture.image;
    // The same scaled pixels as the picture last handed on: nothing new to show.
    changed = !frameShown || picture.changed;
    frame = QImage();
    spare = QImage();
    return picture.image;
}

} // namespace

X11WindowStreamFactory::X11WindowStreamFactory() : X11WindowStreamFactory(Options{}) {}

X11WindowStreamFactory::X11WindowStreamFactory(Options options) : m_options(std::move(options)) {}

std::shared_ptr<WindowStream> X11WindowStreamFactory::create(uint32_t window, WindowStreamCallbacks callbacks)
{
    auto x = std::make_unique<xcb::Connection>(m_options.displayName, m_options.setUpReplyLimit);
    if (!x->usable())
        throw WickError(x->failureSentence());
    xcb_connection_t* c = x->get();
    auto attributesCookie = xcb_get_window_attributes(c, window);
    auto geometryCookie = xcb_get_geometry(c, window);
    Reply<xcb_get_window_attributes_reply_t> attributes = x->answer(attributesCookie, xcb_get_window_attributes_reply);
    Reply<xcb_get_geometry_reply_t> geometry = x->answer(geometryCookie, xcb_get_geometry_reply);
    if (!attributes || !geometry)
        throw WickError(captureFailedSentence());
    // The window's visual says how its pixels are stored: known before a single one is read.
    const std::optional<xcb::PixelLayout> layout =
        xcb::PixelLayout::of(xcb_get_setup(c), attributes->visual, geometry->depth);
    if (!layout)
        throw WickError(captureFailedSentence());
    if (!layout->readable())
        throw UnreadableWindowError(layout->unreadableSentence());

    auto impl = std::make_shared<X11WindowStream::Impl>();
    impl->options = m_options;
    impl->window = window;
    impl->layout = *layout;
    impl->callbacks = std::move(callbacks);
    impl->viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    impl->useShm = x->hasShm();

    // Structure events tell of the window's end, unmapping, moving to another parent and
    // resizing; the mask is this
    // connection's own, other clients' masks are untouched.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (!x->succeeded(xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask)))
        throw WickError(captureFailedSentence());
    if (!x->succeeded(xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)))
        throw WickError(captureFailedSentence());
    if (x->hasDamage()) {
        impl->damage = xcb_generate_id(c);
        if (!x->succeeded(xcb_damage_create_checked(c, impl->damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
            xcb_composite_unredirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            xcb_flush(c);
            throw WickError(captureFailedSentence());
        }
    }
    x->setReplyLimit(m_options.runningReplyLimit);
    impl->x = std::move(x);
    impl->queue = SerialQueue::create(QStringLiteral("presentation.google-window"));
    return std::make_shared<X11WindowStream>(std::move(impl));
}

} // namespace wick::platform
