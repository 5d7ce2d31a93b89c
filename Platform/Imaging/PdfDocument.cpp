#include "Platform/Imaging/PdfDocument.h"

#include <poppler-qt6.h>

#include <QPainter>

#include <cmath>
#include <mutex>

namespace wick::platform {

namespace {

// poppler reports every oddity of a file through qDebug by default; the application writes no log.
void silencePoppler()
{
    static std::once_flag once;
    std::call_once(once, [] { Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant()); });
}

} // namespace

PdfDocument::PdfDocument(std::unique_ptr<Poppler::Document> document)
    : m_document(std::move(document))
{
}

PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

std::optional<PdfDocument> PdfDocument::open(const QByteArray& bytes)
{
    silencePoppler();
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
    if (!document || document->isLocked() || document->isEncrypted())
        return std::nullopt;
    document->setPaperColor(Qt::white);
    document->setRenderBackend(Poppler::Document::SplashBackend);
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    document->setRenderHint(Poppler::Document::TextHinting, false);
    return PdfDocument(std::move(document));
}

int PdfDocument::pageCount() const
{
    return m_document->numPages();
}

std::optional<QSizeF> PdfDocument::pageSize(int index) const
{
    if (index < 0 || index >= m_document->numPages())
        return std::nullopt;
    const std::unique_ptr<Poppler::Page> page = m_document->page(index);
    if (!page)
        return std::nullopt;
    return page->pageSizeF();
}

std::optional<QImage> PdfDocument::render(int index, QSize pixels) const
{
    if (pixels.isEmpty() || index < 0 || index >= m_document->numPages())
        return std::nullopt;
    const std::unique_ptr<Poppler::Page> page = m_document->page(index);
    if (!page)
        return std::nullopt;
    const QSizeF points = page->pageSizeF();
    if (!(points.width() > 0) || !(points.height() > 0))
        return std::nullopt;
    // The resolution that maps the displayed page onto exactly PIXELS; the slice makes the
    // picture exactly that size whatever poppler's own rounding.
    const double xres = 72.0 * pixels.width() / points.width();
    const double yres = 72.0 * pixels.height() / points.height();
    QImage image = page->renderToImage(xres, yres, 0, 0, pixels.width(), pixels.height());
    if (image.isNull())
        return std::nullopt;
    if (image.size() != pixels)
        image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Whatever the page leaves unpainted is the white paper, never transparency.
    if (image.hasAlphaChannel()) {
        QImage paper(image.size(), QImage::Format_RGB32);
        paper.fill(Qt::white);
        QPainter painter(&paper);
        painter.drawImage(0, 0, image);
        painter.end();
        image = paper;
    }
    return image;
}

} // namespace wick::platform
