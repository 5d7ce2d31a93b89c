#pragma once

#include <QImage>
#include <QSize>

namespace wick::platform {

// PICTURE scaled to exactly SIZE with swscale: area averaging when it shrinks, bicubic when it
// grows. Several times quicker than QImage's smooth scaling, which matters for a 4K movie picture
// reduced for a surface or a clean-frame PNG. Keeps Format_RGB32, Format_ARGB32 and
// Format_ARGB32_Premultiplied (the same BGRA bytes); other formats come out as Format_RGB32.
// A null image when SIZE is empty or the work fails. Safe on any thread.
QImage scaledPicture(const QImage& picture, QSize size);

} // namespace wick::platform
