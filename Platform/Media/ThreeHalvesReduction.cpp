#include "Platform/Media/ThreeHalvesReduction.h"

#include "Platform/Core/ProcessorFeatures.h"
#include "Platform/Media/MoviePicture.h"
#include "Platform/Media/Yuv420Conversion.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WICK_HAS_X86 1
#endif

namespace wick::platform {

namespace {

// Three source pixels across make two: per channel, the first output is (2 a + b) / 3 and the
// second (b + 2 c) / 3; three rows make two alike. Both steps together weigh the nine source
// values 4, 2, 2, 1 (and mirrored) out of 9.
inline std::uint8_t ninth(unsigned sum)
{
    return std::uint8_t((sum + 4) / 9);
}

// Output columns from FIRST (a multiple of two) on, of the two output rows made of source rows
// R0, R1, R2, one channel value at a time.
void reduceRowsFrom(int first, int width, const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2,
                    std::uint8_t* d0, std::uint8_t* d1)
{
    for (int x = first; x < width; x += 2) {
        const int s = (x / 2) * 3 * 4;
        for (int c = 0; c < 4; ++c) {
            const int i = s + c;
            // Each source column's rows, weighed for the upper and the lower output row.
            const unsigned upper[3] = {2u * r0[i] + r1[i], 2u * r0[i + 4] + r1[i + 4], 2u * r0[i + 8] + r1[i + 8]};
            const unsigned lower[3] = {r1[i] + 2u * r2[i], r1[i + 4] + 2u * r2[i + 4], r1[i + 8] + 2u * r2[i + 8]};
            d0[x * 4 + c] = ninth(2 * upper[0] + upper[1]);
            d0[x * 4 + 4 + c] = ninth(upper[1] + 2 * upper[2]);
            d1[x * 4 + c] = ninth(2 * lower[0] + lower[1]);
            d1[x * 4 + 4 + c] = ninth(lower[1] + 2 * lower[2]);
        }
    }
}

#if defined(WICK_HAS_X86)
// Of the two triples of source pixels at ROW and ROW + 12 bytes (reading 16 bytes at each), the
// four horizontal sums per channel: 2 p0 + p1 and p1 + 2 p2 of either triple, from one byte
// shuffle into the pairs (p0, p1), (p2, p1) and one multiply-add of each pair by 2 and 1.
__attribute__((target("avx2"))) inline __m256i across(const std::uint8_t* row)
{
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 4, 9, 5, 10, 6, 11, 7, 0, 4, 1, 5, 2, 6, 3, 7,
                                           8, 4, 9, 5, 10, 6, 11, 7);
    const __m256i weights = _mm256_set1_epi16(0x0102);  // the bytes 2, 1
    const __m256i triples =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + 12), reinterpret_cast<const __m128i*>(row));
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(triples, pairs), weights);
}

// Four output pixels of each of the two output rows, from the six source pixels at R0, R1 and R2
// (reading one pixel beyond them), weighed and divided as the plain code does. STREAM: stored past
// the cache, as nothing reads the reduced picture before it is whole.
__attribute__((target("avx2"))) inline void reduceFour(const std::uint8_t* r0, const std::uint8_t* r1,
                                                      const std::uint8_t* r2, std::uint8_t* d0, std::uint8_t* d1,
                                                      bool stream)
{
    const __m256i h0 = across(r0);
    const __m256i h1 = across(r1);
    const __m256i h2 = across(r2);
    const __m256i upper = _mm256_add_epi16(_mm256_slli_epi16(h0, 1), h1);
    const __m256i lower = _mm256_add_epi16(_mm256_slli_epi16(h2, 1), h1);
    // (SUM + 4) / 9 for sums up to 9 * 255: the multiplier 7282 / 65536 lies just above 1/9, by
    // too little to reach the next whole number below 2300.
    const __m256i four = _mm256_set1_epi16(4);
    const __m256i ninthFactor = _mm256_set1_epi16(7282);
    const __m256i packed = _mm256_packus_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(upper, four), ninthFactor),
                                               _mm256_mulhi_epu16(_mm256_add_epi16(lower, four), ninthFactor));
    // [upper 0-1, lower 0-1 | upper 2-3, lower 2-3] as [upper 0-3 | lower 0-3].
    const __m256i rows = _mm256_permute4x64_epi64(packed, 0xD8);
    auto* out0 = reinterpret_cast<__m128i*>(d0);
    auto* out1 = reinterpret_cast<__m128i*>(d1);
    if (stream) {
        _mm_stream_si128(out0, _mm256_castsi256_si128(rows));
        _mm_stream_si128(out1, _mm256_extracti128_si256(rows, 1));
    } else {
        _mm_storeu_si128(out0, _mm256_castsi256_si128(rows));
        _mm_storeu_si128(out1, _mm256_extracti128_si256(rows, 1));
    }
}

