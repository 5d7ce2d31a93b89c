// Arbitrary bytes as a received feed picture: the PNG checks (structure, size, how far the image
// data inflates) and the decoder behind them.
#include "WickCore/Feed/PresentationFeedImage.h"

#include "Platform/Core/OperatorError.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "PresentationFeedImageFuzzer";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const QImage image = wick::PresentationFeedImage::decode(
            QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        // What is accepted lies within the feed's frame.
        if (image.isNull() || image.width() > wick::PresentationFeedImage::maximumWidth
            || image.height() > wick::PresentationFeedImage::maximumHeight)
            std::abort();
    } catch (const wick::OperatorError&) {
    }
    return 0;
}
