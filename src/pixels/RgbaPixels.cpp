#include "pixels/RgbaPixels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qiro {

namespace {

// For each output pixel along one axis, the source pixels that make it and their weights (summing to 1):
// taps [offsets[i], offsets[i + 1]) of `first`/`weights` belong to output pixel `begin + i`.
struct AxisTaps {
    std::vector<int> first;
    std::vector<float> weights;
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
        if (scale > 1.0) {
            const double from = i * scale;
            const double to = std::min<double>((i + 1) * scale, sourceLength);
            const int first = static_cast<int>(std::floor(from));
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
                for (size_t k = start; k < taps.weights.size(); ++k) {
                    taps.weights[k] = static_cast<float>(taps.weights[k] / sum);
                }
            }
        } else {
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

}  // namespace

const uint8_t* unpremultiplyTable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(256 * 256, 0);
        for (unsigned a = 1; a < 256; ++a) {
            for (unsigned c = 0; c < 256; ++c) {
                t[a * 256 + c] = static_cast<uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
            }
        }
        return t;
    }();
    return table.data();
}

void unpremultiplyPixels(uint8_t* rgba, size_t bytes) {
    const uint8_t* table = unpremultiplyTable();
    for (size_t i = 0; i + 3 < bytes; i += 4) {
        const uint8_t a = rgba[i + 3];
        if (a == 255) continue;  // opaque pixels are their own straight value
        const uint8_t* row = table + size_t{a} * 256;
        for (size_t c = 0; c < 3; ++c) rgba[i + c] = row[rgba[i + c]];
    }
}

void premultiplyPixels(uint8_t* rgba, size_t bytes) {
    for (size_t i = 0; i + 3 < bytes; i += 4) {
        const unsigned a = rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) rgba[i + c] = static_cast<uint8_t>((rgba[i + c] * a + 127) / 255);
    }
}

void drawScaledOver(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target, int targetWidth,
                    int targetHeight, int x, int y, int w, int h) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0 || w <= 0 || h <= 0) return;
    const long x0 = std::max<long>(0, x), y0 = std::max<long>(0, y);
    const long x1 = std::min<long>(targetWidth, static_cast<long>(x) + w);
    const long y1 = std::min<long>(targetHeight, static_cast<long>(y) + h);
    if (x0 >= x1 || y0 >= y1) return;
    const size_t sourceStride = static_cast<size_t>(sourceWidth) * 4;

    // Only the taps of the visible part of the target rectangle are needed.
    const AxisTaps columns = axisTaps(sourceWidth, w, x0 - x, x1 - x);
    const AxisTaps rows = axisTaps(sourceHeight, h, y0 - y, y1 - y);

    // Per output row: blend the contributing source rows into one float row, then resample it horizontally.
    std::vector<float> line(sourceStride);
    for (long row = y0; row < y1; ++row) {
        const size_t r = static_cast<size_t>(row - y0);
        std::fill(line.begin(), line.end(), 0.0f);
        for (size_t k = rows.offsets[r]; k < rows.offsets[r + 1]; ++k) {
            const float weight = rows.weights[k];
            const uint8_t* src = source + static_cast<size_t>(rows.first[k]) * sourceStride;
            for (size_t i = 0; i < sourceStride; ++i) line[i] += weight * src[i];
        }
        uint8_t* dst = target + (static_cast<size_t>(row) * targetWidth + x0) * 4;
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
            blendPixelOver(dst, px);
        }
    }
}

}  // namespace qiro
