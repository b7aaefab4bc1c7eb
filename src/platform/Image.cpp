/*
 * Converts RGBA8 images between straight and premultiplied alpha, and composites solid rectangles
 * and scaled images onto a bitmap. The bitmap stays premultiplied throughout, so both drawing
 * methods bring their colour into that form, clip to the bitmap and pass the visible pixels to
 * blendOver. Scaling is separable: axisTaps works out the weights for columns and rows once, then
 * drawImage applies them row by row in floats, rounding to bytes only at the blend.
 */
#include "platform/Image.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace qiro {

namespace {

// Bitmaps above this many pixels (1 GiB of RGBA) are not made: the caller gets an empty image instead of an
// allocation that fails or exhausts memory.
constexpr uint64_t kMaxBitmapPixels = uint64_t{1} << 28;

// Rounds to the nearest byte, so 99.6 gives 100. The negated test also sends NaN to 0; a plain v
// <= 0 would let it reach the cast.
uint8_t clampByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v + 0.5f);
}

// For each output pixel along one axis, the source pixels that make it and their weights (summing to 1):
// taps [offsets[i], offsets[i + 1]) of `first`/`weights` belong to output pixel `begin + i`.
struct AxisTaps {
    std::vector<int> first;
    std::vector<float> weights;
    // Holds one entry more than there are output pixels, starting with 0, so the last pixel's
    // range needs no special case.
    std::vector<size_t> offsets;
};

// Area averaging when shrinking (each output pixel averages the source span it covers), bilinear otherwise.
// Only the output pixels [begin, end) of the `targetLength` ones are computed.
AxisTaps axisTaps(int sourceLength, int targetLength, long begin, long end) {
    AxisTaps taps;
    const double scale = static_cast<double>(sourceLength) / targetLength;
    taps.offsets.reserve(static_cast<size_t>(end - begin) + 1);
    taps.offsets.push_back(0);
    for (long i = begin; i < end; ++i) {
        // Shrinking 3 pixels to 2 gives scale 1.5: output 0 covers 0 to 1.5, taking pixel 0 whole
        // and half of pixel 1, which normalise to weights 2/3 and 1/3.
        if (scale > 1.0) {
            const double from = i * scale;
            const double to = std::min<double>((i + 1) * scale, sourceLength);
            const int first = static_cast<int>(std::floor(from));
            // The span's end is exclusive: one ending at exactly 3.0 stops at pixel 2, one ending
            // at 3.2 still takes in pixel 3.
            const int last = std::min(sourceLength - 1, static_cast<int>(std::ceil(to)) - 1);
            const size_t start = taps.weights.size();
            double sum = 0;
            for (int s = first; s <= last; ++s) {
                const double w = std::max(0.0, std::min<double>(to, s + 1) - std::max<double>(from, s));
                taps.first.push_back(s);
                taps.weights.push_back(static_cast<float>(w));
                sum += w;
            }
            if (sum > 0) {
                for (size_t k = start; k < taps.weights.size(); ++k) taps.weights[k] = static_cast<float>(taps.weights[k] / sum);
            }
        } else {
            // Pixel centres are aligned, not edges: doubling 2 pixels to 4 puts output 1 at 0.25,
            // mixing 0.75 of pixel 0 with 0.25 of pixel 1. Output 0 lands at -0.25 and is clamped,
            // which repeats the edge pixel.
            double center = (i + 0.5) * scale - 0.5;
            center = std::clamp(center, 0.0, static_cast<double>(sourceLength - 1));
            const int first = static_cast<int>(std::floor(center));
            const double frac = center - first;
            taps.first.push_back(first);
            if (frac > 0 && first + 1 < sourceLength) {
                taps.weights.push_back(static_cast<float>(1.0 - frac));
                taps.first.push_back(first + 1);
                taps.weights.push_back(static_cast<float>(frac));
            } else {
                taps.weights.push_back(1.0f);
            }
        }
        taps.offsets.push_back(taps.weights.size());
    }
    return taps;
}

// Source-over of one premultiplied pixel onto another.
inline void blendOver(uint8_t* dst, const float src[4]) {
    // Alpha goes through the same formula as colour. A source of 128 with alpha 128 over 200 gives
    // 128 + 200 * 0.498 = 227.6, stored as 228.
    const float inverse = 1.0f - src[3] / 255.0f;
    for (int c = 0; c < 4; ++c) dst[c] = clampByte(src[c] + dst[c] * inverse);
}

}  // namespace

// One row of 256 straight values per alpha, built on first use and kept, so the pointer stays
// valid for later callers. Alpha 128 with colour 64 gives (64 * 255 + 64) / 128 = 128. Row 0 stays
// zero, as transparent pixels have no colour to recover, and colours above their alpha are capped
// at 255.
const uint8_t* unpremultiplyTable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(256 * 256, 0);
        for (unsigned a = 1; a < 256; ++a) {
            for (unsigned c = 0; c < 256; ++c) t[a * 256 + c] = static_cast<uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
        }
        return t;
    }();
    return table.data();
}

Image toStraightRGBA(const Image& image) {
    Image out = image;
    out.premultiplied = false;
    if (!image.premultiplied) return out;
    const uint8_t* table = unpremultiplyTable();
    // Bounded by the buffer as well as the dimensions, so a short buffer is converted only as far
    // as it has whole pixels.
    const size_t count = std::min(out.rgba.size(), image.byteCount());
    for (size_t i = 0; i + 3 < count; i += 4) {
        const uint8_t a = out.rgba[i + 3];
        if (a == 255) continue;  // opaque pixels are their own straight value
        const uint8_t* row = table + size_t{a} * 256;
        for (size_t c = 0; c < 3; ++c) out.rgba[i + c] = row[out.rgba[i + c]];
    }
    return out;
}

