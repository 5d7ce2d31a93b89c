// Feeds arbitrary bytes to the picture container reader, as a receiver gets them from the feed.
#include "WickCore/Feed/PresentationFeedVideo.h"

#include "Platform/Core/OperatorError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const wick::PresentationFeedVideo::Picture picture = wick::PresentationFeedVideo::parse(bytes);
        // Whatever is accepted holds the bounds the reader promises.
        if (picture.width < picture.height || picture.width > 3840 || picture.height < 1
            || picture.format.codedWidth > 3840 || picture.format.codedHeight > 2176
            || picture.configuration.size() + picture.accessUnit.size() != bytes.size())
            std::abort();
    } catch (const wick::PresentationFeedError&) {
    }
    return 0;
}
