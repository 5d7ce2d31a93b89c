#include "RenderWatch.h"

#include <poppler-qt6.h>

#include <QByteArray>
#include <QList>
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

// poppler's own sentences for a picture the page draws and the renderer cannot: `{}` stands
// where poppler puts a name from the document (never read: names are the author's choice). The
// stream decoders' sentences are not here: what a decoder loses shows in the picture's rows
// (PictureTally), and the same sentences come from fonts and content streams that draw whole,
// and from decoders that try one reading and fall back on another (a JPEG 2000 codestream read
// first as a JP2 file).
const char* const pictureFailures[] = {
    "XObject '{}' is unknown",
    "XObject '{}' is wrong type",
    "Unknown XObject subtype '{}'",
    "XObject subtype is missing or wrong type",
    "Bad image parameters",
    "End of file in inline image",
    "Splash::scaleImageYdownXup. Couldn't allocate pixBuf memory",
    "img->data is NULL in Splash::vertFlipImage",
};

// The allocators' sentences on the standard error stream, one a line: poppler's two, and the start
// of Qt's for a picture it could not allocate.
const char* const allocationFailures[] = {"Out of memory", "Bogus memory allocation size"};
const char* const qtAllocationFailure = "QImage: out of memory";

// Whether TEXT is PATTERN, whose one `{}` (if any) stands for any text.
bool matches(QStringView text, QLatin1StringView pattern)
{
    const qsizetype hole = pattern.indexOf(QLatin1StringView("{}"));
    if (hole < 0)
        return text == pattern;
    const QLatin1StringView head = pattern.first(hole);
    const QLatin1StringView tail = pattern.sliced(hole + 2);
    return text.size() >= head.size() + tail.size() && text.startsWith(head) && text.endsWith(tail);
}

// The sentence of one report of the error function: poppler-qt6 writes "Error: " or
// "Error (offset): " before it.
QStringView sentenceOf(QStringView message)
{
    if (!message.startsWith(QLatin1StringView("Error")))
        return message;
    QStringView rest = message.sliced(5);
    if (rest.startsWith(QLatin1StringView(" ("))) {
        const qsizetype close = rest.indexOf(u')');
        if (close < 0)
            return message;
        rest = rest.sliced(close + 1);
    }
    if (!rest.startsWith(QLatin1StringView(": ")))
        return message;
    return rest.sliced(2);
}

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

bool tellsOfAllocationFailure(const QByteArray& written)
{
    for (const QByteArray& line : written.split('\n')) {
        if (line.startsWith(qtAllocationFailure))
            return true;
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
    return failed || tellsOfAllocationFailure(drain());
}

bool RenderWatch::isPictureFailure(QStringView message)
{
    const QStringView sentence = sentenceOf(message);
    for (const char* pattern : pictureFailures) {
        if (matches(sentence, QLatin1StringView(pattern)))
            return true;
    }
    return false;
}

} // namespace wick::pdfworker
