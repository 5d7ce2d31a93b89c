// Feeds arbitrary bytes to the strict Base64 decoder: whatever it accepts must be the exact
// encoding of the bytes it returns.
#include "Platform/Core/Base64.h"

#include <cstdint>
#include <cstdlib>

using namespace wick::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = Base64::decode(text);
    if (decoded && Base64::encode(*decoded) != text)
        std::abort();
    if (Base64::decode(Base64::encode(text)) != text.toByteArray())
        std::abort();
    return 0;
}
