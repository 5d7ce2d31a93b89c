#pragma once

#include <QByteArray>
#include <QImage>

#include <functional>
#include <optional>

class QObject;
class QThread;

namespace wick {

// The output's PNG pictures, decoded once however many surfaces show them and however often the
// model is read again: the clean output window and the OUTPUT monitor draw the same frame, and the
// model hands out the same bytes at every change. A picture is known by its bytes: the cache holds
// the bytes it decoded, so a buffer that is still shared with the caller is the same picture
// without comparing a byte.
//
// Decoding runs on the thread pool, never on the main thread: a Take of a 4096-pixel picture must
// not hold up the window. Called on the main thread only; results come back there.
class DecodedPictureCache {
public:
    // Pictures kept: the output's, and the one it just replaced (a picture can be 4096 pixels
    // wide, so few are kept).
    static constexpr int kEntries = 2;

    using Delivery = std::function<void(const QImage& picture)>;

    // The picture of PNG when it is decoded already: premultiplied ARGB32, a null image when the
    // bytes are not a PNG picture that decodes to the size it states. Nothing when it is not.
    static std::optional<QImage> find(const QByteArray& png);
    // Decodes PNG on the thread pool (once, however many ask while it runs) and calls DELIVER with
    // its picture later, from the main thread's event loop, unless RECEIVER is gone by then.
    // Whether the picture is still wanted when it arrives is the receiver's to check.
    static void request(const QByteArray& png, QObject* receiver, Delivery deliver);

    // How many decodes have started, for tests and benchmarks.
    static quint64 decodes();
    // How many decodes are running or have results still to deliver (tests wait for none).
    static int inFlight();
    // The thread the latest finished decode ran on (tests).
    static QThread* lastDecodingThread();
    // Forgets every decoded picture (tests); decodes in flight still deliver.
    static void clear();
};

} // namespace wick
