#include "Platform/Media/Yuv420Conversion.h"

#include "Platform/Core/ProcessorFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WICK_HAS_X86 1
#endif

namespace wick::platform {

// The fixed point: every term is worked out in units of 1/64 of an output step, in 16-bit values,
// by rounding multiplies ((a b + 2^14) >> 15, the vector unit's mulhrs):
//   luma term   (Y - offset) 2^7 times luma factor 2^14           = (Y - offset) factor 64
//   chroma term (C - 128) 2^8 times chroma factor 2^13             = (C - 128) factor 64
// (every factor of the colour matrices there are lies below 4, so each fits 16 bits). A colour is
// the luma term plus its chroma terms plus 32 (added with saturation), shifted down by six and
// clamped to 0-255: within one of the exactly rounded colour.

namespace {

inline std::int16_t rounded(double value)
{
    return std::int16_t(std::lround(value));
}

inline int mulhrs(int a, int b)
{
    return (a * b + (1 << 14)) >> 15;
}

inline int saturatedSum(int a, int b)
{
    return std::clamp(a + b, -32768, 32767);
}

inline std::uint8_t channel(int sum)
{
    return std::uint8_t(std::clamp(sum >> 6, 0, 255));
}

#if defined(WICK_HAS_X86)
// Each of eight chroma terms for the two pixels it covers: pixels 0-7 in the lower half, 8-15 in
// the upper.
__attribute__((target("avx2"))) inline __m256i doubled(__m128i terms)
{
    return _mm256_set_m128i(_mm_unpackhi_epi16(terms, terms), _mm_unpacklo_epi16(terms, terms));
}

// The three chroma terms of sixteen pixels (eight chroma samples, each for two pixels), the
// rounding added.
struct ChromaTerms {
    __m256i red, green, blue;
};

struct Factors {
    __m256i lumaOffset, luma;
    __m128i redFromV, blueFromU, greenFromU, greenFromV;
};

__attribute__((target("avx2"))) inline ChromaTerms chromaTerms(const std::uint8_t* u, const std::uint8_t* v,
                                                               const Factors& f)
{
    const __m128i half = _mm_set1_epi16(128);
    const __m128i rounding = _mm_set1_epi16(32);
    const __m128i uValues =
        _mm_slli_epi16(_mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u))), half), 8);
    const __m128i vValues =
        _mm_slli_epi16(_mm_sub_epi16(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v))), half), 8);
    const __m128i red = _mm_add_epi16(_mm_mulhrs_epi16(vValues, f.redFromV), rounding);
    const __m128i blue = _mm_add_epi16(_mm_mulhrs_epi16(uValues, f.blueFromU), rounding);
    const __m128i green = _mm_add_epi16(
        _mm_add_epi16(_mm_mulhrs_epi16(uValues, f.greenFromU), _mm_mulhrs_epi16(vValues, f.greenFromV)), rounding);
    return {doubled(red), doubled(green), doubled(blue)};
}

// Sixteen pixels of luma Y under the chroma terms C into OUT, and past the cache into STREAMED
// (aligned to 32 bytes) when given.
__attribute__((target("avx2"))) inline void sixteen(const std::uint8_t* y, const ChromaTerms& c, std::uint8_t* out,
                                                   std::uint8_t* streamed, const Factors& f)
{
    const __m256i lumaValues = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    const __m256i lumaTerm =
        _mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_sub_epi16(lumaValues, f.lumaOffset), 7), f.luma);
    const __m256i red = _mm256_srai_epi16(_mm256_adds_epi16(lumaTerm, c.red), 6);
    const __m256i green = _mm256_srai_epi16(_mm256_adds_epi16(lumaTerm, c.green), 6);
    const __m256i blue = _mm256_srai_epi16(_mm256_adds_epi16(lumaTerm, c.blue), 6);

    // Clamped to bytes, per half: [B0-7 R0-7] and [G0-7 FF x 8], then B G pairs and R A pairs,
    // then whole pixels: pixels 0-3 and 8-11 in one register, 4-7 and 12-15 in the other.
    const __m256i blueRed = _mm256_packus_epi16(blue, red);
    const __m256i greenOpaque = _mm256_packus_epi16(green, _mm256_set1_epi16(255));
    const __m256i blueGreen = _mm256_unpacklo_epi8(blueRed, greenOpaque);
    const __m256i redOpaque = _mm256_unpackhi_epi8(blueRed, greenOpaque);
    const __m256i low = _mm256_unpacklo_epi16(blueGreen, redOpaque);
    const __m256i high = _mm256_unpackhi_epi16(blueGreen, redOpaque);
    const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
    const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), second);
    if (streamed) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(streamed), first);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(streamed + 32), second);
    }
}

