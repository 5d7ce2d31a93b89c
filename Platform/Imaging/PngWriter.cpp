#include "Platform/Imaging/PngWriter.h"

#include "Platform/Core/ProcessorFeatures.h"

#include "Platform/Imaging/LiveDeflate.h"
#include "Platform/Imaging/ScratchBytes.h"

#include <QThread>
#include <QThreadPool>

#include <libdeflate.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// SSSE3's byte shuffle and AVX2's 32-byte lanes, for the functions built for them and chosen
// while running when the processor has them.
#if defined(__x86_64__)
#include <immintrin.h>
#define WICK_PNG_DISPATCH 1
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace wick::platform::PngWriter {

namespace {

// The raw size of one band of rows: large enough that priming and flushing cost nothing
// measurable, small enough that a 1080p slide spreads over several threads.
constexpr std::size_t bandBytes = 1 << 20;
// deflate's window: each band is primed with this much of the stream before it.
constexpr std::size_t window = 32768;
// A band that run-length coding shrinks below a quarter is worth deflating at the default level.
constexpr std::size_t worthMatchingBelow = 4;
// A picture whose first band deflates below a quarter is cheap to write (about a tenth of what a
// photograph costs a band): not worth the band pool's wake-ups where the caller asks to be alone.
constexpr std::size_t cheapBelow = 4;

using Bytes = ScratchBytes;

struct Layout {
    QImage pixels;  // ARGB32, RGB32, Grayscale8, Grayscale16 or RGBA64
    // The picture's row that the first row of PIXELS is: a band thread's own copy of its rows
    // starts further down.
    int origin = 0;
    bool alpha = false;
    // An alpha channel kept for the format's sake although every pixel is opaque.
    bool opaqueAlpha = false;
    std::uint8_t colourType = 0;
    std::uint8_t bitDepth = 8;
    int bytesPerPixel = 0;
};

bool opaque(const QImage& image)
{
    if (image.format() == QImage::Format_RGBA64) {
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgba64*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (line[x].alpha() != 0xFFFF)
                    return false;
        }
        return true;
    }
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QRgb all = 0xFF000000u;
        for (int x = 0; x < image.width(); ++x)
            all &= line[x];
        if ((all & 0xFF000000u) != 0xFF000000u)
            return false;
    }
    return true;
}

std::optional<Layout> layoutOf(const QImage& image, Alpha alpha)
{
    Layout layout;
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        layout.pixels = image;
        layout.colourType = 0;
        layout.bytesPerPixel = 1;
        return layout;
    case QImage::Format_Grayscale16:
        layout.pixels = image;
        layout.colourType = 0;
        layout.bitDepth = 16;
        layout.bytesPerPixel = 2;
        return layout;
    default:
        break;
    }
    const bool deep = image.depth() > 32 || image.format() == QImage::Format_A2BGR30_Premultiplied
        || image.format() == QImage::Format_A2RGB30_Premultiplied || image.format() == QImage::Format_BGR30
        || image.format() == QImage::Format_RGB30;
    if (deep) {
        layout.pixels = image.format() == QImage::Format_RGBA64 ? image : image.convertToFormat(QImage::Format_RGBA64);
        layout.bitDepth = 16;
    } else if (!image.hasAlphaChannel()) {
        layout.pixels = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    } else {
        layout.pixels = image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    }
    if (layout.pixels.isNull())
        return std::nullopt;
    const bool allOpaque = layout.pixels.hasAlphaChannel() && opaque(layout.pixels);
    layout.alpha = layout.pixels.hasAlphaChannel() && !(alpha == Alpha::DropWhenOpaque && allOpaque);
    layout.opaqueAlpha = layout.alpha && allOpaque;
    layout.colourType = layout.alpha ? 6 : 2;
    layout.bytesPerPixel = (layout.alpha ? 4 : 3) * (layout.bitDepth / 8);
    return layout;
}

// RGB32 or ARGB32 pixels (0xAARRGGBB: B, G, R, A in memory) as PNG's R, G, B and, with ALPHA, A
// bytes, one pixel at a time.
void packRgb(const QRgb* pixels, int width, bool alpha, std::uint8_t* out)
{
    if (alpha) {
        for (int x = 0; x < width; ++x) {
            const QRgb p = pixels[x];
            out[0] = std::uint8_t(p >> 16);
            out[1] = std::uint8_t(p >> 8);
            out[2] = std::uint8_t(p);
            out[3] = std::uint8_t(p >> 24);
            out += 4;
        }
    } else {
        for (int x = 0; x < width; ++x) {
            const QRgb p = pixels[x];
            out[0] = std::uint8_t(p >> 16);
            out[1] = std::uint8_t(p >> 8);
            out[2] = std::uint8_t(p);
            out += 3;
        }
    }
}