// The output columns from 0 on that whole groups of four make without reading past a source row
// of SOURCEWIDTH pixels; returns how many it made.
__attribute__((target("avx2"))) int reduceRowsVector(int width, int sourceWidth, const std::uint8_t* r0,
                                                     const std::uint8_t* r1, const std::uint8_t* r2,
                                                     std::uint8_t* d0, std::uint8_t* d1)
{
    const bool stream = reinterpret_cast<std::uintptr_t>(d0) % 16 == 0 && reinterpret_cast<std::uintptr_t>(d1) % 16 == 0;
    int x = 0;
    // Four outputs come from six source pixels, whose loads reach one pixel beyond them.
    for (; x + 4 <= width && x / 2 * 3 + 7 <= sourceWidth; x += 4) {
        const int s = x / 2 * 3 * 4;
        reduceFour(r0 + s, r1 + s, r2 + s, d0 + x * 4, d1 + x * 4, stream);
    }
    return x;
}
#endif

} // namespace

bool reducesByThreeHalves(QSize size, QSize target)
{
    return !size.isEmpty() && size.width() % 3 == 0 && size.height() % 3 == 0 &&
           target == QSize(size.width() / 3 * 2, size.height() / 3 * 2);
}

ThreeHalvesReducer::ThreeHalvesReducer(QSize size, MoviePicturePool* pool) : m_size(size)
{
    const QSize reduced(size.width() / 3 * 2, size.height() / 3 * 2);
    m_failed = !reducesByThreeHalves(size, reduced);
    if (!m_failed) {
        m_reduced = pool ? pool->take(reduced) : scalerDestination(reduced);
        m_failed = m_reduced.isNull();
    }
}

void ThreeHalvesReducer::reduce(const QImage& rows, int first)
{
    if (m_failed || first != m_rows || rows.width() != m_size.width() || rows.format() != QImage::Format_RGB32 ||
        rows.height() % 3 != 0 || first + rows.height() > m_size.height()) {
        m_failed = true;
        return;
    }
    const int width = m_reduced.width();
    // The reduced picture's memory asked for once: each scanLine() would check again that the
    // picture is not shared, twice a row pair.
    std::uint8_t* const reduced = m_reduced.bits();
    const qsizetype stride = m_reduced.bytesPerLine();
    for (int y = 0; y < rows.height(); y += 3) {
        const std::uint8_t* r0 = rows.constScanLine(y);
        const std::uint8_t* r1 = rows.constScanLine(y + 1);
        const std::uint8_t* r2 = rows.constScanLine(y + 2);
        std::uint8_t* d0 = reduced + qsizetype((first + y) / 3 * 2) * stride;
        std::uint8_t* d1 = d0 + stride;
        int x = 0;
#if defined(WICK_HAS_X86)
        if (hasAvx2())
            x = reduceRowsVector(width, m_size.width(), r0, r1, r2, d0, d1);
#endif
        reduceRowsFrom(x, width, r0, r1, r2, d0, d1);
    }
    // The reduced rows were streamed past the cache: ordered before whatever hands the picture on.
    streamedStoresDone();
    m_rows += rows.height();
}

QImage ThreeHalvesReducer::result() const
{
    return !m_failed && m_rows == m_size.height() ? m_reduced : QImage();
}

} // namespace wick::platform
