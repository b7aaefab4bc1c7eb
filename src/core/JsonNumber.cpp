/*
 * Converts parsed JSON numbers to int64 or double, giving nothing when the value does not fit. The
 * two integer readers differ only on floats: one refuses a fraction, the other cuts it off, and
 * both then share one range check.
 */
#include "core/JsonNumber.h"

#include <cmath>
#include <limits>

namespace qiro {

namespace {

// 2^63 as a double: every double below it (and at or above -2^63) converts to int64 exactly.
constexpr double kTwoTo63 = 9223372036854775808.0;

std::optional<int64_t> fromDouble(double d) {
    // The bounds differ because -2^63 fits int64 and 2^63 does not; casting an out-of-range double
    // is undefined.
    if (!std::isfinite(d) || d >= kTwoTo63 || d < -kTwoTo63) return std::nullopt;
    return static_cast<int64_t>(d);
}

}  // namespace

std::optional<int64_t> integerNumber(const Json& value) {
    // is_number_integer() also holds for unsigned values, which need the range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        return fromDouble(d);
    }
    return std::nullopt;
}

std::optional<int64_t> integerPart(const Json& value) {
    if (value.is_number_float()) return fromDouble(std::trunc(value.get<double>()));
    return integerNumber(value);
}

std::optional<double> anyNumber(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

}  // namespace qiro
