#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

namespace wick::platform {

// Scales the pictures of one window down to a fixed size, pixel for pixel as Qt's smooth scaling
// does (its area-averaging filter, in the same fixed-point steps), but only as far as a picture
// changed: a window larger than the stream's bounds is read up to 15 times a second, and most of
// its pictures differ from the one before in a few rows, or not at all.
//
// Each picture's rows are compared with a kept copy of the last one; only the rows of the result
// that read a changed row are computed again, so a picture that did not change costs a compare
// and no scaling (a window that changes nearly everywhere at every picture skips the copy for a
// few pictures at a time and is scaled whole). A row of the result is computed in two passes: every source row it reads is
// filtered across once (a source row read by two rows of the result is filtered once for both),
// then the filtered rows are summed down. Both passes do exactly Qt's integer arithmetic, so the
// result is the same picture whatever part of it was computed again. A row of the result that
// reads only rows the same as those the row above it read (flat backgrounds, margins) is a copy
// of that row: its weights add up to a whole, so the two passes give the same pixels.
//
// A stream's first picture of a shape is Qt's own scaling, the same pixels spread over Qt's
// threads: the one somebody waits for, read while its pages are still faulting in.
//
// Sizes Qt scales another way (a side not made smaller) or whose filter would read outside the
// picture are handed to Qt's own smooth scaling, whole, so the pixels are always Qt's.
class WindowPictureScaler {
public:
    enum class Kernels {
        fastest,   // AVX2 where the processor has it
        portable,  // plain C++ on every processor (the same pixels)
    };

    // The kept copy costs the picture's size in memory again; beyond this, each picture is scaled
    // whole (still compared with the last result row by row, so an unchanged one is no change).
    static constexpr qsizetype maxKeptSourceBytes = qsizetype(64) * 1024 * 1024;

    explicit WindowPictureScaler(Kernels kernels = Kernels::fastest);
    ~WindowPictureScaler();
    WindowPictureScaler(const WindowPictureScaler&) = delete;
    WindowPictureScaler& operator=(const WindowPictureScaler&) = delete;

    struct Picture {
        QImage image;  // null when memory runs out
        bool changed = true;  // false: the same pixels as the picture returned before
    };

    // PIXELS: SIZE 32-bit pixels in FORMAT (Format_RGB32, whose fourth byte is not read, or
    // Format_ARGB32_Premultiplied), STRIDE bytes from one row to the next; scaled to TARGET, which
    // is not larger than SIZE on either side. The image returned shares the scaler's buffer: it
    // is written again only once nobody else holds it.
    Picture scale(const uchar* pixels, qsizetype stride, QSize size, QImage::Format format, QSize target);

    // Lets go of every buffer (a window that now fits needs none); the next picture is whole.
    void release();

private:
    // The source samples one axis of the result reads, as Qt's area filter lays them out: per
    // position of the result, the first source position and the weights (in 1/16384) of the
    // consecutive positions from there, padded with zero weights to MOST.
    struct Taps {
        std::vector<int> first;
        std::vector<int> count;
        std::vector<int16_t> weights;
        int most = 0;
        bool inside = true;  // every weighted sample lies inside the picture
    };
    static Taps tapsFor(int source, int target);

    bool exact() const;
    void plan(QSize size, QImage::Format format, QSize target);
    Picture scaledByQt(const uchar* pixels, qsizetype stride);
    bool writable();
    // The filtered row of source row ROW (read from SOURCE), from the ring when it is there.
    const uint32_t* filtered(int row, const uchar* source);

    const Kernels m_kernels;
    QSize m_size;
    QSize m_target;
    QImage::Format m_format = QImage::Format_Invalid;
    Taps m_columns;
    Taps m_rows;
    // The last picture, its rows packed; null when not kept (too large) or not yet read.
    std::unique_ptr<uint32_t[]> m_kept;
    std::vector<uint8_t> m_rowChanged;
    // Filtered rows: 4 sums per pixel of the result, for the last few source rows.
    std::vector<uint32_t> m_ring;
    std::vector<int> m_ringRow;
    std::vector<uchar> m_line;  // one row of the result before it is compared
    std::vector<int32_t> m_pairWeights;  // the column weights laid out for the AVX2 kernel
    int m_simdColumns = 0;  // the columns the AVX2 kernel may read for without leaving the row
    QImage m_picture;
    QImage m_spare;
    bool m_whole = true;  // the picture's rows are all to be computed
    bool m_keptValid = false;  // the kept copy holds the last picture
    int m_unkeptPictures = 0;  // pictures still to be scaled whole without keeping them
};

} // namespace wick::platform
