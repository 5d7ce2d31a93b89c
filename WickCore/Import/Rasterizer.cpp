#include "WickCore/Import/Rasterizer.h"

#include "Platform/Imaging/FontCatalog.h"
#include "Platform/Imaging/Image.h"
#include "Platform/Imaging/PngWriter.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Imaging/TextDrawing.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Show/Slide.h"

#include <QImage>
#include <QPainter>

#include <charconv>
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
    // Our own limits are checked, so the reader may allocate what 32,000,000 pixels need even
    // at 16 bits per sample (Qt's default of 128 MB would refuse that).
    constexpr int allocationLimitMB = 512;
    std::optional<QImage> picture = Image::decodeUpright(bytes, maxNormalizedSide, allocationLimitMB);
    if (!picture)
        fail("Image decode failed.");
    return std::move(*picture);
}

} // namespace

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
    QStringView digits = text.startsWith(u'+') ? text.mid(1) : text;
    quint32 value = 0;
    bool parsed = !digits.isEmpty() && digits.size() <= 64;
    if (parsed) {
        char ascii[64];
        for (qsizetype i = 0; i < digits.size(); ++i) {
            const char16_t c = digits[i].unicode();
            const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
            if (!hex) {
                parsed = false;
                break;
            }
            ascii[i] = char(c);
        }
        if (parsed) {
            const auto [end, error] = std::from_chars(ascii, ascii + digits.size(), value, 16);
            parsed = error == std::errc() && end == ascii + digits.size();
        }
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

        for (const DrawingLayer& layer : layers) {
            const QRectF rect = layer.rect.normalized();
            if (layer.image) {
                // Drawn from the normalised picture itself; the PNG it would be encoded to holds
                // exactly these pixels.
                const QImage picture = normalizedPicture(*layer.image);
                painter.drawImage(rect, picture);
            }
            if (layer.text) {
                const QFont font = platform::FontCatalog::font(layer.fontName, layer.fontSize, canvas.logicalDpiY());
                platform::TextDrawing::draw(painter, *layer.text, font, color(layer.color), rect);
            }
        }
    }
    // A drawn canvas keeps its alpha channel even where the background made it opaque.
    std::optional<QByteArray> png = platform::PngWriter::encode(canvas, platform::PngWriter::Alpha::AsFormat);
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
