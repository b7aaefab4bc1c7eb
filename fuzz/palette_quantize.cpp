// Fuzzes the median-cut palette with any RGBA image: the first four bytes choose the width, the palette size, the
// dither strength and whether the pixels are premultiplied; the rest are the pixels (a partial last row is dropped).
// The fast nearest-entry search must give the very bytes of the linear one, and every index must name an entry;
// the search is also asked directly, from several hints, for every pixel colour and its neighbours.
#include "imaging/MedianCutPalette.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace qiro::MedianCutPalette;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const int width = 1 + data[0] % 64;
    const int maxColors = 2 + data[1] % 255;
    const int strength = static_cast<int>(data[2]) - 20;  // -20 ... 235: off, in range and above 100
    const bool premultiplied = (data[3] & 1) != 0;
    const size_t pixels = (size - 4) / 4;
    const int height = static_cast<int>(pixels / static_cast<size_t>(width));
    if (height < 1) return 0;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    const uint8_t* rgba = data + 4;

    const auto fast = quantizePixels(rgba, bytes, width, height, maxColors, true, strength, premultiplied,
                                     NearestSearch::fast);
    const auto linear = quantizePixels(rgba, bytes, width, height, maxColors, true, strength, premultiplied,
                                       NearestSearch::linear);
    if (!fast || !linear) std::abort();
    if (fast->palette != linear->palette || fast->alpha != linear->alpha || fast->indices != linear->indices) std::abort();
    const size_t k = fast->alpha.size();
    if (k < 1 || k > static_cast<size_t>(maxColors) || fast->palette.size() != k * 3) std::abort();
    for (uint8_t index : fast->indices) {
        if (index >= k) std::abort();
    }

    std::vector<ColourVector> entries;
    for (size_t i = 0; i < k; ++i) {
        entries.push_back(colourVector(fast->palette[i * 3], fast->palette[i * 3 + 1], fast->palette[i * 3 + 2],
                                       fast->alpha[i]));
    }
    const NearestEntrySearch search(entries);
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        for (int delta : {0, 1, -3}) {
            const auto c = [&](size_t j) { return static_cast<uint8_t>(rgba[i + j] + delta); };
            const ColourVector v = colourVector(c(0), c(1), c(2), c(3));
            const uint8_t expected = nearestLinear(entries, v);
            for (size_t hint : {size_t{0}, k - 1, i / 4 % k}) {
                if (search.nearest(v, static_cast<uint8_t>(hint)) != expected) std::abort();
            }
        }
    }
    return 0;
}