#if defined(WICK_PNG_DISPATCH)
// packRgb four pixels at a time, each group's bytes put in order by one shuffle; the few pixels
// left at the end of the row one at a time. Pixel by pixel, packing took about two processor
// cycles a pixel, some 7 % of a movie picture's encoding.
__attribute__((target("ssse3"))) void packRgbSsse3(const QRgb* pixels, int width, bool alpha, std::uint8_t* out)
{
    int x = 0;
    if (alpha) {
        const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        for (; x + 4 <= width; x += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t(x) * 4),
                             _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x)), order));
        packRgb(pixels + x, width - x, true, out + std::size_t(x) * 4);
        return;
    }
    // Twelve bytes from each group, stored sixteen at a time: the four spare ones are written over
    // by the next group, and the last store stops short of the row's end.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (; x + 6 <= width; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t(x) * 3),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x)), order));
    packRgb(pixels + x, width - x, false, out + std::size_t(x) * 3);
}

#endif

// Row Y as PNG samples (big-endian for 16 bits).
void pack(const Layout& layout, int y, std::uint8_t* out)
{
    const uchar* line = layout.pixels.constScanLine(y - layout.origin);
    const int width = layout.pixels.width();
    switch (layout.pixels.format()) {
    case QImage::Format_Grayscale8:
        std::memcpy(out, line, std::size_t(width));
        return;
    case QImage::Format_Grayscale16: {
        const auto* samples = reinterpret_cast<const quint16*>(line);
        for (int x = 0; x < width; ++x) {
            *out++ = std::uint8_t(samples[x] >> 8);
            *out++ = std::uint8_t(samples[x]);
        }
        return;
    }
    case QImage::Format_RGBA64: {
        const auto* pixels = reinterpret_cast<const QRgba64*>(line);
        auto put = [&out](quint16 v) {
            *out++ = std::uint8_t(v >> 8);
            *out++ = std::uint8_t(v);
        };
        for (int x = 0; x < width; ++x) {
            put(pixels[x].red());
            put(pixels[x].green());
            put(pixels[x].blue());
            if (layout.alpha)
                put(pixels[x].alpha());
        }
        return;
    }
    default:
        break;
    }
    const auto* pixels = reinterpret_cast<const QRgb*>(line);
#if defined(WICK_PNG_DISPATCH)
    if (hasSsse3()) {
        packRgbSsse3(pixels, width, layout.alpha, out);
        return;
    }
#endif
    packRgb(pixels, width, layout.alpha, out);
}

inline std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

inline unsigned magnitude(std::uint8_t residual)
{
    return residual < 128 ? residual : 256u - residual;
}

// The residual of byte I under FILTER, as PNG defines the five filters.
inline std::uint8_t residual(int filter, const std::uint8_t* cur, const std::uint8_t* left, const std::uint8_t* up,
                             const std::uint8_t* upLeft, std::size_t i)
{
    const int x = cur[i];
    const int a = left[i];
    const int b = up[i];
    switch (filter) {
    case 1: return std::uint8_t(x - a);
    case 2: return std::uint8_t(x - b);
    case 3: return std::uint8_t(x - ((a + b) >> 1));
    case 4: return std::uint8_t(x - paeth(a, b, upLeft[i]));
    default: return std::uint8_t(x);
    }
}

#if defined(__SSE2__)
// Sixteen bytes at a time with SSE2 (every x86-64 processor has it). Exactly the scalar
// arithmetic: the same sums, so the same filter choice, and the same residual bytes.
struct Lanes {
    __m128i x, a, b, c;
};

inline Lanes loadLanes(const std::uint8_t* cur, const std::uint8_t* left, const std::uint8_t* up,
                       const std::uint8_t* upLeft, std::size_t i)
{
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(upLeft + i))};
}

