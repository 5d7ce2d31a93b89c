#pragma once

#include <QStringView>

namespace wick::pdfworker {

// What the renderer reports while one page is drawn. When poppler cannot find or allocate a
// picture of a page, it leaves the picture out and still reports the page as drawn; the page is
// then a failed page, never a partial one. poppler tells of a picture it cannot draw through its
// error function, in sentences of its own that this class knows one by one, and its allocator
// tells of a failed allocation on the standard error stream, which the worker reads back through
// a pipe of its own (bounded by the pipe: what does not fit is dropped, and is not needed).
// Everything else it reports while drawing good documents (a font substituted, a stray operator
// in the content, a damaged cross-reference it repaired, a decoder trying another reading) does
// not count; pictures whose data comes short are PictureTally's. One thread; the worker has only
// one.
class RenderWatch {
public:
    // Installs the error function and takes over descriptor 2. Once, before any document is
    // read; false when the pipe cannot be made (the worker then draws nothing).
    static bool install();

    // A page starts: forgets what was reported before.
    static void begin();
    // Whether a picture of the page drawn since begin() could not be found or allocated.
    static bool pictureFailed();

    // Whether one message of poppler's error function tells of a picture that failed, judged by
    // poppler's fixed text and never by a name of the document's that it quotes.
    static bool isPictureFailure(QStringView message);
};

} // namespace wick::pdfworker
