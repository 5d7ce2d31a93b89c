#include "RenderWatch.h"

#include <poppler-qt6.h>

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace wick::pdfworker {

namespace {

// The read end of the pipe that replaced the standard error stream.
int reported = -1;
// A picture failure came through the error function since the page began.
bool failed = false;

void onError(const QString& message, const QVariant&)
{
    if (RenderWatch::isPictureFailure(message))
        failed = true;
}

// Everything the pipe holds (at most its capacity); nothing when it is empty.
QByteArray drain()
{
    QByteArray bytes;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(reported, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return bytes;
        bytes.append(block, got);
    }
}

} // namespace

bool RenderWatch::install()
{
    // Replaces poppler's default, which writes every report through qDebug.
    Poppler::setDebugErrorFunction(onError, QVariant());
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // Writes that would not fit fail at once (non-blocking), so the renderer never waits on us.
    const bool moved = ::dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
    ::close(ends[1]);
    if (!moved) {
        ::close(ends[0]);
        return false;
    }
    reported = ends[0];
    return true;
}

void RenderWatch::begin()
{
    drain();
    std::clearerr(stderr);
    failed = false;
}

bool RenderWatch::pictureFailed()
{
    // The allocator's two sentences ("Out of memory", "Bogus memory allocation size"), and Qt's
    // for a picture it could not allocate, all name memory; nothing else is written here.
    return failed || drain().toLower().contains("memory");
}

bool RenderWatch::isPictureFailure(QStringView message)
{
    // Allocation failures, and the decoders of pictures (the JPEG decoder's own warnings, such as
    // extraneous bytes after a picture that decoded whole, do not name these).
    static const char* const markers[] = {"memory", "alloc", "jbig2", "jpx", "jpeg2000", "ccitt", "dct", "image",
                                          "bitmap"};
    for (const char* marker : markers) {
        if (message.contains(QLatin1String(marker), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace wick::pdfworker
