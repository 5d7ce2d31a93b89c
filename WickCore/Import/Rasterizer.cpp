#include "WickCore/Import/Rasterizer.h"

#include "Platform/Core/HexDigit.h"
#include "Platform/Imaging/FontCatalog.h"
#include "Platform/Imaging/Image.h"
#include "Platform/Imaging/PngWriter.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Imaging/TextDrawing.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Show/Slide.h"

#include <QHash>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace wick::Rasterizer {

namespace {

namespace Image = platform::Image;

[[noreturn]] void fail(const char* sentence)
{
    throw WickError::invalid(QString::fromUtf8(sentence));
}

bool withinImageLimits(const std::optional<QSize>& stored)
{
    return stored && stored->width() >= 1 && stored->height() >= 1 && stored->width() <= maxImageSide
        && stored->height() <= maxImageSide && qint64(stored->width()) * stored->height() <= maxImagePixels;
}

NormalizedImage encoded(const QImage& picture)
{
    // An opaque picture (every photograph, every PDF page) is stored without an alpha channel.
    std::optional<QByteArray> png = platform::PngWriter::encode(picture, platform::PngWriter::Alpha::DropWhenOpaque);
    if (!png)
        fail("Image encode failed.");
    return {std::move(*png), picture.width(), picture.height()};
}

// The bounded, upright picture of normalizeImage before it is encoded.
QImage normalizedPicture(QByteArrayView bytes)
{
    if (bytes.size() > maxImageBytes || !withinImageLimits(Image::storedSize(bytes)))
        fail("Image is invalid or exceeds image limits.");
    std::optional<QImage> picture = Image::decodeUpright(bytes, maxNormalizedSide);
    if (!picture)
        fail("Image decode failed.");
    return std::move(*picture);
}

} // namespace

RenderPictures::RenderPictures(const QList<DrawingLayer>& layers, qint64 budgetBytes)
    : m_layers(layers), m_budget(budgetBytes), m_group(layers.size(), -1), m_lastUse(layers.size(), -1)
{
    // Layers made from one part share its buffer, which is recognised without reading it; a
    // buffer met for the first time is hashed once and compared only with equal hashes.
    QHash<std::pair<const char*, qsizetype>, qsizetype> byBuffer;
    QHash<QByteArray, qsizetype> byContent;
    for (qsizetype i = 0; i < layers.size(); ++i) {
        if (!layers[i].image)
            continue;
        const QByteArray& bytes = *layers[i].image;
        const std::pair<const char*, qsizetype> buffer{bytes.constData(), bytes.size()};
        auto known = byBuffer.constFind(buffer);
        if (known == byBuffer.cend()) {
            const qsizetype group = byContent.value(bytes, i);
            byContent.insert(bytes, group);
            known = byBuffer.insert(buffer, group);
        }
        m_group[i] = *known;
        m_lastUse[*known] = i;
    }
}

QImage RenderPictures::picture(qsizetype index)
{
    const qsizetype group = m_group.at(index);
    const bool lastUse = m_lastUse.at(group) == index;
    if (const auto kept = m_kept.find(group); kept != m_kept.end()) {
        QImage picture = *kept;
        if (lastUse) {
            m_keptBytes -= picture.sizeInBytes();
            m_kept.erase(kept);
        }
        return picture;
    }
    QImage fresh = normalizedPicture(*m_layers.at(index).image);
    ++m_normalisations;
    if (!lastUse && m_keptBytes + fresh.sizeInBytes() <= m_budget) {
        m_keptBytes += fresh.sizeInBytes();
        m_kept.insert(group, fresh);
    }
    return fresh;
}

NormalizedImage normalizeImageMeasured(QByteArrayView bytes)
{
    return encoded(normalizedPicture(bytes));
}

NormalizedImage normalizePicture(const QImage& picture)
{
    if (picture.isNull() || !withinImageLimits(picture.size()))
        fail("Image is invalid or exceeds image limits.");
    std::optional<QImage> upright = Image::fittedUpright(picture, maxNormalizedSide);
    if (!upright)
        fail("Image decode failed.");
    return encoded(*upright);
}

QByteArray normalizeImage(QByteArrayView bytes)
{
    return normalizeImageMeasured(bytes).png;
}

