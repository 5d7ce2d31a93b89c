#pragma once

#include "Platform/Imaging/ScratchBytes.h"

#include <cstdint>
#include <span>

namespace wick::platform {

// Raw deflate for pictures made many times a second (a playing movie's clean frame, a captured
// window), by Intel's ISA-L at its fastest level: some five to eight times quicker than zlib's
// run-length coding on filtered picture rows, for files a tenth to a fifth larger.
//
// DATA is deflated after the DICTIONARY that precedes it in the stream (its last 32 KiB are used),
// into OUT, which is replaced (its room kept, never zeroed). Unless LAST, the output ends on a byte boundary with a sync flush,
// so the next piece's output follows on directly; LAST ends the stream. False when the library
// refuses or memory runs out, with OUT then undefined.
bool liveDeflate(std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> data, bool last,
                 ScratchBytes& out);

} // namespace wick::platform
