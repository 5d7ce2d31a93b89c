// lumenwick-pdf-worker: opens one PDF document with poppler and answers the application's
// questions about it (page count, page sizes, page pictures) in the form of
// Platform/Imaging/PdfWorkerProtocol.h. The application starts one per import, sets its memory
// limit before it asks anything, and kills it when it is done, on any failure and when the import
// is cancelled; this program trusts none of that and ends on anything it does not expect.
#include "PdfPages.h"
#include "RenderWatch.h"

#include "Platform/Imaging/PdfWorkerProtocol.h"

#include <QByteArray>

#include <cerrno>
#include <optional>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using namespace wick::platform::pdfworker;
using wick::pdfworker::PdfPages;

constexpr int socketFd = socketDescriptor;

bool readExactly(int fd, unsigned char* into, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, into + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

// Sends the pieces as one message; false when the application is gone.
bool sendAll(iovec* pieces, int count)
{
    while (count > 0) {
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = std::size_t(count);
        const ssize_t sent = ::sendmsg(socketFd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return false;
        std::size_t left = std::size_t(sent);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

// An answer of the kind byte and up to 16 bytes of fields, followed by PAYLOAD.
bool answer(Answer kind, const unsigned char* fields, std::size_t fieldBytes, const void* payload = nullptr,
            std::size_t payloadBytes = 0)
{
    unsigned char head[headerBytes + 1 + 16];
    putU32(head, std::uint32_t(1 + fieldBytes + payloadBytes));
    head[headerBytes] = static_cast<unsigned char>(kind);
    for (std::size_t i = 0; i < fieldBytes; ++i)
        head[headerBytes + 1 + i] = fields[i];
    iovec pieces[2] = {{head, headerBytes + 1 + fieldBytes}, {const_cast<void*>(payload), payloadBytes}};
    return sendAll(pieces, payloadBytes > 0 ? 2 : 1);
}

// One question's body (kind byte first); nullopt when the application is gone or the question is
// out of form.
std::optional<QByteArray> question()
{
    unsigned char head[headerBytes];
    if (!readExactly(socketFd, head, headerBytes))
        return std::nullopt;
    const std::uint32_t length = getU32(head);
    if (length != openLength && length != pageSizeRequestLength && length != renderRequestLength)
        return std::nullopt;
    QByteArray body(qsizetype(length), '\0');
    if (!readExactly(socketFd, reinterpret_cast<unsigned char*>(body.data()), length))
        return std::nullopt;
    return body;
}

// The document on descriptor 0, at most maxDocumentBytes of it.
std::optional<QByteArray> document()
{
    QByteArray bytes;
    struct stat info {};
    if (::fstat(documentDescriptor, &info) == 0 && info.st_size > 0 && info.st_size <= maxDocumentBytes)
        bytes.reserve(qsizetype(info.st_size));
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(documentDescriptor, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || bytes.size() + got > maxDocumentBytes)
            return std::nullopt;
        if (got == 0)
            return bytes;
        bytes.append(block, got);
    }
}

bool answerPageSize(const PdfPages& pages, const unsigned char* fields)
{
    const std::optional<QSizeF> size = pages.pageSize(getI32(fields));
    if (!size)
        return answer(Answer::noPage, nullptr, 0);
    unsigned char out[16];
    putF64(out, size->width());
    putF64(out + 8, size->height());
    return answer(Answer::pageSize, out, sizeof out);
}

bool answerRender(const PdfPages& pages, const unsigned char* fields)
{
    const QSize pixels(getI32(fields + 4), getI32(fields + 8));
    if (pixels.width() <= 0 || pixels.height() <= 0 || pixels.width() > maxRenderSide
        || pixels.height() > maxRenderSide || std::int64_t(pixels.width()) * pixels.height() > maxRenderPixels)
        return answer(Answer::renderFailed, nullptr, 0);
    const std::optional<QImage> image = pages.render(getI32(fields), pixels);
    if (!image || image->bytesPerLine() != qsizetype(pixels.width()) * 4)
        return answer(Answer::renderFailed, nullptr, 0);
    unsigned char out[8];
    putI32(out, pixels.width());
    putI32(out + 4, pixels.height());
    return answer(Answer::pixels, out, sizeof out, image->constBits(), std::size_t(image->sizeInBytes()));
}

} // namespace

int main()
{
    // Ends with the application, even in the middle of a page.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!wick::pdfworker::RenderWatch::install())
        return 2;

    const std::optional<QByteArray> first = question();
    if (!first || first->size() != qsizetype(openLength) || std::uint8_t(first->at(0)) != std::uint8_t(Request::open))
        return 2;
    const std::optional<QByteArray> bytes = document();
    ::close(documentDescriptor);
    const std::optional<PdfPages> pages = bytes ? PdfPages::open(*bytes) : std::nullopt;
    if (!pages)
        return answer(Answer::refused, nullptr, 0) ? 0 : 2;
    unsigned char count[4];
    putI32(count, pages->pageCount());
    if (!answer(Answer::opened, count, sizeof count))
        return 2;

    for (;;) {
        const std::optional<QByteArray> body = question();
        if (!body)
            return 0;
        const auto* fields = reinterpret_cast<const unsigned char*>(body->constData()) + 1;
        const auto kind = static_cast<Request>(std::uint8_t(body->at(0)));
        bool sent = false;
        if (kind == Request::pageSize && body->size() == qsizetype(pageSizeRequestLength))
            sent = answerPageSize(*pages, fields);
        else if (kind == Request::render && body->size() == qsizetype(renderRequestLength))
            sent = answerRender(*pages, fields);
        if (!sent)
            return 2;
    }
}
