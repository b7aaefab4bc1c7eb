/*
 * Checks the conversions between straight and premultiplied RGBA, then the fills and image drawing
 * of BitmapContext. Each test builds tiny images in memory, draws them and compares single pixels
 * of what takeImage returns. Comparisons are exact where the result must be a copy or an untouched
 * pixel, and allow one level of difference where blending or averaging has to round.
 */
#include "imaging/BitmapContext.h"
#include "imaging/ImagePixels.h"
#include "support/ImageLayerFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace qiro {
namespace {

using test::near;
using test::pixelAt;

// Changes only the flag and leaves the bytes alone, so a test can state premultiplied values
// directly, even a colour above its alpha.
Image onePixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool premultiplied) {
    Image image = test::solidImage(1, 1, r, g, b, a);
    image.premultiplied = premultiplied;
    return image;
}

TEST(ImagePixels, UnpremultiplyUsesRoundedDivisionAndClamps) {
    struct Case {
        uint8_t c, a, expected;
    };
    const Case cases[] = {
        {0, 0, 0}, {77, 0, 0},            // no alpha: colour 0
        {200, 255, 200},                  // opaque: unchanged
        {64, 128, 128},                   // (64*255 + 64) / 128
        {1, 3, 85},                       // (255 + 1) / 3
        {100, 200, 128},                  // (25500 + 100) / 200
        {200, 100, 255},                  // colour above alpha clamps at 255
    };
    for (const Case& c : cases) {
        // One value goes into all three colour channels, so each of them has to follow the same
        // rounding, while alpha must come through unchanged.
        const Image straight = toStraightRGBA(onePixel(c.c, c.c, c.c, c.a, true));
        EXPECT_FALSE(straight.premultiplied);
        EXPECT_EQ(pixelAt(straight, 0, 0), (std::array<int, 4>{c.expected, c.expected, c.expected, c.a}))
            << "c=" << int(c.c) << " a=" << int(c.a);
    }
    // A straight image is returned as it is.
    EXPECT_EQ(toStraightRGBA(onePixel(9, 8, 7, 0, false)).rgba, onePixel(9, 8, 7, 0, false).rgba);
}

TEST(ImagePixels, PremultiplyRoundTripsOpaqueAndHalfAlpha) {
    // 128 * 128 / 255 is 64.25, which gives the 64 for green; full red becomes the alpha itself,
    // 128.
    const Image premultiplied = toPremultipliedRGBA(onePixel(255, 128, 0, 128, false));
    EXPECT_TRUE(premultiplied.premultiplied);
    EXPECT_EQ(pixelAt(premultiplied, 0, 0), (std::array<int, 4>{128, 64, 0, 128}));
    const Image opaque = test::patternImage(5, 4);
    // The exact round trip is asked of opaque pixels only. At low alpha several straight values
    // share one premultiplied value and cannot be told apart again.
    EXPECT_EQ(toStraightRGBA(toPremultipliedRGBA(opaque)).rgba, opaque.rgba);
}

