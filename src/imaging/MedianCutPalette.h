#pragma once
// Colour reduction for palette PNGs: a fixed colour histogram, a weighted median cut over its occupied cells, two
// rounds of k-means in Oklab (alpha as a fourth coordinate) and optional Floyd-Steinberg error diffusion.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qiro::MedianCutPalette {

// Cells: 32,768 opaque (5 bits per channel), 16 x 64 x 4,096 partly transparent (6-bit alpha, 4 bits per channel
// from 32,768 + 4 x 4,096 on), and one cell for alpha 0 to 3.
inline constexpr uint32_t kCellCount = 294913;
inline constexpr uint32_t kTransparentCell = 294912;

// One occupied histogram cell: its mean colour and pixel count.
struct Bucket {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    uint32_t count = 0;
};

// A half-open run [start, end) of the bucket array with its per-channel bounds and pixel total.
struct Box {
    int64_t start = 0, end = 0;
    uint8_t rMin = 255, rMax = 0, gMin = 255, gMax = 0, bMin = 255, bMax = 0, aMin = 255, aMax = 0;
    uint64_t totalPixels = 0;
};

// Which nearest-entry search quantizePixels uses. Both give the same result; the linear one is the reference the
// fast one is checked against.
enum class NearestSearch { fast, linear };

struct Result {
    std::vector<uint8_t> palette;  // r, g, b per entry
    std::vector<uint8_t> alpha;    // one per entry
    std::vector<uint8_t> indices;  // one per pixel
};

// `rgba` is straight-alpha r, g, b, a per pixel, rows top to bottom. Nothing when width or height is below 1,
// maxColors is outside 2...256 or the byte count is not width x height x 4. With `dither` on and strength >= 1,
// errors are diffused at min(strength, 100) percent.
std::optional<Result> quantize(const std::vector<uint8_t>& rgba, int width, int height, int maxColors, bool dither,
                               int strength);

// The same over a pixel buffer; with `premultiplied` set, each pixel is read as its straight value
// (through unpremultiplyTable of pixels/RgbaPixels.h), exactly as if the buffer had been un-premultiplied first.
std::optional<Result> quantizePixels(const uint8_t* rgba, size_t byteCount, int width, int height, int maxColors,
                                     bool dither, int strength, bool premultiplied,
                                     NearestSearch search = NearestSearch::fast);

// The histogram cell of one pixel.
inline uint32_t cellIndex(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (a == 255) return (uint32_t{r} >> 3) << 10 | (uint32_t{g} >> 3) << 5 | (uint32_t{b} >> 3);
    if (a >= 4) return 32768 + (uint32_t{a} >> 2) * 4096 + ((uint32_t{r} >> 4) << 8 | (uint32_t{g} >> 4) << 4 | (uint32_t{b} >> 4));
    return kTransparentCell;
}

Box makeBox(const std::vector<Bucket>& buckets, int64_t start, int64_t end);

// Split order on one channel (0 red, 1 green, 2 blue, 3 alpha): smaller values first, equal values unordered.
bool bucketLess(const Bucket& x, const Bucket& y, int channel);

// Where a colour sits for matching: Oklab L, a, b times 1000 (truncated) and alpha times 4.
struct ColourVector {
    int64_t l = 0, a = 0, b = 0, w = 0;
};
ColourVector colourVector(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha);

// Sum of the four squared differences.
int64_t distance(const ColourVector& x, const ColourVector& y);

// The reference nearest-entry rule: entries compared in palette order, the first at the smallest distance wins
// (the search stops at the first entry at distance 0). `entries` is not empty.
uint8_t nearestLinear(const std::vector<ColourVector>& entries, const ColourVector& v);

// The same answer as nearestLinear for every colour, ties included, without comparing against every entry. Built
// once per palette: for each entry, all entries ordered by their distance from it. A query starts from a hint
// entry h at distance D; by the triangle inequality an entry c farther than 2 sqrt(D) from h is farther from the
// colour than h is, so only h's neighbours within squared distance 4 D need comparing. A good hint (the entry of the
// colour's histogram cell, or of the previous pixel) keeps that list short. At most 256 entries.
class NearestEntrySearch {
public:
    explicit NearestEntrySearch(const std::vector<ColourVector>& entries);
    // Any valid entry works as the hint; the answer does not depend on it.
    uint8_t nearest(const ColourVector& v, uint8_t hint) const;
    size_t size() const { return count_; }

private:
    struct Coords {
        int32_t l, a, b, w;
    };
    static int64_t distanceTo(const Coords& e, const ColourVector& v) {
        const int64_t dl = v.l - e.l, da = v.a - e.a, db = v.b - e.b, dw = v.w - e.w;
        return dl * dl + da * da + db * db + dw * dw;
    }
    size_t count_ = 0;
    std::vector<Coords> coords_;
    // Row h: (squared distance from h, saturated to 24 bits) << 8 | entry index, ascending. Sorting the packed keys
    // orders each row by distance, then by index.
    std::vector<uint32_t> neighbours_;
};

// sRGB transfer function inverted at i / 255, built once per process.
const std::array<float, 256>& srgbToLinearTable();

// Oklab L, a, b of an sRGB colour, each times 1000 truncated toward zero, computed in single precision.
std::array<int64_t, 3> oklab1000(uint8_t r, uint8_t g, uint8_t b);

}  // namespace qiro::MedianCutPalette
