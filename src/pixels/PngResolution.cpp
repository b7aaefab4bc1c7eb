/*
 * Converts dots per inch to the whole pixels per metre of a pHYs chunk and back, rounding each
 * way, so 72 is written as 2835 and read as 72.
 */
#include "pixels/PngResolution.h"

#include "core/ByteOrder.h"

#include <algorithm>
#include <cmath>

namespace qiro {

namespace {

constexpr double kMetresPerInch = 0.0254;
constexpr double kMostPixelsPerMetre = 2147483647.0;

}  // namespace

uint32_t pixelsPerMetre(double dotsPerInch) {
    const double value = dotsPerInch / kMetresPerInch + 0.5;
    // Negated so that NaN also gives 0 instead of reaching the cast.
    if (!(value >= 1.0)) return 0;
    // Capped before the cast, since converting a double beyond uint32_t's range is undefined.
    return static_cast<uint32_t>(std::min(value, kMostPixelsPerMetre));
}

double dotsPerInchOfPixelsPerMetre(uint32_t pixelsPerMetre) { return std::round(pixelsPerMetre * kMetresPerInch); }

std::string pngResolutionData(double dotsPerInch) {
    const uint32_t value = pixelsPerMetre(dotsPerInch);
    std::string data;
    appendBigEndian32(data, value);
    appendBigEndian32(data, value);
    data.push_back(1);  // per metre
    return data;
}

std::optional<PngResolution> readPngResolution(std::string_view data) {
    // The size test comes first, keeping data[8] in bounds.
    if (data.size() != 9 || data[8] != 1) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const uint32_t x = readBigEndian32(bytes), y = readBigEndian32(bytes + 4);
    if (x == 0 || y == 0) return std::nullopt;
    return PngResolution{dotsPerInchOfPixelsPerMetre(x), dotsPerInchOfPixelsPerMetre(y)};
}

}  // namespace qiro
