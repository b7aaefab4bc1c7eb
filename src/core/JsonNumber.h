#pragma once
// How the host reads numbers out of documents it did not write: the "integer number" test and the integer part.
#include "core/Json.h"

#include <cstdint>
#include <optional>

namespace qiro {

// The value of a JSON number that is integral and fits a signed 64-bit integer (2880 and 2880.0 qualify; 7.5, 1e300,
// "2880" and true do not).
std::optional<int64_t> integerNumber(const Json& value);
// The integer part (truncated toward zero) of any JSON number, when it fits a signed 64-bit integer.
std::optional<int64_t> integerPart(const Json& value);
// Any JSON number as a double (booleans and strings give nothing).
std::optional<double> anyNumber(const Json& value);

}  // namespace qiro
