#pragma once

#include "Platform/Imaging/PdfWorkerProtocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QSizeF>

#include <span>

namespace wick::platform {

// One question put to the PDF worker (see PdfWorkerProtocol.h).
struct PdfWorkerQuestion {
    pdfworker::Request request = pdfworker::Request::open;
    int index = 0;
    QSize pixels; // render only

    static PdfWorkerQuestion open() { return {}; }
    static PdfWorkerQuestion pageSize(int index) { return {pdfworker::Request::pageSize, index, {}}; }
    static PdfWorkerQuestion render(int index, QSize pixels) { return {pdfworker::Request::render, index, pixels}; }

    // False for a render of an empty size or one beyond the protocol's pixel limits, which is
    // never asked.
    bool isValid() const;
    // The question as its message on the socket.
    QByteArray encoded() const;
};

// The worker's answer to one question.
struct PdfWorkerAnswer {
    pdfworker::Answer kind = pdfworker::Answer::refused;
    int pageCount = 0;   // opened
    QSizeF pageSize;     // pageSize, in points, as the worker read it (not checked here)
    QImage pixels;       // pixels: exactly the asked size, Format_RGB32, opaque
};

// Reads the answer to one question as outside bytes. The length prefix must be one of the few
// lengths that question allows before anything is allocated, the kind must fit the length and
// the question, a page count must not be negative and a picture must have exactly the asked
// size; anything else makes the answer malformed and the decoder takes no more bytes. The
// pixels are read straight into the picture that is returned.
class PdfWorkerAnswerDecoder {
public:
    explicit PdfWorkerAnswerDecoder(const PdfWorkerQuestion& question);

    // Where the next bytes of the answer go; empty once the answer is complete or malformed.
    // Filling it never reads past the answer.
    std::span<char> space();
    // COUNT bytes (at most space().size()) were written at the start of space().
    void commit(qsizetype count);
    // Copies as much of BYTES as the answer still needs; returns how many were taken.
    qsizetype feed(QByteArrayView bytes);

    bool done() const { return m_state == State::done; }
    bool malformed() const { return m_state == State::malformed; }
    // The complete answer; only when done().
    PdfWorkerAnswer take();

private:
    enum class State { header, body, pixels, done, malformed };
    void headerRead();
    void bodyRead();

    PdfWorkerQuestion m_question;
    State m_state = State::header;
    unsigned char m_small[pdfworker::pageSizeLength] = {};
    qsizetype m_filled = 0;
    qsizetype m_needed = qsizetype(pdfworker::headerBytes);
    std::uint32_t m_length = 0;
    PdfWorkerAnswer m_answer;
};

} // namespace wick::platform
