#pragma once

#include "Platform/Media/MovieFile.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <stop_token>

namespace wick::platform {

// The exact picture of a movie at a time: the one a viewer sees at that instant. It runs on a
// worker thread with a file context of its own (never the player's), seeks back to a key frame,
// decodes forward and drains the decoder at the end of the file, so with B-frames the final
// picture really is the last one shown and not one still held in the decoder.
class ExactFrame {
public:
    // Whether the sample aspect ratio widens the picture as the playback pictures are widened
    // (posters, the final frame handed on beside the playback pictures; see
    // MovieAsset::shownPixels), or it keeps its decoded pixel size.
    enum class Aspect { Ignore, Apply };

    // The largest side a final frame is fetched at.
    static constexpr int kMaximumSide = 3840;

    // The last picture whose display time is at most SECONDS (the first picture when none is),
    // oriented by the track's display matrix, fitted within MAXIMUM and never enlarged.
    // Throws wick::FileSystemError or MediaError, and wick::Cancelled when STOP is requested.
    static QImage extract(const QString& path, double seconds, QSize maximum, Aspect aspect = Aspect::Ignore,
                          std::stop_token stop = {});
    // The same picture of a file already open, whatever lies at its path now.
    static QImage extract(const MovieFile& file, double seconds, QSize maximum, Aspect aspect = Aspect::Ignore,
                          std::stop_token stop = {});

    // The size a picture of SOURCE takes after being fitted within MAXIMUM, never enlarged; sides
    // are rounded half away from zero and never below 1.
    static QSize fitted(QSizeF source, QSize maximum);
};

} // namespace wick::platform
