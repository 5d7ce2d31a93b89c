#include "WickUI/Window/CleanOutputView.h"

#include "Platform/Media/PictureScaler.h"
#include "WickUI/Window/DecodedPictureCache.h"

#include <QPainter>

namespace wick {

CleanOutputView::CleanOutputView(const CleanFrame& frame, QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
    setFrame(frame);
}

void CleanOutputView::setFrame(const CleanFrame& frame)
{
    m_frame = frame;
    // The picture follows the bytes, not the sequence: a playing movie sends new pictures under
    // one sequence, and the same bytes under a new sequence need no new decode.
    const QByteArray bytes = frame.mode == CleanFrame::Mode::slide && frame.png ? *frame.png : QByteArray();
    const bool same = bytes.isNull() == m_pictureBytes.isNull() && bytes.size() == m_pictureBytes.size() &&
                      (bytes.constData() == m_pictureBytes.constData() || bytes == m_pictureBytes);
    if (!same) {
        m_pictureBytes = bytes;
        m_picture = bytes.isNull() ? QImage() : DecodedPictureCache::decoded(bytes);
        m_scaled = QImage();
    }
    update();
}

QRectF CleanOutputView::fitted(QSizeF source, const QRectF& area)
{
    if (source.isEmpty() || area.isEmpty())
        return {};
    const QSizeF size = source.scaled(area.size(), Qt::KeepAspectRatio);
    return QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void CleanOutputView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_frame.mode == CleanFrame::Mode::blackout) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    if (m_frame.mode != CleanFrame::Mode::slide || m_picture.isNull())
        return;
    const QRectF target = fitted(m_picture.size(), rect());
    if (target.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (target.size() * ratio).toSize().expandedTo(QSize(1, 1));
    if (m_scaled.size() != pixels) {
        m_scaled = pixels == m_picture.size() ? m_picture : platform::scaledPicture(m_picture, pixels);
        m_scaled.setDevicePixelRatio(ratio);
    }
    painter.drawImage(target, m_scaled);
}

} // namespace wick
