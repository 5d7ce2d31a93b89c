// Feeds arbitrary bytes to the packet stream decoder, cut into chunks at the positions the input's
// first byte chooses, as a connection would deliver them. Two decoders read the same chunks: one
// with the fast path for pictures and sound, one with the general JSON reader alone; they must
// agree on every packet and every refusal, and each packet must frame to the same bytes on both
// writing paths.
#include "WickCore/Feed/PresentationPacketDecoder.h"

#include "Platform/Core/OperatorError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <typeinfo>

namespace {

struct Answer {
    QList<wick::PresentationPacket> packets;
    std::optional<QString> refusal;
    bool operator==(const Answer&) const = default;
};

Answer append(wick::PresentationPacketDecoder& decoder, QByteArrayView chunk)
{
    try {
        return {decoder.append(chunk), std::nullopt};
    } catch (const wick::OperatorError& error) {
        return {{}, QString::fromLatin1(typeid(error).name()) + QStringLiteral(": ") + error.description()};
    }
}

QByteArray framing(const std::function<QByteArray()>& frame)
{
    try {
        return frame();
    } catch (const wick::OperatorError& error) {
        return "refused: " + error.description().toUtf8();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype step = 1 + data[0] % 64;
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    wick::PresentationPacketDecoder fast;
    wick::PresentationPacketDecoder general;
    general.generalOnly = true;
    for (qsizetype at = 0; at < stream.size(); at += step) {
        const QByteArrayView chunk = stream.sliced(at, std::min(step, stream.size() - at));
        const Answer answer = append(fast, chunk);
        if (!(answer == append(general, chunk)))
            std::abort();
        // Every packet handed out is valid and frames again: the same bytes, or the same refusal
        // (a payload whose escaped slashes pass the JSON limit), on both writing paths.
        for (const wick::PresentationPacket& packet : answer.packets) {
            if (framing([&] { return packet.wire(); }) != framing([&] { return packet.generalWire(); }))
                std::abort();
        }
        if (answer.refusal)
            break;
    }
    return 0;
}
