// Feeds arbitrary text to the URL parser. What it accepts must build back into text that parses
// to the same components, and building that again must give the same text.
#include "Platform/Core/UrlComponents.h"

#include <cstdint>
#include <cstdlib>

using namespace wick::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto parsed = UrlComponents::parse(text);
    if (!parsed)
        return 0;
    const QString built = parsed->toString();
    if (built.isEmpty() && !text.isEmpty())
        std::abort();
    const auto reparsed = UrlComponents::parse(built);
    if (!reparsed || *reparsed != *parsed)
        std::abort();
    if (reparsed->toString() != built)
        std::abort();
    (void)parsed->firstQueryItem(u"token");
    return 0;
}
