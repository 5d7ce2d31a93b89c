// Feeds arbitrary bytes to the packet stream decoder, cut into chunks at the positions the input's
// first byte chooses, as a connection would deliver them.
#include "WickCore/Feed/PresentationPacketDecoder.h"

#include "Platform/Core/OperatorError.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype step = 1 + data[0] % 64;
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    wick::PresentationPacketDecoder decoder;
    try {
        for (qsizetype at = 0; at < stream.size(); at += step) {
            for (const wick::PresentationPacket& packet : decoder.append(stream.sliced(at, std::min(step, stream.size() - at)))) {
                // Every packet handed out is valid and frames again.
                (void)packet.wire();
            }
        }
    } catch (const wick::OperatorError&) {
    }
    return 0;
}
