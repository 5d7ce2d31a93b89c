#include "Platform/MovieAsset.h"

#include "Platform/ExactFrame.h"
#include "Platform/MovieContainer.h"

extern "C" {
#include <libavutil/display.h>
}

namespace wick::platform {

namespace {

QTransform displayMatrix(const AVStream* stream)
{
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return {};
    int32_t m[9];
    std::memcpy(m, data, sizeof m);
    // Row-major [a b u; c d v; x y w]: a, b, c, d, x, y are 16.16 fixed point and map (p, q) to
    // (a p + c q + x, b p + d q + y), which is QTransform's own convention.
    constexpr double one = 65536.0;
    return QTransform(m[0] / one, m[1] / one, m[3] / one, m[4] / one, m[6] / one, m[7] / one);
}

} // namespace

QSizeF MovieAsset::displaySize() const
{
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
    if (container.videoStream() < 0)
        return asset;
    const AVStream* stream = container.stream(container.videoStream());
    asset.hasVideo = true;
    asset.pixelSize = QSize(stream->codecpar->width, stream->codecpar->height);
    AVRational aspect = stream->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = stream->codecpar->sample_aspect_ratio;
    const double widthScale = aspect.num > 0 && aspect.den > 0 ? double(aspect.num) / aspect.den : 1.0;
    asset.naturalSize = QSizeF(asset.pixelSize.width() * widthScale, asset.pixelSize.height());
    asset.transform = displayMatrix(stream);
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
