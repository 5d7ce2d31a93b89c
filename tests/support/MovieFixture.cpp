/*
 * Builds small real movies with the ffmpeg command in a temporary folder, and patches the boxes of
 * MP4 or MOV files in place for tests that need unusual or damaged headers. Each maker ends in
 * make, which runs ffmpeg on an output path inside the folder. A failed run is reported as a test
 * failure, but the path is still returned. The box patchers share rewriteBox, which reads the
 * whole file, finds the first matching four-letter type and writes the changed bytes back from the
 * start.
 */
#include "support/MovieFixture.h"

#include "support/Command.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// m_folderPath can be set from m_folder in the initialiser list only because m_folder is declared
// first. An invalid folder fails the test, but construction goes on.
MovieFixture::MovieFixture() : m_folderPath(m_folder.path())
{
    EXPECT_TRUE(m_folder.isValid());
}

QString MovieFixture::path(const QString& name) const
{
    return QDir(m_folderPath).filePath(name);
}

QString MovieFixture::make(const QString& name, const QStringList& arguments) const
{
    const QString output = path(name);
    // -nostdin keeps ffmpeg off the test's standard input, and -y lets a name be made again. The
    // output path always comes last, after the caller's arguments.
    const CommandResult ffmpeg = runCommand(
        QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments + QStringList{output});
    // EXPECT rather than ASSERT, so the path is returned even after a failure; the message joins
    // both of ffmpeg's output streams.
    EXPECT_EQ(ffmpeg.exitCode, 0) << "ffmpeg failed for " << name.toStdString() << ": "
                                  << (ffmpeg.standardOutput + ffmpeg.standardError).toStdString();
    return output;
}

// Picture 0 is (20, 60, 100) and picture 1 is (57, 151, 153). The geq filter in colourCounter
// computes the same three formulas per frame, so the two must change together.
QColor MovieFixture::colourOf(int n)
{
    // Far apart from one picture to the next, so a neighbour is never mistaken for it.
    return QColor((n * 37 + 20) % 256, (n * 91 + 60) % 256, (n * 53 + 100) % 256);
}

QString MovieFixture::colourCounter(const QString& name, int frames, int rate, bool sound,
                                    const QStringList& extra, QSize size) const
{
    // Up to ten significant digits: 60 frames at 30 give "2", 50 at 30 give "1.666666667".
    // -frames:v below caps the picture count whatever the rounding.
    const QString seconds = QString::number(double(frames) / rate, 'g', 10);
    // arg fills the lowest placeholder first, so rate goes to %1, seconds to %2, width to %3 and
    // height to %4. gbrp lets geq set red, green and blue directly from frame number N, and the
    // escaped commas keep mod's arguments out of the filter separators.
    const QString video = QStringLiteral("color=c=black:s=%3x%4:r=%1:d=%2,format=gbrp,"
                                         "geq=r='mod(N*37+20\\,256)':g='mod(N*91+60\\,256)':b='mod(N*53+100\\,256)'")
                              .arg(rate)
                              .arg(seconds)
                              .arg(size.width())
                              .arg(size.height());
    QStringList arguments{"-f", "lavfi", "-i", video};
    if (sound)
        arguments += QStringList{"-f", "lavfi", "-i", QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(seconds)};
    // -qp 0 makes the H.264 encode lossless and yuv444p keeps chroma at full resolution, so each
    // flat colour stays close to colourOf(n).
    arguments += QStringList{"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p", "-frames:v", QString::number(frames)};
    if (sound)
        arguments += QStringList{"-c:a", "aac", "-ac", "2", "-b:a", "96k"};
    arguments += extra;
    return make(name, arguments);
}

QString MovieFixture::pattern(const QString& name, int width, int height, double seconds, bool sound,
                              const QStringList& extra) const
{
    QStringList arguments{"-f", "lavfi", "-i",
                          QStringLiteral("testsrc2=s=%1x%2:r=30:d=%3").arg(width).arg(height).arg(seconds)};
    if (sound)
        arguments += QStringList{"-f", "lavfi", "-i", QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(seconds)};
    arguments += QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    if (sound)
        arguments += QStringList{"-c:a", "aac", "-ac", "2"};
    arguments += extra;
    return make(name, arguments);
}