// (a + b) >> 1: the rounding-up average less the bit it rounded up by.
inline __m128i averageDown(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// 0xFF in the lanes where X <= Y, unsigned.
inline __m128i atMost(__m128i x, __m128i y)
{
    return _mm_cmpeq_epi8(_mm_min_epu8(x, y), x);
}

// The Paeth predictor of sixteen bytes without widening them: a when pa = |b - c| is the least,
// else b when pb = |a - c| is no more than pc = |(b - c) + (a - c)|, else c. pc is pa + pb where
// b - c and a - c have one sign and |pa - pb| where they differ (a zero counts as either);
// the sum saturates at 255, which leaves both comparisons with it as they were, since pa and pb
// are at most 255 themselves. Gives the scalar predictor's byte for every one of the 2^24
// neighbourhoods, in half the instructions of working in sixteen bits.
inline __m128i paeth8(const Lanes& l)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i cOverB = _mm_subs_epu8(l.c, l.b);
    const __m128i cOverA = _mm_subs_epu8(l.c, l.a);
    const __m128i pa = _mm_or_si128(cOverB, _mm_subs_epu8(l.b, l.c));
    const __m128i pb = _mm_or_si128(cOverA, _mm_subs_epu8(l.a, l.c));
    const __m128i sameSign = _mm_cmpeq_epi8(_mm_cmpeq_epi8(cOverB, zero), _mm_cmpeq_epi8(cOverA, zero));
    const __m128i apart = _mm_or_si128(_mm_subs_epu8(pa, pb), _mm_subs_epu8(pb, pa));
    const __m128i pc = _mm_or_si128(_mm_and_si128(sameSign, _mm_adds_epu8(pa, pb)), _mm_andnot_si128(sameSign, apart));
    const __m128i takeA = _mm_and_si128(atMost(pa, pb), atMost(pa, pc));
    const __m128i takeB = atMost(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, l.b), _mm_andnot_si128(takeB, l.c));
    return _mm_or_si128(_mm_and_si128(takeA, l.a), _mm_andnot_si128(takeA, bOrC));
}

// The sum of the residuals' magnitudes (a residual r counts as min(r, 256 - r)), in two 64-bit lanes.
inline __m128i magnitudes(__m128i residual)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_sad_epu8(_mm_min_epu8(residual, _mm_sub_epi8(zero, residual)), zero);
}

inline __m128i residuals(int filter, const Lanes& l)
{
    switch (filter) {
    case 1: return _mm_sub_epi8(l.x, l.a);
    case 2: return _mm_sub_epi8(l.x, l.b);
    case 3: return _mm_sub_epi8(l.x, averageDown(l.a, l.b));
    case 4: return _mm_sub_epi8(l.x, paeth8(l));
    default: return l.x;
    }
}

inline unsigned long laneSum(__m128i v)
{
    return static_cast<unsigned long>(_mm_cvtsi128_si64(v)) +
           static_cast<unsigned long>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}
#endif

// The filter of the least residuals for one row of N bytes among all five: the smallest sum of
// absolute residuals, as libpng decides; the first such filter on a tie.
int leastResidualFilter(const std::uint8_t* cur, const std::uint8_t* left, const std::uint8_t* up,
                        const std::uint8_t* upLeft, std::size_t n)
{
    unsigned long sums[5] = {0, 0, 0, 0, 0};
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i vectorSums[5] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                             _mm_setzero_si128()};
    for (; i + 16 <= n; i += 16) {
        const Lanes l = loadLanes(cur, left, up, upLeft, i);
        for (int filter = 0; filter < 5; ++filter)
            vectorSums[filter] = _mm_add_epi64(vectorSums[filter], magnitudes(residuals(filter, l)));
    }
    for (int filter = 0; filter < 5; ++filter)
        sums[filter] = laneSum(vectorSums[filter]);
#endif
    for (; i < n; ++i)
        for (int filter = 0; filter < 5; ++filter)
            sums[filter] += magnitude(residual(filter, cur, left, up, upLeft, i));
    return int(std::min_element(sums, sums + 5) - sums);
}

#if defined(WICK_PNG_DISPATCH)
// paeth8, atMost and magnitudes over thirty-two bytes.
__attribute__((target("avx2"))) inline __m256i atMost32(__m256i x, __m256i y)
{
    return _mm256_cmpeq_epi8(_mm256_min_epu8(x, y), x);
}

__attribute__((target("avx2"))) inline __m256i paeth32(__m256i a, __m256i b, __m256i c)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i cOverB = _mm256_subs_epu8(c, b);
    const __m256i cOverA = _mm256_subs_epu8(c, a);
    const __m256i pa = _mm256_or_si256(cOverB, _mm256_subs_epu8(b, c));
    const __m256i pb = _mm256_or_si256(cOverA, _mm256_subs_epu8(a, c));
    const __m256i sameSign = _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(cOverB, zero), _mm256_cmpeq_epi8(cOverA, zero));
    const __m256i apart = _mm256_or_si256(_mm256_subs_epu8(pa, pb), _mm256_subs_epu8(pb, pa));
    const __m256i pc = _mm256_blendv_epi8(apart, _mm256_adds_epu8(pa, pb), sameSign);
    const __m256i takeA = _mm256_and_si256(atMost32(pa, pb), atMost32(pa, pc));
    return _mm256_blendv_epi8(_mm256_blendv_epi8(c, b, atMost32(pb, pc)), a, takeA);
}

