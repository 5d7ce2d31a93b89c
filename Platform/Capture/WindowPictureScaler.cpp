#include "Platform/Capture/WindowPictureScaler.h"

#include "Platform/Core/ProcessorFeatures.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace wick::platform {

namespace {

// Qt's area filter counts weights in 1/16384 of a sample of the result.
constexpr int kWhole = 1 << 14;

// A window that changes nearly everywhere at every picture (a movie, an animated page) gains
// nothing from the compare and pays for the copy: after a picture with at least this share of its
// rows changed, the next few are scaled whole without keeping them, then the copy is taken again
// to look.
constexpr int kBusyShareNumerator = 3;
constexpr int kBusyShareDenominator = 4;
constexpr int kUnkeptAfterBusyPicture = 8;

// The filter across is where a picture's pixels are first read from memory, and the processor
// alone fetches them too late: each step along a row asks for the bytes this far ahead (about a
// sixth less CPU per 3000x1500 picture scaled whole).
constexpr qsizetype kReadAhead = 2048;

// One source row filtered across: for each pixel of the result from FROM to TO, the four byte
// lanes of its samples, each times its weight, summed, and divided by 16 as Qt does before the
// pass down.
void filterRowPortable(const uchar* row, const int* first, const int* count, const int16_t* weights, int most,
                       int from, int to, uint32_t* out)
{
    for (int x = from; x < to; ++x) {
        const uchar* pixel = row + qsizetype(first[x]) * 4;
        const int16_t* weight = weights + qsizetype(x) * most;
        uint32_t sums[4] = {0, 0, 0, 0};
        for (int t = 0; t < count[x]; ++t)
            for (int lane = 0; lane < 4; ++lane)
                sums[lane] += uint32_t(pixel[t * 4 + lane]) * uint32_t(weight[t]);
        for (int lane = 0; lane < 4; ++lane)
            out[x * 4 + lane] = sums[lane] >> 4;
    }
}

// The same for two pixels of the result at a time: each step takes two neighbouring samples of
// each, their lanes side by side, times their two weights (a multiply-add of 16-bit pairs).
// COLUMNS is even; every sample read lies inside the row.
__attribute__((target("avx2"))) void filterRowAvx2(const uchar* row, const int* first, const int32_t* pairWeights,
                                                    int steps, int columns, uint32_t* out)
{
    // From B0 G0 R0 A0 B1 G1 R1 A1 to the 16-bit pairs (B0, B1) (G0, G1) (R0, R1) (A0, A1).
    const __m256i pairs = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1,
                                           -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i* weights = reinterpret_cast<const __m256i*>(pairWeights);
    if (steps == 2) {
        // At most four samples each (a row scaled to a third of its width or more): one load of
        // four pixels for each of the two, both steps' pairs taken from it.
        const __m256i later = _mm256_add_epi8(pairs, _mm256_set1_epi16(8));
        for (int x = 0; x < columns; x += 2) {
            const uchar* left = row + qsizetype(first[x]) * 4;
            const uchar* right = row + qsizetype(first[x + 1]) * 4;
            _mm_prefetch(reinterpret_cast<const char*>(left + kReadAhead), _MM_HINT_T0);
            const __m256i samples = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(right),
                                                        reinterpret_cast<const __m128i*>(left));
            const __m256i sums = _mm256_add_epi32(
                _mm256_madd_epi16(_mm256_shuffle_epi8(samples, pairs), _mm256_loadu_si256(weights)),
                _mm256_madd_epi16(_mm256_shuffle_epi8(samples, later), _mm256_loadu_si256(weights + 1)));
            weights += 2;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), _mm256_srli_epi32(sums, 4));
        }
        return;
    }
    for (int x = 0; x < columns; x += 2) {
        const uchar* left = row + qsizetype(first[x]) * 4;
        const uchar* right = row + qsizetype(first[x + 1]) * 4;
        _mm_prefetch(reinterpret_cast<const char*>(left + kReadAhead), _MM_HINT_T0);
        __m256i sums = _mm256_setzero_si256();
        for (int s = 0; s < steps; ++s) {
            const __m256i samples = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + s * 8))),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(right + s * 8)), 1);
            sums = _mm256_add_epi32(sums,
                                    _mm256_madd_epi16(_mm256_shuffle_epi8(samples, pairs), _mm256_loadu_si256(weights++)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), _mm256_srli_epi32(sums, 4));
    }
}

// One row of the result from the filtered rows it reads: each lane summed down with the rows'
// weights and divided by 2^24, as Qt does (the sums fit 32 bits unsigned). LANES from FROM to TO.
void sumRowsPortable(const uint32_t* const* rows, const int16_t* weights, int count, int from, int to, uchar* out)
{
    for (int i = from; i < to; ++i) {
        uint32_t sum = 0;
        for (int t = 0; t < count; ++t)
            sum += rows[t][i] * uint32_t(weights[t]);
        out[i] = uchar(sum >> 24);
    }
}

