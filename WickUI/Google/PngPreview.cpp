#include "WickUI/Google/PngPreview.h"

#include "Platform/Imaging/Image.h"

#include <QPixmap>

namespace wick {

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
        m_hasPicture = false;
        clear();
        setVisible(false);
        return;
    }
    // Same buffer, or the same bytes in another one: the picture on screen is already this one.
    if (m_shown && (m_shown->constData() == png->constData() || *m_shown == *png)) {
        m_shown = png;
        return;
    }
    m_shown = png;
    ++m_decodes;
    const std::optional<QImage> image = platform::Image::decodeStored(*png);
    m_hasPicture = image && !image->isNull() && image->height() > 0;
    if (!m_hasPicture) {
        clear();
        setVisible(false);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const int pixels = qMax(1, qRound(m_height * ratio));
    QPixmap picture = QPixmap::fromImage(image->scaledToHeight(pixels, Qt::SmoothTransformation));
    picture.setDevicePixelRatio(ratio);
    setPixmap(picture);
    setVisible(true);
}

} // namespace wick