__attribute__((target("avx2"))) inline __m256i magnitudes32(__m256i residual)
{
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_sad_epu8(_mm256_min_epu8(residual, _mm256_sub_epi8(zero, residual)), zero);
}

__attribute__((target("avx2"))) inline unsigned long laneSum32(__m256i v)
{
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<unsigned long>(_mm_cvtsi128_si64(halves)) +
           static_cast<unsigned long>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
}

// upOrPaeth's scoring pass thirty-two bytes at a time, over as much of the row as whole steps
// cover: Paeth's residuals to OUT, both sums added to UP_SUM and PAETH_SUM. Returns the bytes done.
// Filtering was an eighth of a live picture's encoding with sixteen bytes a step.
__attribute__((target("avx2"))) std::size_t upOrPaethAvx2(const std::uint8_t* cur, const std::uint8_t* left,
                                                          const std::uint8_t* up, const std::uint8_t* upLeft,
                                                          std::size_t n, std::uint8_t* out, unsigned long& upSum,
                                                          unsigned long& paethSum)
{
    __m256i upSums = _mm256_setzero_si256(), paethSums = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upLeft + i));
        const __m256i byPaeth = _mm256_sub_epi8(x, paeth32(a, b, c));
        upSums = _mm256_add_epi64(upSums, magnitudes32(_mm256_sub_epi8(x, b)));
        paethSums = _mm256_add_epi64(paethSums, magnitudes32(byPaeth));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), byPaeth);
    }
    upSum += laneSum32(upSums);
    paethSum += laneSum32(paethSums);
    return i;
}
#endif

// Live pictures try Up and Paeth alone. Those two are what the full choice takes for nearly every
// row of movie pictures, photographs, gradients and drawn slides (their files come out within
// about one percent of it), and trying two of the five, the cheap Up among them, leaves the
// filtering about half the work.
//
// The live choice between Up and Paeth for one row of N bytes into OUT. Paeth's residuals, the
// costly ones, are written in the same pass that sums both; where Up's are the smaller (on a tie
// Up, the first, as the full choice decides) they are worked out again over them, a subtraction
// a byte. The same sums, choice and bytes as scoring first and filtering after. Returns the filter.
int upOrPaeth(const std::uint8_t* cur, const std::uint8_t* left, const std::uint8_t* up, const std::uint8_t* upLeft,
              std::size_t n, std::uint8_t* out)
{
    unsigned long upSum = 0, paethSum = 0;
    std::size_t i = 0;
#if defined(WICK_PNG_DISPATCH)
    if (hasAvx2())
        i = upOrPaethAvx2(cur, left, up, upLeft, n, out, upSum, paethSum);
#endif
#if defined(__SSE2__)
    __m128i upSums = _mm_setzero_si128(), paethSums = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const Lanes l = loadLanes(cur, left, up, upLeft, i);
        const __m128i byPaeth = residuals(4, l);
        upSums = _mm_add_epi64(upSums, magnitudes(residuals(2, l)));
        paethSums = _mm_add_epi64(paethSums, magnitudes(byPaeth));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), byPaeth);
    }
    upSum += laneSum(upSums);
    paethSum += laneSum(paethSums);
#endif
    for (; i < n; ++i) {
        out[i] = residual(4, cur, left, up, upLeft, i);
        upSum += magnitude(residual(2, cur, left, up, upLeft, i));
        paethSum += magnitude(out[i]);
    }
    if (paethSum < upSum)
        return 4;
    i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i))));
#endif
    for (; i < n; ++i)
        out[i] = residual(2, cur, left, up, upLeft, i);
    return 2;
}

