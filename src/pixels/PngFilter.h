#pragma once
// Pieces of PNG's row filters shared by the host's and the screenshot tool's writers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qiro {

// PNG's Paeth predictor of a pixel byte from its left (a), upper (b) and upper-left (c) neighbours.
inline uint8_t pngPaeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// A residual byte's magnitude, the byte read as signed.
inline unsigned pngResidualMagnitude(uint8_t v) {
    return static_cast<unsigned>(std::abs(static_cast<int>(static_cast<int8_t>(v))));
}

#if defined(__SSE2__)
namespace png_detail {

// Magnitudes of 16 residual bytes read as signed: min(v, -v) as unsigned bytes.
inline __m128i magnitudes(__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)); }

// Paeth's prediction for 8 bytes held in 16-bit lanes.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c), abc = _mm_add_epi16(bc, ac);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(takeC, b), _mm_and_si128(takeC, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
}

inline __m128i paeth(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(low, high);
}

inline uint64_t lanes(__m128i sums) {
    return static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

}  // namespace png_detail
#endif

// Filters one row for PNG: writes to `out` the filter type and the n residual bytes of the filter (None, Sub, Up,
// Average, Paeth, in that order) whose residual sum is smallest, the first of equal ones. `bpp` is the bytes per
// pixel (1 to 16), `up` the row above (zeros above the first row), `scratch` holds 4 * n bytes.
inline void pngFilterRowBest(const uint8_t* row, const uint8_t* up, size_t n, size_t bpp, uint8_t* out,
                             uint8_t* scratch) {
    uint8_t* const sub = scratch;
    uint8_t* const upper = scratch + n;
    uint8_t* const average = scratch + 2 * n;
    uint8_t* const paeth = scratch + 3 * n;
    uint64_t sum[5] = {};
    const auto filterBytes = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            const int x = row[i];
            sub[i] = static_cast<uint8_t>(x - a);
            upper[i] = static_cast<uint8_t>(x - b);
            average[i] = static_cast<uint8_t>(x - ((a + b) >> 1));
            paeth[i] = static_cast<uint8_t>(x - pngPaeth(a, b, c));
            sum[0] += pngResidualMagnitude(row[i]);
            sum[1] += pngResidualMagnitude(sub[i]);
            sum[2] += pngResidualMagnitude(upper[i]);
            sum[3] += pngResidualMagnitude(average[i]);
            sum[4] += pngResidualMagnitude(paeth[i]);
        }
    };
    size_t i = 0;
#if defined(__SSE2__)
    // The first 16 bytes one by one (the first pixel has nothing on its left), then 16 at a time.
    i = std::min<size_t>(n, 16);
    filterBytes(0, i);
    if (bpp <= 16) {
        using namespace png_detail;
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
        __m128i total[5] = {zero, zero, zero, zero, zero};
        for (; i + 16 <= n; i += 16) {
            const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
            const auto store = [](uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
            const __m128i x = load(row + i), a = load(row + i - bpp), b = load(up + i), c = load(up + i - bpp);
            // (a + b) >> 1: the rounding-up average less the bit it rounded.
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            const __m128i residual[5] = {x, _mm_sub_epi8(x, a), _mm_sub_epi8(x, b), _mm_sub_epi8(x, mean),
                                         _mm_sub_epi8(x, png_detail::paeth(a, b, c))};
            store(sub + i, residual[1]);
            store(upper + i, residual[2]);
            store(average + i, residual[3]);
            store(paeth + i, residual[4]);
            for (int k = 0; k < 5; ++k) total[k] = _mm_add_epi64(total[k], _mm_sad_epu8(magnitudes(residual[k]), zero));
        }
        for (int k = 0; k < 5; ++k) sum[k] += lanes(total[k]);
    }
#endif
    filterBytes(i, n);
    const uint8_t* const candidates[5] = {row, sub, upper, average, paeth};
    size_t best = 0;
    for (size_t k = 1; k < 5; ++k) {
        if (sum[k] < sum[best]) best = k;
    }
    out[0] = static_cast<uint8_t>(best);
    std::memcpy(out + 1, candidates[best], n);
}

}  // namespace qiro
