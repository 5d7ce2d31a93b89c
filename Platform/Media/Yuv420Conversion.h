#pragma once

#include <cstddef>
#include <cstdint>

namespace wick::platform {

// Rows of 8-bit 4:2:0 pictures turned into opaque BGRA (bytes B, G, R, 0xFF), sixteen pixels at
// a time on the processor's 256-bit vector unit: what nearly every HD movie's full picture goes
// through while it plays for a paired receiver.
//
// Why not swscale alone: its conversion of a 1080p picture costs about what writing the picture's
// 8 MB to memory costs, and it can only write where the picture lies. Writing each few rows here
// where they stay in the cache for whoever reads them next, and the same bytes in the same pass to
// the picture past the cache (stores that do not first fetch what they overwrite), costs about
// two thirds of that.
//
// The arithmetic is swscale's colour matrix in fixed point, the same in the vector code and in the
// plain code: both give the very same bytes, each within one of the exactly rounded colour.
// Chroma is taken as swscale's direct conversion takes it: each sample for the two pixels across
// and the two rows it covers, without interpolation.
class Yuv420ToBgra {
public:
    // Whether this processor has the vector unit (AVX2); without it swscale converts.
    static bool available();

    // COEFFICIENTS as sws_getCoefficients gives them ({crv, cbu, cgu, cgv} in 16.16, for a
    // limited-range source); FULLRANGE, whether the source's values span 0-255 rather than 16-235.
    Yuv420ToBgra(const int* coefficients, bool fullRange);

    // WIDTH pixels of one row from its luma row Y and its chroma rows U and V ((WIDTH + 1) / 2
    // samples each) into OUT (4 WIDTH bytes); by the vector code where available.
    void row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out,
             int width) const;
    // Two rows under the same chroma rows (the two luma rows Y0 and Y1 that a 4:2:0 chroma row
    // covers) into OUT0 and OUT1: the chroma worked out once for both. Y1 null: Y0 alone.
    void rows(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
              std::uint8_t* out0, std::uint8_t* out1, int width) const;
    // The same, and the same bytes to STREAMED0 and STREAMED1 as well (null: none), stored past the
    // cache where they are aligned to 32 bytes: rows that stay in the cache for their next reader
    // and their copy in picture memory, in one pass. Ordered by streamedStoresDone().
    void rows(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
              std::uint8_t* out0, std::uint8_t* out1, std::uint8_t* streamed0, std::uint8_t* streamed1,
              int width) const;
    // One row by the plain code alone, from pixel FIRST (even) on.
    void plainRow(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, int first,
                  int width) const;

private:
    // Luma offset and factor, and the four chroma factors, scaled for rounding multiplies (see
    // the source).
    std::int16_t m_lumaOffset = 16;
    std::int16_t m_luma = 0;
    std::int16_t m_redFromV = 0;
    std::int16_t m_blueFromU = 0;
    std::int16_t m_greenFromU = 0;
    std::int16_t m_greenFromV = 0;
};

// Asks the processor to fetch BYTES from FROM into its cache ahead of their use.
void prefetchBytes(const std::uint8_t* from, std::size_t bytes);

// Orders the stores made past the cache (by Yuv420ToBgra and the reduction) before whatever
// follows, such as handing the picture to another thread.
void streamedStoresDone();

} // namespace wick::platform
