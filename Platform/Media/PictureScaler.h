#pragma once

#include <QImage>
#include <QSize>

namespace wick::platform {

// PICTURE scaled to exactly SIZE: a reduction halves it by 2 x 2 means while it is at least twice
// the size wanted, then finishes with swscale's bilinear filter; an enlargement is bicubic. Several
// times quicker than QImage's smooth scaling (and swscale's area filter), which matters for a 4K
// movie picture reduced for a surface or a clean-frame PNG 45 times a second. Keeps Format_RGB32, Format_ARGB32 and
// Format_ARGB32_Premultiplied (the same BGRA bytes); other formats come out as Format_RGB32.
// A null image when SIZE is empty or the work fails. Safe on any thread.
QImage scaledPicture(const QImage& picture, QSize size);

} // namespace wick::platform
