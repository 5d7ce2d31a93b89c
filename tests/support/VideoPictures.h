#pragma once

#include <QImage>

// Synthetic movie pictures for the video encoder's tests and benchmark.
namespace wick::test {

// Eight vertical bars at 75 % (white, yellow, cyan, green, magenta, red, blue, black), Format_RGB32.
// The bars change on even columns, as 4:2:0 chroma can follow.
QImage colourBars(int width, int height);
// Red rising to the right, green rising downwards, blue along the diagonal, Format_RGB32.
QImage gradient(int width, int height);
// Uniform random noise from SEED, Format_RGB32: the hardest picture to compress.
QImage noise(int width, int height, quint32 seed);
// Peak signal-to-noise ratio over the R, G and B channels of two pictures of the same size, in dB.
double psnr(const QImage& reference, const QImage& picture);

} // namespace wick::test