// The whole groups of sixteen pixels of the luma row Y0, and of Y1 below it when given, under
// one chroma row, into OUT0 and OUT1 and, when given, STREAMED0 and STREAMED1; returns how many
// pixels of each it converted.
__attribute__((target("avx2"))) int vectorRows(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                                               const std::uint8_t* v, std::uint8_t* out0, std::uint8_t* out1,
                                               std::uint8_t* streamed0, std::uint8_t* streamed1,
                                               int width, std::int16_t lumaOffset, std::int16_t luma,
                                               std::int16_t redFromV, std::int16_t blueFromU, std::int16_t greenFromU,
                                               std::int16_t greenFromV)
{
    const Factors f{_mm256_set1_epi16(lumaOffset), _mm256_set1_epi16(luma),  _mm_set1_epi16(redFromV),
                    _mm_set1_epi16(blueFromU),     _mm_set1_epi16(greenFromU), _mm_set1_epi16(greenFromV)};
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const ChromaTerms c = chromaTerms(u + x / 2, v + x / 2, f);
        const std::ptrdiff_t at = std::ptrdiff_t(x) * 4;
        sixteen(y0 + x, c, out0 + at, streamed0 ? streamed0 + at : nullptr, f);
        if (y1)
            sixteen(y1 + x, c, out1 + at, streamed1 ? streamed1 + at : nullptr, f);
    }
    return x;
}

#endif

} // namespace

bool Yuv420ToBgra::available()
{
    return hasAvx2();
}

Yuv420ToBgra::Yuv420ToBgra(const int* coefficients, bool fullRange)
{
    // swscale's own reading of its table (its yuv2rgb tables): a limited-range source stretches
    // luma by 255/219 from 16 on; a full-range one takes luma as it is and shrinks the chroma
    // factors, given for limited range, by 224/255.
    const double chroma = fullRange ? 224.0 / 255.0 : 1.0;
    m_lumaOffset = fullRange ? 0 : 16;
    m_luma = rounded((fullRange ? 1.0 : 255.0 / 219.0) * (1 << 14));
    const auto factor = [&](int value, double sign) { return rounded(sign * value / 65536.0 * chroma * (1 << 13)); };
    m_redFromV = factor(coefficients[0], 1);
    m_blueFromU = factor(coefficients[1], 1);
    m_greenFromU = factor(coefficients[2], -1);
    m_greenFromV = factor(coefficients[3], -1);
}

void Yuv420ToBgra::row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out,
                       int width) const
{
    rows(y, nullptr, u, v, out, nullptr, width);
}

void Yuv420ToBgra::rows(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
                        std::uint8_t* out0, std::uint8_t* out1, int width) const
{
    rows(y0, y1, u, v, out0, out1, nullptr, nullptr, width);
}

void Yuv420ToBgra::rows(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
                        std::uint8_t* out0, std::uint8_t* out1, std::uint8_t* streamed0, std::uint8_t* streamed1,
                        int width) const
{
    const auto aligned = [](const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p) % 32 == 0; };
    const bool streaming = streamed0 && aligned(streamed0) && (!y1 || (streamed1 && aligned(streamed1)));
    int x = 0;
#if defined(WICK_HAS_X86)
    if (available())
        x = vectorRows(y0, y1, u, v, out0, out1, streaming ? streamed0 : nullptr, streaming ? streamed1 : nullptr,
                       width, m_lumaOffset, m_luma, m_redFromV, m_blueFromU, m_greenFromU, m_greenFromV);
#endif
    // What the vector code did not stream (the rest of a row, or all of it) is copied.
    const int copiedFrom = streaming ? x : 0;
    plainRow(y0, u, v, out0, x, width);
    if (streamed0)
        std::memcpy(streamed0 + std::ptrdiff_t(copiedFrom) * 4, out0 + std::ptrdiff_t(copiedFrom) * 4,
                    std::size_t(width - copiedFrom) * 4);
    if (y1) {
        plainRow(y1, u, v, out1, x, width);
        if (streamed1)
            std::memcpy(streamed1 + std::ptrdiff_t(copiedFrom) * 4, out1 + std::ptrdiff_t(copiedFrom) * 4,
                        std::size_t(width - copiedFrom) * 4);
    }
}

void Yuv420ToBgra::plainRow(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out,
                            int first, int width) const
{
    for (int x = first; x < width; ++x) {
        const int uValue = (u[x / 2] - 128) * 256;
        const int vValue = (v[x / 2] - 128) * 256;
        const int lumaTerm = mulhrs((y[x] - m_lumaOffset) * 128, m_luma);
        const int red = mulhrs(vValue, m_redFromV) + 32;
        const int blue = mulhrs(uValue, m_blueFromU) + 32;
        const int green = mulhrs(uValue, m_greenFromU) + mulhrs(vValue, m_greenFromV) + 32;
        std::uint8_t* pixel = out + std::ptrdiff_t(x) * 4;
        pixel[0] = channel(saturatedSum(lumaTerm, blue));
        pixel[1] = channel(saturatedSum(lumaTerm, green));
        pixel[2] = channel(saturatedSum(lumaTerm, red));
        pixel[3] = 0xFF;
    }
}

void prefetchBytes(const std::uint8_t* from, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; i += 64)
        __builtin_prefetch(from + i);
}

void streamedStoresDone()
{
#if defined(WICK_HAS_X86)
    _mm_sfence();
#endif
}

} // namespace wick::platform