// The same, four pixels (16 lanes) at a time, made opaque when OPAQUE; returns how many lanes it
// did. FIXED, where not 0, is COUNT known in advance (the loop down is then unrolled).
template <int fixed>
__attribute__((target("avx2"))) int sumRowsAvx2(const uint32_t* const* rows, const int16_t* weights, int count,
                                                int lanes, bool opaque, uchar* out)
{
    const int n = fixed > 0 ? fixed : count;
    const __m128i alpha = _mm_set1_epi32(opaque ? int(0xff000000u) : 0);
    // After packing, 32-bit groups 0, 4, 1, 5 hold the pixels in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
    int i = 0;
    for (; i + 16 <= lanes; i += 16) {
        __m256i low = _mm256_setzero_si256();
        __m256i high = _mm256_setzero_si256();
        for (int t = 0; t < n; ++t) {
            const __m256i weight = _mm256_set1_epi32(weights[t]);
            low = _mm256_add_epi32(low, _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + i)), weight));
            high = _mm256_add_epi32(high,
                                    _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + i + 8)), weight));
        }
        const __m256i words = _mm256_packus_epi32(_mm256_srli_epi32(low, 24), _mm256_srli_epi32(high, 24));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm256_castsi256_si128(bytes), alpha));
    }
    return i;
}

// A picture scaled to half its height or more sums two or three rows into each of its own.
int sumRowsFast(const uint32_t* const* rows, const int16_t* weights, int count, int lanes, bool opaque, uchar* out)
{
    if (count == 2)
        return sumRowsAvx2<2>(rows, weights, count, lanes, opaque, out);
    if (count == 3)
        return sumRowsAvx2<3>(rows, weights, count, lanes, opaque, out);
    return sumRowsAvx2<0>(rows, weights, count, lanes, opaque, out);
}

// Copies a changed row into the kept picture past the caches: it is next read a picture later,
// and ordinary stores would first fetch every line they overwrite.
void keepRow(uint32_t* kept, const uchar* row, size_t bytes)
{
    auto* out = reinterpret_cast<uchar*>(kept);
    size_t i = std::min(bytes, size_t(-reinterpret_cast<uintptr_t>(out) & 15));
    std::memcpy(out, row, i);
    for (; i + 16 <= bytes; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
    std::memcpy(out + i, row + i, bytes - i);
}

} // namespace

WindowPictureScaler::WindowPictureScaler(Kernels kernels)
    : m_kernels(kernels == Kernels::fastest && !hasAvx2() ? Kernels::portable : kernels)
{
}

WindowPictureScaler::~WindowPictureScaler() = default;

WindowPictureScaler::Taps WindowPictureScaler::tapsFor(int source, int target)
{
    // Qt's layout for a side made smaller: result position i starts at source position
    // i * step (16.16 fixed point); its first sample weighs the part of that position it covers,
    // the next ones a whole position's share each, the last what is left of 16384.
    Taps taps;
    taps.first.resize(size_t(target));
    taps.count.resize(size_t(target));
    std::vector<std::vector<int16_t>> lists(static_cast<size_t>(target));
    const qint64 step = (qint64(source) << 16) / target;
    const int share = int(((qint64(target) << 14) + source - 1) / source);
    qint64 position = 0;
    for (int i = 0; i < target; ++i) {
        std::vector<int16_t>& list = lists[size_t(i)];
        const int head = int(((0x10000 - (position & 0xffff)) * share) >> 16);
        list.push_back(int16_t(head));
        int left = kWhole - head;
        for (; left > share; left -= share)
            list.push_back(int16_t(share));
        list.push_back(int16_t(left));
        // A last sample of no weight is not read.
        while (list.size() > 1 && list.back() == 0)
            list.pop_back();
        taps.first[size_t(i)] = int(position >> 16);
        taps.count[size_t(i)] = int(list.size());
        taps.most = std::max(taps.most, int(list.size()));
        taps.inside = taps.inside && taps.first[size_t(i)] + int(list.size()) <= source;
        position += step;
    }
    taps.weights.assign(size_t(target) * size_t(taps.most), 0);
    for (int i = 0; i < target; ++i)
        std::copy(lists[size_t(i)].begin(), lists[size_t(i)].end(), taps.weights.begin() + qsizetype(i) * taps.most);
    return taps;
}

bool WindowPictureScaler::exact() const
{
    // Qt's filter takes these steps only where both sides are made smaller.
    return m_target.width() < m_size.width() && m_target.height() < m_size.height() && m_columns.inside &&
           m_rows.inside;
}

