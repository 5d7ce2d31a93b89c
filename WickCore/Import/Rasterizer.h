#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>
#include <utility>

namespace wick {

struct Slide;

// One drawing instruction for the rasterizer. A layer may carry a picture, text, or both: the
// picture is drawn first, squeezed to fill the rectangle (the aspect ratio is not kept), then the
// text over it, word-wrapped from the rectangle's top. The rectangle is in canvas pixels with the
// origin at the top-left corner; a negative width or height flips it.
struct DrawingLayer {
    std::optional<QString> text;
    std::optional<QByteArray> image;    // any still image the decoders read; normalised first
    QRectF rect;
    double fontSize = 40;               // one point is one canvas pixel
    QString fontName = QStringLiteral("Helvetica");
    QString color = QStringLiteral("FFFFFF"); // RRGGBB, see Rasterizer::color
    friend bool operator==(const DrawingLayer&, const DrawingLayer&) = default;
};

// The core library's only drawing and still-image service. Stateless; every operation may run on
// any thread (renders on worker threads do not interfere). Failures are WickError sentences.
namespace Rasterizer {

inline constexpr double minCanvas = 1;
inline constexpr double maxCanvas = 4096;
inline constexpr qsizetype maxImageBytes = 33'554'432;
inline constexpr int maxImageSide = 8192;
inline constexpr qint64 maxImagePixels = 32'000'000;
inline constexpr int maxNormalizedSide = 4096;

// Draws LAYERS in order on a WIDTH x HEIGHT canvas (each finite and 1...4096, fractions cut
// toward zero), transparent or filled with BACKGROUND, and returns a PNG with alpha.
// A layer picture that normalizeImage refuses fails the whole render with its sentence.
QByteArray render(double width, double height, const std::optional<QString>& background,
                  const QList<DrawingLayer>& layers);

// Any single still image that enters the system, as an upright sRGB PNG whose longer side is at
// most 4096 pixels. Refuses more than 32 MiB, and a first image outside 1...8192 pixels a side or
// above 32,000,000 pixels as stored, before decoding it. Always a freshly encoded PNG.
QByteArray normalizeImage(QByteArrayView bytes);

// As normalizeImage, also giving the pixel size of the PNG it returns.
struct NormalizedImage {
    QByteArray png;
    int width = 0;
    int height = 0;
};
NormalizedImage normalizeImageMeasured(QByteArrayView bytes);

// A picture the system drew or decoded itself (a PDF page), held to the same limits and turned
// into the same kind of PNG as normalizeImage would make of its encoded form, without encoding
// and decoding it once more. The sentences are normalizeImage's.
NormalizedImage normalizePicture(const QImage& picture);

// The decoded pictures of one render. Each distinct picture (equal bytes, whether or not they
// share a buffer) is normalised once however many layers draw it, and released after the last
// layer that draws it. The pictures kept for later layers stay within BUDGETBYTES of decoded
// pixels; a picture that does not fit is normalised again where it is next drawn.
class RenderPictures {
public:
    static constexpr qint64 defaultBudgetBytes = 128 * 1024 * 1024;

    explicit RenderPictures(const QList<DrawingLayer>& layers, qint64 budgetBytes = defaultBudgetBytes);

    // The normalised picture of layer INDEX, which carries one; layers are asked for in order.
    // Fails with normalizeImage's sentences.
    QImage picture(qsizetype index);

    // How many times a picture was normalised so far.
    int normalisations() const { return m_normalisations; }

private:
    const QList<DrawingLayer>& m_layers;
    qint64 m_budget;
    qint64 m_keptBytes = 0;
    int m_normalisations = 0;
    QList<qsizetype> m_group;    // per layer: the first layer whose picture has the same bytes
    QList<qsizetype> m_lastUse;  // per group (indexed by that first layer): the last layer drawing it
    QHash<qsizetype, QImage> m_kept;  // group -> its picture, while a later layer draws it
};

// The pixel width and height of an encoded image (as stored: no orientation is applied).
// Refuses, with "Invalid cached image.", bytes that do not decode, and a header declaring more
// than 8192 pixels a side or 32,000,000 pixels, before decoding.
std::pair<double, double> imageDimensions(QByteArrayView bytes);

// RRGGBB hexadecimal (optionally after "+", without "#"; bits above 24 ignored) as an opaque
// sRGB colour. Text that does not parse as an unsigned 32-bit hexadecimal number is black.
QColor color(QStringView text);

// The two generated 1920 x 1080 welcome slides of a new timeline, "Welcome" and "Transparent
// speaker title" (transparent but for its text, so it shows over whatever lies beneath), each
// with a fresh id. Fails with a render's sentence; "Welcome" is rendered first.
QList<Slide> demo();

} // namespace Rasterizer

} // namespace wick
