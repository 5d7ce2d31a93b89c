#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace wick {

// What the feed needs of a sequence parameter set: its id, profile and the picture size decoders
// output (after frame cropping). VUI is not read.
struct H264SequenceParameterSet {
    int id = 0;
    int profile = 0;
    int level = 0;
    int chromaFormat = 1;
    int codedWidth = 0;
    int codedHeight = 0;
    int width = 0;
    int height = 0;

    // Ids are bounded as the standard bounds them (SPS 0 to 31).
    static constexpr int maximumId = 31;
    static constexpr int maximumCycleLength = 255;
    // Far beyond any level's limit, small enough that no size arithmetic can overflow.
    static constexpr int maximumMacroblocks = 1 << 16;

    // NAL unit with its header byte (type 7). Absent when it is not a well-formed set.
    static std::optional<H264SequenceParameterSet> parse(QByteArrayView nalUnit);

    friend bool operator==(const H264SequenceParameterSet&, const H264SequenceParameterSet&) = default;
};

struct H264PictureParameterSet {
    int id = 0;
    int sequenceId = 0;

    static constexpr int maximumId = 255;

    // NAL unit with its header byte (type 8).
    static std::optional<H264PictureParameterSet> parse(QByteArrayView nalUnit);

    friend bool operator==(const H264PictureParameterSet&, const H264PictureParameterSet&) = default;
};

// A decoder configuration: the two parameter sets, their avcC record (the extradata of a decoder
// reading 4-byte length-prefixed NAL units), the output size and the coded size a decoder
// allocates for it.
struct H264Configuration {
    QByteArray sequenceParameterSet;
    QByteArray pictureParameterSet;
    QByteArray avcC;
    int width = 0;
    int height = 0;
    int codedWidth = 0;
    int codedHeight = 0;

    // Absent when either set does not parse or the picture set names another sequence set.
    static std::optional<H264Configuration> make(QByteArrayView sps, QByteArrayView pps);

    friend bool operator==(const H264Configuration&, const H264Configuration&) = default;
};

// The avcC record for one SPS and one PPS with 4-byte NAL lengths. Sets of 2 to 65,535 bytes.
QByteArray h264DecoderConfigurationRecord(QByteArrayView sps, QByteArrayView pps);

} // namespace wick
