#pragma once
// An image's pixels between premultiplied and straight alpha.
#include "platform/Image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qiro {

// Straight (un-premultiplied) copy, through unpremultiplyTable.
Image toStraightRGBA(const Image& image);
// Premultiplied copy.
Image toPremultipliedRGBA(const Image& image);
// Premultiplies the image's own pixels, for a caller that needs no straight copy.
void premultiplyInPlace(Image& image);

// The image's pixels as straight-alpha r, g, b, a, rows top to bottom (a premultiplied image un-premultiplied through
// unpremultiplyTable), for the encoders that take straight RGBA. Nothing when the image holds no pixels or its
// buffer does not match its size.
std::optional<std::vector<uint8_t>> straightPixels(const Image& image);

}  // namespace qiro
