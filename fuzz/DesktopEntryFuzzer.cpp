// Feeds arbitrary bytes to the desktop entry reader behind application names: it must give an
// entry or nothing, never crash, and never give a name longer than can be shown or holding a
// control character.
#include "Platform/Capture/DesktopApplicationNames.h"

#include <cstdint>
#include <cstdlib>

using wick::platform::DesktopApplicationNames;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto entry = DesktopApplicationNames::parse(bytes);
    if (!entry)
        return 0;
    if (entry->name.size() > DesktopApplicationNames::maxNameCharacters * 8)
        std::abort();
    for (const QChar c : entry->name)
        if (c.category() == QChar::Other_Control)
            std::abort();
    return 0;
}
