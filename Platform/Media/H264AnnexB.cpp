#include "Platform/Media/H264AnnexB.h"

#include <QtEndian>

namespace wick::platform {

namespace {

// The offset just past the next 0x000001 start code at or after FROM, or -1.
qsizetype nextStart(QByteArrayView stream, qsizetype from)
{
    for (qsizetype index = from; index + 2 < stream.size(); ++index) {
        if (stream[index] == 0 && stream[index + 1] == 0 && stream[index + 2] == 1)
            return index + 3;
    }
    return -1;
}

} // namespace

H264AnnexB H264AnnexB::split(QByteArrayView stream)
{
    H264AnnexB result;
    qsizetype start = nextStart(stream, 0);
    while (start >= 0) {
        const qsizetype following = nextStart(stream, start);
        qsizetype end = following < 0 ? stream.size() : following - 3;
        // A 4-byte start code and any trailing zeros belong to no unit.
        while (end > start && stream[end - 1] == 0)
            --end;
        const QByteArrayView unit = stream.sliced(start, end - start);
        if (!unit.isEmpty()) {
            const int type = quint8(unit[0]) & 0x1F;
            if (type == 7 || type == 8) {
                result.parameterSets.append(unit.toByteArray());
            } else {
                char length[4];
                qToBigEndian(quint32(unit.size()), length);
                result.lengthPrefixed.append(length, 4);
                result.lengthPrefixed.append(unit.data(), unit.size());
            }
        }
        start = following;
    }
    return result;
}

} // namespace wick::platform