// Filters rows [FIRST, END) into OUT (one filter byte and the residuals per row), each row with the
// filter of the least residuals among all five, or when LIVE among Up and Paeth. The packed rows
// carry BPP zero bytes in front, so the left neighbour of the first pixel reads as zero.
void filterRows(const Layout& layout, int first, int end, std::uint8_t* out, bool live)
{
    const int bpp = layout.bytesPerPixel;
    const std::size_t n = std::size_t(layout.pixels.width()) * std::size_t(bpp);
    std::vector<std::uint8_t> previousRow(n + std::size_t(bpp), 0);
    std::vector<std::uint8_t> currentRow(n + std::size_t(bpp), 0);
    if (first > 0)
        pack(layout, first - 1, previousRow.data() + bpp);
    const std::size_t pixelBytes = (std::size_t(layout.pixels.width()) * std::size_t(layout.pixels.depth()) + 7) / 8;
    for (int y = first; y < end; ++y) {
        // A row the same as the row above it (flat backgrounds, margins, the bars beside a slide)
        // is all zeros under Up, which the live choice takes (Paeth's sum cannot be smaller):
        // neither packed nor filtered, and the packed row above stays the one below's neighbour.
        if (live && y > 0 &&
            std::memcmp(layout.pixels.constScanLine(y - layout.origin), layout.pixels.constScanLine(y - 1 - layout.origin),
                        pixelBytes) == 0) {
            *out = 2;
            std::memset(out + 1, 0, n);
            out += 1 + n;
            continue;
        }
        pack(layout, y, currentRow.data() + bpp);
        const std::uint8_t* cur = currentRow.data() + bpp;
        const std::uint8_t* up = previousRow.data() + bpp;
        const std::uint8_t* left = currentRow.data();
        const std::uint8_t* upLeft = previousRow.data();
        if (live) {
            *out = std::uint8_t(upOrPaeth(cur, left, up, upLeft, n, out + 1));
            out += 1 + n;
            previousRow.swap(currentRow);
            continue;
        }
        const int filter = leastResidualFilter(cur, left, up, upLeft, n);
        *out++ = std::uint8_t(filter);
        std::size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), residuals(filter, loadLanes(cur, left, up, upLeft, i)));
#endif
        for (; i < n; ++i)
            out[i] = residual(filter, cur, left, up, upLeft, i);
        out += n;
        previousRow.swap(currentRow);
    }
}

// Raw deflate of DATA after the DICTIONARY that precedes it in the stream. Every band but the last
// ends on a byte boundary with a sync flush, so the next band's bytes follow on directly.
bool deflateBand(const Bytes& dictionary, const Bytes& data, bool last, int level, int strategy, Bytes& out)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return false;
    const std::size_t primed = std::min(dictionary.size, window);
    if (primed > 0
        && deflateSetDictionary(&stream, dictionary.data.get() + (dictionary.size - primed), uInt(primed)) != Z_OK) {
        deflateEnd(&stream);
        return false;
    }
    out.size = 0;
    out.reserve(deflateBound(&stream, uLong(data.size)) + 64);
    stream.next_in = const_cast<Bytef*>(data.data.get());
    stream.avail_in = uInt(data.size);
    bool ok = true;
    for (;;) {
        stream.next_out = out.data.get() + out.size;
        stream.avail_out = uInt(out.capacity - out.size);
        const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        out.size = out.capacity - stream.avail_out;
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK && status != Z_BUF_ERROR) {
            ok = false;
            break;
        }
        if (!last && stream.avail_in == 0 && stream.avail_out != 0)
            break;
        out.reserve(out.capacity * 2);
    }
    deflateEnd(&stream);
    return ok;
}

struct Band {
    int first = 0;
    int end = 0;
    Bytes deflated;
    uLong adler = 0;
    uLong filteredBytes = 0;
    uLong crc = 0;  // of DEFLATED alone
    bool ok = false;
};

// The working memory of one thread's bands, kept from one band to the next: a fresh megabyte for
// every band would be paid for again in page faults at each picture, which on a virtual machine
// cost more than the filtering itself. About three times bandBytes a thread.
struct Scratch {
    Bytes dictionary;
    Bytes filtered;
    Bytes firstPass;  // run-length coding, or for live pictures igzip
    Bytes matched;
    Bytes rows;  // a band thread's copy of the picture's rows its band reads
};

Scratch& scratch()
{
    static thread_local Scratch buffers;
    return buffers;
}

// The rows filtered ahead of the band starting at row FIRST, whose filtered bytes prime its deflate.
int primingRows(const Layout& layout, int first)
{
    const std::size_t rowBytes = std::size_t(layout.pixels.width()) * std::size_t(layout.bytesPerPixel) + 1;
    return int(std::min<std::size_t>(std::size_t(first), (window + rowBytes - 1) / rowBytes));
}