std::pair<double, double> imageDimensions(QByteArrayView bytes)
{
    // Callers pass pictures we normalised ourselves, but a header declaring a huge picture is
    // still refused before it is decoded.
    const std::optional<QSize> stored = Image::storedSize(bytes);
    if (!stored || stored->width() > maxImageSide || stored->height() > maxImageSide
        || qint64(stored->width()) * stored->height() > maxImagePixels)
        fail("Invalid cached image.");
    const std::optional<QImage> image = Image::decodeStored(bytes);
    if (!image)
        fail("Invalid cached image.");
    return {double(image->width()), double(image->height())};
}

QColor color(QStringView text)
{
    const QStringView digits = text.startsWith(u'+') ? text.mid(1) : text;
    // Any number of leading zeros; the value itself must fit in 32 bits, eight digits.
    quint32 value = 0;
    int significant = 0;
    bool parsed = !digits.isEmpty();
    for (const QChar c : digits) {
        const int digit = platform::hexDigitValue(c.unicode());
        if (digit < 0 || ((value != 0 || digit != 0) && ++significant > 8)) {
            parsed = false;
            break;
        }
        value = (value << 4) | quint32(digit);
    }
    if (!parsed)
        value = 0;
    return QColor::fromRgb(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

QByteArray render(double width, double height, const std::optional<QString>& background,
                  const QList<DrawingLayer>& layers)
{
    auto inRange = [](double value) { return std::isfinite(value) && value >= minCanvas && value <= maxCanvas; };
    if (!inRange(width) || !inRange(height))
        fail("Canvas outside 1–4096 pixel limits.");

    QImage canvas(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        fail("Cannot create rendering surface.");
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        if (!painter.isActive())
            fail("Cannot create rendering surface.");
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        // Layouts are measured against the requested height, on a canvas cut to whole pixels:
        // shift up by the cut-off fraction so the bottom edge lines up as requested.
        painter.translate(0, -(height - std::trunc(height)));
        const QRectF whole(0, 0, width, height);
        if (background)
            painter.fillRect(whole, color(*background));

        RenderPictures pictures(layers);
        for (qsizetype i = 0; i < layers.size(); ++i) {
            const DrawingLayer& layer = layers[i];
            const QRectF rect = layer.rect.normalized();
            if (layer.image) {
                // Drawn from the normalised picture itself; the PNG it would be encoded to holds
                // exactly these pixels.
                painter.drawImage(rect, pictures.picture(i));
            }
            if (layer.text) {
                const QFont font = platform::FontCatalog::font(layer.fontName, layer.fontSize, canvas.logicalDpiY());
                platform::TextDrawing::draw(painter, *layer.text, font, color(layer.color), rect);
            }
        }
    }
    // A canvas that its background (or its pictures) covered everywhere is written without an
    // alpha channel: the same pixels, a quarter fewer bytes, and browsers decode it sooner. One
    // with a transparent pixel anywhere keeps its alpha channel.
    std::optional<QByteArray> png = platform::PngWriter::encode(canvas, platform::PngWriter::Alpha::DropWhenOpaque);
    if (!png)
        fail("Cannot encode rendered frame.");
    return std::move(*png);
}

QList<Slide> demo()
{
    auto text = [](const char* words, QRectF rect, double size, const char* colour) {
        DrawingLayer layer;
        layer.text = QString::fromUtf8(words);
        layer.rect = rect;
        layer.fontSize = size;
        layer.color = QString::fromLatin1(colour);
        return layer;
    };
    const QByteArray welcome = render(1920, 1080, QStringLiteral("102723"),
                                      {text("WELCOME", {120, 160, 1680, 100}, 42, "9DC7B9"),
                                       text("A room. A story.\nA shared experience.", {120, 340, 1680, 420}, 110, "FFFFFF"),
                                       text("GENERAL EVENT • PRESENTATION PROTOTYPE", {120, 920, 1680, 70}, 30, "9DC7B9")});
    const QByteArray speaker = render(1920, 1080, std::nullopt,
                                      {text("Robin Sample\nEvent speaker", {120, 810, 1680, 230}, 66, "FFFFFF")});
    return {
        Slide{platform::Uuid::random(), QStringLiteral("Welcome"),
              QString::fromUtf8("PRIVATE TEST NOTE — never send to clean output."), welcome, 1920, 1080, {}, false},
        Slide{platform::Uuid::random(), QStringLiteral("Transparent speaker title"),
              QStringLiteral("Introduce the next speaker."), speaker, 1920, 1080, {}, false},
    };
}

} // namespace wick::Rasterizer
