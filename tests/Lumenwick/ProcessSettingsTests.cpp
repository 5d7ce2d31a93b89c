// The process-wide settings the application makes at start-up (as every test program's main does).
// Qt's image allocation limit is one setting for the whole process: no decode on any thread may
// change it.
#include "Platform/Imaging/Image.h"
#include "WickCore/Feed/PresentationFeedImage.h"
#include "WickCore/Import/Rasterizer.h"

#include "support/Command.h"
#include "support/ImageFixture.h"

#include <QImageReader>
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

namespace Image = wick::platform::Image;
using namespace ImageFixture;

TEST(ProcessSettings, StartUpSetsTheImageAllocationLimitForTheLargestAcceptedPicture)
{
    EXPECT_EQ(QImageReader::allocationLimit(), Image::processAllocationLimitMB);
    // 4200 x 4096 at 16 bits a sample: 17,203,200 pixels, 138 MB decoded, above Qt's default of
    // 128 MB and within the system's 32,000,000 pixels.
    const QByteArray deep = zeroPng(4200, 4096, 16, 6);
    const wick::Rasterizer::NormalizedImage normalized = wick::Rasterizer::normalizeImageMeasured(deep);
    EXPECT_EQ(QSize(normalized.width, normalized.height), QSize(4096, 3995));
}

TEST(ProcessSettings, NoDecodeChangesTheImageAllocationLimit)
{
    // A value nobody sets, so any call that sets its own is caught.
    constexpr int sentinel = 700;
    QImageReader::setAllocationLimit(sentinel);
    const QByteArray png = encoded(split(320, 200, Qt::red, Qt::blue), "png");
    const QByteArray jpeg = encoded(split(320, 200, Qt::red, Qt::blue), "jpeg");
    const QList<std::pair<const char*, std::function<void()>>> calls = {
        {"normalising a PNG", [&] { wick::Rasterizer::normalizeImage(png); }},
        {"normalising a JPEG", [&] { wick::Rasterizer::normalizeImage(jpeg); }},
        {"measuring a picture", [&] { wick::Rasterizer::imageDimensions(png); }},
        {"bounding a feed picture", [&] { wick::PresentationFeedImage::bounded(png); }},
        {"decoding a feed picture", [&] { wick::PresentationFeedImage::decode(png); }},
    };
    for (const auto& [what, call] : calls) {
        call();
        EXPECT_EQ(QImageReader::allocationLimit(), sentinel) << what;
    }
    QImageReader::setAllocationLimit(Image::processAllocationLimitMB);
}

// A connection whose other end has gone (a display whose server ended while a capture still talks
// to it) fails the write; it does not end the process.
TEST(ProcessSettings, StartUpLetsAWriteToAClosedPipeFail)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const char byte = 0;
    EXPECT_EQ(::write(ends[1], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
}

TEST(ProcessSettings, APoolThreadThatUsedCryptographyEndsAfterTheExitHandlersCleanly)
{
    // The pool thread ends only when the pool's destructor joins it at exit; under the sanitizers
    // a double free there ends the program with a report and a failing exit code.
    const CommandResult run = runCommand(QStringLiteral(WICK_CRYPTO_AT_EXIT_PROGRAM), {});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(run.standardOutput, "used\n");
}
