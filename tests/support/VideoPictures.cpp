/*
 * Makes deterministic RGB32 test pictures by writing each scanline directly. psnr() measures how
 * far a decoded picture is from its reference.
 */
#include "support/VideoPictures.h"

#include <QRandomGenerator>

#include <cmath>
#include <limits>

namespace wick::test {

QImage colourBars(int width, int height)
{
    static const QRgb bars[] = {qRgb(191, 191, 191), qRgb(191, 191, 0), qRgb(0, 191, 191), qRgb(0, 191, 0),
                                qRgb(191, 0, 191),   qRgb(191, 0, 0),   qRgb(0, 0, 191),   qRgb(16, 16, 16)};
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = bars[qint64(x & ~1) * 8 / width];
    }
    return image;
}

QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x * 255 / std::max(1, width - 1), y * 255 / std::max(1, height - 1),
                           (x + y) * 255 / std::max(1, width + height - 2));
    }
    return image;
}

QImage noise(int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        // Each 32-bit pixel gets random bits, then its top byte is forced to 0xFF so the pixel is
        // opaque.
        random.fillRange(line, width);
        for (int x = 0; x < width; ++x)
            line[x] |= 0xFF000000u;
    }
    return image;
}

double psnr(const QImage& reference, const QImage& picture)
{
    // Pictures of different sizes score 0 dB, which is also the score for the largest possible
    // error.
    if (reference.size() != picture.size())
        return 0;
    double squared = 0;
    for (int y = 0; y < reference.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < reference.width(); ++x) {
            const int red = qRed(a[x]) - qRed(b[x]);
            const int green = qGreen(a[x]) - qGreen(b[x]);
            const int blue = qBlue(a[x]) - qBlue(b[x]);
            squared += red * red + green * green + blue * blue;
        }
    }
    // The mean squared error per channel sample. Identical pictures give 0 and are reported as
    // infinity, and a mean of 1 gives 10·log10(65025) ≈ 48.1 dB.
    const double mean = squared / (3.0 * reference.width() * reference.height());
    if (mean == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / mean);
}

} // namespace wick::test