void encodeBand(const Layout& layout, Effort effort, Band& band, bool last)
{
    const std::size_t rowBytes = std::size_t(layout.pixels.width()) * std::size_t(layout.bytesPerPixel) + 1;
    const int priming = primingRows(layout, band.first);
    Scratch& work = scratch();
    Bytes& dictionary = work.dictionary;
    Bytes& filtered = work.filtered;
    dictionary.resizeForOverwrite(std::size_t(priming) * rowBytes);
    filtered.resizeForOverwrite(std::size_t(band.end - band.first) * rowBytes);
    const bool live = effort == Effort::Live;
    filterRows(layout, band.first - priming, band.first, dictionary.data.get(), live);
    filterRows(layout, band.first, band.end, filtered.data.get(), live);

    const bool coded = live ? liveDeflate({dictionary.data.get(), dictionary.size}, {filtered.data.get(), filtered.size},
                                          last, work.firstPass)
                            : deflateBand(dictionary, filtered, last, Z_DEFAULT_COMPRESSION, Z_RLE, work.firstPass);
    if (!coded)
        return;
    Bytes* best = &work.firstPass;
    // Run-length coding leaves the constant alpha samples of an opaque picture as literals, which
    // short matches of the filtered strategy take up.
    const bool compressible = work.firstPass.size * worthMatchingBelow < filtered.size;
    if (!live && (compressible || layout.opaqueAlpha)) {
        const int level = compressible && effort == Effort::Smallest ? Z_BEST_COMPRESSION : Z_DEFAULT_COMPRESSION;
        if (!deflateBand(dictionary, filtered, last, level, compressible ? Z_DEFAULT_STRATEGY : Z_FILTERED,
                         work.matched))
            return;
        if (work.matched.size < work.firstPass.size)
            best = &work.matched;
    }
    // A band that filled at least half its room (photographs, movie pictures) takes the buffer
    // over, and this thread's next band makes itself a new one, which costs less than copying a
    // megabyte; a band that deflated well is copied out in its few bytes, so a large picture's
    // bands never hold more than twice the memory their bytes need.
    if (best->size * 2 >= best->capacity) {
        std::swap(band.deflated, *best);
    } else {
        band.deflated.resizeForOverwrite(best->size);
        if (best->size > 0)
            std::memcpy(band.deflated.data.get(), best->data.get(), best->size);
    }
    band.filteredBytes = uLong(filtered.size);
    // The checksums by libdeflate: the same values as zlib's, which for the Adler-32 of a live
    // picture's rows took about a tenth of its encoding (zlib sums byte by byte, libdeflate with
    // vector instructions, some twenty times quicker).
    band.adler = libdeflate_adler32(1, filtered.data.get(), filtered.size);
    band.crc = libdeflate_crc32(0, band.deflated.data.get(), band.deflated.size);
    band.ok = true;
}

std::atomic<void (*)()> bandThreadHook{nullptr};

QThreadPool& bandPool()
{
    static QThreadPool pool;
    static std::once_flag once;
    std::call_once(once, [] { pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount())); });
    return pool;
}

// LAYOUT's rows that the band of rows [FIRST, END) reads (the rows that prime it and the one above
// them), copied into ROOM: a layout of their own, whose picture the caller may let go of meanwhile.
Layout copyOfRows(const Layout& layout, int first, int end, Bytes& room)
{
    const int from = std::max(0, first - primingRows(layout, first) - 1);
    const QImage& pixels = layout.pixels;
    const std::size_t used = (std::size_t(pixels.width()) * std::size_t(pixels.depth()) + 7) / 8;
    const std::size_t stride = (used + 3) / 4 * 4;
    room.resizeForOverwrite(stride * std::size_t(end - from));
    for (int y = from; y < end; ++y)
        std::memcpy(room.data.get() + stride * std::size_t(y - from), pixels.constScanLine(y), used);
    Layout own = {QImage(room.data.get(), pixels.width(), end - from, qsizetype(stride), pixels.format()),
                  from,
                  layout.alpha,
                  layout.opaqueAlpha,
                  layout.colourType,
                  layout.bitDepth,
                  layout.bytesPerPixel};
    return own;
}

// The processor time the calling thread has used.
std::chrono::nanoseconds threadTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A band thread that runs ends its band within a few times the processor time of the cheapest band
// (it starts on a cold cache and copies its rows first; on a quiet machine one in ten bands took
// four times as long); one that has not in eight times that was kept waiting for a processor.
constexpr int lateAfterCheapestBands = 8;

// The bands of one encode and who encodes each. The caller encodes bands too, and never waits for
// a band thread the kernel is not running (on a busy machine one can sit between two time slices
// for tens of milliseconds, several times the whole encode): a band thread copies its band's rows
// first, and a band it has not finished in time (above) is encoded by the caller as well; the
// first result is kept, the same bytes either way. Bands are timed in processor time, not time
// passed: a caller itself kept waiting for a processor would otherwise wait as long again for
// the others. The caller returns only when no band thread is still copying from its picture.
struct BandWork {
    enum class State { free, copying, helped, caller, done };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<State> states;
    std::vector<std::chrono::steady_clock::time_point> taken;
    std::chrono::nanoseconds cheapest = std::chrono::nanoseconds::max();
    // The caller's, valid while OPEN: it waits for this work until it closes it.
    bool open = true;
    const Layout* layout = nullptr;
    std::vector<Band>* bands = nullptr;
    Effort effort = Effort::Quick;

