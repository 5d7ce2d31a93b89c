#pragma once

#include "Platform/Imaging/PdfWorkerClient.h"
#include "Platform/Threads/CancellationToken.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>

#include <memory>
#include <optional>

namespace wick::platform {

// A PDF document, opened and drawn by poppler in a PDF worker process of its own
// (PdfWorkerClient), so a hostile document costs its own worker, bounded in memory and time,
// never this process. Encrypted documents are refused outright, even those that open without a
// password (encrypted with an owner password only). Nothing in a document is executed or
// fetched. The worker lives as long as the document and is killed with it.
//
// Every call may throw PdfWorkerFailure (the worker broke its bounds, crashed or answered out of
// form; nothing it said before is to be kept) and wick::Cancelled (the token was cancelled; the
// worker is killed at once). One document is used on one thread at a time.
class PdfDocument {
public:
    // The document in BYTES, or nullopt when poppler cannot open it or it is encrypted or locked.
    static std::optional<PdfDocument> open(const QByteArray& bytes, const PdfWorkerLimits& limits = {},
                                           const CancellationToken& token = {});

    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    int pageCount() const { return m_pageCount; }

    // The page's size as displayed, in points: its crop box with its /Rotate applied (a
    // portrait page turned a quarter is landscape), as the worker reports it (not checked for
    // sense). nullopt when there is no such page.
    std::optional<QSizeF> pageSize(int index);

    // The page's crop box drawn on opaque white at exactly PIXELS (at most
    // pdfworker::maxRenderSide a side and maxRenderPixels), or nullopt when the page cannot be
    // drawn at that size.
    std::optional<QImage> render(int index, QSize pixels);

private:
    PdfDocument(std::unique_ptr<PdfWorkerClient> worker, int pageCount);
    std::unique_ptr<PdfWorkerClient> m_worker;
    int m_pageCount = 0;
};

} // namespace wick::platform
