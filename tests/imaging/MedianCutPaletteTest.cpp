/*
 * Checks the median cut quantizer, which turns RGBA bytes into a palette, an alpha value per entry
 * and an index per pixel. Most tests build small images from runs of equal pixels, call quantize
 * and compare the entries in order, because the order in which boxes are split is part of the
 * expected result. Others call the helpers for cells, Oklab values, boxes and nearest entries
 * directly. The later tests hold the fast nearest-entry search to the linear one and pin digests
 * of whole results, so a faster mapping cannot change a byte unnoticed.
 */
#include "imaging/MedianCutPalette.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace qiro {
namespace {

using MedianCutPalette::quantize;

struct Pixel {
    uint8_t r, g, b, a;
};

// Writes four bytes per pixel in the order r, g, b, a, row after row as quantize reads them.
std::vector<uint8_t> pixelsOf(const std::vector<Pixel>& pixels) {
    std::vector<uint8_t> out;
    for (const auto& p : pixels) out.insert(out.end(), {p.r, p.g, p.b, p.a});
    return out;
}

// `count` copies of each pixel in turn.
std::vector<uint8_t> runsOf(const std::vector<std::pair<Pixel, int>>& runs) {
    std::vector<Pixel> pixels;
    // Runs stay in the given order, so tests can tell from a pixel's position which run it belongs
    // to.
    for (const auto& [p, n] : runs) pixels.insert(pixels.end(), static_cast<size_t>(n), p);
    return pixelsOf(pixels);
}

// The palette has three bytes per entry and alpha has one, so the alpha size is the number of
// entries; entry 2 has its colour in bytes 6 to 8.
std::vector<Pixel> entriesOf(const MedianCutPalette::Result& result) {
    std::vector<Pixel> out;
    for (size_t i = 0; i < result.alpha.size(); ++i) {
        out.push_back({result.palette[i * 3], result.palette[i * 3 + 1], result.palette[i * 3 + 2], result.alpha[i]});
    }
    return out;
}

bool operator==(const Pixel& x, const Pixel& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
// Lets a failed comparison print its pixels. Without the casts to int the bytes would come out as
// characters.
std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

TEST(MedianCutPalette, RefusesInvalidArgumentsWithoutLogging) {
    test::LogCapture log;
    const auto four = pixelsOf({{1, 2, 3, 255}, {1, 2, 3, 255}, {1, 2, 3, 255}, {1, 2, 3, 255}});
    // The colour count must lie between 2 and 256; the two calls at the end of this test show that
    // both limits are accepted. With 256 entries an index still fits in one byte.
    EXPECT_FALSE(quantize(four, 2, 2, 1, false, 0));
    EXPECT_FALSE(quantize(four, 2, 2, 257, false, 0));
    EXPECT_FALSE(quantize(four, 0, 2, 16, false, 0));
    EXPECT_FALSE(quantize(four, 2, -2, 16, false, 0));
    // The byte count must match the size: this call passes 15 bytes for 2x2, which needs 16, and
    // the next passes 16 for 2x3, which needs 24.
    EXPECT_FALSE(quantize({four.begin(), four.end() - 1}, 2, 2, 16, false, 0));
    EXPECT_FALSE(quantize(four, 2, 3, 16, false, 0));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(quantize(four, 2, 2, 2, true, 50));
    EXPECT_TRUE(quantize(four, 2, 2, 256, true, 50));
}

TEST(MedianCutPalette, DegenerateImagesGiveOneEntry) {
    struct Case {
        const char* name;
        Pixel pixel;
        Pixel entry;
    };
    // The change between alpha 251 and 252 agrees with the steps of four that cellIndex uses for
    // translucent colours: 251 / 4 is 62, while 252 to 254 all give 63, the highest step.
    const std::vector<Case> cases = {
        {"one opaque colour", {12, 200, 77, 255}, {12, 200, 77, 255}},
        {"all alpha 0", {90, 80, 70, 0}, {0, 0, 0, 0}},
        {"alpha 251 stays", {10, 20, 30, 251}, {10, 20, 30, 251}},
        {"alpha 252 becomes opaque", {10, 20, 30, 252}, {10, 20, 30, 255}},
        {"alpha 253 becomes opaque", {10, 20, 30, 253}, {10, 20, 30, 255}},
        {"alpha 254 becomes opaque", {10, 20, 30, 254}, {10, 20, 30, 255}},
    };
    for (const auto& c : cases) {
        for (bool dither : {false, true}) {
            // 256 colours are requested, but 35 equal pixels can fill only one cell, so a single
            // entry comes back and every index is 0, with or without dithering.
            auto result = quantize(runsOf({{c.pixel, 35}}), 7, 5, 256, dither, 50);
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(entriesOf(*result), std::vector<Pixel>{c.entry}) << c.name;
            EXPECT_EQ(result->indices, std::vector<uint8_t>(35, 0)) << c.name;
        }
    }
}

TEST(MedianCutPalette, EqualScoresSplitTheEarlierBox) {
    // Four reds in equal counts: the first cut gives {0, 64} and {160, 224} with equal scores; the third entry
    // must come from the first of them, which keeps its place while its upper half goes to the end of the list.
    auto result = quantize(runsOf({{{0, 0, 0, 255}, 10}, {{64, 0, 0, 255}, 10}, {{160, 0, 0, 255}, 10},
                                   {{224, 0, 0, 255}, 10}}),
                           8, 5, 3, false, 0);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->alpha.size(), 3u);
    // Entry 0 keeps red 0, and entry 2, at bytes 6 to 8, is the 64 split off from it. Entry 1 is
    // the unsplit box of 160 and 224. Had that box been split instead, 64 would not be the third
    // entry.
    EXPECT_EQ(result->palette[0], 0);
    EXPECT_EQ(result->palette[6], 64);
    EXPECT_NE(result->palette[3], 0);
    EXPECT_NE(result->palette[3], 64);
}

TEST(MedianCutPalette, EqualWeightedRangesSplitOnRed) {
    // Red range 59 x 30 equals green range 30 x 59. Ordered by red the dark-green pixel comes first, ordered by
    // green the red one would.
    auto result = quantize(runsOf({{{0, 30, 0, 255}, 3}, {{59, 0, 0, 255}, 3}}), 3, 2, 2, false, 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(entriesOf(*result), (std::vector<Pixel>{{0, 30, 0, 255}, {59, 0, 0, 255}}));
    EXPECT_EQ(result->indices, (std::vector<uint8_t>{0, 0, 0, 1, 1, 1}));
}

TEST(MedianCutPalette, SplitNeverLeavesASideEmpty) {
    // Half of the 100 pixels is 50. With 99/1 the first bucket alone passes that mark; with 1/99
    // it is reached only in the second, and a cut placed after that bucket would leave nothing
    // above it.
    for (auto counts : std::vector<std::pair<int, int>>{{99, 1}, {1, 99}}) {
        auto result = quantize(runsOf({{{0, 0, 0, 255}, counts.first}, {{255, 255, 255, 255}, counts.second}}), 10, 10,
                               2, false, 0);
        ASSERT_TRUE(result);
        EXPECT_EQ(entriesOf(*result), (std::vector<Pixel>{{0, 0, 0, 255}, {255, 255, 255, 255}}))
            << counts.first << "/" << counts.second;
    }
}

TEST(MedianCutPalette, NeverMoreEntriesThanOccupiedCells) {
    // The last two colours differ in alpha alone and must still get entries of their own.
    const std::vector<Pixel> colours = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 128}};
    auto result = quantize(pixelsOf(colours), 2, 2, 256, true, 50);
    ASSERT_TRUE(result);
    const auto entries = entriesOf(*result);
    ASSERT_EQ(entries.size(), colours.size());
    // Goes through the indices because entry order does not matter here. Each pixel has an exact
    // match, so dithering has no error to spread and changes nothing.
    for (size_t i = 0; i < colours.size(); ++i) EXPECT_EQ(entries[result->indices[i]], colours[i]);
}

