#pragma once

// Turning decoded movie frames into BGRA pictures. Internal to Platform: it exposes FFmpeg types.

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QSize>
#include <QTransform>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace wick::platform {

// swscale's vector code writes whole groups of pixels, so the last group of a row may run on past
// the row's end. Packed tightly, a picture whose width is not a whole number of groups then has its
// last row's run go past the end of its memory, over whatever lies after it on the heap (a 2 by 64
// picture by 56 bytes). Rows are padded to this many bytes, and one spare row follows as margin.
inline constexpr qsizetype kScalerRowAlignment = 64;

// An opaque BGRA picture of SIZE laid out for swscale to write into; a null image when SIZE is
// empty or cannot be allocated.
QImage scalerDestination(QSize size);

// Picture memory that comes back when the last holder of a picture lets go of it, so a playing
// movie reuses a handful of buffers instead of faulting in fresh pages for every picture (33 MB
// at 4K). A buffer returns through the QImage's cleanup, on whatever thread drops the last copy;
// the pool's mutex orders that thread's last reads before the next writer's writes. Buffers of
// another size than the one last asked for are freed rather than kept.
class MoviePicturePool : public std::enable_shared_from_this<MoviePicturePool> {
public:
    // How many free buffers are kept at most.
    static constexpr size_t kKeptBuffers = 8;

    static std::shared_ptr<MoviePicturePool> make();
    ~MoviePicturePool();

    // A picture laid out as scalerDestination(SIZE) lays it out, on reused memory where some is free.
    QImage take(QSize size);
    // How many pictures were made on fresh memory, for benchmarks and tests.
    quint64 freshBuffers() const;

private:
    MoviePicturePool() = default;
    struct Loan;
    static void giveBack(void* loan);

    mutable std::mutex m_mutex;
    QSize m_size;
    std::vector<uchar*> m_free;
    quint64 m_fresh = 0;
};

// PICTURE (Format_RGB32) turned by ORIENTATION, pixel for pixel as QImage::transformed turns it, into
// memory POOL gives (fresh memory without one): a 4K picture turned a quarter every frame would
// otherwise fault in 33 MB of fresh pages each time. ORIENTATION's translation is ignored; one that
// is not a quarter turn or flip goes through QImage::transformed. A null image when memory runs out.
QImage turnedPicture(const QImage& picture, const QTransform& orientation, MoviePicturePool* pool = nullptr);

// Converts decoded frames to opaque BGRA QImages (QImage::Format_RGB32, bytes B, G, R, 0xFF) with the
// frame's own colour matrix and range. swscale assumes BT.601 unless told, which shifts the colours
// of HD material, so the matrix is always set; an unspecified matrix is read as BT.709 for HD
// sizes and BT.601 below, as players do.
class MoviePictureConverter {
public:
    // How a frame is scaled to another size than its own.
    enum class Filter {
        // Four taps a side (widened with the reduction): what the exact final frame is made with.
        Bicubic,
        // Each output pixel the mean of the source pixels it covers, weighted by how much of each it
        // covers: for a reduction of every playing picture. Of swscale's filters the one with the
        // fewest taps for a reduction (its bilinear one is widened to twice the reduction), so the
        // cheapest (a third to a half less CPU than bilinear on 1080p and 4K movies), and as a box filter
        // it keeps flat colours exact and shows what the full picture reduced by halving
        // (PictureScaler) shows.
        Area,
    };
    // THREADS: slices of one picture converted side by side (swscale's own threads).
    explicit MoviePictureConverter(int threads = 1, Filter filter = Filter::Bicubic)
        : m_threads(std::max(1, threads)), m_filter(filter)
    {
    }
    ~MoviePictureConverter();
    MoviePictureConverter(const MoviePictureConverter&) = delete;
    MoviePictureConverter& operator=(const MoviePictureConverter&) = delete;

    // Told while a picture is written of the rows just written: ROWS holds the picture's rows
    // from FIRST on (in the picture's own memory or in a strip of the converter's), in order,
    // each row once, the last time up to the picture's last row. ROWS is valid during the call
    // only.
    using RowsWritten = std::function<void(const QImage& rows, int first)>;

    // The frame scaled to TARGET (its own size when empty), written into a picture POOL gives (fresh
    // memory without one); a null image when it cannot be converted. ROWSWRITTEN, when given, hears
    // of the rows as they are written (a few at a time for 8-bit 4:2:0 converted on one thread, in
    // whole groups of six and of twenty-four rows but for the last), so that it can read them
    // while they are still in the processor's cache. 8-bit 4:2:0 at its own size on one thread is
    // converted by Yuv420ToBgra where the processor allows, its rows streamed to the picture past
    // the cache: nobody reads a full picture again soon (the feed's encoder, a few pictures
    // later), and the rows' reader is handed them while they are in the cache all the same.
    QImage convert(const AVFrame* frame, QSize target = {}, MoviePicturePool* pool = nullptr,
                   const RowsWritten& rowsWritten = {});

private:
    struct Shape {
        int sourceWidth = 0, sourceHeight = 0, sourceFormat = -1, width = 0, height = 0;
        int colorspace = -1;
        bool fullRange = false;
        bool operator==(const Shape&) const = default;
    };
    // 8-bit 4:2:0 at its own size by Yuv420ToBgra.
    QImage convertDirectly(const AVFrame* frame, const Shape& shape, MoviePicturePool* pool,
                           const RowsWritten& rowsWritten);

    const int m_threads;
    const Filter m_filter;
    SwsContext* m_context = nullptr;
    // A 4:2:0 reduction's first step and the reduced planes it writes, which m_context then turns
    // into colour; both null when the frame is converted in one step.
    SwsContext* m_planeScaler = nullptr;
    AVFrame* m_planes = nullptr;
    Shape m_shape;
    // The few rows Yuv420ToBgra writes before they are streamed to the picture.
    QImage m_strip;
};

} // namespace wick::platform
