#pragma once

#include <QByteArray>
#include <QImage>

namespace wick {

// The output's PNG pictures, decoded once however many surfaces show them and however often the
// model is read again: the clean output window and the OUTPUT monitor draw the same frame, and the
// model hands out the same bytes at every change. A picture is known by
// its bytes: the cache holds the bytes it decoded, so a buffer that is still shared with the caller
// is the same picture without comparing a byte. Main thread only.
class DecodedPictureCache {
public:
    // Pictures kept: the output's, and the one it just replaced (a picture can be 4096 pixels
    // wide, so few are kept).
    static constexpr int kEntries = 2;

    // The picture of PNG, premultiplied ARGB32; a null image when the bytes are not a PNG picture
    // that decodes to the size it states.
    static QImage decoded(const QByteArray& png);

    // How many decodes have run, for tests and benchmarks.
    static quint64 decodes();
    // Forgets every picture (tests).
    static void clear();
};

} // namespace wick
