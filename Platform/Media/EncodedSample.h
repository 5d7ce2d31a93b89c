#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <optional>

namespace wick::platform {

// One compressed picture as an encoder session delivers it, before it is put into a container.
struct EncodedSample {
    // Presentation and decode time in microseconds; the decode time may be absent.
    qint64 presentationMicros = 0;
    std::optional<qint64> decodeMicros;
    // A picture every decoder can start from (an IDR picture).
    bool keyFrame = false;
    int sampleCount = 0;
    bool dataReady = false;
    // The configuration's parameter sets (SPS first, then PPS), each one NAL unit without a start
    // code; empty when the sample came without a configuration.
    QList<QByteArray> parameterSets;
    int nalLengthBytes = 4;
    // The picture's NAL units, each preceded by its length in nalLengthBytes big-endian bytes.
    // Null when the sample carries no data block.
    QByteArray data;

    friend bool operator==(const EncodedSample&, const EncodedSample&) = default;
};

} // namespace wick::platform
