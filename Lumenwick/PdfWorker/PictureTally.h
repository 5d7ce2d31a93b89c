#pragma once

#include <Error.h>

#include <cstdint>

namespace wick::pdfworker {

class CountedStream;

// What became of the pictures of one page as the renderer drew them: how many it drew and how
// many of those arrived whole. A picture arrived whole when every part the renderer read of it
// (its samples, its mask's) delivered all the bytes its size calls for, its colour table and
// masks could be read, and nothing went wrong in its decoders or in the renderer while it was
// drawn. A picture the renderer never reads (it falls outside the page, or draws in a colour that
// marks nothing) is not drawn and is not counted.
//
// While a page is drawn its tally hears poppler's reports (report()): an error at a place in the
// file raised while one of a picture's streams is read (a decoder that gives up, a JBIG2 segment
// that refers to one that is not there) is that picture's, and so is a failure of the renderer
// itself (it could not allocate what the picture needs) while the picture is drawn. Anything
// else poppler reports (a font substituted, a stray operator, a damaged cross-reference it
// repaired, a decoder trying another reading) does not fail the page. One page at a time, on one
// thread: the worker has only one.
class PictureTally {
public:
    // The tally of the page about to be drawn; poppler's reports go to it until it is destroyed.
    PictureTally();
    ~PictureTally();
    PictureTally(const PictureTally&) = delete;
    PictureTally& operator=(const PictureTally&) = delete;

    int drawn() const { return m_drawn; }
    int whole() const { return m_whole; }
    // Whether a picture drawn so far did not arrive whole: the page has failed, and nothing more
    // of it needs drawing.
    bool failed() const { return m_whole != m_drawn; }

    // One picture, from the moment the renderer is handed it until it is judged.
    class Picture {
    public:
        explicit Picture(PictureTally& tally);
        ~Picture();
        Picture(const Picture&) = delete;
        Picture& operator=(const Picture&) = delete;

        // The verdict once the renderer is done with it: SAMPLES are the part the picture is
        // drawn from, MASK its mask's (or none); READABLE is whether its colour table and masks
        // could be read.
        void judge(const CountedStream& samples, const CountedStream* mask, bool readable);

        // Whether the picture can be handed to the renderer: every part of it has data, and
        // nothing went wrong in starting its decoders (a JBIG2 picture is decoded whole when it
        // starts). When not, it is judged at once, as not whole, before the renderer spends on
        // it what a whole picture of its size would cost.
        bool begins(CountedStream& samples, CountedStream* mask = nullptr);

    private:
        PictureTally& m_tally;
        Picture* m_outer;
    };

    // While one of the current picture's streams is being read.
    class Reading {
    public:
        explicit Reading(PictureTally& tally) : m_tally(tally) { ++m_tally.m_reading; }
        ~Reading() { --m_tally.m_reading; }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        PictureTally& m_tally;
    };

    // One report of poppler's error function, laid on the picture it belongs to (if any) by its
    // category and its position in the file, never by its words.
    static void report(ErrorCategory category, Goffset position);

private:
    int m_drawn = 0;
    int m_whole = 0;
    int m_reading = 0;
    Picture* m_picture = nullptr;
    bool m_pictureFault = false;
    PictureTally* m_before;
};

} // namespace wick::pdfworker
