// Plays an arbitrary byte stream, as a hostile sender would, against the receiving side of the
// feed handshake. The first byte chooses the chunk size. With a fixed capability and nonce, the
// seed corpus holds a valid challenge, so the fuzzer also reaches the states after it.
#include "WickCore/Feed/PresentationFeedClientHandshake.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype step = 1 + data[0] % 128;
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    wick::PresentationFeedClientHandshake handshake(
        "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", QByteArray(32, '\x20'));
    for (qsizetype at = 0; at < stream.size() && !handshake.failed(); at += step) {
        for (const auto& event : handshake.receive(stream.sliced(at, std::min(step, stream.size() - at)))) {
            if (event.type == wick::PresentationFeedClientHandshake::Event::Type::Packet && !handshake.ready())
                __builtin_trap();
        }
    }
    if (handshake.ready() && handshake.holdsSecrets())
        __builtin_trap();
    return 0;
}
