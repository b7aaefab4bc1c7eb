#include "pixels/PngResolution.h"

#include "core/ByteOrder.h"

#include <gtest/gtest.h>

#include <string>

namespace qiro {
namespace {

// A scale written into pHYs comes back as the same scale, through whole dots per inch, for the scales displays use;
// the pixels per metre are those of the files the tool has always written (5669 at scale 2).
TEST(PngResolution, TheScaleComesBackFromPhys) {
    const struct {
        double scale;
        uint32_t pixelsPerMetre;
    } cases[] = {{1.0, 2835}, {1.25, 3543}, {1.5, 4252}, {1.75, 4961}, {2.0, 5669}, {3.0, 8504}, {4.0, 11339}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        const std::string data = pngResolutionData(dotsPerInchOfScale(c.scale));
        ASSERT_EQ(data.size(), 9u);
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
        EXPECT_EQ(readBigEndian32(bytes), c.pixelsPerMetre);
        EXPECT_EQ(readBigEndian32(bytes + 4), c.pixelsPerMetre);
        EXPECT_EQ(data[8], 1);
        const auto back = readPngResolution(data);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->dotsPerInchX, back->dotsPerInchY);
        EXPECT_EQ(scaleOfDotsPerInch(back->dotsPerInchX), c.scale);
    }
    // Resolutions no chunk can hold are clamped rather than wrapped.
    EXPECT_EQ(pixelsPerMetre(0), 0u);
    EXPECT_EQ(pixelsPerMetre(-72), 0u);
    EXPECT_EQ(pixelsPerMetre(1e300), 0x7FFFFFFFu);
    EXPECT_EQ(dotsPerInchOfPixelsPerMetre(3780), 96.0);
}

TEST(PngResolution, OnlyMetresWithBothValuesGiveAResolution) {
    std::string data = pngResolutionData(144);
    EXPECT_TRUE(readPngResolution(data));
    EXPECT_FALSE(readPngResolution(data.substr(0, 8)));
    EXPECT_FALSE(readPngResolution(data + '\0'));
    std::string unknownUnit = data;
    unknownUnit[8] = 0;
    EXPECT_FALSE(readPngResolution(unknownUnit));
    std::string noHeight = data;
    noHeight.replace(4, 4, std::string(4, '\0'));
    EXPECT_FALSE(readPngResolution(noHeight));
}

}  // namespace
}  // namespace qiro
