// Feeds arbitrary bytes to the property-list reader of shortcut files: it must give a string or
// nothing, or refuse with its sentence, and never crash or read out of bounds.
#include "Platform/Core/OperatorError.h"
#include "Platform/Core/PropertyList.h"

#include <cstdint>

using namespace wick::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)PropertyList::topLevelString(bytes, "URL");
    } catch (const wick::OperatorError&) {
    }
    return 0;
}
