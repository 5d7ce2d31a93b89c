#include "PdfPages.h"

#include "PictureJudge.h"
#include "PictureTally.h"
#include "RenderWatch.h"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>

namespace wick::pdfworker {

namespace {

// The page's crop box as displayed, in points.
QSizeF displayedSize(Page& page)
{
    const int turn = page.getRotate();
    if (turn == 90 || turn == 270)
        return {page.getCropHeight(), page.getCropWidth()};
    return {page.getCropWidth(), page.getCropHeight()};
}

// The renderer's check between operators: a page whose picture has failed is not drawn on.
bool pageFailed(void* tally)
{
    return static_cast<const PictureTally*>(tally)->failed() || RenderWatch::pictureMissed();
}

} // namespace

PdfPages::PdfPages(QByteArray bytes, std::unique_ptr<PDFDoc> document)
    : m_bytes(std::move(bytes))
    , m_document(std::move(document))
{
}

PdfPages::PdfPages(PdfPages&&) noexcept = default;
PdfPages& PdfPages::operator=(PdfPages&&) noexcept = default;
PdfPages::~PdfPages() = default;

std::optional<PdfPages> PdfPages::open(const QByteArray& bytes)
{
    if (!globalParams)
        globalParams = std::make_unique<GlobalParams>();
    if (bytes.isEmpty())
        return std::nullopt;
    // The stream reads BYTES in place; the pages keep them (the copy shares them).
    QByteArray kept = bytes;
    auto document = std::make_unique<PDFDoc>(new MemStream(kept.constData(), 0, kept.size(), Object(objNull)));
    if (!document->isOk() || document->isEncrypted() || document->getNumPages() < 1)
        return std::nullopt;
    return PdfPages(std::move(kept), std::move(document));
}

int PdfPages::pageCount() const
{
    return m_document->getNumPages();
}

std::optional<QSizeF> PdfPages::pageSize(int index) const
{
    if (index < 0 || index >= m_document->getNumPages())
        return std::nullopt;
    Page* page = m_document->getPage(index + 1);
    if (!page)
        return std::nullopt;
    return displayedSize(*page);
}

std::optional<QImage> PdfPages::render(int index, QSize pixels) const
{
    if (pixels.isEmpty() || index < 0 || index >= m_document->getNumPages())
        return std::nullopt;
    Page* page = m_document->getPage(index + 1);
    if (!page)
        return std::nullopt;
    const QSizeF points = displayedSize(*page);
    if (!(points.width() > 0) || !(points.height() > 0))
        return std::nullopt;
    // The resolution that maps the displayed page onto exactly PIXELS; the slice makes the
    // picture exactly that size whatever poppler's own rounding.
    const double xres = 72.0 * pixels.width() / points.width();
    const double yres = 72.0 * pixels.height() / points.height();
    RenderWatch::begin();
    PictureTally tally;
    PictureJudge output(tally);
    output.startDoc(m_document.get());
    m_document->displayPageSlice(&output, index + 1, xres, yres, 0, false, true, false, 0, 0, pixels.width(),
                                 pixels.height(), pageFailed, &tally);
    // A picture left out, or drawn with rows missing, is a page that failed, not a page drawn
    // without it.
    if (tally.failed() || RenderWatch::pictureFailed())
        return std::nullopt;
    QImage image = output.takePicture();
    if (image.isNull())
        return std::nullopt;
    if (image.size() != pixels)
        image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.size() != pixels)
        return std::nullopt;
    return image;
}

} // namespace wick::pdfworker
