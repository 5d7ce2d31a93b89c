#include "WickUI/Google/PngPreview.h"

#include "Platform/Imaging/Image.h"
#include "Platform/Threads/Coroutines.h"

#include <QPixmap>
#include <QPointer>

namespace wick {

namespace {

// The picture scaled to PIXELS high, or a null picture when the bytes do not decode.
QImage decodedAtHeight(const QByteArray& png, int pixels)
{
    const std::optional<QImage> image = platform::Image::decodeStored(png);
    if (!image || image->isNull() || image->height() <= 0)
        return QImage();
    return image->scaledToHeight(pixels, Qt::SmoothTransformation);
}

} // namespace

PngPreview::PngPreview(int height, QWidget* parent) : QLabel(parent), m_height(height)
{
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFixedHeight(height);
    setVisible(false);
}

void PngPreview::setPng(const std::optional<QByteArray>& png)
{
    if (!png || png->isEmpty()) {
        m_shown.reset();
        m_waiting.reset();
        m_hasPicture = false;
        clear();
        setVisible(false);
        return;
    }
    // Same buffer, or the same bytes in another one: the picture on screen (or on its way) is
    // already this one.
    if (m_shown && (m_shown->constData() == png->constData() || *m_shown == *png)) {
        m_shown = png;
        return;
    }
    m_shown = png;
    m_waiting = png;
    if (!m_decoding)
        decodeLatest();
}

QCoro::Task<void> PngPreview::decodeLatest()
{
    QPointer<PngPreview> self(this);
    m_decoding = true;
    while (m_waiting) {
        const QByteArray png = *std::exchange(m_waiting, std::nullopt);
        ++m_decodes;
        const qreal ratio = devicePixelRatioF();
        const int pixels = qMax(1, qRound(m_height * ratio));
        auto work = [png, pixels] { return decodedAtHeight(png, pixels); };
        QImage picture;
        try {
            picture = co_await platform::runOnThreadPool(std::move(work));
        } catch (const std::exception&) {
            // Short of memory to decode it: as bytes that are no picture.
        }
        if (!self)
            co_return;
        // Newer bytes replaced these meanwhile, or the picture was taken away: not shown.
        if (m_waiting || !m_shown || (m_shown->constData() != png.constData() && *m_shown != png))
            continue;
        present(picture, ratio);
    }
    m_decoding = false;
}

void PngPreview::present(const QImage& picture, qreal ratio)
{
    m_hasPicture = !picture.isNull();
    if (!m_hasPicture) {
        clear();
        setVisible(false);
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(picture);
    pixmap.setDevicePixelRatio(ratio);
    setPixmap(pixmap);
    setVisible(true);
}

} // namespace wick
