#include "WickCore/Feed/PresentationPacketDecoder.h"

#include "WickCore/Feed/PresentationPacketMediaForm.h"

#include <algorithm>

#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"

#include <QtEndian>

namespace wick {

QList<PresentationPacket> PresentationPacketDecoder::append(QByteArrayView chunk)
{
    if (chunk.size() > maximumChunkBytes || buffer.size() + chunk.size() > maximumBufferedBytes)
        throw PresentationFeedError("Media receive buffer exceeded.");
    // A picture arrives in dozens of socket reads; grow the buffer geometrically (within its
    // bound) so that gathering one frame does not copy it again at every read.
    const qsizetype needed = buffer.size() + chunk.size();
    if (needed > buffer.capacity())
        buffer.reserve(std::min<qsizetype>(std::max<qsizetype>(needed, 2 * buffer.capacity()), maximumBufferedBytes));
    buffer.append(chunk.data(), chunk.size());

    // Completed frames leave the buffer whether or not a later frame of this call fails.
    qsizetype consumed = 0;
    struct Trim {
        QByteArray& buffer;
        qsizetype& consumed;
        ~Trim() { buffer.remove(0, consumed); }
    } trim{buffer, consumed};

    QList<PresentationPacket> packets;
    while (buffer.size() - consumed >= PresentationPacket::lengthBytes) {
        const char* front = buffer.constData() + consumed;
        const quint32 length = qFromBigEndian<quint32>(front);
        if (length == 0 || length > static_cast<quint32>(maximum))
            throw PresentationFeedError("Invalid media packet size.");
        const qsizetype frame = PresentationPacket::lengthBytes + static_cast<qsizetype>(length);
        if (buffer.size() - consumed < frame)
            break;
        const auto body = QByteArrayView(front + PresentationPacket::lengthBytes, length);
        std::optional<PresentationPacket> fast;
        if (!generalOnly) {
            fast = PresentationPacketMediaForm::read(body);
            if (!fast)
                fast = PresentationPacketMediaForm::readAnyLayout(body);
        }
        PresentationPacket packet = fast ? std::move(*fast) : PresentationPacket::fromJson(platform::parseJson(body));
        packet.validate();
        packets.append(std::move(packet));
        consumed += frame;
    }
    return packets;
}

} // namespace wick
