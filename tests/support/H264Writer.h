#pragma once

#include <QByteArray>
#include <QList>

// Hand-built H.264 parameter sets and picture containers for the container reader's tests and
// the fuzz seeds: any size, crop and profile, independent of any encoder.
namespace wick::test {

struct SpsFields {
    int profile = 100;
    int level = 51;
    int id = 0;
    int chromaFormat = 1;
    int widthInMacroblocks = 120;
    int heightInMapUnits = 68;
    bool framesOnly = true;
    int pocType = 0;
    int pocCycle = 0;
    // Crop offsets in crop units (2 luma samples for 4:2:0 frames).
    int cropRight = 0;
    int cropBottom = 0;
};

// A sequence parameter set NAL unit (header 0x67) with emulation prevention.
QByteArray writeSps(const SpsFields& fields);
// The 4:2:0 frame SPS whose cropped size is WIDTH x HEIGHT (both even).
QByteArray spsFor(int width, int height);
// A picture parameter set NAL unit (header 0x68).
QByteArray writePps(int id = 0, int sequenceId = 0);

// Bytes with 0x03 inserted after every two zeros that precede a byte up to 0x03.
QByteArray withEmulationPrevention(const QByteArray& payload);

// A container: magic, lengths, the two sets and the units, each with its 4-byte length.
QByteArray container(const QByteArray& sps, const QByteArray& pps, const QList<QByteArray>& units);
// A 1920x1080 container with one small IDR unit.
QByteArray smallContainer();

} // namespace wick::test
