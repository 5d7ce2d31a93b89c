#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace wick::platform {

// An encoder's Annex B output split into what a picture container holds: the parameter sets
// (types 7 and 8, in stream order, taken out of the picture) and the other NAL units, each
// preceded by its length as 4 big-endian bytes. Start codes of 3 and 4 bytes are both read;
// the zero bytes that trail a unit before the next start code are dropped.
struct H264AnnexB {
    QList<QByteArray> parameterSets;
    QByteArray lengthPrefixed;

    static H264AnnexB split(QByteArrayView stream);
};

} // namespace wick::platform
