/*
 * Parses the SPS and PPS fields needed to set up a decoder and builds their avcC record. Each
 * parse unescapes the unit with h264Payload and reads it with H264BitReader. Every overrun or
 * out-of-range value, whether caught by bounded, by skipScalingList or by the reader itself,
 * throws Exhausted, which parse catches and turns into nullopt. make parses both sets, requires
 * the PPS to name the SPS's id, and packs the raw sets with their avcC and sizes.
 */
#include "WickCore/Feed/H264ParameterSets.h"

#include "WickCore/Feed/H264Bitstream.h"

#include <QtEndian>

namespace wick {

namespace {

// The NAL unit type is the low five bits of the header byte.
constexpr int nalTypeMask = 0x1F;
constexpr int sequenceType = 7;
constexpr int pictureType = 8;
constexpr quint32 maximumBitDepthOffset = 6;    // 14 bits
constexpr quint32 maximumFrameNumberOffset = 12; // log2 up to 16
constexpr quint32 maximumReferenceFrames = 16;

// Only these profiles carry the chroma format, bit depth and scaling-matrix fields read at 849;
// every other profile keeps chromaFormat 1.
bool hasChromaSyntax(int profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// The scaling values are discarded, but each delta is still range-checked. Once next reaches 0,
// the remaining entries repeat last and read no more bits.
void skipScalingList(H264BitReader& reader, int size)
{
    qint64 last = 8;
    qint64 next = 8;
    for (int index = 0; index < size; ++index) {
        if (next != 0) {
            const qint64 delta = reader.signedCode();
            if (delta < -128 || delta > 127)
                throw H264BitReader::Exhausted{};
            next = (last + delta + 256) % 256;
        }
        if (next != 0)
            last = next;
    }
}

quint32 bounded(quint32 value, quint32 maximum)
{
    if (value > maximum)
        throw H264BitReader::Exhausted{};
    return value;
}

} // namespace

std::optional<H264SequenceParameterSet> H264SequenceParameterSet::parse(QByteArrayView nalUnit)
{
    // Four bytes cover the header plus the profile, constraint and level bytes, which the avcC
    // record also copies.
    if (nalUnit.size() < 4 || (quint8(nalUnit[0]) & nalTypeMask) != sequenceType)
        return std::nullopt;
    const QByteArray payload = h264Payload(nalUnit);
    H264BitReader reader(payload);
    H264SequenceParameterSet set;
    try {
        set.profile = int(reader.bits(8));
        reader.bits(8); // constraint flags
        set.level = int(reader.bits(8));
        set.id = int(bounded(reader.unsignedCode(), maximumId));
        bool separatePlanes = false;
        if (hasChromaSyntax(set.profile)) {
            set.chromaFormat = int(bounded(reader.unsignedCode(), 3));
            if (set.chromaFormat == 3)
                separatePlanes = reader.flag();
            // The luma and chroma bit-depth offsets.
            bounded(reader.unsignedCode(), maximumBitDepthOffset);
            bounded(reader.unsignedCode(), maximumBitDepthOffset);
            reader.flag(); // transform bypass
            if (reader.flag()) {
                // Twelve lists for chroma format 3 and eight otherwise; the first six hold 16
                // entries and the rest 64.
                const int lists = set.chromaFormat == 3 ? 12 : 8;
                for (int index = 0; index < lists; ++index) {
                    if (reader.flag())
                        skipScalingList(reader, index < 6 ? 16 : 64);
                }
            }
        }
        bounded(reader.unsignedCode(), maximumFrameNumberOffset);
        const quint32 orderType = bounded(reader.unsignedCode(), 2);
        if (orderType == 0) {
            bounded(reader.unsignedCode(), maximumFrameNumberOffset);
        } else if (orderType == 1) {
            reader.flag();
            reader.signedCode();
            reader.signedCode();
            // Bounding the cycle length bounds the loop below.
            const quint32 cycle = bounded(reader.unsignedCode(), maximumCycleLength);
            for (quint32 index = 0; index < cycle; ++index)
                reader.signedCode();
        }
        bounded(reader.unsignedCode(), maximumReferenceFrames);
        reader.flag(); // gaps in frame numbers
        // The stored value is one less than the count, and the bound keeps count × 16 × 2 within
        // int. Example: 119 gives 120 macroblocks, which is 1920 pixels.
        const quint32 widthInMacroblocks = bounded(reader.unsignedCode(), maximumMacroblocks - 1) + 1;
        const quint32 heightInMapUnits = bounded(reader.unsignedCode(), maximumMacroblocks - 1) + 1;
        const bool framesOnly = reader.flag();
        if (!framesOnly)
            reader.flag(); // adaptive frame/field
        reader.flag();     // direct 8x8 inference
        set.codedWidth = int(widthInMacroblocks * 16);
        // Without frames-only coding the units are field map units, so the height doubles.
        set.codedHeight = int(heightInMapUnits * 16 * (framesOnly ? 1 : 2));
        qint64 cropX = 0;
        qint64 cropY = 0;
        if (reader.flag()) {
            const int chromaArray = separatePlanes ? 0 : set.chromaFormat;
            const int unitX = chromaArray == 0 || chromaArray == 3 ? 1 : 2;
            // Example for 4:2:0, frames only: coded height 1088 with a bottom crop of 4 gives 4 ×
            // 2 = 8 rows, so the height is 1080.
            const int unitY = (chromaArray == 1 ? 2 : 1) * (framesOnly ? 1 : 2);
            // These are unbounded 32-bit codes, but in 64 bits their sums times at most 2 cannot
            // overflow.
            const qint64 left = reader.unsignedCode();
            const qint64 right = reader.unsignedCode();
            const qint64 top = reader.unsignedCode();
            const qint64 bottom = reader.unsignedCode();
            cropX = (left + right) * unitX;
            cropY = (top + bottom) * unitY;
        }
        // A crop at or beyond the coded size is rejected, so width and height are always positive.
        if (cropX >= set.codedWidth || cropY >= set.codedHeight)
            return std::nullopt;
        set.width = int(set.codedWidth - cropX);
        set.height = int(set.codedHeight - cropY);
    } catch (const H264BitReader::Exhausted&) {
        return std::nullopt;
    }
    return set;
}

std::optional<H264PictureParameterSet> H264PictureParameterSet::parse(QByteArrayView nalUnit)
{
    // A PPS needs at least its header byte and one payload byte.
    if (nalUnit.size() < 2 || (quint8(nalUnit[0]) & nalTypeMask) != pictureType)
        return std::nullopt;
    const QByteArray payload = h264Payload(nalUnit);
    H264BitReader reader(payload);
    H264PictureParameterSet set;
    try {
        set.id = int(bounded(reader.unsignedCode(), maximumId));
        set.sequenceId = int(bounded(reader.unsignedCode(), H264SequenceParameterSet::maximumId));
    } catch (const H264BitReader::Exhausted&) {
        return std::nullopt;
    }
    return set;
}

QByteArray h264DecoderConfigurationRecord(QByteArrayView sps, QByteArrayView pps)
{
    // Asserted only; make guarantees these bounds by parsing both sets first.
    Q_ASSERT(sps.size() >= 4 && sps.size() <= 0xFFFF && pps.size() >= 1 && pps.size() <= 0xFFFF);
    QByteArray record;
    record.reserve(11 + sps.size() + pps.size());
    record.append(char(1));
    // Bytes 1 to 3 of the SPS are its profile, constraint and level bytes.
    record.append(sps.sliced(1, 3).toByteArray()); // profile, compatibility, level
    record.append(char(0xFC | 3));              // NAL lengths of 4 bytes
    record.append(char(0xE0 | 1));              // one sequence set
    char length[2];
    qToBigEndian(quint16(sps.size()), length);
    record.append(length, 2);
    record.append(sps.data(), sps.size());
    record.append(char(1)); // one picture set
    qToBigEndian(quint16(pps.size()), length);
    record.append(length, 2);
    record.append(pps.data(), pps.size());
    return record;
}

std::optional<H264Configuration> H264Configuration::make(QByteArrayView sps, QByteArrayView pps)
{
    // The two-byte length fields of the record cannot hold larger sets.
    if (sps.size() > 0xFFFF || pps.size() > 0xFFFF)
        return std::nullopt;
    const auto sequence = H264SequenceParameterSet::parse(sps);
    const auto picture = H264PictureParameterSet::parse(pps);
    // Both parses succeeding also guarantees the size minimums asserted at 927.
    if (!sequence || !picture || picture->sequenceId != sequence->id)
        return std::nullopt;
    return H264Configuration{sps.toByteArray(), pps.toByteArray(), h264DecoderConfigurationRecord(sps, pps),
                             sequence->width, sequence->height, sequence->codedWidth, sequence->codedHeight};
}

} // namespace wick
