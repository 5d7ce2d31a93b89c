#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace wick::platform {

// The one PNG encoder for every picture the system makes: normalised images, drawn slides, PDF
// pages, movie frames for the clean frame and still pictures for the feed.
//
// The file holds IHDR, IDAT and IEND only: no text, time, resolution or colour chunks, so the
// same pixels always give the same bytes. Pixels read back exactly as given (premultiplied
// formats are written straight, as Qt's own writer does; 16-bit formats stay 16-bit).
//
// How it is quick and still small: each row gets the adaptive filter choice (the smallest sum of
// absolute residuals over the five PNG filters, as libpng decides), and the filtered rows are
// deflated in bands of rows on a few threads, each band primed with the 32 KiB before it, so the
// bands join into one zlib stream as if deflated in one go. A band is deflated with zlib's
// run-length strategy, which is as small as zlib's default level on photographs at a fraction of
// its time; a band that shrinks well (drawn slides, flat colour, gradients) is deflated once more
// at the default level, which finds the longer matches such pictures repeat, and the smaller of
// the two is kept.
namespace PngWriter {

enum class Alpha {
    // An alpha channel whenever the image format has one (what Qt's writer does): drawn canvases
    // promise their PNG an alpha channel even where nothing is transparent.
    AsFormat,
    // No alpha channel when every pixel is opaque: the same pixels, a quarter fewer bytes to
    // deflate and to store.
    DropWhenOpaque,
};

enum class Effort {
    // The fastest deflate there is, in one pass: for live pictures written many times a second (a
    // playing movie's clean frame, captured window frames), where zlib's run-length coding alone
    // cost several times as much for a file a tenth or a fifth smaller.
    Live,
    // zlib's default level where a band compresses well.
    Quick,
    // zlib's best level where a band compresses well: drawn slides and gradients come out up to a
    // quarter smaller at a few times the (small) cost; photographs cost the same either way.
    Smallest,
};

// Who encodes the bands; either way they are the same bands, so the same bytes.
enum class Threads {
    // The band pool helps the calling thread: the picture somebody waits for comes soonest.
    Pool,
    // The calling thread alone while the picture is cheap to write, told by its first band:
    // one that deflates below a quarter of its rows' bytes (flat backgrounds, drawn slides). For a
    // stream of pictures whose sum matters more than each one's wait (captured window frames,
    // up to 15 a second): the pool's part costs its threads' wake-ups and a copy of each band's
    // rows, more than all of a cheap picture's encoding. A costly picture (photographs, movie
    // pictures) is helped by the pool, for about the same processor time and a quarter the wait.
    CallerWhileCheap,
    // The calling thread alone, whatever the picture: for a playing movie's clean frame, written
    // fifteen times a second on a worker of its own with nobody waiting on any one picture. There
    // the pool's part cost a tenth to a third more processor time than the encoding alone (its
    // threads' wake-ups, their copies of the rows and their cold caches), for each picture's wait
    // of a few milliseconds more.
    Caller,
};
// IMAGE as PNG; nullopt for a null image or when memory runs out.
std::optional<QByteArray> encode(const QImage& image, Alpha alpha = Alpha::DropWhenOpaque, Effort effort = Effort::Quick,
                                 Threads threads = Threads::Pool);

// For tests: HOOK (null for none) is called on a band thread of the pool once it has taken a band
// and before it encodes it, so that a test can hold band threads as a busy machine does.
void setBandThreadHook(void (*hook)());

} // namespace PngWriter

} // namespace wick::platform
