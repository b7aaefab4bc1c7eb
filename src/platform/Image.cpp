#include "platform/Image.h"

#include <algorithm>
#include <cmath>

namespace qiro {

namespace {

// Bitmaps above this many pixels (4 GiB of RGBA) are not made: the caller gets an empty image instead of an
// allocation that fails or exhausts memory.
constexpr uint64_t kMaxBitmapPixels = uint64_t{1} << 30;

uint8_t clampByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v + 0.5f);
}

// The source pixels that make one output pixel along one axis, with their weights (summing to 1).
struct AxisTap {
    int first = 0;
    std::vector<float> weights;
};

// Area averaging when shrinking (each output pixel averages the source span it covers), bilinear otherwise.
std::vector<AxisTap> axisTaps(int sourceLength, int targetLength) {
    std::vector<AxisTap> taps(static_cast<size_t>(targetLength));
    const double scale = static_cast<double>(sourceLength) / targetLength;
    for (int i = 0; i < targetLength; ++i) {
        AxisTap& tap = taps[static_cast<size_t>(i)];
        if (scale > 1.0) {
            const double begin = i * scale;
            const double end = std::min<double>((i + 1) * scale, sourceLength);
            const int first = static_cast<int>(std::floor(begin));
            const int last = std::min(sourceLength - 1, static_cast<int>(std::ceil(end)) - 1);
            tap.first = first;
            double sum = 0;
            for (int s = first; s <= last; ++s) {
                const double w = std::min<double>(end, s + 1) - std::max<double>(begin, s);
                tap.weights.push_back(static_cast<float>(std::max(0.0, w)));
                sum += std::max(0.0, w);
            }
            if (sum > 0) {
                for (float& w : tap.weights) w = static_cast<float>(w / sum);
            }
        } else {
            double center = (i + 0.5) * scale - 0.5;
            center = std::clamp(center, 0.0, static_cast<double>(sourceLength - 1));
            const int first = static_cast<int>(std::floor(center));
            const double frac = center - first;
            tap.first = first;
            if (frac > 0 && first + 1 < sourceLength) {
                tap.weights = {static_cast<float>(1.0 - frac), static_cast<float>(frac)};
            } else {
                tap.weights = {1.0f};
            }
        }
    }
    return taps;
}

// Source-over of one premultiplied pixel onto another.
inline void blendOver(uint8_t* dst, const float src[4]) {
    const float inverse = 1.0f - src[3] / 255.0f;
    for (int c = 0; c < 4; ++c) dst[c] = clampByte(src[c] + dst[c] * inverse);
}

}  // namespace

Image toStraightRGBA(const Image& image) {
    Image out = image;
    out.premultiplied = false;
    if (!image.premultiplied) return out;
    const size_t count = std::min(out.rgba.size(), image.byteCount());
    for (size_t i = 0; i + 3 < count; i += 4) {
        const unsigned a = out.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            const unsigned v = out.rgba[i + c];
            out.rgba[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (v * 255 + a / 2) / a));
        }
    }
    return out;
}

Image toPremultipliedRGBA(const Image& image) {
    Image out = image;
    out.premultiplied = true;
    if (image.premultiplied) return out;
    const size_t count = std::min(out.rgba.size(), image.byteCount());
    for (size_t i = 0; i + 3 < count; i += 4) {
        const unsigned a = out.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            out.rgba[i + c] = static_cast<uint8_t>((out.rgba[i + c] * a + 127) / 255);
        }
    }
    return out;
}

BitmapContext::BitmapContext(int width, int height) {
    image_.premultiplied = true;
    if (width <= 0 || height <= 0) return;
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxBitmapPixels) return;
    image_.width = width;
    image_.height = height;
    image_.rgba.assign(image_.byteCount(), 0);
}

void BitmapContext::fillRect(int x, int y, int w, int h, const RGBAColor& color) {
    if (image_.empty() || w <= 0 || h <= 0) return;
    const long x0 = std::max<long>(0, x), y0 = std::max<long>(0, y);
    const long x1 = std::min<long>(image_.width, static_cast<long>(x) + w);
    const long y1 = std::min<long>(image_.height, static_cast<long>(y) + h);
    if (x0 >= x1 || y0 >= y1) return;
    const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    const double a = unit(color.a);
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

    const Image source = image.premultiplied ? Image{} : toPremultipliedRGBA(image);
    const uint8_t* pixels = image.premultiplied ? image.rgba.data() : source.rgba.data();
    const size_t sourceStride = static_cast<size_t>(image.width) * 4;

    // Only the taps of the visible part of the target rectangle are needed.
    const std::vector<AxisTap> columns = axisTaps(image.width, w);
    const std::vector<AxisTap> rows = axisTaps(image.height, h);

    // Per output row: blend the contributing source rows into one float row, then resample it horizontally.
    std::vector<float> line(sourceStride);
    for (long row = y0; row < y1; ++row) {
        const AxisTap& vertical = rows[static_cast<size_t>(row - y)];
        std::fill(line.begin(), line.end(), 0.0f);
        for (size_t k = 0; k < vertical.weights.size(); ++k) {
            const float weight = vertical.weights[k];
            const uint8_t* src = pixels + static_cast<size_t>(vertical.first + static_cast<int>(k)) * sourceStride;
            for (size_t i = 0; i < sourceStride; ++i) line[i] += weight * src[i];
        }
        uint8_t* dst = image_.rgba.data() + (static_cast<size_t>(row) * image_.width + x0) * 4;
        for (long col = x0; col < x1; ++col, dst += 4) {
            const AxisTap& horizontal = columns[static_cast<size_t>(col - x)];
            float px[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < horizontal.weights.size(); ++k) {
                const float weight = horizontal.weights[k];
                const float* s = line.data() + static_cast<size_t>(horizontal.first + static_cast<int>(k)) * 4;
                for (int c = 0; c < 4; ++c) px[c] += weight * s[c];
            }
            // Keep the colour within the alpha so the result stays a valid premultiplied pixel.
            px[3] = std::min(255.0f, std::max(0.0f, px[3]));
            for (int c = 0; c < 3; ++c) px[c] = std::min(px[c], px[3]);
            blendOver(dst, px);
        }
    }
}

}  // namespace qiro
