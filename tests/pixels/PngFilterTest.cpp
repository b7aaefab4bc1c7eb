/*
 * Checks the optimised row filter against a plain reference that builds all five PNG candidates
 * and picks the one with the smallest sum of absolute signed bytes. Both must agree on the filter
 * number in the first byte and on every filtered byte after it. The test feeds them the same
 * generated rows over many widths and pixel sizes, and counts the winners to show that every
 * filter was exercised.
 */
#include "pixels/PngFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

namespace qiro {
namespace {

// The filters as PNG defines them, byte by byte: the row each one gives and the first with the least sum.
std::vector<uint8_t> referenceFilter(const std::vector<uint8_t>& row, const std::vector<uint8_t>& up, size_t bpp) {
    const size_t n = row.size();
    std::vector<std::vector<uint8_t>> candidates(5, std::vector<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) {
        // Here a is the byte one pixel to the left, b the one above and c the one above a. Left of
        // the row's start a and c count as 0; with n = 1 and bpp = 8 that holds for the whole row.
        const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
        candidates[0][i] = row[i];
        // The cast wraps modulo 256, as PNG requires: 5 - 10 is stored as 251.
        candidates[1][i] = static_cast<uint8_t>(row[i] - a);
        candidates[2][i] = static_cast<uint8_t>(row[i] - b);
        // The sum is taken in int and keeps its ninth bit: 255 and 255 average to 255, where a sum
        // cut to a byte would give 127.
        candidates[3][i] = static_cast<uint8_t>(row[i] - (a + b) / 2);
        candidates[4][i] = static_cast<uint8_t>(row[i] - pngPaeth(a, b, c));
    }
    size_t best = 0;
    uint64_t bestSum = UINT64_MAX;
    for (size_t k = 0; k < 5; ++k) {
        uint64_t sum = 0;
        // Bytes are weighed as signed, so 251 counts as -5 and costs 5. The absolute value is
        // taken in int, so -128 gives 128 without overflow.
        for (const uint8_t v : candidates[k]) sum += static_cast<unsigned>(std::abs(static_cast<int8_t>(v)));
        // The strict comparison lets the lowest filter number win a tie: an all-zero row under a
        // zero row gives filter 0.
        if (sum < bestSum) {
            bestSum = sum;
            best = k;
        }
    }
    std::vector<uint8_t> out(n + 1, static_cast<uint8_t>(best));
    std::copy(candidates[best].begin(), candidates[best].end(), out.begin() + 1);
    return out;
}

// Rows of every kind (flat, gradients, noise, extremes around 0 and 128) at widths around the 16-byte steps, so
// that each filter wins somewhere and the first and last bytes are taken one by one.
TEST(PngFilter, TheFilteredRowIsWhatPngsFiltersGive) {
    // The fixed seed makes the rows the same on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::vector<uint8_t> row, up, out, scratch;
    std::array<int, 5> wins{};
    for (const size_t bpp : {1, 3, 4, 8}) {
        for (const size_t n : {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 100, 1000, 3 * 641}) {
            for (int kind = 0; kind < 6; ++kind) {
                row.assign(n, 0);
                up.assign(n, 0);
                for (size_t i = 0; i < n; ++i) {
                    const auto noise = static_cast<uint8_t>(random());
                    switch (kind) {
                        case 0: row[i] = noise, up[i] = static_cast<uint8_t>(random()); break;
                        case 1:
                            row[i] = static_cast<uint8_t>(i), up[i] = static_cast<uint8_t>(i + 1);
                            break;  // Sub, Up
                        case 2:
                            row[i] = static_cast<uint8_t>(3 * i + (noise & 3)), up[i] = static_cast<uint8_t>(i);
                            break;
                        // Read as signed these are 0, 1, -128 and -127, which takes the sums
                        // through the extreme where a byte-wide absolute value would overflow.
                        case 3: row[i] = up[i] = static_cast<uint8_t>(noise & 0x81); break;  // Up wins: 0, 1, 128, 129
                        case 4:
                            row[i] = static_cast<uint8_t>(i * i + (noise & 1)), up[i] = static_cast<uint8_t>(i * i + 7);
                            break;
                        default: row[i] = (noise & 1) ? 255 : 0, up[i] = (i / bpp) % 2 ? 255 : 0; break;
                    }
                }
                // The filler is not zero, so a byte the filter leaves unwritten shows up in the
                // comparison.
                out.assign(n + 1, 0xAA);
                scratch.assign(4 * n, 0);
                pngFilterRowBest(row.data(), up.data(), n, bpp, out.data(), scratch.data());
                ASSERT_EQ(out, referenceFilter(row, up, bpp)) << "bpp " << bpp << ", " << n << " bytes, kind " << kind;
                // The assertion above has matched this byte with the reference's choice, so it
                // lies between 0 and 4 and is a valid index.
                ++wins[out[0]];
            }
        }
    }
    for (int k = 0; k < 5; ++k) EXPECT_GT(wins[k], 0) << "filter " << k << " never chosen: the rows test too little";
}

}  // namespace
}  // namespace qiro
