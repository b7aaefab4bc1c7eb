/*
 * Draws solid rectangles and scaled images, source-over, into one premultiplied pixel buffer. The
 * constructor either gets the whole buffer or leaves the image empty, and both drawing methods
 * return at once on an empty image. Construction does not throw on refused sizes or exhausted
 * memory, so callers compare width() and height() with what they asked for.
 */
#include "imaging/BitmapContext.h"

#include "imaging/ImagePixels.h"
#include "pixels/RgbaPixels.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace qiro {

namespace {

// Bitmaps above this many pixels (1 GiB of RGBA) are not made: the caller gets an empty image instead of an
// allocation that fails or exhausts memory.
constexpr uint64_t kMaxBitmapPixels = uint64_t{1} << 28;

}  // namespace

BitmapContext::BitmapContext(int width, int height) {
    image_.premultiplied = true;
    if (width <= 0 || height <= 0) return;
    // The factors are widened first because an int product could overflow; 16384 x 16384 is
    // exactly 2^28 and still allowed.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxBitmapPixels) return;
    try {
        image_.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        // Set only after the allocation succeeded, so a bitmap without pixels never reports a
        // size.
        image_.width = width;
        image_.height = height;
    } catch (const std::bad_alloc&) {
        image_.rgba.clear();
    }
}

void BitmapContext::fillRect(int x, int y, int w, int h, const RGBAColor& color) {
    if (image_.empty() || w <= 0 || h <= 0) return;
    const long x0 = std::max<long>(0, x), y0 = std::max<long>(0, y);
    // Clips to the bitmap: x = -5 with w = 20 fills columns 0 to 14.
    const long x1 = std::min<long>(image_.width, static_cast<long>(x) + w);
    const long y1 = std::min<long>(image_.height, static_cast<long>(y) + h);
    if (x0 >= x1 || y0 >= y1) return;
    // std::clamp would let NaN through, so non-finite components become 0 first.
    const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    const double a = unit(color.a);
    // Premultiplied like the buffer: r = 1 with a = 0.5 gives round(127.5) = 128.
    const float src[4] = {static_cast<float>(std::round(unit(color.r) * a * 255.0)),
                          static_cast<float>(std::round(unit(color.g) * a * 255.0)),
                          static_cast<float>(std::round(unit(color.b) * a * 255.0)),
                          static_cast<float>(std::round(a * 255.0))};
    for (long row = y0; row < y1; ++row) {
        uint8_t* p = image_.rgba.data() + (static_cast<size_t>(row) * image_.width + x0) * 4;
        for (long col = x0; col < x1; ++col, p += 4) blendPixelOver(p, src);
    }
}

void BitmapContext::drawImage(const Image& image, int x, int y, int w, int h) {
    if (image_.empty() || image.empty() || w <= 0 || h <= 0 || image.rgba.size() < image.byteCount()) return;
    // A rectangle wholly outside the bitmap costs no premultiplied copy.
    const bool outside =
        x >= image_.width || y >= image_.height || static_cast<long>(x) + w <= 0 || static_cast<long>(y) + h <= 0;
    if (outside) return;
    try {
        // Named so that a converted copy outlives the draw that reads `pixels`.
        const Image source = image.premultiplied ? Image{} : toPremultipliedRGBA(image);
        const uint8_t* pixels = image.premultiplied ? image.rgba.data() : source.rgba.data();
        drawScaledOver(pixels, image.width, image.height, image_.rgba.data(), image_.width, image_.height, x, y, w, h);
    } catch (const std::bad_alloc&) {
        // Nothing is drawn when the working memory cannot be had.
    }
}

}  // namespace qiro
