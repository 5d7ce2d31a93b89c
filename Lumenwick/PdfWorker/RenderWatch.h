#pragma once

#include <QByteArrayView>

namespace wick::pdfworker {

// What poppler reports while one page is drawn, beside what became of its pictures. poppler's
// error function goes to the page's PictureTally, which lays a report on a picture by its
// category and position. Two things no picture's bytes can show are watched here:
// - a picture the renderer meets in the page but cannot even hand to the output device (the
//   document names an XObject it does not hold, or one of no known kind, or a picture whose
//   parameters make no picture): poppler then reports it in a sentence of its own, which this
//   class knows by poppler's fixed text, never by a name of the document's that it quotes;
// - an allocation that failed, which the allocator tells on the standard error stream: the worker
//   reads it back through a pipe of its own (bounded by the pipe: what does not fit is dropped,
//   and is not needed).
// One thread; the worker has only one.
class RenderWatch {
public:
    // Installs the error function and takes over descriptor 2. Once, before any document is
    // read; false when the pipe cannot be made (the worker then draws nothing).
    static bool install();

    // A page starts: forgets what was reported before.
    static void begin();
    // Whether a picture of the page drawn since begin() could not be handed to the renderer, as
    // far as told so far (cheap: for the check that ends a failed page early).
    static bool pictureMissed();
    // pictureMissed(), or an allocation failed since begin().
    static bool pictureFailed();

    // Whether one message of poppler's error function tells of a picture the renderer could not
    // hand to its output device.
    static bool isMissedPicture(QByteArrayView message);
};

} // namespace wick::pdfworker
