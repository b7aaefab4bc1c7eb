#pragma once
// The indexed (palette) PNG writer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qiro::PngWriter {

// An 8-bit indexed PNG: IHDR, PLTE, tRNS (only when some alpha is not 255, trailing 255s left off), one IDAT
// (zlib level 6, filter byte 0 on every row) and IEND. `palette` holds r, g, b per entry (1 to 256 entries),
// `alpha` one value per entry when given, `indices` one entry index per pixel. Nothing when any of these do not
// agree, an index is not below the entry count, or the image is larger than a PNG can hold.
std::optional<std::string> writeIndexedPNG(int width, int height, const std::vector<uint8_t>& palette,
                                           const std::optional<std::vector<uint8_t>>& alpha,
                                           const std::vector<uint8_t>& indices);

}  // namespace qiro::PngWriter
