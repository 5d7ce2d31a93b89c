#pragma once

#include <QImage>
#include <QSize>

namespace wick::platform {

class MoviePicturePool;

// Whether a picture of SIZE reduces to exactly TARGET by two thirds on each side: a 1080p picture
// to the clean frame's 720p box.
bool reducesByThreeHalves(QSize size, QSize target);

// A picture (Format_RGB32, both sides multiples of three) reduced to two thirds of its sides by
// area: each output pixel the mean of the source pixels it covers, weighted by how much of each it
// covers (per side 2/3 and 1/3), accurately rounded, so flat colours stay exact.
//
// While a 1080p movie's full pictures are converted anyway, its reduced ones come from them this
// way at a fraction of what a second conversion from the decoded planes costs; row by row while
// the picture is being written, as the rows just written are still in the processor's cache,
// where reading a whole 1080p picture back afterwards would fetch it from memory again (8 MB for
// every picture).
class ThreeHalvesReducer {
public:
    // Ready for a picture of SIZE, into memory POOL gives (fresh memory without one); result()
    // stays null when a side of SIZE is no multiple of three, or when memory runs out.
    ThreeHalvesReducer(QSize size, MoviePicturePool* pool = nullptr);

    // Reduces the picture's rows from FIRST on that ROWS holds: the rows that follow those
    // reduced so far, in whole groups of three (the last rows of the picture are one). Rows out of
    // order, of another width or format, or not in whole groups leave result() null.
    void reduce(const QImage& rows, int first);
    // The reduced picture once every row of a picture of the size given has been reduced; null
    // before, and for another format or size.
    QImage result() const;

private:
    QSize m_size;
    QImage m_reduced;
    int m_rows = 0;  // source rows reduced so far
    bool m_failed = false;
};

} // namespace wick::platform