void WindowPictureScaler::plan(QSize size, QImage::Format format, QSize target)
{
    if (size == m_size && format == m_format && target == m_target)
        return;
    release();
    m_size = size;
    m_format = format;
    m_target = target;
    if (target.width() >= size.width() || target.height() >= size.height())
        return;
    m_columns = tapsFor(size.width(), target.width());
    m_rows = tapsFor(size.height(), target.height());
    if (!exact())
        return;
    const int width = target.width();
    const int ringRows = m_rows.most + 1;
    m_ring.assign(size_t(ringRows) * size_t(width) * 4, 0);
    m_ringRow.assign(size_t(ringRows), -1);
    m_line.assign(size_t(width) * 4, 0);
    m_rowChanged.assign(size_t(size.height()), 0);

    // The AVX2 kernel reads two samples per step and pads with zero weights: the columns whose
    // reads stay inside the row, an even number of them.
    const int steps = (m_columns.most + 1) / 2;
    int columns = 0;
    while (columns < width && m_columns.first[size_t(columns)] + 2 * steps <= size.width())
        ++columns;
    m_simdColumns = columns & ~1;
    m_pairWeights.assign(size_t(m_simdColumns) * size_t(steps) * 4, 0);
    for (int x = 0; x < m_simdColumns; x += 2)
        for (int s = 0; s < steps; ++s)
            for (int side = 0; side < 2; ++side) {
                const int16_t* weight = m_columns.weights.data() + qsizetype(x + side) * m_columns.most;
                const int t = 2 * s;
                const uint16_t near = uint16_t(t < m_columns.most ? weight[t] : 0);
                const uint16_t far = uint16_t(t + 1 < m_columns.most ? weight[t + 1] : 0);
                const int32_t packed = int32_t(uint32_t(near) | (uint32_t(far) << 16));
                int32_t* lane = m_pairWeights.data() + (qsizetype(x / 2) * steps + s) * 8 + side * 4;
                std::fill(lane, lane + 4, packed);
            }
}

void WindowPictureScaler::release()
{
    m_size = QSize();
    m_target = QSize();
    m_format = QImage::Format_Invalid;
    m_columns = Taps{};
    m_rows = Taps{};
    m_kept.reset();
    m_rowChanged = {};
    m_ring = {};
    m_ringRow = {};
    m_line = {};
    m_pairWeights = {};
    m_simdColumns = 0;
    m_picture = QImage();
    m_spare = QImage();
    m_whole = true;
    m_keptValid = false;
    m_unkeptPictures = 0;
}

