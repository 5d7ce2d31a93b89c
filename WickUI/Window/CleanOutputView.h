#pragma once

#include "Platform/Core/Uuid.h"
#include "WickCore/Show/CleanFrame.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace wick {

class SlideThumbnailCache;

// Draws one clean frame and nothing else, over whatever lies beneath it: in slide mode the
// picture, fitted and centred with its own proportions (the margins left transparent); in
// blackout opaque black over the whole rectangle, a picture or not; otherwise nothing. A slide
// whose bytes do not decode also draws nothing, never a broken picture.
//
// Each distinct picture is decoded once, off the main thread, and scaled once per size, to this
// widget's device pixels, so a repaint is a plain copy however often the model hands the same
// frame again. While a new picture is being decoded the view goes on drawing what it drew before,
// so a Take never flashes an empty output. A view that
// shows a slide of the timeline (the PREVIEW monitor) takes its picture from the window's slide
// picture cache instead, decoded there once per slide and size off the main thread.
class CleanOutputView : public QWidget {
    Q_OBJECT
public:
    explicit CleanOutputView(const CleanFrame& frame = {}, QWidget* parent = nullptr);

    const CleanFrame& frame() const { return m_frame; }
    void setFrame(const CleanFrame& frame);

    // Takes the picture of frames in slide mode from THUMBNAILS as the picture of SLIDE, fitted to
    // this view's device pixels; nothing while that picture is being decoded. No cache or no
    // slide: the frame's own bytes, decoded here.
    void setSlideSource(SlideThumbnailCache* thumbnails, const std::optional<platform::Uuid>& slide);

    // Asks the slide picture cache for the picture of SLIDE (bytes PNG) at this view's size ahead
    // of its showing: the item a Next puts into Preview is then decoded by the time it comes,
    // however many slides the show has. Nothing without a cache.
    void prepareSlide(const platform::Uuid& slide, const QByteArray& png);

    // The decoded picture drawn now; null when nothing is drawn from a picture.
    const QImage& picture() const { return m_picture; }
    // Whether the picture of the current frame is still being decoded.
    bool decoding() const { return m_decoding.has_value(); }

    // The size asked of the slide picture cache for a view of PIXELS device pixels: rounded up to
    // a step, so that dragging a splitter asks again only now and then.
    static QSize thumbnailBox(QSize pixels);

    // Where a picture of SOURCE pixels lands when fitted into AREA: centred, proportions kept.
    static QRectF fitted(QSizeF source, const QRectF& area);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The picture to draw now, from the cache or from the frame's bytes.
    QImage currentPicture();
    // Draws MODE and PICTURE from now on.
    void present(CleanFrame::Mode mode, const QImage& picture);

    CleanFrame m_frame;
    QPointer<SlideThumbnailCache> m_thumbnails;
    std::optional<platform::Uuid> m_slide;
    QMetaObject::Connection m_ready;
    QByteArray m_pictureBytes;
    // What is drawn from the frame's own bytes: the mode and picture of the latest frame whose
    // picture is decoded, which is the current frame unless its decode is under way.
    CleanFrame::Mode m_drawnMode = CleanFrame::Mode::disabled;
    QImage m_picture;
    std::optional<platform::Uuid> m_decoding;  // the token of the decode the current frame waits for
    QImage m_scaled;
    qint64 m_scaledFrom = 0;  // the cache key of the picture m_scaled was made from
};

} // namespace wick