TEST(MedianCutPalette, NearlyTransparentPixelsFollowTheTransparentCellOnlyWithoutDithering) {
    // First pixel: alpha 2, so it shares the transparent cell; no error reaches it from earlier pixels.
    std::vector<std::pair<Pixel, int>> runs = {{{200, 10, 10, 2}, 1}, {{0, 0, 0, 0}, 29},
                                               {{200, 10, 10, 16}, 30}, {{200, 10, 10, 255}, 30}};
    // The 90 pixels fall into fixed positions: index 0 is the alpha 2 pixel, 1 to 29 are fully
    // transparent, 30 to 59 have alpha 16 and 60 to 89 are opaque. The indices read below rely on
    // this.
    const auto rgba = runsOf(runs);
    auto plain = quantize(rgba, 10, 9, 8, false, 0);
    auto dithered = quantize(rgba, 10, 9, 8, true, 50);
    ASSERT_TRUE(plain && dithered);
    const auto entries = entriesOf(*plain);
    // Eight colours were allowed, but the alpha 2 pixel adds no entry of its own: transparent,
    // faint red and opaque red remain.
    ASSERT_EQ(entries.size(), 3u);
    const uint8_t transparent = plain->indices[1];
    EXPECT_EQ(entries[transparent], (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(plain->indices[0], transparent);
    // Alone, its alpha of 2 is closer to the faint red entry than to the empty one.
    EXPECT_EQ(dithered->indices[0], dithered->indices[30]);
    EXPECT_EQ(entriesOf(*dithered)[dithered->indices[30]], (Pixel{200, 10, 10, 16}));
    // Alpha 0 pixels take the transparent entry with or without dithering.
    for (size_t i = 1; i < 30; ++i) EXPECT_EQ(dithered->indices[i], transparent);
}

// A horizontal grey ramp over a few columns: enough colours that a small palette must dither.
std::vector<uint8_t> ramp(int width, int height) {
    std::vector<Pixel> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Runs from 0 at the left to 255 at the right while blue falls the other way. The
            // width must be at least 2, or this divides by zero.
            const auto v = static_cast<uint8_t>(x * 255 / (width - 1));
            pixels.push_back({v, v, static_cast<uint8_t>(255 - v), 255});
        }
    }
    return pixelsOf(pixels);
}