WindowPictureScaler::Picture WindowPictureScaler::scaledByQt(const uchar* pixels, qsizetype stride)
{
    const QImage view(pixels, m_size.width(), m_size.height(), stride, m_format);
    QImage picture = view.scaled(m_target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const bool changed = m_picture.isNull() || picture != m_picture;
    m_picture = picture;
    return {picture, changed};
}

bool WindowPictureScaler::writable()
{
    if (m_picture.isNull()) {
        m_picture = QImage(m_target, m_format);
        m_whole = true;
        return !m_picture.isNull();
    }
    if (m_picture.isDetached())
        return true;
    // Somebody still holds the last picture: the rows that do not change come from it, into the
    // spare buffer when that is free (a fresh one costs more than the copy).
    if (m_spare.isNull() || !m_spare.isDetached())
        m_spare = QImage(m_target, m_format);
    if (m_spare.isNull())
        return false;
    std::memcpy(m_spare.bits(), m_picture.constBits(), size_t(m_picture.sizeInBytes()));
    std::swap(m_picture, m_spare);
    return true;
}

const uint32_t* WindowPictureScaler::filtered(int row, const uchar* source)
{
    const int width = m_target.width();
    const size_t slot = size_t(row) % m_ringRow.size();
    uint32_t* out = m_ring.data() + slot * size_t(width) * 4;
    if (m_ringRow[slot] == row)
        return out;
    m_ringRow[slot] = row;
    int done = 0;
    if (m_kernels == Kernels::fastest) {
        filterRowAvx2(source, m_columns.first.data(), m_pairWeights.data(), (m_columns.most + 1) / 2, m_simdColumns,
                      out);
        done = m_simdColumns;
    }
    filterRowPortable(source, m_columns.first.data(), m_columns.count.data(), m_columns.weights.data(),
                      m_columns.most, done, width, out);
    return out;
}

WindowPictureScaler::Picture WindowPictureScaler::scale(const uchar* pixels, qsizetype stride, QSize size,
                                                        QImage::Format format, QSize target)
{
    plan(size, format, target);
    if (!exact())
        return scaledByQt(pixels, stride);
    if (m_picture.isNull()) {
        // The first picture is the one somebody waits for, and its pixels are touched here for
        // the first time (every page of them faults in, slowly on a busy machine): Qt's scaling
        // spreads that over its threads and gives the same pixels. Its result is the buffer the
        // next pictures are written into.
        Picture first = scaledByQt(pixels, stride);
        m_whole = first.image.isNull();
        m_keptValid = false;
        return first;
    }
    if (!writable())
        return {};

    const int width = size.width();
    const qsizetype rowBytes = qsizetype(width) * 4;
    const bool keep = rowBytes * size.height() <= maxKeptSourceBytes && m_unkeptPictures == 0;
    m_unkeptPictures = std::max(0, m_unkeptPictures - 1);
    if (keep && !m_kept) {
        m_kept.reset(new (std::nothrow) uint32_t[size_t(width) * size_t(size.height())]);
        if (!m_kept)
            return {};
        m_keptValid = false;
    }
    // Without a kept copy of the last picture, every row counts as changed.
    const bool compare = keep && m_keptValid;
    const bool whole = m_whole;
    std::fill(m_ringRow.begin(), m_ringRow.end(), -1);

    const bool opaque = format == QImage::Format_RGB32;
    const int lanes = target.width() * 4;
    const qsizetype outStride = m_picture.bytesPerLine();
    uchar* out = m_picture.bits();
    bool changed = whole;
    int compared = 0;  // the source rows before this one are in the kept copy
    int changedRows = 0;
    const uint32_t* rows[64];
    std::vector<const uint32_t*> manyRows;
    const uint32_t** list = m_rows.most <= 64 ? rows : (manyRows.resize(size_t(m_rows.most)), manyRows.data());
    // Rows [runFrom, runChecked] of the source hold the same pixels (flat backgrounds, margins,
    // the bars beside a slide).
    int runFrom = 0;
    int runChecked = -1;
    for (int y = 0; y < target.height(); ++y) {
        const int first = m_rows.first[size_t(y)];
        const int count = m_rows.count[size_t(y)];
        bool read = whole || !keep;
        for (int r = first; r < first + count; ++r) {
            if (keep && r >= compared) {
                const uchar* source = pixels + qsizetype(r) * stride;
                uint32_t* kept = m_kept.get() + qsizetype(r) * width;
                const bool differs = !compare || std::memcmp(kept, source, size_t(rowBytes)) != 0;
                if (differs)
                    keepRow(kept, source, size_t(rowBytes));
                m_rowChanged[size_t(r)] = differs;
                changedRows += differs;
                compared = r + 1;
            }
            read = read || m_rowChanged[size_t(r)];
        }
        if (!read)
            continue;
        // A row of the result that reads only rows the same as those the row above it read is
        // that row again: its weights add up to a whole, so neither pass depends on them.
        const int above = y > 0 ? m_rows.first[size_t(y - 1)] : 0;
        if (runChecked + 1 < above)
            runFrom = runChecked = above;  // the rows between were not looked at
        for (int r = runChecked + 1; r < first + count; ++r)
            if (r == 0 ||
                std::memcmp(pixels + qsizetype(r) * stride, pixels + qsizetype(r - 1) * stride, size_t(rowBytes)) != 0)
                runFrom = r;
        runChecked = std::max(runChecked, first + count - 1);
        uchar* written = out + qsizetype(y) * outStride;
        if (y > 0 && runFrom <= above) {
            const uchar* previous = written - outStride;
            if (changed || std::memcmp(written, previous, size_t(lanes)) != 0) {
                std::memcpy(written, previous, size_t(lanes));
                changed = true;
            }
            continue;
        }
        // The picture's own rows, the same pixels as the kept ones and still in the caches.
        for (int t = 0; t < count; ++t)
            list[t] = filtered(first + t, pixels + qsizetype(first + t) * stride);
        const int16_t* weights = m_rows.weights.data() + qsizetype(y) * m_rows.most;
        // Once the picture is known to have changed, rows are written in place; until then each
        // is compared with the row it replaces.
        uchar* line = changed ? written : m_line.data();
        int done = 0;
        if (m_kernels == Kernels::fastest)
            done = sumRowsFast(list, weights, count, lanes, opaque, line);
        sumRowsPortable(list, weights, count, done, lanes, line);
        if (opaque)
            for (int i = done + 3; i < lanes; i += 4)
                line[i] = 0xff;
        if (line != written && std::memcmp(written, line, size_t(lanes)) != 0) {
            std::memcpy(written, line, size_t(lanes));
            changed = true;
        }
    }
    _mm_sfence();  // the kept rows are written before anything reads them
    m_whole = false;
    m_keptValid = keep;
    if (compare && changedRows * kBusyShareDenominator >= compared * kBusyShareNumerator)
        m_unkeptPictures = kUnkeptAfterBusyPicture;
    return {m_picture, changed};
}

} // namespace wick::platform
