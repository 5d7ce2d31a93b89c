#pragma once

#include "Platform/Media/EncodedSample.h"
#include "WickCore/Feed/H264ParameterSets.h"

#include <QByteArray>
#include <QByteArrayView>

namespace wick {

// The H.264 picture container of the paired feed: one independently decodable picture with the
// parameter sets it needs, so every container decodes on its own.
//
//   "SLKAVC02", S and P (u32 big-endian, 2 to 4,096), the SPS (S bytes), the PPS (P bytes),
//   then the access unit as NAL units of types 5, 6, 9 or 12 with 4-byte big-endian lengths.
//
// Stateless; safe on any thread. Every failure throws PresentationFeedError.
struct PresentationFeedVideo {
    static constexpr char magicBytes[] = "SLKAVC02";
    static constexpr qsizetype magicLength = 8;
    static constexpr qsizetype headerBytes = 16;
    static constexpr qsizetype minimumBytes = headerBytes + 1;
    static constexpr qsizetype maximum = 2'097'152;
    static constexpr quint32 minimumParameterSetBytes = 2;
    static constexpr quint32 maximumParameterSetBytes = 4'096;
    static constexpr int maximumNalUnits = 1'024;
    // IDR slice, SEI, access unit delimiter, filler data.
    static constexpr quint32 allowedNalTypes = (1u << 5) | (1u << 6) | (1u << 9) | (1u << 12);
    static constexpr int maximumWidth = 3'840;
    static constexpr int maximumHeight = 2'160;
    // The coded picture, which a decoder allocates, is bounded too: the largest displayed one
    // padded to whole macroblocks (16 columns; 32 rows when coded as fields). Otherwise a small
    // displayed size cropped from a huge coded one would make the receiver allocate far beyond
    // the 4K bound.
    static constexpr int maximumCodedWidth = (maximumWidth + 15) / 16 * 16;
    static constexpr int maximumCodedHeight = (maximumHeight + 31) / 32 * 32;

    static QByteArrayView magic() { return QByteArrayView(magicBytes, magicLength); }

    struct Picture {
        H264Configuration format;
        // The first 16 + S + P bytes: two pictures share a decoder configuration exactly when
        // these bytes are equal.
        QByteArray configuration;
        QByteArray accessUnit;
        int width = 0;
        int height = 0;

        friend bool operator==(const Picture&, const Picture&) = default;
    };

    static Picture parse(QByteArrayView container);
    // The container for one encoded sample that must carry EXPECTEDMICROS; verified with parse.
    static QByteArray packet(const platform::EncodedSample& sample, qint64 expectedMicros);
    static bool isVideo(QByteArrayView bytes) { return bytes.startsWith(magic()); }
};

} // namespace wick
