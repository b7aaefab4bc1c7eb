/*
 * Pins down how a task document's output size follows from its base image, pixel ratio, crop,
 * inset and padding, and when there is no size at all. The table checks taskOutputSize() by value,
 * and the second test checks what applyTaskOutputSize() writes back. Most documents come from
 * doc(), which fills in just the keys being tested.
 */
#include "capture/TaskOutputSize.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

// A null ratio or crop leaves its key out, so passing nullptr tests a missing key, not a JSON
// null.
Json doc(Json ratio, Json width, Json height, Json canvas = Json::object(), Json crop = nullptr) {
    Json base = {{"meta_info", {{"width", width}, {"height", height}}}};
    if (!ratio.is_null()) base["pixel_ratio"] = ratio;
    Json d = {{"base_image", base}, {"canvas_configs", canvas}};
    if (!crop.is_null()) d["crop_configs"] = crop;
    return d;
}

TEST(TaskOutputSize, Table) {
    struct Case {
        const char* name;
        Json document;
        // Empty means the document has no usable size.
        std::optional<std::pair<double, double>> want;
    };
    // Paddings run top, right, bottom, left: 2880 / 2 + 2 x 8 + 20 + 40 = 1516 wide and 1800 / 2 +
    // 16 + 10 + 30 = 956 high. A crop side replaces the divided base side and is not divided
    // itself: 500 + 2 = 502, while height 0 falls back to 900 + 2 = 902. With padding -4.8, 10 -
    // 9.6 = 0.4 is raised to 1.
    const Case cases[] = {
        {"built-in canvas at scale 2", doc(2, 2880, 1800), std::pair{1440.0, 900.0}},
        {"inset and four paddings", doc(2, 2880, 1800, {{"inset", 8}, {"padding", {10, 20, 30, 40}}}),
         std::pair{1516.0, 956.0}},
        {"inset and one padding", doc(2, 2880, 1800, {{"inset", 8}, {"padding", 12}}), std::pair{1480.0, 940.0}},
        {"three paddings add nothing", doc(1, 100, 50, {{"padding", {1, 2, 3}}}), std::pair{100.0, 50.0}},
        {"a string padding entry counts 0", doc(1, 100, 50, {{"padding", {10, "20", 30, 40}}}), std::pair{140.0, 90.0}},
        {"ratio 0 is 0.1", doc(0, 10, 10), std::pair{100.0, 100.0}},
        {"ratio 50 is 10", doc(50, 1000, 500), std::pair{100.0, 50.0}},
        {"missing ratio is 1", doc(nullptr, 640, 480), std::pair{640.0, 480.0}},
        {"string ratio is 1", doc("2", 640, 480), std::pair{640.0, 480.0}},
        {"boolean ratio is 1", doc(true, 640, 480), std::pair{640.0, 480.0}},
        {"crop width only", doc(2, 2880, 1800, {{"inset", 1}}, {{"width", 500}, {"height", 0}}),
         std::pair{502.0, 902.0}},
        {"no meta width", Json{{"base_image", {{"meta_info", {{"height", 10}}}}}}, std::nullopt},
        {"string width", doc(1, "100", 50), std::nullopt},
        {"boolean width", doc(1, true, 50), std::nullopt},
        {"900.5 rounds up", doc(2, 1801, 1000), std::pair{901.0, 500.0}},
        {"negative padding raised to 1", doc(1, 10, 10, {{"padding", -4.8}}), std::pair{1.0, 1.0}},
        {"1e300 has no size", doc(1, 1e300, 10), std::nullopt},
        {"crop 1e300 has no size", doc(1, 10, 10, Json::object(), {{"width", 1e300}}), std::nullopt},
        {"beyond 2^31-1 has no size", doc(1, 2147483648.0, 10), std::nullopt},
        {"2^31-1 is kept", doc(1, 2147483647.0, 10), std::pair{2147483647.0, 10.0}},
        {"not an object", Json::array({1, 2}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(taskOutputSize(c.document), c.want) << c.name;
    }
}

TEST(TaskOutputSize, ApplyWritesIntegersOrLeavesTheDocument) {
    Json d = doc(2, 2880, 1800);
    applyTaskOutputSize(d);
    // The type is checked separately because 1440.0 would also compare equal to 1440.
    ASSERT_TRUE(d["width"].is_number_integer());
    EXPECT_EQ(d["width"], 1440);
    EXPECT_EQ(d["height"], 900);

    // There is no meta_info, so no size can be found and the earlier width and height must
    // survive.
    Json earlier = {{"base_image", Json::object()}, {"width", 7}, {"height", 8}};
    applyTaskOutputSize(earlier);
    EXPECT_EQ(earlier["width"], 7);
    EXPECT_EQ(earlier["height"], 8);

    Json huge = doc(1, 1e300, 1e300);
    // Comparing the whole document also catches a width or height key added by mistake.
    const Json before = huge;
    applyTaskOutputSize(huge);
    EXPECT_EQ(huge, before);
}

}  // namespace
}  // namespace qiro
