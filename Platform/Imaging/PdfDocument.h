#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>

#include <memory>
#include <optional>

namespace Poppler {
class Document;
}

namespace wick::platform {

// A PDF document read through poppler, for drawing its pages as pictures. Encrypted documents are
// refused outright, even those that open without a password (encrypted with an owner password
// only). Nothing in a document is executed or fetched. One document is used on one thread at a
// time; different documents may be used on different threads.
class PdfDocument {
public:
    // The document in BYTES, or nullopt when poppler cannot open it or it is encrypted or locked.
    static std::optional<PdfDocument> open(const QByteArray& bytes);

    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    int pageCount() const;

    // The page's size as displayed, in points: its crop box with its /Rotate applied (a
    // portrait page turned a quarter is landscape). nullopt when there is no such page.
    std::optional<QSizeF> pageSize(int index) const;

    // The page's crop box drawn on opaque white at exactly PIXELS, or nullopt on failure.
    std::optional<QImage> render(int index, QSize pixels) const;

private:
    explicit PdfDocument(std::unique_ptr<Poppler::Document> document);
    std::unique_ptr<Poppler::Document> m_document;
};

} // namespace wick::platform
