#pragma once
// Palette PNG of an image: straight-alpha readback, median-cut palette with dithering at strength 50, indexed PNG.
#include "platform/Image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qiro::PngQuantizer {

// An 8-bit indexed PNG with at most `paletteSize` entries (2...256); nothing, after a warning, on any failure.
std::optional<std::string> quantizedPNG(const Image& image, int paletteSize);

// The image's pixels as straight-alpha r, g, b, a, rows top to bottom; a premultiplied image is un-premultiplied
// as c' = min(255, (c * 255 + a / 2) / a) for a > 0, else 0. Nothing when the image holds no pixels or its buffer
// does not match its size.
std::optional<std::vector<uint8_t>> extractRGBA(const Image& image);

}  // namespace qiro::PngQuantizer
