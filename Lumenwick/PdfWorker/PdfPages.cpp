#include "PdfPages.h"

#include "PictureTally.h"
#include "RenderWatch.h"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <poppler-qt6.h>

#include <QPainter>

namespace wick::pdfworker {

PdfPages::PdfPages(QByteArray bytes, std::unique_ptr<Poppler::Document> document, std::unique_ptr<PDFDoc> pictures)
    : m_bytes(std::move(bytes))
    , m_document(std::move(document))
    , m_pictures(std::move(pictures))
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
    // The same bytes once more, for the pass that reads the pictures (the first document set up
    // poppler's global state). The stream reads BYTES in place; the pages keep them.
    if (!globalParams)
        return std::nullopt;
    auto pictures = std::make_unique<PDFDoc>(new MemStream(bytes.constData(), 0, bytes.size(), Object(objNull)));
    if (!pictures->isOk() || pictures->getNumPages() != document->numPages())
        return std::nullopt;
    return PdfPages(bytes, std::move(document), std::move(pictures));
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
    // A picture left out, or drawn with rows missing, is a page that failed, not a page drawn
    // without it.
    if (!PictureTally::of(*m_pictures, index).allWhole())
        return std::nullopt;
    QImage image = page->renderToImage(xres, yres, 0, 0, pixels.width(), pixels.height());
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