namespace {

// Rewrites the file at PATH in place: CHANGE gets its bytes and where the type of its first box
// named BOX stands.
void rewriteBox(const QString& path, const char* box, const std::function<void(QByteArray&, qsizetype)>& change)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // indexOf searches the raw bytes instead of walking the box tree, so the first match is taken
    // as the box. At least four bytes must precede it for the box's size field.
    const qsizetype type = bytes.indexOf(box);
    ASSERT_GE(type, 4) << "no " << box << " box in " << path.toStdString();
    change(bytes, type);
    ASSERT_TRUE(file.seek(0));
    // Every change keeps the byte count, so writing from offset 0 replaces the contents without
    // shortening the file.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

void MovieFixture::setDisplayMatrix(const QString& path, double a, double b, double c, double d)
{
    rewriteBox(path, "tkhd", [&](QByteArray& bytes, qsizetype type) {
        // After the type: version and flags, then times, track, duration (wider in version 1),
        // reserved words, layer, group, volume, and the 3x3 matrix [a b u; c d v; x y w] in 16.16.
        const bool wide = bytes.at(type + 4) == 1;
        // Version 0 skips 20 bytes and version 1 skips 32, because its times and duration are
        // 64-bit; the two further 8-byte steps land on a.
        const qsizetype matrix = type + 4 + 4 + (wide ? 32 : 20) + 8 + 8;
        ASSERT_LE(matrix + 36, bytes.size());
        const auto put = [&](qsizetype at, double value) {
            // 16.16 fixed point, big-endian: -1.0 becomes -65536, written FF FF 00 00, and 0.5
            // becomes 32768, written 00 00 80 00.
            const auto fixed = quint32(qint32(std::lround(value * 65536)));
            for (int i = 0; i < 4; ++i)
                bytes[at + i] = char((fixed >> (24 - 8 * i)) & 0xFF);
        };
        put(matrix, a);
        put(matrix + 4, b);
        // In the row-major matrix, offsets 0, 4, 12 and 16 hold a, b, c and d; u and the last row
        // are left alone.
        put(matrix + 12, c);
        put(matrix + 16, d);
    });
}

void MovieFixture::setMovieHeaderDuration(const QString& path, double seconds)
{
    rewriteBox(path, "mvhd", [&](QByteArray& bytes, qsizetype type) {
        // After the type: version and flags, creation and modification times, the time scale,
        // then the duration in that scale (times and duration 64-bit in version 1).
        const bool wide = bytes.at(type + 4) == 1;
        const qsizetype scaleAt = type + 8 + (wide ? 16 : 8);
        ASSERT_LE(scaleAt + 4 + (wide ? 8 : 4), bytes.size());
        quint32 scale = 0;
        for (int i = 0; i < 4; ++i)
            scale = (scale << 8) | quint8(bytes.at(scaleAt + i));
        ASSERT_GT(scale, 0u);
        // The duration is counted in the file's own scale: with a scale of 1000, 2.5 seconds
        // becomes 2500. Version 0 keeps only the low 32 bits.
        const quint64 duration = quint64(std::llround(seconds * scale));
        const int width = wide ? 8 : 4;
        for (int i = 0; i < width; ++i)
            bytes[scaleAt + 4 + i] = char((duration >> (8 * (width - 1 - i))) & 0xFF);
    });
}

void MovieFixture::promiseMorePictures(const QString& path, quint32 extra)
{
    rewriteBox(path, "stts", [&](QByteArray& bytes, qsizetype type) {
        // After the type: version and flags, the entry count, then (sample count, sample delta) pairs.
        const qsizetype countAt = type + 4 + 4 + 4;
        ASSERT_LE(countAt + 4, bytes.size());
        quint32 count = 0;
        for (int i = 0; i < 4; ++i)
            count = (count << 8) | quint8(bytes.at(countAt + i));
        // Unsigned addition: a first entry of 60 with EXTRA 5 becomes 65, and a total past 2^32 -
        // 1 wraps.
        count += extra;
        for (int i = 0; i < 4; ++i)
            bytes[countAt + i] = char((count >> (24 - 8 * i)) & 0xFF);
    });
}

void MovieFixture::unknownSoundCodec(const QString& path)
{
    rewriteBox(path, "mp4a", [](QByteArray& bytes, qsizetype type) { bytes.replace(type, 4, "zzzz"); });
    // The second rewriteBox reopens the file, so it sees the renamed sample entry.
    rewriteBox(path, "esds", [](QByteArray& bytes, qsizetype type) {
        // After the type: version and flags, then the elementary stream descriptor (tag 3) holding
        // the decoder configuration descriptor (tag 4), whose first byte names the codec. Each
        // descriptor's length takes one to four bytes, the high bit saying another follows.
        qsizetype at = type + 8;
        // Steps over a descriptor length: each byte with the high bit set has another after it, so
        // 80 80 80 22 spans four bytes and 22 alone spans one.
        auto skipLength = [&] {
            while (at < bytes.size() && (quint8(bytes.at(at)) & 0x80))
                ++at;
            ++at;
        };
        ASSERT_EQ(quint8(bytes.at(at)), 3);
        ++at;
        skipLength();
        // The stream's identifier, then its flags: what follows them before the next descriptor.
        const quint8 flags = quint8(bytes.at(at + 2));
        at += 3;
        if (flags & 0x80)
            at += 2;
        if (flags & 0x40)
            at += 1 + quint8(bytes.at(at));
        if (flags & 0x20)
            at += 2;
        ASSERT_EQ(quint8(bytes.at(at)), 4);
        ++at;
        skipLength();
        ASSERT_LT(at, bytes.size());
        bytes[at] = char(0xFE);
    });
}

QString MovieFixture::joined(const QStringList& clips, const QString& name) const
{
    QByteArray list = "ffconcat version 1.0\n";
    for (const QString& clip : clips)
        list += "file '" + QFile::encodeName(clip) + "'\n";
    // The list is saved beside the output as NAME.txt and closed before ffmpeg starts, so every
    // line is on disk.
    const QString listPath = path(name + QStringLiteral(".txt"));
    QFile file(listPath);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(list) == list.size());
    file.close();
    // -safe 0 lets the list name absolute paths; -c copy joins the packets without re-encoding.
    return make(name, {"-f", "concat", "-safe", "0", "-i", listPath, "-c", "copy"});
}

QString MovieFixture::noisySound(const QString& source, const QString& name) const
{
    return make(name, {"-i", source, "-c", "copy", "-bsf:a", "noise=1"});
}

QString MovieFixture::rotated(const QString& source, const QString& name, int degrees) const
{
    return make(name, {"-i", source, "-c", "copy", "-metadata:s:v:0", QStringLiteral("rotate=%1").arg(degrees)});
}

double MovieFixture::ffprobeDuration(const QString& path)
{
    const CommandResult ffprobe = runCommand(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration",
                                                                         "-of", "default=noprint_wrappers=1:nokey=1", path});
    bool ok = false;
    // When the output does not parse, ok stays false and 0 is returned after the check fails.
    const double value = QString::fromUtf8(ffprobe.standardOutput).trimmed().toDouble(&ok);
    EXPECT_TRUE(ok) << "ffprobe gave no duration for " << path.toStdString();
    return value;
}

void MovieFixture::truncate(const QString& path, qint64 bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.resize(bytes)) << path.toStdString();
}

bool MovieFixture::spinUntil(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before any wait, so one that already holds returns true at once.
    // The deadline is tested only after a failed check, and each round runs events for up to 5 ms
    // and then sleeps 2 ms.
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}