TEST(MedianCutPalette, DitherStrengthIsLimitedAndZeroMeansNone) {
    const auto rgba = ramp(64, 8);
    auto off = quantize(rgba, 64, 8, 4, false, 0);
    auto half = quantize(rgba, 64, 8, 4, true, 50);
    auto full = quantize(rgba, 64, 8, 4, true, 100);
    ASSERT_TRUE(off && half && full);
    EXPECT_NE(half->indices, off->indices);
    EXPECT_NE(full->indices, half->indices);
    // A strength of 150 is cut to 100, so the result equals the full one.
    EXPECT_EQ(quantize(rgba, 64, 8, 4, true, 150)->indices, full->indices);

    // Capture starts only now, after the earlier calls, so the two lines counted below belong to
    // the strengths 0 and -20.
    test::LogCapture log;
    auto zero = quantize(rgba, 64, 8, 4, true, 0);
    auto negative = quantize(rgba, 64, 8, 4, true, -20);
    ASSERT_TRUE(zero && negative);
    EXPECT_EQ(zero->indices, off->indices);
    EXPECT_EQ(negative->indices, off->indices);
    EXPECT_EQ(zero->palette, off->palette);
    // The line must say dither=0 although dithering was requested, since strength 0 turns it off.
    // Timings and the bucket count vary, so any digits pass.
    const std::regex line(
        R"(\[DEBUG\]\[MedianCut\] 64x8 buckets=\d+ pal=4 dither=0 hist=\d+ms collect=\d+ms mc=\d+ms pal=\d+ms )"
        R"(kmeans=\d+ms h2p=\d+ms map=\d+ms)");
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(std::regex_match(log.lines()[0], line)) << log.lines()[0];
}

TEST(MedianCutPalette, DithersOnePixelWideAndOneRowImages) {
    // Errors can only go straight down (or only to the right); every index must name an entry.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 64}, {64, 1}}) {
        // The same 64 pixels serve as one column and as one row. Full strength pushes values
        // furthest from the palette, where a wrong neighbour or an index past the last entry would
        // show up.
        auto result = quantize(ramp(64, 1), w, h, 3, true, 100);
        ASSERT_TRUE(result);
        for (uint8_t index : result->indices) EXPECT_LT(index, result->alpha.size());
    }
}

