/*
 * Describes a movie file for display. probe opens a MovieContainer and reads the duration, the
 * audio track count and the video stream's pixel size, sample aspect ratio and display matrix.
 * displaySize then derives the shown size from those. poster extracts the frame at time zero with
 * the aspect applied.
 */
#include "Platform/MovieAsset.h"

#include "Platform/ExactFrame.h"
#include "Platform/MovieContainer.h"

namespace wick::platform {


QSizeF MovieAsset::displaySize() const
{
    // Normalizing keeps the size positive under flips and rotations; for example, 1920x1080
    // rotated 90 degrees gives 1080x1920.
    const QRectF mapped = transform.mapRect(QRectF(QPointF(0, 0), naturalSize));
    return mapped.normalized().size();
}

MovieAsset MovieAsset::probe(const QString& path)
{
    MovieContainer container(path);
    MovieAsset asset;
    asset.path = path;
    asset.duration = container.durationSeconds();
    asset.audioTrackCount = int(container.audioStreams().size());
    // Without video, the asset carries only its path, duration and audio count.
    if (container.videoStream() < 0)
        return asset;
    const AVStream* stream = container.stream(container.videoStream());
    asset.hasVideo = true;
    asset.pixelSize = QSize(stream->codecpar->width, stream->codecpar->height);
    // The stream's ratio wins, and the codec's is the fallback. If neither is positive, pixels are
    // square. For example, 1440x1080 at 4:3 gives 1920x1080.
    AVRational aspect = stream->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = stream->codecpar->sample_aspect_ratio;
    const double widthScale = aspect.num > 0 && aspect.den > 0 ? double(aspect.num) / aspect.den : 1.0;
    asset.naturalSize = QSizeF(asset.pixelSize.width() * widthScale, asset.pixelSize.height());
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

} // namespace wick::platform
