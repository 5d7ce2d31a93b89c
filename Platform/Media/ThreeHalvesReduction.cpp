#include "Platform/Media/ThreeHalvesReduction.h"

#include "Platform/Media/MoviePicture.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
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

#if defined(__SSE2__)
// Registers hold two pixels as eight 16-bit channel values. Of six source pixels p0..p5 in A0 =
// [p0 p1], A1 = [p2 p3], A2 = [p4 p5], the four outputs 2 p0 + p1, p1 + 2 p2, 2 p3 + p4,
// p4 + 2 p5, not yet divided.
inline void acrossSix(__m128i a0, __m128i a1, __m128i a2, __m128i& first, __m128i& second)
{
    const __m128i evenEnds = _mm_unpacklo_epi64(a0, a1);   // p0 p2
    const __m128i middle = _mm_unpackhi_epi64(a0, a0);     // p1 p1
    const __m128i oddEnds = _mm_unpackhi_epi64(a1, a2);    // p3 p5
    const __m128i middle2 = _mm_unpacklo_epi64(a2, a2);    // p4 p4
    first = _mm_add_epi16(_mm_slli_epi16(evenEnds, 1), middle);
    second = _mm_add_epi16(_mm_slli_epi16(oddEnds, 1), middle2);
}

// (SUM + 4) / 9 for sums up to 9 * 255: the multiplier 7282 / 65536 lies just above 1/9, by too
// little to reach the next whole number below 2300.
inline __m128i ninths(__m128i sum)
{
    return _mm_mulhi_epu16(_mm_add_epi16(sum, _mm_set1_epi16(4)), _mm_set1_epi16(7282));
}

// Twelve source pixels of rows NEAR and FAR make eight output pixels of the output row that lies
// nearer to NEAR: each source value weighed 2 from NEAR and 1 from FAR. One output row at a time,
// so that the six registers of sums and their neighbours fit the sixteen there are.
inline void reduceTwelve(const std::uint8_t* nearRow, const std::uint8_t* farRow, std::uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i rows[6];
    for (int k = 0; k < 3; ++k) {
        const __m128i nearer = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nearRow + k * 16));
        const __m128i farther = _mm_loadu_si128(reinterpret_cast<const __m128i*>(farRow + k * 16));
        rows[2 * k] = _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(nearer, zero), 1), _mm_unpacklo_epi8(farther, zero));
        rows[2 * k + 1] =
            _mm_add_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(nearer, zero), 1), _mm_unpackhi_epi8(farther, zero));
    }
    __m128i o[4];
    acrossSix(rows[0], rows[1], rows[2], o[0], o[1]);
    acrossSix(rows[3], rows[4], rows[5], o[2], o[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(ninths(o[0]), ninths(o[1])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_packus_epi16(ninths(o[2]), ninths(o[3])));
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

void ThreeHalvesReducer::reduce(const QImage& picture, int rows)
{
    if (m_failed || picture.size() != m_size || picture.format() != QImage::Format_RGB32) {
        m_failed = true;
        return;
    }
    const int width = m_reduced.width();
    for (; m_rows + 3 <= std::min(rows, m_size.height()); m_rows += 3) {
        const std::uint8_t* r0 = picture.constScanLine(m_rows);
        const std::uint8_t* r1 = picture.constScanLine(m_rows + 1);
        const std::uint8_t* r2 = picture.constScanLine(m_rows + 2);
        std::uint8_t* d0 = m_reduced.scanLine(m_rows / 3 * 2);
        std::uint8_t* d1 = m_reduced.scanLine(m_rows / 3 * 2 + 1);
        int x = 0;
#if defined(__SSE2__)
        // Whole groups only: a group reads 48 bytes of each source row and writes 32 of each
        // output row, never past a row's end.
        for (; x + 8 <= width; x += 8) {
            // Row 1 counts once in either output row, rows 0 and 2 twice in theirs.
            reduceTwelve(r0 + x / 2 * 12, r1 + x / 2 * 12, d0 + x * 4);
            reduceTwelve(r2 + x / 2 * 12, r1 + x / 2 * 12, d1 + x * 4);
        }
#endif
        reduceRowsFrom(x, width, r0, r1, r2, d0, d1);
    }
}

QImage ThreeHalvesReducer::result() const
{
    return !m_failed && m_rows == m_size.height() ? m_reduced : QImage();
}

} // namespace wick::platform
