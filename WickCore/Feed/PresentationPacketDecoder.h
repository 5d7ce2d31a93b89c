#pragma once

#include "WickCore/Feed/PresentationPacket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace wick {

// Cuts a received byte stream back into validated packets. Any error it throws leaves the failing
// frame at the front of the buffer, so every later call fails again: callers end the connection.
struct PresentationPacketDecoder {
    // The largest JSON body of one packet.
    static constexpr qsizetype maximum = PresentationPacket::maximumJsonBytes;
    // One chunk may hold at most one largest frame; the buffer at most two.
    static constexpr qsizetype maximumChunkBytes = maximum + PresentationPacket::lengthBytes;
    static constexpr qsizetype maximumBufferedBytes = 2 * maximumChunkBytes;

    QByteArray buffer;
    // Reads every body with the general JSON reader, without the fast path for pictures and sound
    // (PresentationPacketMediaForm): the reference both must agree with.
    bool generalOnly = false;

    // Returns the packets this chunk completed, in stream order. Throws PresentationFeedError for a
    // bound or a rule broken, and the JSON layer's decoding error for a body that is not a packet;
    // packets completed earlier in the same call are then lost.
    QList<PresentationPacket> append(QByteArrayView chunk);
};

} // namespace wick
