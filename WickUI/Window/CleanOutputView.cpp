/*
 * Draws a clean frame's picture from one of two sources: a slide picture cache keyed by slide id,
 * or the frame's own PNG bytes decoded through the shared decoded-picture cache. setSlideSource
 * chooses the source and resets the local decode state. setFrame then either only repaints (cache
 * source) or finds or requests a decode, and present records what is drawn. paintEvent takes the
 * picture from currentPicture, fits it and keeps one scaled copy keyed by the picture's cache key
 * and the device size.
 */
#include "WickUI/Window/CleanOutputView.h"

#include "Platform/Media/PictureScaler.h"
#include "WickUI/Window/DecodedPictureCache.h"
#include "WickUI/Window/SlideThumbnailCache.h"

#include <QPainter>

#include <algorithm>

namespace wick {

namespace {

// Device pixels by which the size asked of the slide picture cache grows.
constexpr int kThumbnailStep = 64;

} // namespace

CleanOutputView::CleanOutputView(const CleanFrame& frame, QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
    setFrame(frame);
}

void CleanOutputView::setSlideSource(SlideThumbnailCache* thumbnails, const std::optional<platform::Uuid>& slide)
{
    // An unchanged source returns early, so the locally decoded picture survives.
    if (thumbnails == m_thumbnails && slide == m_slide)
        return;
    if (thumbnails != m_thumbnails) {
        // The old cache's connection goes first, so its thumbnailReady no longer repaints this
        // view; the new one repaints only for the slide shown.
        disconnect(m_ready);
        if (thumbnails)
            m_ready = connect(thumbnails, &SlideThumbnailCache::thumbnailReady, this, [this](const platform::Uuid& id) {
                if (m_slide == id)
                    update();
            });
    }
    m_thumbnails = thumbnails;
    m_slide = slide;
    // The frame's bytes are decoded here only without the cache.
    m_pictureBytes = QByteArray();
    m_picture = QImage();
    m_scaled = QImage();
    m_decoding.reset();
    // With m_pictureBytes emptied, the same frame no longer counts as already decoded and is
    // looked up or decoded again when there is no cache.
    setFrame(m_frame);
    update();
}

QSize CleanOutputView::thumbnailBox(QSize pixels)
{
    // For example, 130 becomes (130 + 63) / 64 * 64 = 192; 0 becomes 64 through the max.
    auto up = [](int side) { return std::max(kThumbnailStep, (side + kThumbnailStep - 1) / kThumbnailStep * kThumbnailStep); };
    return {up(pixels.width()), up(pixels.height())};
}

void CleanOutputView::prepareSlide(const platform::Uuid& slide, const QByteArray& png)
{
    const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
    if (!m_thumbnails || pixels.isEmpty())
        return;
    m_thumbnails->thumbnail(slide, png, thumbnailBox(pixels));
}

QImage CleanOutputView::currentPicture()
{
    if (!m_thumbnails || !m_slide)
        return m_drawnMode == CleanFrame::Mode::slide ? m_picture : QImage();
    if (m_frame.mode != CleanFrame::Mode::slide || !m_frame.png)
        return {};
    const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
    const SlideThumbnailCache::Thumbnail thumbnail =
        m_thumbnails->thumbnail(*m_slide, *m_frame.png, thumbnailBox(pixels));
    // A picture still decoding draws nothing now; the cache's thumbnailReady for this slide
    // repaints later.
    return thumbnail.state == SlideThumbnailCache::State::ready ? thumbnail.image : QImage();
}

void CleanOutputView::setFrame(const CleanFrame& frame)
{
    // The model hands the same frame again at every change of the show (a playing movie's
    // pictures among them): the same mode and the same shared bytes need no repaint.
    const bool unchanged = frame.mode == m_frame.mode && frame.png.has_value() == m_frame.png.has_value() &&
                           (!frame.png || frame.png->constData() == m_frame.png->constData());
    m_frame = frame;
    if (m_thumbnails && m_slide) {
        if (!unchanged)
            update();
        return;
    }
    // The picture follows the bytes, not the sequence: a playing movie sends new pictures under
    // one sequence, and the same bytes under a new sequence need no new decode.
    const QByteArray bytes = frame.mode == CleanFrame::Mode::slide && frame.png ? *frame.png : QByteArray();
    const bool same = bytes.isNull() == m_pictureBytes.isNull() && bytes.size() == m_pictureBytes.size() &&
                      (bytes.constData() == m_pictureBytes.constData() || bytes == m_pictureBytes);
    if (same) {
        // While a decode is pending, the drawn mode stays with the earlier frame so its picture
        // keeps showing.
        if (!m_decoding)
            m_drawnMode = frame.mode;
        update();
        return;
    }
    m_pictureBytes = bytes;
    // A decode still under way is for a picture no longer wanted: its result is dropped.
    m_decoding.reset();
    if (bytes.isNull()) {
        present(frame.mode, QImage());
        return;
    }
    if (const std::optional<QImage> known = DecodedPictureCache::find(bytes)) {
        present(frame.mode, *known);
        return;
    }
    const platform::Uuid token = platform::Uuid::random();
    m_decoding = token;
    // Any later setFrame or setSlideSource resets or replaces m_decoding, so a stale result
    // returns at the token check. The mode presented is that of the frame current when the picture
    // arrives.
    DecodedPictureCache::request(bytes, this, [this, token](const QImage& picture) {
        if (m_decoding != token)
            return;
        m_decoding.reset();
        present(m_frame.mode, picture);
    });
}

void CleanOutputView::present(CleanFrame::Mode mode, const QImage& picture)
{
    m_drawnMode = mode;
    // Only a different picture drops the scaled copy; the same picture keeps it across frames.
    if (picture.cacheKey() != m_picture.cacheKey() || picture.isNull() != m_picture.isNull()) {
        m_picture = picture;
        m_scaled = QImage();
    }
    update();
}

QRectF CleanOutputView::fitted(QSizeF source, const QRectF& area)
{
    if (source.isEmpty() || area.isEmpty())
        return {};
    // For example, 1920 by 1080 into a 400 by 300 area gives 400 by 225, its top-left corner at
    // (0, 37.5).
    const QSizeF size = source.scaled(area.size(), Qt::KeepAspectRatio);
    return QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void CleanOutputView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Without the cache, the lagging drawn mode is used, which matches the picture currentPicture
    // returns.
    const CleanFrame::Mode mode = m_thumbnails && m_slide ? m_frame.mode : m_drawnMode;
    if (mode == CleanFrame::Mode::blackout) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    const QImage picture = currentPicture();
    if (picture.isNull())
        return;
    const QRectF target = fitted(picture.size(), rect());
    if (target.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    // The 1 by 1 floor keeps a tiny target from asking for a scale to zero pixels.
    const QSize pixels = (target.size() * ratio).toSize().expandedTo(QSize(1, 1));
    if (m_scaled.size() != pixels || m_scaledFrom != picture.cacheKey()) {
        // Scaling happens only when the size or the source picture changes. The device pixel ratio
        // makes drawImage map the copy one to one onto device pixels.
        m_scaled = pixels == picture.size() ? picture : platform::scaledPicture(picture, pixels);
        m_scaled.setDevicePixelRatio(ratio);
        m_scaledFrom = picture.cacheKey();
    }
    painter.drawImage(target, m_scaled);
}

} // namespace wick
