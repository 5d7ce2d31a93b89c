// Arbitrary bytes as a still image through the normaliser (the readers of PNG, JPEG, GIF, TIFF,
// WebP and HEIF, chosen by signature), and each PNG it gives measured again.
#include "WickCore/Import/Rasterizer.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Imaging/Image.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    wick::platform::Image::setProcessAllocationLimit();
    static int argc = 1;
    static char name[] = "NormalizeImageFuzzer";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const QByteArray png = wick::Rasterizer::normalizeImage(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        (void)wick::Rasterizer::imageDimensions(png);
    } catch (const wick::OperatorError&) {
    }
    return 0;
}
