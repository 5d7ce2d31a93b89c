#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>

#include <memory>
#include <optional>

class PDFDoc;

namespace wick::pdfworker {

// The worker's own view of a PDF document through poppler's core: its pages as displayed and drawn
// on opaque white. Encrypted documents are refused outright, even those that open without a
// password (encrypted with an owner password only). Nothing in a document is executed or
// fetched.
class PdfPages {
public:
    // The document in BYTES, or nullopt when poppler cannot open it or it is encrypted or locked.
    static std::optional<PdfPages> open(const QByteArray& bytes);

    PdfPages(PdfPages&&) noexcept;
    PdfPages& operator=(PdfPages&&) noexcept;
    ~PdfPages();

    int pageCount() const;

    // The page's size as displayed, in points: its crop box with its /Rotate applied (a
    // portrait page turned a quarter is landscape). nullopt when there is no such page.
    std::optional<QSizeF> pageSize(int index) const;

    // The page's crop box drawn on opaque white at exactly PIXELS, in QImage::Format_RGB32, or
    // nullopt on failure, including a picture of the page that did not arrive whole
    // (PictureTally) or could not be found or allocated (RenderWatch, which must be installed).
    std::optional<QImage> render(int index, QSize pixels) const;

private:
    PdfPages(QByteArray bytes, std::unique_ptr<PDFDoc> document);
    // The bytes the document reads in place.
    QByteArray m_bytes;
    std::unique_ptr<PDFDoc> m_document;
};

} // namespace wick::pdfworker
