/*
 * Checks with tables how whole numbers are taken from JSON values and Unix seconds from ISO 8601
 * text. Refusal is an empty optional, so 0 and -1 remain usable results.
 */
#include "core/JsonNumber.h"
#include "core/Time.h"

#include <gtest/gtest.h>

#include <limits>

namespace qiro {

TEST(JsonNumber, IntegerNumberAndIntegerPartByKind) {
    struct Case {
        Json value;
        std::optional<int64_t> integer, part;
    };
    const int64_t max = std::numeric_limits<int64_t>::max();
    // integerNumber takes a float with a whole value, while integerPart cuts the fraction toward
    // zero, so -7.5 gives -7. At the edges, 2^63 is one past the int64_t maximum and is refused,
    // but -2^63 is the minimum and fits.
    const std::vector<Case> cases{
        {2880, 2880, 2880},
        {Json(2880.0), 2880, 2880},
        {Json(7.5), std::nullopt, 7},
        {Json(-7.5), std::nullopt, -7},
        {"2880", std::nullopt, std::nullopt},
        {true, std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
        {Json(1e300), std::nullopt, std::nullopt},
        {Json(max), max, max},
        {Json(uint64_t(max) + 1), std::nullopt, std::nullopt},
        {Json(9223372036854775808.0), std::nullopt, std::nullopt},
        {Json(-9223372036854775808.0), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integerNumber(c.value), c.integer) << c.value.dump();
        EXPECT_EQ(integerPart(c.value), c.part) << c.value.dump();
    }
}

TEST(Iso8601, InternetDateTimesAndRefusals) {
    EXPECT_EQ(parseIso8601Seconds("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(parseIso8601Seconds("2024-02-29T12:30:15Z"), 1709209815);
    // The offset is subtracted: 14:30:15 minus 2:00 and 07:00:15 plus 5:30 are both 12:30:15 UTC.
    EXPECT_EQ(parseIso8601Seconds("2024-02-29T14:30:15+02:00"), 1709209815);
    EXPECT_EQ(parseIso8601Seconds("2024-02-29T07:00:15-0530"), 1709209815);
    EXPECT_EQ(parseIso8601Seconds("1969-12-31T23:59:59Z"), -1);
    for (const char* bad :
         {"", "2024-02-29", "2024-02-29T12:30:15", "2024-02-29T12:30:15.123Z", "2023-02-29T12:30:15Z",
          "2024-13-01T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00z",
          "2024-01-01T00:00:00+2:00", "2024-01-01T00:00:00Z ", "+024-01-01T00:00:00Z"}) {
        EXPECT_EQ(parseIso8601Seconds(bad), std::nullopt) << bad;
    }
}

}  // namespace qiro
