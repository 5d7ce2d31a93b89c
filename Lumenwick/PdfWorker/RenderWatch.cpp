#include "RenderWatch.h"

#include "PictureTally.h"

#include <Error.h>

#include <QByteArray>
#include <QList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace wick::pdfworker {

namespace {

// The read end of the pipe that replaced the standard error stream.
int reported = -1;
// A picture was missed since the page began.
bool missed = false;

// poppler's own sentences for a picture the page draws that the renderer cannot hand to its output
// device: `{}` stands where poppler puts a name from the document (never read: names are the
// author's choice). A named XObject that is no stream (a form without content) is not among them:
// it draws nothing, and draws nothing in every reader.
const char* const missedPictures[] = {
    "XObject '{}' is unknown",
    "Unknown XObject subtype '{}'",
    "XObject subtype is missing or wrong type",
    "Bad image parameters",
    "End of file in inline image",
};

// The allocators' sentences on the standard error stream, one a line.
const char* const allocationFailures[] = {"Out of memory", "Bogus memory allocation size"};

// Whether TEXT is PATTERN, whose one `{}` (if any) stands for any text.
bool matches(QByteArrayView text, QByteArrayView pattern)
{
    const qsizetype hole = pattern.indexOf(QByteArrayView("{}"));
    if (hole < 0)
        return text == pattern;
    const QByteArrayView head = pattern.first(hole);
    const QByteArrayView tail = pattern.sliced(hole + 2);
    return text.size() >= head.size() + tail.size() && text.startsWith(head) && text.endsWith(tail);
}

void onError(ErrorCategory category, Goffset position, const char* message)
{
    PictureTally::report(category, position);
    if (message && RenderWatch::isMissedPicture(QByteArrayView(message)))
        missed = true;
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

bool tellsOfAllocationFailure(const QByteArray& written)
{
    for (const QByteArray& line : written.split('\n')) {
        for (const char* sentence : allocationFailures) {
            if (line == sentence)
                return true;
        }
    }
    return false;
}

} // namespace

bool RenderWatch::install()
{
    setErrorCallback(onError);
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
    missed = false;
}

bool RenderWatch::pictureMissed()
{
    return missed;
}

bool RenderWatch::pictureFailed()
{
    return missed || tellsOfAllocationFailure(drain());
}

bool RenderWatch::isMissedPicture(QByteArrayView message)
{
    for (const char* pattern : missedPictures) {
        if (matches(message, QByteArrayView(pattern)))
            return true;
    }
    return false;
}

} // namespace wick::pdfworker
