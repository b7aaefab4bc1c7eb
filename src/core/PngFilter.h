#pragma once
// Pieces of PNG's row filters shared by the host's and the screenshot tool's writers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qiro {

// PNG's Paeth predictor of a pixel byte from its left (a), upper (b) and upper-left (c) neighbours.
inline uint8_t pngPaeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The sum of a filtered row's bytes read as signed: the usual measure of how well a filter did.
inline uint64_t pngResidualSum(const uint8_t* v, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned>(std::abs(static_cast<int>(static_cast<int8_t>(v[i]))));
    return sum;
}

// Writes to `out` the filter type and the n residual bytes of the candidate rows (None, Sub, Up, Average, Paeth, in
// that order) whose residual sum is smallest, the first of equal ones.
inline void pngWriteBestFilteredRow(const uint8_t* const (&candidates)[5], size_t n, uint8_t* out) {
    size_t best = 0;
    uint64_t bestSum = pngResidualSum(candidates[0], n);
    for (size_t k = 1; k < 5; ++k) {
        const uint64_t sum = pngResidualSum(candidates[k], n);
        if (sum < bestSum) {
            bestSum = sum;
            best = k;
        }
    }
    out[0] = static_cast<uint8_t>(best);
    std::memcpy(out + 1, candidates[best], n);
}

}  // namespace qiro
