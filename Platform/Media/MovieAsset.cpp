/*
 * Measures a movie through a MovieContainer and derives its shown geometry. probe copies the
 * durations, the sound-track count and the index check, then the first picture track's size,
 * aspect and display matrix, into one value. orientationOf and shownPixels reduce that matrix and
 * aspect to whole quarter turns and even widths. poster and the counters only pass through to
 * ExactFrame and MovieContainer.
 */
#include "Platform/Media/MovieAsset.h"

#include "Platform/Media/ExactFrame.h"
#include "Platform/Media/MovieContainer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace wick::platform {

QTransform MovieAsset::orientationOf(const QTransform& matrix)
{
    // (p, q) maps to (m11 p + m21 q, m12 p + m22 q): the first column is where the x axis goes.
    const double m11 = matrix.m11(), m12 = matrix.m12(), m21 = matrix.m21(), m22 = matrix.m22();
    const double determinant = m11 * m22 - m12 * m21;
    if (!std::isfinite(m11) || !std::isfinite(m12) || !std::isfinite(m21) || !std::isfinite(m22) ||
        !std::isfinite(determinant) || determinant == 0)
        return {};
    // The angle of the x axis's image in quarter turns: a matrix turned by 80 degrees gives atan2
    // near 1.40, which over pi/2 is about 0.89 and rounds to 1.
    const long quarter = std::lround(std::atan2(m12, m11) / (std::numbers::pi / 2));
    static constexpr int kCos[4] = {1, 0, -1, 0};
    static constexpr int kSin[4] = {0, 1, 0, -1};
    // Brings negative quarters into 0..3: -1 becomes 3, so a turn of -90 degrees reads cos 0 and
    // sin -1.
    const int turn = int(((quarter % 4) + 4) % 4);
    const int c = kCos[turn];
    const int s = kSin[turn];
    // The second column follows the first a quarter turn on, or a quarter turn back when mirrored.
    return determinant > 0 ? QTransform(c, s, -s, c, 0, 0) : QTransform(c, s, s, -c, 0, 0);
}

QSizeF MovieAsset::displaySize() const
{
    const QRectF mapped = transform.mapRect(QRectF(QPointF(0, 0), naturalSize));
    return mapped.normalized().size();
}

QSize MovieAsset::shownPixels(QSize pixels, double pixelAspect)
{
    if (pixels.isEmpty() || !std::isfinite(pixelAspect) || !(pixelAspect > 0) || pixelAspect == 1)
        return pixels;
    // Capped so the int conversion cannot overflow. 1440 x 1080 at 4/3 gives 1920, already even,
    // and the width never drops below 2.
    const double width = std::min(pixels.width() * pixelAspect, 1e9);
    return QSize(std::max(2, 2 * int(std::lround(width / 2))), pixels.height());
}

MovieAsset MovieAsset::probe(const QString& path)
{
    return probe(MovieFile::open(path));
}

MovieAsset MovieAsset::probe(const MovieFile& file)
{
    MovieContainer container(file);
    MovieAsset asset;
    asset.path = file.path();
    asset.duration = container.durationSeconds();
    asset.headerDuration = container.headerDurationSeconds();
    asset.audioTrackCount = int(container.audioStreams().size());
    asset.samplesInsideFile = container.samplesInsideFile();
    // Without a picture track, the asset keeps its default sizes and identity transform.
    if (container.videoStream() < 0)
        return asset;
    const AVStream* stream = container.stream(container.videoStream());
    asset.hasVideo = true;
    asset.pixelSize = QSize(stream->codecpar->width, stream->codecpar->height);
    asset.pixelAspect = container.pixelAspect(container.videoStream());
    asset.naturalSize = QSizeF(asset.pixelSize.width() * asset.pixelAspect, asset.pixelSize.height());
    asset.transform = container.displayMatrix(container.videoStream());
    return asset;
}

QImage MovieAsset::poster(const QString& path, QSize maximum)
{
    return ExactFrame::extract(path, 0.0, maximum, ExactFrame::Aspect::Apply);
}

quint64 MovieAsset::refusedNestedOpens()
{
    return MovieContainer::refusedNestedOpens();
}

quint64 MovieAsset::mainThreadOpens()
{
    return MovieContainer::mainThreadOpens();
}

quint64 MovieAsset::mainThreadReads()
{
    return MovieContainer::mainThreadReads();
}

} // namespace wick::platform