Image toPremultipliedRGBA(const Image& image) {
    Image out = image;
    premultiplyInPlace(out);
    return out;
}

// The flag makes a second call harmless; multiplying twice would darken the colours. Adding 127
// before dividing rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
void premultiplyInPlace(Image& image) {
    if (image.premultiplied) return;
    image.premultiplied = true;
    const size_t count = std::min(image.rgba.size(), image.byteCount());
    for (size_t i = 0; i + 3 < count; i += 4) {
        const unsigned a = image.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            image.rgba[i + c] = static_cast<uint8_t>((image.rgba[i + c] * a + 127) / 255);
        }
    }
}

BitmapContext::BitmapContext(int width, int height) {
    image_.premultiplied = true;
    if (width <= 0 || height <= 0) return;
    // Multiplied in 64 bits because 65536 x 65536 would overflow int. Exactly 16384 x 16384 is
    // still allowed.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxBitmapPixels) return;
    try {
        // The dimensions are set only once the pixels exist, so a failed allocation leaves an
        // image that empty() reports and the drawing methods skip.
        image_.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        image_.width = width;
        image_.height = height;
    } catch (const std::bad_alloc&) {
        image_.rgba.clear();
    }
}

void BitmapContext::fillRect(int x, int y, int w, int h, const RGBAColor& color) {
    if (image_.empty() || w <= 0 || h <= 0) return;
    const long x0 = std::max<long>(0, x), y0 = std::max<long>(0, y);
    const long x1 = std::min<long>(image_.width, static_cast<long>(x) + w);
    const long y1 = std::min<long>(image_.height, static_cast<long>(y) + h);
    if (x0 >= x1 || y0 >= y1) return;
    // Non-finite components count as 0, so a NaN alpha leaves the bitmap unchanged.
    const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    const double a = unit(color.a);
    // Premultiplied and rounded to whole byte values here: full red at alpha 0.5 becomes red 128,
    // alpha 128.
    const float src[4] = {static_cast<float>(std::round(unit(color.r) * a * 255.0)),
                          static_cast<float>(std::round(unit(color.g) * a * 255.0)),
                          static_cast<float>(std::round(unit(color.b) * a * 255.0)),
                          static_cast<float>(std::round(a * 255.0))};
    for (long row = y0; row < y1; ++row) {
        uint8_t* p = image_.rgba.data() + (static_cast<size_t>(row) * image_.width + x0) * 4;
        for (long col = x0; col < x1; ++col, p += 4) blendOver(p, src);
    }
}

void BitmapContext::drawImage(const Image& image, int x, int y, int w, int h) {
    if (image_.empty() || image.empty() || w <= 0 || h <= 0 || image.rgba.size() < image.byteCount()) return;
    const long x0 = std::max<long>(0, x), y0 = std::max<long>(0, y);
    const long x1 = std::min<long>(image_.width, static_cast<long>(x) + w);
    const long y1 = std::min<long>(image_.height, static_cast<long>(y) + h);
    if (x0 >= x1 || y0 >= y1) return;

    // Every allocation below comes before the first pixel is written, so running out of memory
    // cannot leave a half-drawn image.
    try {
        // Only a straight image is copied; the copy must outlive the pointer taken into it on the
        // next line.
        const Image source = image.premultiplied ? Image{} : toPremultipliedRGBA(image);
        const uint8_t* pixels = image.premultiplied ? image.rgba.data() : source.rgba.data();
        const size_t sourceStride = static_cast<size_t>(image.width) * 4;

        // Only the taps of the visible part of the target rectangle are needed.
        const AxisTaps columns = axisTaps(image.width, w, x0 - x, x1 - x);
        // Taps are numbered from the unclipped target: with y = -10, h = 100 and a bitmap 50 high,
        // rows 10 to 59 are computed, keeping the scale of the whole rectangle.
        const AxisTaps rows = axisTaps(image.height, h, y0 - y, y1 - y);

        // Per output row: blend the contributing source rows into one float row, then resample it horizontally.
        std::vector<float> line(sourceStride);
        for (long row = y0; row < y1; ++row) {
            const size_t r = static_cast<size_t>(row - y0);
            std::fill(line.begin(), line.end(), 0.0f);
            for (size_t k = rows.offsets[r]; k < rows.offsets[r + 1]; ++k) {
                const float weight = rows.weights[k];
                const uint8_t* src = pixels + static_cast<size_t>(rows.first[k]) * sourceStride;
                // Weights are applied to premultiplied values, so transparent pixels do not bleed
                // their colour into neighbours.
                for (size_t i = 0; i < sourceStride; ++i) line[i] += weight * src[i];
            }
            uint8_t* dst = image_.rgba.data() + (static_cast<size_t>(row) * image_.width + x0) * 4;
            for (long col = x0; col < x1; ++col, dst += 4) {
                const size_t c = static_cast<size_t>(col - x0);
                float px[4] = {0, 0, 0, 0};
                for (size_t k = columns.offsets[c]; k < columns.offsets[c + 1]; ++k) {
                    const float weight = columns.weights[k];
                    const float* s = line.data() + static_cast<size_t>(columns.first[k]) * 4;
                    for (int ch = 0; ch < 4; ++ch) px[ch] += weight * s[ch];
                }
                // Keep the colour within the alpha so the result stays a valid premultiplied pixel.
                px[3] = std::min(255.0f, std::max(0.0f, px[3]));
                for (int ch = 0; ch < 3; ++ch) px[ch] = std::min(px[ch], px[3]);
                blendOver(dst, px);
            }
        }
    } catch (const std::bad_alloc&) {
        // Nothing is drawn when the working memory cannot be had.
    }
}

}  // namespace qiro
