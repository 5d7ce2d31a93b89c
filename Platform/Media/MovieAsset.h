#pragma once

#include "Platform/Media/MovieFile.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <cmath>

namespace wick::platform {

// The one measure of a movie file, used both when a movie is imported (its recorded duration) and
// when it is prepared for playback (compared with that record), so the two always agree.
// The file is opened only as MOV/MP4/M4V through our own restricted reader (Platform/Media/MovieContainer).
struct MovieAsset {
    QString path;
    // Seconds the movie plays, edit lists included: the header's, or the end of its tracks where
    // they all end long before the header says (see MovieContainer::durationSeconds); NaN when
    // the file does not say.
    double duration = std::nan("");
    // Seconds of the movie header itself; more than duration only when its tracks end long before.
    double headerDuration = std::nan("");
    // A video track exists: the first video stream that is not cover art.
    bool hasVideo = false;
    // Size in pixels of the decoded pictures.
    QSize pixelSize;
    // How many times wider than tall its pixels are shown (the sample aspect ratio); 1 when square.
    double pixelAspect = 1;
    // The track's size before its transform: the pixel size with the sample aspect ratio applied.
    QSizeF naturalSize;
    // The track's display matrix (rotation, flip, translation); identity when the file has none.
    QTransform transform;
    int audioTrackCount = 0;
    // Every sample the movie's index names lies inside the file (see MovieContainer).
    bool samplesInsideFile = false;

    // The natural size's rectangle mapped by the transform and standardised: what players show.
    QSizeF displaySize() const;

    // The whole pixels a decoded picture of PIXELS is handed on in, before it is turned upright
    // and fitted: the display's shape, so that the loopback page and the feed's receiver show a
    // movie of wide pixels (1440 x 1080 shown as 16:9) as wide as players do. A width that the
    // aspect changes is rounded to an even number of pixels, which the feed's 4:2:0 pictures need
    // (64 x 48 with pixels 4:3 wide gives 86 x 48); square pixels keep their size.
    static QSize shownPixels(QSize pixels, double pixelAspect);

    // What pixel work applies of the transform: see orientationOf().
    QTransform orientation() const { return orientationOf(transform); }

    // A display matrix reduced to the nearest of the eight quarter turns and mirrors, without
    // scale, shear or translation; identity when the matrix is degenerate. Pictures are turned
    // by this, never by the raw matrix: a matrix that scales would blow every picture of a small
    // movie up to any size, and an odd angle would make pictures one pixel larger or smaller
    // depending on how they were turned.
    static QTransform orientationOf(const QTransform& matrix);

    // Opens and inspects PATH. Throws wick::FileSystemError when the file cannot be opened and
    // MediaError when it is not a movie that can be read.
    static MovieAsset probe(const QString& path);
    // The same of a file already open; throws MediaError.
    static MovieAsset probe(const MovieFile& file);

    // The first picture, oriented and with the sample aspect ratio applied, fitted within MAXIMUM
    // and never enlarged. Throws MediaError when the movie has no picture that decodes.
    static QImage poster(const QString& path, QSize maximum);

    // Nested opens (other files or addresses) that movie containers asked for and were refused.
    static quint64 refusedNestedOpens();

    // Movie files opened on the application's main thread (see MovieContainer).
    static quint64 mainThreadOpens();
    // Reads of movie files on the application's main thread (see MovieContainer).
    static quint64 mainThreadReads();
};

} // namespace wick::platform
