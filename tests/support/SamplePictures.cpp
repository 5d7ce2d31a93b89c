/*
 * Makes test pictures entirely in memory. cameraJpeg paints a gradient and 400 ellipses, adds
 * grain and encodes a quality-90 JPEG. photo decodes that JPEG. slideText, flat and gradient draw
 * simpler kinds. table collects named samples of each.
 */
#include "support/SamplePictures.h"

#include <QBuffer>
#include <QFont>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace SamplePictures {

QByteArray cameraJpeg(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        QLinearGradient sky(0, 0, size.width(), size.height());
        sky.setColorAt(0, QColor(20, 60, 120));
        sky.setColorAt(0.5, QColor(220, 180, 90));
        sky.setColorAt(1, QColor(40, 140, 60));
        painter.fillRect(image.rect(), sky);
        painter.setRenderHint(QPainter::Antialiasing);
        // The centre, colour, pen width and radii all follow from i alone, so every call with the
        // same size draws the same scene.
        for (int i = 0; i < 400; ++i) {
            painter.setPen(QPen(QColor::fromHsv((i * 37) % 360, 200, 220), 1 + i % 5));
            // The modulo keeps each centre inside the picture for any size, but a zero width or
            // height would divide by zero here.
            painter.drawEllipse(QPoint((i * 7919) % size.width(), (i * 104729) % size.height()), 4 + i % 300,
                                3 + i % 200);
        }
    }
    // Sensor grain: a few levels of noise in every channel, from a fixed sequence.
    quint32 state = 1;
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // A fixed seed of 1 makes the grain identical on every run.
            state = state * 1664525u + 1013904223u;
            // The top three bits give 0 to 7, so the noise runs from -3 to 4. For example, bits 5
            // give noise 2: red and green rise by 2 and blue falls by 2, each clamped to 0..255.
            const int noise = int((state >> 24) & 7) - 3;
            const auto clamp = [](int v) { return std::clamp(v, 0, 255); };
            const QRgb c = line[x];
            line[x] = qRgb(clamp(qRed(c) + noise), clamp(qGreen(c) + noise), clamp(qBlue(c) - noise));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return jpeg;
}

QImage photo(QSize size)
{
    // The photo goes through a lossy JPEG encode and decode, so its pixels are what a decoder
    // yields, not the painted ones. It is then converted to ARGB32.
    return QImage::fromData(cameraJpeg(size), "jpeg").convertToFormat(QImage::Format_ARGB32);
}

QImage slideText(QSize size, bool transparent)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(transparent ? QColor(Qt::transparent) : QColor(0x10, 0x27, 0x23));
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // All positions and font sizes scale with the height against 1080. A 540-high picture gets 21
    // px and 55 px fonts instead of 42 px and 110 px.
    const double scale = size.height() / 1080.0;
    QFont font(QStringLiteral("Liberation Sans"));
    // The font is kept at least 1 pixel, because a tiny height would otherwise give 0. For
    // example, height 10 gives int(0.39), which is 0.
    font.setPixelSize(std::max(1, int(42 * scale)));
    painter.setFont(font);
    painter.setPen(QColor(0x9D, 0xC7, 0xB9));
    painter.drawText(QRectF(120 * scale, 160 * scale, 1680 * scale, 100 * scale), Qt::TextWordWrap,
                     QStringLiteral("WELCOME"));
    font.setPixelSize(std::max(1, int(110 * scale)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(120 * scale, 340 * scale, 1680 * scale, 420 * scale), Qt::TextWordWrap,
                     QStringLiteral("A room. A story.\nA shared experience."));
    return image;
}

QImage flat(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_ARGB32);
    // An ARGB32 fill stores the colour unpremultiplied, so the translucent samples keep their
    // alpha of 128 or 77 as given.
    image.fill(colour);
    return image;
}

QImage gradient(QSize size, bool alpha)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Source mode writes the gradient's alpha directly. Blending over the transparent fill would
    // alter the transparent end.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    QLinearGradient ramp(0, 0, size.width(), size.height());
    ramp.setColorAt(0, alpha ? QColor(0, 0, 0, 0) : QColor(0, 0, 0));
    ramp.setColorAt(1, QColor(30, 120, 255));
    painter.fillRect(image.rect(), ramp);
    return image;
}

QList<Sample> table(bool large)
{
    const QSize hd(1920, 1080);
    QList<Sample> samples = {
        {QStringLiteral("photo 1920x1080"), photo(hd)},
        {QStringLiteral("slide text 1920x1080"), slideText(hd, false)},
        {QStringLiteral("slide text, transparent 1920x1080"), slideText(hd, true)},
        {QStringLiteral("flat colour 1920x1080"), flat(hd, qRgb(40, 80, 120))},
        {QStringLiteral("flat colour, translucent 1920x1080"), flat(hd, qRgba(40, 80, 120, 128))},
        {QStringLiteral("gradient 1920x1080"), gradient(hd, false)},
        {QStringLiteral("gradient, transparent 1920x1080"), gradient(hd, true)},
        {QStringLiteral("1x1"), flat({1, 1}, qRgb(200, 10, 30))},
        {QStringLiteral("1x1, translucent"), flat({1, 1}, qRgba(200, 10, 30, 77))},
    };
    // With large the list grows from 9 samples to 11, with the 4096 x 2731 photograph first and
    // the 4096 x 4096 one last.
    if (large) {
        samples.prepend({QStringLiteral("photo 4096x2731"), photo({4096, 2731})});
        samples.append({QStringLiteral("photo 4096x4096"), photo({4096, 4096})});
    }
    return samples;
}

} // namespace SamplePictures