    // Under the lock: BAND's result, which took COST of processor time, unless one is there already.
    void finish(std::size_t index, Band&& band, std::chrono::nanoseconds cost)
    {
        if (states[index] == State::done)
            return;
        (*bands)[index] = std::move(band);
        states[index] = State::done;
        cheapest = std::min(cheapest, cost);
        changed.notify_all();
    }
};

void encodeBandOrFail(const Layout& layout, Effort effort, Band& band, bool last)
{
    try {
        encodeBand(layout, effort, band, last);
    } catch (const std::bad_alloc&) {
        band.ok = false;
    }
}

// A band thread's part: free bands, each from a copy of its rows, until none is left.
void helpWith(const std::shared_ptr<BandWork>& work)
{
    using State = BandWork::State;
    for (;;) {
        std::size_t index = 0;
        Band band;
        const Layout* source = nullptr;
        {
            const std::lock_guard lock(work->mutex);
            const auto free = std::find(work->states.begin(), work->states.end(), State::free);
            if (!work->open || free == work->states.end())
                return;
            index = std::size_t(free - work->states.begin());
            *free = State::copying;
            work->taken[index] = std::chrono::steady_clock::now();
            band.first = (*work->bands)[index].first;
            band.end = (*work->bands)[index].end;
            source = work->layout;
        }
        const bool last = index + 1 == work->states.size();
        const std::chrono::nanoseconds start = threadTime();
        std::optional<Layout> own;
        try {
            own = copyOfRows(*source, band.first, band.end, scratch().rows);
            if (own->pixels.isNull())
                own.reset();
        } catch (const std::bad_alloc&) {
        }
        {
            const std::lock_guard lock(work->mutex);
            work->states[index] = State::helped;
            if (!own)
                work->finish(index, std::move(band), threadTime() - start);  // not ok: out of memory
            work->changed.notify_all();
        }
        if (!own)
            continue;
        if (auto hook = bandThreadHook.load())
            hook();
        encodeBandOrFail(*own, work->effort, band, last);
        const std::lock_guard lock(work->mutex);
        if (work->open)
            work->finish(index, std::move(band), threadTime() - start);
    }
}

// Encodes BANDS of LAYOUT on the calling thread, helped by the band pool as THREADS says; returns
// when each has a result.
void encodeBands(const Layout& layout, Effort effort, Threads threads, std::vector<Band>& bands)
{
    using State = BandWork::State;
    using Clock = std::chrono::steady_clock;
    const std::size_t count = bands.size();
    // The bands from FROM on, one after the other on this thread.
    auto alone = [&](std::size_t from) {
        for (std::size_t index = from; index < count; ++index)
            encodeBandOrFail(layout, effort, bands[index], index + 1 == count);
    };
    if (threads == Threads::Caller) {
        alone(0);
        return;
    }
    if (threads == Threads::CallerWhileCheap && count > 1) {
        encodeBandOrFail(layout, effort, bands[0], false);
        if (bands[0].ok && bands[0].deflated.size * cheapBelow < bands[0].filteredBytes) {
            alone(1);
            return;
        }
        std::vector<Band> rest(std::make_move_iterator(bands.begin() + 1), std::make_move_iterator(bands.end()));
        encodeBands(layout, effort, Threads::Pool, rest);
        std::move(rest.begin(), rest.end(), bands.begin() + 1);
        return;
    }
    const int helpers = count > 1 ? std::min(int(count) - 1, bandPool().maxThreadCount()) : 0;
    if (helpers == 0) {
        alone(0);
        return;
    }
    auto work = std::make_shared<BandWork>();
    work->states.assign(count, State::free);
    work->taken.assign(count, Clock::now());
    work->layout = &layout;
    work->bands = &bands;
    work->effort = effort;
    // The first band is the caller's before any band thread starts: its cost tells how long a
    // band takes a thread that runs.
    work->states[0] = State::caller;
    for (int helper = 0; helper < helpers; ++helper)
        bandPool().start([work] { helpWith(work); });

    std::unique_lock lock(work->mutex);
    std::size_t mine = 0;
    for (;;) {
        lock.unlock();
        Band band{bands[mine].first, bands[mine].end, {}, 0, 0, 0, false};
        const std::chrono::nanoseconds start = threadTime();
        encodeBandOrFail(layout, effort, band, mine + 1 == count);
        const std::chrono::nanoseconds cost = threadTime() - start;
        lock.lock();
        work->finish(mine, std::move(band), cost);
        // The next band: a free one, else the one a band thread has held longest once it is late.
        std::optional<std::size_t> next;
        while (!next) {
            const auto free = std::find(work->states.begin(), work->states.end(), State::free);
            if (free != work->states.end()) {
                next = std::size_t(free - work->states.begin());
                *free = State::caller;
                work->taken[*next] = Clock::now();
                break;
            }
            std::optional<std::size_t> oldest;
            bool copying = false;
            for (std::size_t index = 0; index < count; ++index) {
                copying = copying || work->states[index] == State::copying;
                if (work->states[index] == State::helped && (!oldest || work->taken[index] < work->taken[*oldest]))
                    oldest = index;
            }
            if (!oldest && !copying)
                break;  // every band is done
            if (!oldest) {
                work->changed.wait(lock);
                continue;
            }
            const Clock::time_point late =
                work->taken[*oldest] + std::chrono::duration_cast<Clock::duration>(lateAfterCheapestBands * work->cheapest);
            if (Clock::now() >= late) {
                next = oldest;
                work->states[*oldest] = State::caller;
            } else {
                work->changed.wait_until(lock, late);
            }
        }
        if (!next)
            break;
        mine = *next;
    }
    work->open = false;
}

