// Arbitrary bytes as the PDF worker's answer to one question. The first byte chooses the
// question (its value modulo 3: open, page size, render); for a render the next two choose the
// picture's size (1 to 16 pixels a side). The rest is the answer, decoded once whole and once a
// byte at a time: both must reach the same outcome, take the same bytes and give the same answer.
#include "Platform/Imaging/PdfWorkerAnswer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using wick::platform::PdfWorkerAnswer;
using wick::platform::PdfWorkerAnswerDecoder;
using wick::platform::PdfWorkerQuestion;

namespace {

struct Outcome {
    bool done = false;
    bool malformed = false;
    qsizetype taken = 0;
    PdfWorkerAnswer answer;
};

Outcome decode(const PdfWorkerQuestion& question, QByteArrayView bytes, qsizetype piece)
{
    PdfWorkerAnswerDecoder decoder(question);
    Outcome outcome;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        outcome.taken += decoder.feed(bytes.sliced(at, std::min(piece, bytes.size() - at)));
    outcome.done = decoder.done();
    outcome.malformed = decoder.malformed();
    if (outcome.done)
        outcome.answer = decoder.take();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto* bytes = reinterpret_cast<const char*>(data);
    PdfWorkerQuestion question;
    qsizetype start = 1;
    switch (data[0] % 3) {
    case 0:
        question = PdfWorkerQuestion::open();
        break;
    case 1:
        question = PdfWorkerQuestion::pageSize(0);
        break;
    default:
        if (size < 3)
            return 0;
        question = PdfWorkerQuestion::render(0, QSize(1 + data[1] % 16, 1 + data[2] % 16));
        start = 3;
        break;
    }
    const QByteArrayView answer(bytes + start, qsizetype(size) - start);
    const Outcome whole = decode(question, answer, answer.size() + 1);
    const Outcome trickled = decode(question, answer, 1);
    if (whole.done != trickled.done || whole.malformed != trickled.malformed || whole.taken != trickled.taken)
        std::abort();
    if (whole.done) {
        const PdfWorkerAnswer& a = whole.answer;
        const PdfWorkerAnswer& b = trickled.answer;
        if (a.kind != b.kind || a.pageCount != b.pageCount || a.pixels != b.pixels || a.pageCount < 0)
            std::abort();
        if (a.kind == wick::platform::pdfworker::Answer::pixels && a.pixels.size() != question.pixels)
            std::abort();
    }
    return 0;
}