TEST(MedianCutPalette, CellsAndOklab) {
    using MedianCutPalette::cellIndex;
    EXPECT_EQ(cellIndex(255, 255, 255, 255), 32767u);
    EXPECT_EQ(cellIndex(8, 16, 24, 255), (1u << 10) | (2u << 5) | 3u);
    // Translucent cells start at 32768: 4096 colours, four bits per channel, for each alpha step
    // of four levels. Alpha 4 is step 1 and alpha 254 is step 63. Alpha 0 to 3 goes to the one
    // transparent cell, whatever the colour.
    EXPECT_EQ(cellIndex(0, 0, 0, 4), 32768u + 4096u);
    EXPECT_EQ(cellIndex(255, 255, 255, 254), 32768u + 63u * 4096u + 4095u);
    EXPECT_EQ(cellIndex(255, 255, 255, 3), MedianCutPalette::kTransparentCell);
    EXPECT_EQ(cellIndex(1, 2, 3, 0), MedianCutPalette::kTransparentCell);

    EXPECT_EQ(MedianCutPalette::srgbToLinearTable()[0], 0.0f);
    EXPECT_FLOAT_EQ(MedianCutPalette::srgbToLinearTable()[255], 1.0f);
    EXPECT_EQ(MedianCutPalette::oklab1000(0, 0, 0), (std::array<int64_t, 3>{0, 0, 0}));
    const auto white = MedianCutPalette::oklab1000(255, 255, 255);
    // The values are integers scaled by 1000, and white may land just under 1.0 in floating point,
    // so 999 is accepted as well.
    EXPECT_GE(white[0], 999);
    EXPECT_LE(white[0], 1000);
    EXPECT_EQ(white[1], 0);
    EXPECT_EQ(white[2], 0);
    const auto red = MedianCutPalette::oklab1000(255, 0, 0);  // published: L 0.62796, a 0.22486, b 0.12585
    EXPECT_NEAR(red[0], 627, 1);
    EXPECT_NEAR(red[1], 224, 1);
    EXPECT_NEAR(red[2], 125, 1);
}

TEST(MedianCutPalette, MakeBoxAndSplitOrder) {
    using MedianCutPalette::Bucket;
    const std::vector<Bucket> buckets = {{10, 200, 5, 255, 3}, {40, 100, 9, 128, 4}, {20, 150, 1, 255, 5}};
    const auto all = MedianCutPalette::makeBox(buckets, 0, 3);
    EXPECT_EQ(all.rMin, 10);
    EXPECT_EQ(all.rMax, 40);
    EXPECT_EQ(all.gMin, 100);
    EXPECT_EQ(all.gMax, 200);
    EXPECT_EQ(all.aMin, 128);
    // The last field of a bucket is its pixel count: 3 + 4 + 5 is 12.
    EXPECT_EQ(all.totalPixels, 12u);
    // An empty range keeps the starting values, minimum 255 and maximum 0, so the maximum lies
    // below the minimum and must not be used as a real extent.
    const auto empty = MedianCutPalette::makeBox(buckets, 1, 1);
    EXPECT_EQ(empty.rMin, 255);
    EXPECT_EQ(empty.rMax, 0);
    EXPECT_EQ(empty.totalPixels, 0u);
    EXPECT_TRUE(MedianCutPalette::bucketLess(buckets[0], buckets[1], 0));
    EXPECT_FALSE(MedianCutPalette::bucketLess(buckets[0], buckets[1], 1));
    // Both buckets have alpha 255, so neither comes before the other on axis 3, although their
    // colours differ. Sorting needs this: a comparison that is true both ways is not a valid
    // order.
    EXPECT_FALSE(MedianCutPalette::bucketLess(buckets[0], buckets[2], 3));
    EXPECT_FALSE(MedianCutPalette::bucketLess(buckets[2], buckets[0], 3));
}

