// Feeds arbitrary bytes to the sequence and picture parameter set parsers: the first byte picks
// where the SPS ends and the PPS begins.
#include "WickCore/Feed/H264ParameterSets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype split = std::min<qsizetype>(rest.size(), data[0]);
    const QByteArrayView sps = rest.first(rest.size() - split);
    const QByteArrayView pps = rest.sliced(rest.size() - split);
    if (const auto set = wick::H264SequenceParameterSet::parse(sps)) {
        if (set->width < 1 || set->height < 1 || set->width > set->codedWidth || set->height > set->codedHeight)
            std::abort();
    }
    (void)wick::H264PictureParameterSet::parse(pps);
    if (const auto configuration = wick::H264Configuration::make(sps, pps)) {
        if (configuration->avcC.size() != 11 + sps.size() + pps.size())
            std::abort();
    }
    return 0;
}
