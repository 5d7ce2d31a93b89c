#include "PdfPages.h"

#include "RenderWatch.h"

#include <poppler-qt6.h>

#include <QPainter>

namespace wick::pdfworker {

PdfPages::PdfPages(std::unique_ptr<Poppler::Document> document)
    : m_document(std::move(document))
{
}

PdfPages::PdfPages(PdfPages&&) noexcept = default;
PdfPages& PdfPages::operator=(PdfPages&&) noexcept = default;
PdfPages::~PdfPages() = default;

std::optional<PdfPages> PdfPages::open(const QByteArray& bytes)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
    if (!document || document->isLocked() || document->isEncrypted())
        return std::nullopt;
    document->setPaperColor(Qt::white);
    document->setRenderBackend(Poppler::Document::SplashBackend);
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    document->setRenderHint(Poppler::Document::TextHinting, false);
    return PdfPages(std::move(document));
}

int PdfPages::pageCount() const
{
    return m_document->numPages();
}

std::optional<QSizeF> PdfPages::pageSize(int index) const
{
    if (index < 0 || index >= m_document->numPages())
        return std::nullopt;
    const std::unique_ptr<Poppler::Page> page = m_document->page(index);
    if (!page)
        return std::nullopt;
    return page->pageSizeF();
}

std::optional<QImage> PdfPages::render(int index, QSize pixels) const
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
    RenderWatch::begin();
    QImage image = page->renderToImage(xres, yres, 0, 0, pixels.width(), pixels.height());
    // A picture left out is a page that failed, not a page drawn without it.
    if (image.isNull() || RenderWatch::pictureFailed())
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
    // An opaque picture in any other format converts without loss.
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.size() != pixels)
        return std::nullopt;
    return image;
}

} // namespace wick::pdfworker