// The fast search must name the very entry the linear rule names, ties included, from any hint. Small coordinate
// ranges and repeated entries make equal distances common; the Oklab palettes are the real case.
TEST(MedianCutPalette, FastNearestEntryMatchesTheLinearRule) {
    using MedianCutPalette::ColourVector;
    // The fixed seed repeats the same cases on each run with the same standard library; the
    // distribution may map the numbers differently in another one.
    std::mt19937_64 random(20261216);
    const auto uniform = [&random](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(random);
    };
    const auto randomColour = [&] {
        return MedianCutPalette::colourVector(static_cast<uint8_t>(uniform(0, 255)), static_cast<uint8_t>(uniform(0, 255)),
                                              static_cast<uint8_t>(uniform(0, 255)),
                                              static_cast<uint8_t>(uniform(0, 1) ? 255 : uniform(0, 255)));
    };
    int ties = 0;
    for (int palette = 0; palette < 300; ++palette) {
        // Every third palette has at most 8 entries and the others up to 256, so very short lists,
        // even a single entry, are covered too.
        const size_t k = palette % 3 == 0 ? static_cast<size_t>(uniform(1, 8)) : static_cast<size_t>(uniform(1, 256));
        // With span 3 there are only 4 * 7 * 7 * 2 = 392 possible vectors, so equal distances come
        // up often.
        const int64_t span = palette % 2 == 0 ? 3 : 0;  // 0: Oklab vectors of random colours
        const auto pick = [&] {
            return span > 0 ? ColourVector{uniform(0, span), uniform(-span, span), uniform(-span, span), uniform(0, 1) * 4}
                            : randomColour();
        };
        std::vector<ColourVector> entries;
        for (size_t i = 0; i < k; ++i) {
            // After the first entry, about one in four repeats an earlier one. Such duplicates are
            // always at equal distance, and the search must still name the same one as the linear
            // rule.
            entries.push_back(i > 0 && uniform(0, 3) == 0 ? entries[static_cast<size_t>(uniform(0, int64_t(i) - 1))] : pick());
        }
        const MedianCutPalette::NearestEntrySearch search(entries);
        for (int q = 0; q < 200; ++q) {
            // Queries: random, exactly on an entry, or the midpoint of two entries (equidistant when it is exact).
            ColourVector v = pick();
            const auto& x = entries[static_cast<size_t>(uniform(0, int64_t(k) - 1))];
            const auto& y = entries[static_cast<size_t>(uniform(0, int64_t(k) - 1))];
            if (q % 3 == 1) v = x;
            if (q % 3 == 2) v = {(x.l + y.l) / 2, (x.a + y.a) / 2, (x.b + y.b) / 2, (x.w + y.w) / 2};
            const uint8_t expected = MedianCutPalette::nearestLinear(entries, v);
            const int64_t best = MedianCutPalette::distance(entries[expected], v);
            // Counts later entries as near as the chosen one, the cases in which the answer
            // depends on the order of the entries.
            for (size_t i = expected + 1u; i < k; ++i) ties += MedianCutPalette::distance(entries[i], v) == best;
            // A hint must name an existing entry. Small palettes try each one; for 256 entries the
            // step is 17, which gives 16 hints from 0 to 255.
            for (size_t hint = 0; hint < k; hint += 1 + k / 16) {
                ASSERT_EQ(search.nearest(v, static_cast<uint8_t>(hint)), expected)
                    << "palette " << palette << " query " << q << " hint " << hint;
            }
        }
    }
    // Guards the test itself: if a change to the generator made ties rare, the comparisons above
    // would still pass but prove little.
    EXPECT_GT(ties, 1000);  // the cases above must actually exercise ties
}