void appendBigEndian(QByteArray& out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendChunk(QByteArray& out, const char type[4], const QByteArray& data)
{
    appendBigEndian(out, quint32(data.size()));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data);
    appendBigEndian(out, quint32(crc32(0, reinterpret_cast<const Bytef*>(out.constData() + start), uInt(4 + data.size()))));
}

} // namespace

void setBandThreadHook(void (*hook)())
{
    bandThreadHook = hook;
}

std::optional<QByteArray> encode(const QImage& image, Alpha alpha, Effort effort, Threads threads)
{
    if (image.isNull())
        return std::nullopt;
    try {
        const std::optional<Layout> layout = layoutOf(image, alpha);
        if (!layout)
            return std::nullopt;
        const int width = layout->pixels.width();
        const int height = layout->pixels.height();
        const std::size_t rowBytes = std::size_t(width) * std::size_t(layout->bytesPerPixel) + 1;
        const int rowsPerBand = int(std::clamp<std::size_t>(bandBytes / rowBytes, 1, std::size_t(height)));

        std::vector<Band> bands;
        for (int first = 0; first < height; first += rowsPerBand)
            bands.push_back(Band{first, std::min(height, first + rowsPerBand), {}, 0, 0, 0, false});
        encodeBands(*layout, effort, threads, bands);

        // One zlib stream across the IDAT chunks: its two-byte header in the first, each band's
        // deflate in one chunk of its own, the Adler-32 of all filtered rows after the last.
        static const char header[2] = {char(0x78), char(0x9C)};
        uLong adler = 0;
        std::size_t total = 8 + 25 + 12 + 6;
        for (std::size_t index = 0; index < bands.size(); ++index) {
            const Band& band = bands[index];
            if (!band.ok)
                return std::nullopt;
            adler = index == 0 ? band.adler : adler32_combine(adler, band.adler, z_off_t(band.filteredBytes));
            total += 12 + band.deflated.size;
        }
        const char trailer[4] = {char(adler >> 24), char(adler >> 16), char(adler >> 8), char(adler)};

        QByteArray png;
        png.reserve(qsizetype(total));
        png.append("\x89PNG\r\n\x1a\n", 8);
        QByteArray ihdr;
        appendBigEndian(ihdr, quint32(width));
        appendBigEndian(ihdr, quint32(height));
        ihdr.append(char(layout->bitDepth));
        ihdr.append(char(layout->colourType));
        ihdr.append(3, '\0');  // deflate, adaptive filtering, no interlacing
        appendChunk(png, "IHDR", ihdr);

        const uLong emptyCrc = crc32(0, nullptr, 0);
        for (std::size_t index = 0; index < bands.size(); ++index) {
            const Band& band = bands[index];
            const bool first = index == 0;
            const bool last = index + 1 == bands.size();
            const std::size_t length = band.deflated.size + (first ? 2 : 0) + (last ? 4 : 0);
            appendBigEndian(png, quint32(length));
            uLong crc = crc32(emptyCrc, reinterpret_cast<const Bytef*>("IDAT"), 4);
            png.append("IDAT", 4);
            if (first) {
                png.append(header, 2);
                crc = crc32(crc, reinterpret_cast<const Bytef*>(header), 2);
            }
            png.append(reinterpret_cast<const char*>(band.deflated.data.get()), qsizetype(band.deflated.size));
            crc = crc32_combine(crc, band.crc, z_off_t(band.deflated.size));
            if (last) {
                png.append(trailer, 4);
                crc = crc32(crc, reinterpret_cast<const Bytef*>(trailer), 4);
            }
            appendBigEndian(png, quint32(crc));
        }
        appendChunk(png, "IEND", QByteArray());
        return png;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace wick::platform::PngWriter
