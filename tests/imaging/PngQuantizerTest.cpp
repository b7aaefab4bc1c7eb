/*
 * Checks the path from an RGBA image to an indexed PNG: pulling straight pixels out of the image,
 * reducing them to a palette and writing the file. Tests build images in memory through one shared
 * helper, then compare raw vectors, the pixels libpng decodes, or the bytes of a reference made by
 * calling the palette and writer classes directly. Log text is checked exactly too, so a capture
 * object has to exist before the call whose messages it collects.
 */
#include "imaging/MedianCutPalette.h"
#include "imaging/PngQuantizer.h"
#include "imaging/PngWriter.h"
#include "PngTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <regex>

namespace qiro {
namespace {

// Does not compare the buffer length with width * height * 4, which lets tests build images whose
// size and pixels disagree.
Image imageOf(int width, int height, std::vector<uint8_t> rgba, bool premultiplied = false) {
    Image image;
    image.width = width;
    image.height = height;
    image.premultiplied = premultiplied;
    image.rgba = std::move(rgba);
    return image;
}

TEST(PngQuantizer, ExtractUnpremultipliesWithRounding) {
    // The last pixel shows the rounding: at alpha 100, 1 becomes (255 + 50) / 100 = 3, where plain
    // truncation would give 2. In the first, 128 at alpha 128 gives exactly 255.
    auto straight = PngQuantizer::extractRGBA(
        imageOf(4, 1, {128, 0, 0, 128, 10, 20, 30, 0, 200, 100, 50, 255, 100, 60, 1, 100}, true));
    ASSERT_TRUE(straight);
    // c' = min(255, (c * 255 + a / 2) / a); alpha 0 clears the colour.
    EXPECT_EQ(*straight, (std::vector<uint8_t>{255, 0, 0, 128, 0, 0, 0, 0, 200, 100, 50, 255, 255, 153, 3, 100}));

    // Straight input passes through byte for byte, so the colour 10, 20, 30 under alpha 0 survives
    // here, unlike in the premultiplied case above.
    const std::vector<uint8_t> raw = {128, 0, 0, 128, 10, 20, 30, 0};
    EXPECT_EQ(PngQuantizer::extractRGBA(imageOf(2, 1, raw, false)), raw);
    // A 2 x 1 image needs 8 bytes and gets 3.
    EXPECT_FALSE(PngQuantizer::extractRGBA(imageOf(2, 1, {1, 2, 3}, false)));
    // The empty buffer does match 0 * 1 * 4 bytes, so it is the zero width itself that must be
    // refused.
    EXPECT_FALSE(PngQuantizer::extractRGBA(imageOf(0, 1, {}, false)));
}

TEST(PngQuantizer, FailuresAreWarningsAndNoBytes) {
    struct Case {
        Image image;
        int paletteSize;
        const char* line;
    };
    // Palette size 1 is refused below the range and 300 above it. The last case has a valid size
    // and palette but 4 bytes where 2 x 2 pixels need 16.
    const std::vector<Case> cases = {
        {imageOf(0, 5, {}), 256, "[WARN][PngQuantizer] invalid size 0x5"},
        {imageOf(3, -1, {}), 256, "[WARN][PngQuantizer] invalid size 3x-1"},
        {imageOf(1, 1, {0, 0, 0, 255}), 1, "[WARN][PngQuantizer] invalid paletteSize 1"},
        {imageOf(1, 1, {0, 0, 0, 255}), 300, "[WARN][PngQuantizer] invalid paletteSize 300"},
        {imageOf(2, 2, {0, 0, 0, 255}), 64, "[WARN][PngQuantizer] failed to extract RGBA"},
    };
    for (const auto& c : cases) {
        // A fresh capture per case keeps earlier warnings out of the comparison below, which fails
        // on an extra line as well as on a missing one.
        test::LogCapture log;
        EXPECT_FALSE(PngQuantizer::quantizedPNG(c.image, c.paletteSize)) << c.line;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

TEST(PngQuantizer, RoundTripsExactlyWhenTheColoursFit) {
    // 12 colours far apart, opaque and partly transparent, plus fully transparent pixels: each keeps its own entry.
    const std::vector<std::array<uint8_t, 4>> colours = {
        {255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},   {255, 255, 255, 255},
        {0, 0, 0, 255},     {255, 255, 0, 255}, {0, 255, 255, 255}, {128, 64, 32, 255},
        {255, 0, 255, 128}, {32, 32, 200, 40},  {0, 0, 0, 0},       {200, 200, 200, 200}};
    const int width = 24, height = 15;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < width * height; ++i) {
        // Steps of 7 reach all 12 colours in 12 pixels, as 7 and 12 share no factor. A row of 24
        // is two full cycles, so i / width is what shifts each row by one colour: pixel 24 takes
        // (168 + 1) % 12 = 1 instead of 0 again.
        const auto& c = colours[static_cast<size_t>((i * 7 + i / width) % colours.size())];
        rgba.insert(rgba.end(), c.begin(), c.end());
    }
    test::LogCapture log;
    auto png = PngQuantizer::quantizedPNG(imageOf(width, height, rgba), 64);
    ASSERT_TRUE(png);
    auto decoded = test::decodeWithLibpng(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    EXPECT_EQ(decoded->rgba, rgba);

    // The summary line names the requested palette size, not the 12 entries made.
    const std::regex line("\\[DEBUG\\]\\[PngQuantizer\\] 24x15 pal=64 bytes=" + std::to_string(png->size()) +
                          " rgba=\\d+ms quant=\\d+ms png=\\d+ms total=\\d+ms");
    bool found = false;
    // The timings vary between runs and are matched as digits, but regex_match still demands that
    // the whole line fits the pattern.
    for (const auto& l : log.lines()) found = found || std::regex_match(l, line);
    EXPECT_TRUE(found);
}

TEST(PngQuantizer, ReadsPremultipliedPixelsAsTheirStraightValues) {
    // Quantizing straight from the premultiplied buffer must equal quantizing its un-premultiplied copy.
    const int width = 50, height = 30;
    std::vector<uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Alpha is 0 in columns 0 to 4, 2 in columns 5 to 9, then 255 in the top ten rows and
            // x * 5 below, from 50 up to 245. Very low alphas are where un-premultiplying moves
            // values the most.
            const auto a = static_cast<uint8_t>(x < 5 ? 0 : x < 10 ? 2 : y < 10 ? 255 : x * 5);
            // Each colour stays at or below its alpha, as premultiplied data requires. At x = 20,
            // y = 15 alpha is 100 and the pixel 40, 50, 50, which is 102, 128, 128 when straight.
            rgba.insert(rgba.end(), {static_cast<uint8_t>(a * x / width), static_cast<uint8_t>(a * y / height),
                                     static_cast<uint8_t>(a / 2), a});
        }
    }
    const Image image = imageOf(width, height, rgba, true);
    auto straight = PngQuantizer::extractRGBA(image);
    ASSERT_TRUE(straight);
    // The palette size of 32 has to equal the one given to quantizedPNG below, because the two
    // results are compared as complete files.
    auto reference = MedianCutPalette::quantize(*straight, width, height, 32, true, 50);
    ASSERT_TRUE(reference);
    EXPECT_EQ(PngQuantizer::quantizedPNG(image, 32),
              PngWriter::writeIndexedPNG(width, height, reference->palette, reference->alpha, reference->indices));
}

TEST(PngQuantizer, NearlyOpaqueEntriesAreWrittenOpaque) {
    // One band per alpha, each its own far-apart colour, so each keeps its own palette entry.
    struct Band {
        // `alpha` goes into the image; `written` is the alpha expected back after decoding.
        uint8_t r, g, b, alpha, written;
    };
    // The boundary lies between 251, which is kept, and 252, which becomes 255.
    const Band bands[] = {{255, 0, 0, 250, 250},   {0, 255, 0, 251, 251},   {0, 0, 255, 252, 255},
                          {255, 255, 0, 253, 255}, {0, 255, 255, 254, 255}, {255, 0, 255, 255, 255}};
    const int width = 6, height = 4;
    std::vector<uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
        // One pixel per band in each row makes the column number the band index, which the check
        // below relies on; width must equal the number of bands.
        for (const Band& band : bands) rgba.insert(rgba.end(), {band.r, band.g, band.b, band.alpha});
    }
    auto png = PngQuantizer::quantizedPNG(imageOf(width, height, rgba), 256);
    ASSERT_TRUE(png);
    auto decoded = test::decodeWithLibpng(*png);
    ASSERT_TRUE(decoded);
    for (int x = 0; x < width; ++x) {
        const Band& band = bands[x];
        // Reads the second row: for x = 2 the offset is (6 + 2) * 4 = 32.
        const uint8_t* p = decoded->rgba.data() + static_cast<size_t>(width + x) * 4;
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{band.r, band.g, band.b, band.written}))
            << "alpha " << int(band.alpha);
    }
}

TEST(PngQuantizer, PremultipliedInputComesOutStraight) {
    // Premultiplied (100, 50, 0, 128) is straight (199, 100, 0, 128).
    std::vector<uint8_t> rgba;
    // Red works out as (100 * 255 + 64) / 128 = 199 and green as (50 * 255 + 64) / 128 = 100, both
    // rounded down after adding half the alpha.
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {100, 50, 0, 128});
    auto png = PngQuantizer::quantizedPNG(imageOf(4, 4, rgba, true), 256);
    ASSERT_TRUE(png);
    auto decoded = test::decodeWithLibpng(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::vector<uint8_t>(decoded->rgba.begin(), decoded->rgba.begin() + 4),
              (std::vector<uint8_t>{199, 100, 0, 128}));
}

}  // namespace
}  // namespace qiro
