/*
 * Wraps a PdfWorkerClient. open() builds the worker over the bytes, asks it to open, and keeps the
 * page count from its answer. pageSize and render each send one question and accept only the
 * matching kind of answer, returning nullopt for anything else.
 */
#include "Platform/Imaging/PdfDocument.h"

namespace wick::platform {

using pdfworker::Answer;

PdfDocument::PdfDocument(std::unique_ptr<PdfWorkerClient> worker, int pageCount)
    : m_worker(std::move(worker))
    , m_pageCount(pageCount)
{
}

PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

std::optional<PdfDocument> PdfDocument::open(const QByteArray& bytes, const PdfWorkerLimits& limits,
                                             const CancellationToken& token)
{
    auto worker = std::make_unique<PdfWorkerClient>(bytes, limits, token);
    // Any answer other than opened gives nullopt, and the worker is destroyed along with it.
    const PdfWorkerAnswer answer = worker->ask(PdfWorkerQuestion::open());
    if (answer.kind != Answer::opened)
        return std::nullopt;
    return PdfDocument(std::move(worker), answer.pageCount);
}

std::optional<QSizeF> PdfDocument::pageSize(int index)
{
    // Indices outside 0 to pageCount - 1 are refused here, without asking the worker.
    if (index < 0 || index >= m_pageCount)
        return std::nullopt;
    PdfWorkerAnswer answer = m_worker->ask(PdfWorkerQuestion::pageSize(index));
    if (answer.kind != Answer::pageSize)
        return std::nullopt;
    return answer.pageSize;
}

std::optional<QImage> PdfDocument::render(int index, QSize pixels)
{
    const PdfWorkerQuestion question = PdfWorkerQuestion::render(index, pixels);
    // The question is built first so that its own validity check on the pixel size runs before
    // anything is sent.
    if (index < 0 || index >= m_pageCount || !question.isValid())
        return std::nullopt;
    PdfWorkerAnswer answer = m_worker->ask(question);
    if (answer.kind != Answer::pixels)
        return std::nullopt;
    return std::move(answer.pixels);
}

} // namespace wick::platform
