/*
 * Converts pixels between premultiplied and straight alpha. The image's flag decides whether there
 * is work and is updated with the pixels, so repeating a conversion changes nothing.
 */
#include "imaging/ImagePixels.h"

#include "pixels/RgbaPixels.h"

#include <algorithm>

namespace qiro {

Image toStraightRGBA(const Image& image) {
    Image out = image;
    out.premultiplied = false;
    // The smaller size bounds the pass, so a short buffer is not overrun.
    if (image.premultiplied) unpremultiplyPixels(out.rgba.data(), std::min(out.rgba.size(), image.byteCount()));
    return out;
}

Image toPremultipliedRGBA(const Image& image) {
    Image out = image;
    premultiplyInPlace(out);
    return out;
}

void premultiplyInPlace(Image& image) {
    if (image.premultiplied) return;
    image.premultiplied = true;
    premultiplyPixels(image.rgba.data(), std::min(image.rgba.size(), image.byteCount()));
}

std::optional<std::vector<uint8_t>> straightPixels(const Image& image) {
    if (image.empty() || image.rgba.size() != image.byteCount()) return std::nullopt;
    std::vector<uint8_t> pixels = image.rgba;
    if (image.premultiplied) unpremultiplyPixels(pixels.data(), pixels.size());
    return pixels;
}

}  // namespace qiro