TEST(BitmapContext, FillsSourceOverAndClipsToTheBitmap) {
    BitmapContext context(4, 3);
    // The context stays usable after takeImage: the fills below go to the same bitmap.
    EXPECT_EQ(pixelAt(context.takeImage(), 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
    context.fillRect(-10, -10, 100, 100, {1, 0, 0, 1});
    // Only columns 2 to 3 and rows 1 to 2 lie inside the bitmap. Half blue over red is 127.5 per
    // channel, hence the tolerance; the pixel at (2, 0), just above the rectangle, stays red.
    context.fillRect(2, 1, 5, 5, {0, 0, 1, 0.5});
    const Image image = context.takeImage();
    EXPECT_TRUE(image.premultiplied);
    EXPECT_EQ(pixelAt(image, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(image, 1, 2), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_TRUE(near(pixelAt(image, 2, 1), {127, 0, 128, 255}, 1));
    EXPECT_TRUE(near(pixelAt(image, 3, 2), {127, 0, 128, 255}, 1));
    EXPECT_EQ(pixelAt(image, 2, 0), (std::array<int, 4>{255, 0, 0, 255}));

    // A half-transparent fill on a transparent bitmap stays premultiplied.
    BitmapContext clear(1, 1);
    clear.fillRect(0, 0, 1, 1, {1, 1, 1, 0.5});
    EXPECT_TRUE(near(pixelAt(clear.takeImage(), 0, 0), {128, 128, 128, 128}, 1));
}

TEST(BitmapContext, RefusesSizesItCannotHold) {
    // The last size would need 2^40 pixels of four bytes, and its pixel count does not fit in 32
    // bits.
    for (auto [w, h] : {std::pair{0, 10}, {10, -1}, {1 << 20, 1 << 20}}) {
        BitmapContext context(w, h);
        EXPECT_TRUE(context.takeImage().empty()) << w << "x" << h;
        context.fillRect(0, 0, 5, 5, {1, 1, 1, 1});  // does nothing, does not crash
    }
}

TEST(BitmapContext, DrawsAtTheSameSizeExactly) {
    const Image source = test::patternImage(7, 5);
    BitmapContext context(9, 8);
    context.drawImage(source, 1, 2, 7, 5);
    const Image image = context.takeImage();
    EXPECT_EQ(pixelAt(image, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) EXPECT_EQ(pixelAt(image, x + 1, y + 2), pixelAt(source, x, y));
    }
}

TEST(BitmapContext, ShrinksByAveragingAreas) {
    // A 4x2 image of black and white columns halves to two mid-grey pixels: every source pixel counts.
    Image stripes = test::solidImage(4, 2, 0, 0, 0);
    // Whitens columns 1 and 3. Setting three bytes leaves alpha alone, and each target pixel then
    // covers two black and two white source pixels, 127.5 on average.
    for (int y = 0; y < 2; ++y) {
        for (int x = 1; x < 4; x += 2) std::memset(stripes.rgba.data() + (y * 4 + x) * 4, 255, 3);
    }
    BitmapContext context(2, 1);
    context.drawImage(stripes, 0, 0, 2, 1);
    const Image image = context.takeImage();
    EXPECT_TRUE(near(pixelAt(image, 0, 0), {128, 128, 128, 255}, 1));
    EXPECT_TRUE(near(pixelAt(image, 1, 0), {128, 128, 128, 255}, 1));

    // A transparent half does not darken the colour once un-premultiplied.
    Image half = test::solidImage(2, 1, 255, 0, 0);
    // The second pixel keeps its red bytes but gets alpha 0. Weighted by alpha, red and alpha both
    // average about 128, and dividing them gives full red again.
    half.rgba[4 + 3] = 0;
    BitmapContext small(1, 1);
    small.drawImage(half, 0, 0, 1, 1);
    EXPECT_TRUE(near(pixelAt(toStraightRGBA(small.takeImage()), 0, 0), {255, 0, 0, 128}, 1));
}

TEST(BitmapContext, EnlargesBilinearlyBetweenExactEnds) {
    Image ramp = test::solidImage(2, 1, 0, 0, 0);
    std::memset(ramp.rgba.data() + 4, 200, 3);
    BitmapContext context(8, 1);
    context.drawImage(ramp, 0, 0, 8, 1);
    const Image image = context.takeImage();
    EXPECT_EQ(pixelAt(image, 0, 0)[0], 0);
    EXPECT_EQ(pixelAt(image, 7, 0)[0], 200);
    for (int x = 1; x < 8; ++x) EXPECT_LE(pixelAt(image, x - 1, 0)[0], pixelAt(image, x, 0)[0]);
    // Copying the nearest pixel would give 0 at x = 3 and 200 at x = 4, and would pass the checks
    // above; these strict bounds demand blended values in the middle.
    EXPECT_GT(pixelAt(image, 3, 0)[0], 0);
    EXPECT_LT(pixelAt(image, 4, 0)[0], 200);
}

TEST(BitmapContext, DrawsSourceOverAndClipsAPartlyOutsideRectangle) {
    BitmapContext context(3, 3);
    context.fillRect(0, 0, 3, 3, {0, 0, 1, 1});
    // Covers columns and rows -2 to 1, so four visible pixels are blended and (2, 2) keeps its
    // blue.
    context.drawImage(test::solidImage(4, 4, 255, 0, 0, 128), -2, -2, 4, 4);
    const Image image = context.takeImage();
    EXPECT_TRUE(near(pixelAt(image, 0, 0), {128, 0, 127, 255}, 1));
    EXPECT_TRUE(near(pixelAt(image, 1, 1), {128, 0, 127, 255}, 1));
    EXPECT_EQ(pixelAt(image, 2, 2), (std::array<int, 4>{0, 0, 255, 255}));

    // A rectangle of two billion pixels' width costs only the visible part.
    BitmapContext wide(3, 2);
    // Both edges, at minus and plus one billion, fit in an int, but multiplying them by a few
    // units would not. A loop over the full width would also make the test very slow.
    wide.drawImage(test::solidImage(2, 2, 9, 99, 199), -1'000'000'000, 0, 2'000'000'000, 2);
    EXPECT_EQ(pixelAt(wide.takeImage(), 1, 1), (std::array<int, 4>{9, 99, 199, 255}));
}

}  // namespace
}  // namespace qiro
