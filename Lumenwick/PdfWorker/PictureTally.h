#pragma once

class PDFDoc;

namespace wick::pdfworker {

// The pictures one page's content draws, and how many of them arrived whole: every row of every
// picture (and of its mask) that the page hands to an output device, read through the picture's
// decoders as the renderer reads it. A picture whose data ends early (a stream cut short, a
// decoder that gives up, a JPEG that is no JPEG) arrives short, whatever the renderer says about
// it; the renderer itself fills the missing rows with blank and reports nothing. Nothing is
// drawn: this is a pass of its own, before the page is drawn.
struct PictureTally {
    int drawn = 0;
    int whole = 0;

    bool allWhole() const { return whole == drawn; }

    // The tally of page INDEX (from 0) of DOCUMENT, with its crop box, as the page is displayed.
    static PictureTally of(PDFDoc& document, int index);
};

} // namespace wick::pdfworker