// FNV-1a over palette, alpha and indices.
uint64_t digest(const MedianCutPalette::Result& result) {
    // The digests expected below depend on this start value and on the order palette, alpha,
    // indices; changing either makes all of them wrong. The multiplication wraps at 64 bits, which
    // is well defined for unsigned values.
    uint64_t h = 1469598103934665603ull;
    for (const auto* bytes : {&result.palette, &result.alpha, &result.indices}) {
        for (uint8_t b : *bytes) h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// Fixed images whose quantized bytes must never change (any speed-up of the mapping keeps every byte): grainy
// gradients with soft alpha edges, dithered at several strengths and palette sizes, straight and premultiplied.
TEST(MedianCutPalette, QuantizedBytesStayTheSame) {
    std::vector<uint8_t> rgba;
    uint32_t seed = 12345;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 200; ++x) {
            // The image comes from plain 32-bit arithmetic that wraps the same way everywhere, not
            // from a library distribution, because the digests need identical input bytes. The top
            // five bits give a grain of 0 to 31.
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 27);
            // Alpha rises from 0 to 231 over the first 12 columns in every row. Elsewhere rows 111
            // to 119 are fully transparent and the rest is opaque.
            const int alpha = x < 12 ? x * 21 : y > 110 ? 0 : 255;
            // Green can pass 255 near the bottom and wraps in the cast: 238 + 31 = 269 becomes 13.
            // The digests include this, so clamping here would change them.
            rgba.insert(rgba.end(), {static_cast<uint8_t>(x + grain), static_cast<uint8_t>(y * 2 + grain),
                                     static_cast<uint8_t>(230 - x + grain / 2), static_cast<uint8_t>(alpha)});
        }
    }
    struct Case {
        int colours, strength;
        bool premultiplied;
        uint64_t expected;
    };
    // The last case reads the same bytes as the first but takes them as premultiplied, so only
    // that flag separates their digests.
    const std::vector<Case> cases = {
        {256, 50, false, 10082211446043293890ull}, {64, 50, false, 669630314368113706ull},
        {16, 100, false, 12084412905259174188ull}, {256, 0, false, 16797306442161801050ull},
        {256, 50, true, 6175405198854730520ull},
    };
    for (const auto& c : cases) {
        const auto result = MedianCutPalette::quantizePixels(rgba.data(), rgba.size(), 200, 120, c.colours, true,
                                                             c.strength, c.premultiplied);
        ASSERT_TRUE(result);
        EXPECT_EQ(digest(*result), c.expected) << c.colours << " " << c.strength << " " << c.premultiplied;
    }
}

// Whole results through both searches: k-means, the cell map and the dithered mapping must not change a byte.
TEST(MedianCutPalette, FastSearchGivesTheSameBytesAsTheLinearSearch) {
    std::mt19937 random(7);
    struct Image {
        const char* name;
        int width, height;
        std::vector<uint8_t> rgba;
    };
    std::vector<Image> images;
    std::vector<uint8_t> noise(97 * 61 * 4);
    // Takes the low byte of each generator output. Alpha is random too, so most pixels are
    // translucent and use cells other than the opaque ones.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(random());
    images.push_back({"noise with alpha", 97, 61, noise});
    std::vector<uint8_t> photo;
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 160; ++x) {
            // A grain of 0 to 23 keeps all channels below 256, so unlike the image above nothing
            // wraps here. Alpha climbs from 0 to 210 over the first 8 columns.
            const int grain = static_cast<int>(random() % 24);
            photo.insert(photo.end(), {static_cast<uint8_t>(x + grain), static_cast<uint8_t>(y * 2 + grain),
                                       static_cast<uint8_t>(200 - x / 2 + grain), static_cast<uint8_t>(x < 8 ? x * 30 : 255)});
        }
    }
    images.push_back({"grainy gradient", 160, 90, photo});
    images.push_back({"ramp", 64, 8, ramp(64, 8)});
    for (const auto& image : images) {
        for (int colours : {2, 16, 256}) {
            // Strength 0 runs the mapping without dithering even though the flag is true, so both
            // ways of mapping are compared.
            for (int strength : {0, 50, 100}) {
                const auto fast = MedianCutPalette::quantizePixels(image.rgba.data(), image.rgba.size(), image.width,
                                                                   image.height, colours, true, strength, false,
                                                                   MedianCutPalette::NearestSearch::fast);
                const auto linear = MedianCutPalette::quantizePixels(image.rgba.data(), image.rgba.size(), image.width,
                                                                     image.height, colours, true, strength, false,
                                                                     MedianCutPalette::NearestSearch::linear);
                ASSERT_TRUE(fast && linear);
                // The palette is compared first because it helps to locate a difference: unequal
                // palettes point to the clustering, equal palettes with unequal indices to the
                // mapping of pixels.
                EXPECT_EQ(fast->palette, linear->palette) << image.name << " " << colours << " " << strength;
                EXPECT_EQ(fast->alpha, linear->alpha) << image.name << " " << colours << " " << strength;
                EXPECT_EQ(fast->indices, linear->indices) << image.name << " " << colours << " " << strength;
            }
        }
    }
}

}  // namespace
}  // namespace qiro
