// Feeds arbitrary bytes to the timeline document reader as a package's "timeline.json" would reach
// it: parse, decode, validate. Any failure must be an operator sentence, never a crash; and a
// document that validates must write and read back to an equal document with identical text.
#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Show/TimelineDocument.h"

#include <cstdint>
#include <cstdlib>

using namespace wick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    TimelineDocument document;
    try {
        document = TimelineDocument::fromJson(platform::parseJson(text));
    } catch (const OperatorError&) {
        return 0;
    }
    try {
        document.validate();
    } catch (const WickError&) {
        return 0;
    }
    const QByteArray written = platform::writeJson(document.toJson(), platform::JsonKeyOrder::Sorted);
    const TimelineDocument back = TimelineDocument::fromJson(platform::parseJson(written));
    if (!(back == document))
        std::abort();
    if (platform::writeJson(back.toJson(), platform::JsonKeyOrder::Sorted) != written)
        std::abort();
    return 0;
}
