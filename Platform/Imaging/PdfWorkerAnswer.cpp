/*
 * Turns questions into messages for the PDF worker and reads its answers as a small state machine:
 * header, then body, then for a picture its pixels, ending done or malformed. space() and commit()
 * let the caller receive straight into the decoder's own memory (m_small for the header and short
 * bodies, the QImage for pixels), and feed() copies a byte view through the same pair. Each length
 * is checked against the question before anything is allocated. take() hands out the answer once
 * it is done.
 */
#include "Platform/Imaging/PdfWorkerAnswer.h"

#include <algorithm>
#include <cstring>

namespace wick::platform {

using namespace pdfworker;

namespace {

std::uint32_t pixelsLength(QSize size)
{
    // For 100 by 50 pixels: 9 + 100 * 50 * 4 = 20009. Only valid questions reach this, so the
    // product stays within a u32.
    return pixelsPrefixLength + std::uint32_t(size.width()) * std::uint32_t(size.height()) * 4;
}

} // namespace

bool PdfWorkerQuestion::isValid() const
{
    if (request != Request::render)
        return true;
    // The product is widened because the side test alone is not enough: 8192 by 8192 passes it but
    // is 67,108,864 pixels, above the 32,000,000 limit.
    return pixels.width() > 0 && pixels.height() > 0 && pixels.width() <= maxRenderSide
        && pixels.height() <= maxRenderSide && qint64(pixels.width()) * pixels.height() <= maxRenderPixels;
}

QByteArray PdfWorkerQuestion::encoded() const
{
    // The length counts the kind byte and the fields, not the four-byte prefix.
    const std::uint32_t length = request == Request::open       ? openLength
                                 : request == Request::pageSize ? pageSizeRequestLength
                                                                : renderRequestLength;
    // The message starts zero-filled; a render question is 4 + 13 = 17 bytes.
    QByteArray message(qsizetype(headerBytes + length), '\0');
    auto* at = reinterpret_cast<unsigned char*>(message.data());
    putU32(at, length);
    at[headerBytes] = static_cast<unsigned char>(request);
    if (request != Request::open)
        putI32(at + headerBytes + 1, index);
    if (request == Request::render) {
        // Width and height follow the kind byte and the index, at 5 and 9 bytes past the header.
        putI32(at + headerBytes + 5, pixels.width());
        putI32(at + headerBytes + 9, pixels.height());
    }
    return message;
}

PdfWorkerAnswerDecoder::PdfWorkerAnswerDecoder(const PdfWorkerQuestion& question)
    : m_question(question)
{
    // An invalid question leaves the decoder malformed from the start, so space() is empty and
    // feed() takes nothing.
    if (!question.isValid())
        m_state = State::malformed;
}

std::span<char> PdfWorkerAnswerDecoder::space()
{
    switch (m_state) {
    case State::header:
    case State::body:
        // m_small holds pageSizeLength (17) bytes, enough for the header (4) and for every short
        // body (1, 5, 9 or 17).
        return {reinterpret_cast<char*>(m_small) + m_filled, std::size_t(m_needed - m_filled)};
    case State::pixels:
        return {reinterpret_cast<char*>(m_answer.pixels.bits()) + m_filled, std::size_t(m_needed - m_filled)};
    case State::done:
    case State::malformed:
        break;
    }
    return {};
}

void PdfWorkerAnswerDecoder::commit(qsizetype count)
{
    if (m_state == State::done || m_state == State::malformed || count <= 0)
        return;
    // The clamp keeps m_filled from passing m_needed even when COUNT is too large.
    m_filled += std::min(count, m_needed - m_filled);
    if (m_filled < m_needed)
        return;
    switch (m_state) {
    case State::header:
        headerRead();
        break;
    case State::body:
        bodyRead();
        break;
    case State::pixels: {
        // Whatever the worker put in the top byte, the picture is opaque.
        const qsizetype count = qsizetype(m_answer.pixels.width()) * m_answer.pixels.height();
        auto* pixel = reinterpret_cast<quint32*>(m_answer.pixels.bits());
        for (qsizetype i = 0; i < count; ++i)
            pixel[i] |= 0xff000000u;
        m_state = State::done;
        break;
    }
    case State::done:
    case State::malformed:
        break;
    }
}

qsizetype PdfWorkerAnswerDecoder::feed(QByteArrayView bytes)
{
    qsizetype taken = 0;
    // The loop stops once the answer is done or malformed, leaving any surplus bytes to the
    // caller.
    while (taken < bytes.size()) {
        const std::span<char> room = space();
        if (room.empty())
            break;
        const qsizetype count = std::min(qsizetype(room.size()), bytes.size() - taken);
        std::memcpy(room.data(), bytes.data() + taken, std::size_t(count));
        commit(count);
        taken += count;
    }
    return taken;
}

void PdfWorkerAnswerDecoder::headerRead()
{
    m_length = getU32(m_small);
    // The one-byte empty answer is allowed for every question; bodyRead checks its kind.
    bool allowed = m_length == emptyAnswerLength;
    qsizetype body = qsizetype(m_length);
    switch (m_question.request) {
    case Request::open:
        allowed = allowed || m_length == openedLength;
        break;
    case Request::pageSize:
        allowed = allowed || m_length == pageSizeLength;
        break;
    case Request::render:
        // Only the nine-byte prefix goes through m_small. For 100 by 50 pixels the length is 20009
        // and the body is 9; the 20000 pixel bytes are read later, straight into the picture.
        if (m_length == pixelsLength(m_question.pixels)) {
            allowed = true;
            body = pixelsPrefixLength;
        }
        break;
    }
    if (!allowed) {
        m_state = State::malformed;
        return;
    }
    m_state = State::body;
    m_filled = 0;
    m_needed = body;
}

void PdfWorkerAnswerDecoder::bodyRead()
{
    const auto kind = static_cast<Answer>(m_small[0]);
    m_answer.kind = kind;
    // For example, a pageSize question answered in one byte must say noPage; any other kind is
    // malformed.
    if (m_length == emptyAnswerLength) {
        const Answer expected = m_question.request == Request::open       ? Answer::refused
                                : m_question.request == Request::pageSize ? Answer::noPage
                                                                          : Answer::renderFailed;
        m_state = kind == expected ? State::done : State::malformed;
        return;
    }
    switch (m_question.request) {
    case Request::open:
        m_answer.pageCount = getI32(m_small + 1);
        m_state = kind == Answer::opened && m_answer.pageCount >= 0 ? State::done : State::malformed;
        return;
    case Request::pageSize:
        m_answer.pageSize = QSizeF(getF64(m_small + 1), getF64(m_small + 9));
        m_state = kind == Answer::pageSize ? State::done : State::malformed;
        return;
    case Request::render:
        break;
    }
    // The prefix's size must equal the asked size. With the length already checked, this ties the
    // pixel bytes exactly to the picture.
    const QSize size(getI32(m_small + 1), getI32(m_small + 5));
    if (kind != Answer::pixels || size != m_question.pixels) {
        m_state = State::malformed;
        return;
    }
    m_answer.pixels = QImage(size, QImage::Format_RGB32);
    // 32-bit rows are never padded, so the picture's memory is the answer's layout.
    if (m_answer.pixels.isNull() || m_answer.pixels.bytesPerLine() != qsizetype(size.width()) * 4) {
        m_state = State::malformed;
        return;
    }
    m_state = State::pixels;
    m_filled = 0;
    // With unpadded rows, sizeInBytes is w * h * 4, which is exactly what remains of the length.
    m_needed = m_answer.pixels.sizeInBytes();
}

PdfWorkerAnswer PdfWorkerAnswerDecoder::take()
{
    return std::move(m_answer);
}

} // namespace wick::platform
