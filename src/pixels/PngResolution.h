#pragma once
// The scale of a picture (pixels per point, 72 points to the inch) travels in a PNG's pHYs chunk as pixels per
// metre, and comes back as whole dots per inch: one rule for the screenshot tool that writes it and the host that
// reads it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

inline constexpr double kPointsPerInch = 72.0;

inline double dotsPerInchOfScale(double scale) { return scale * kPointsPerInch; }
inline double scaleOfDotsPerInch(double dotsPerInch) { return dotsPerInch / kPointsPerInch; }

// Dots per inch in pixels per metre, rounded (0 for a resolution that is not positive, at most 2^31 - 1).
uint32_t pixelsPerMetre(double dotsPerInch);
// Pixels per metre (PNG's pHYs, a bitmap's header) in dots per inch, rounded to the whole number image libraries
// report.
double dotsPerInchOfPixelsPerMetre(uint32_t pixelsPerMetre);

// The data of a pHYs chunk of `dotsPerInch` both ways, in pixels per metre.
std::string pngResolutionData(double dotsPerInch);

struct PngResolution {
    double dotsPerInchX = 0;
    double dotsPerInchY = 0;
};

// The resolution a pHYs chunk's data gives: nothing unless it is 9 bytes, in metres, with neither value 0.
std::optional<PngResolution> readPngResolution(std::string_view data);

}  // namespace qiro
