#pragma once
// Kernels over RGBA8 pixels (4 bytes r, g, b, a, rows packed without padding) shared by the image layers: the
// platform's codecs make thumbnails and straight-alpha PNG rows with them, imaging resizes and flattens with them.
#include <cstddef>
#include <cstdint>

namespace qiro {

// The straight value of a premultiplied component, c' = min(255, (c * 255 + a / 2) / a) for a > 0, else 0, for
// every alpha and component: table[a * 256 + c], 256 x 256 entries.
const uint8_t* unpremultiplyTable();

// Un-premultiplies the whole pixels of `bytes` bytes in place through unpremultiplyTable (opaque pixels stay).
void unpremultiplyPixels(uint8_t* rgba, size_t bytes);
// Premultiplies the whole pixels of `bytes` bytes in place: c' = (c * a + 127) / 255.
void premultiplyPixels(uint8_t* rgba, size_t bytes);

// A component in 0...255 rounded to a byte; NaN and values below 0 give 0.
inline uint8_t clampPixelByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v + 0.5f);
}

// Source-over of one premultiplied pixel (components in 0...255) onto a premultiplied RGBA8 pixel.
inline void blendPixelOver(uint8_t* dst, const float src[4]) {
    const float inverse = 1.0f - src[3] / 255.0f;
    for (int c = 0; c < 4; ++c) dst[c] = clampPixelByte(src[c] + dst[c] * inverse);
}

// Draws the premultiplied `source` (sourceWidth x sourceHeight) scaled into the rectangle (x, y, w, h) of the
// premultiplied `target` (targetWidth x targetHeight), source over what is there and clipped to the target: each
// output pixel averages the source area it covers when shrinking, bilinear otherwise. Only the visible part of the
// rectangle costs time and memory. Nothing happens when either side or the rectangle is empty. Throws std::bad_alloc,
// before drawing anything, when its working memory cannot be had.
void drawScaledOver(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target, int targetWidth,
                    int targetHeight, int x, int y, int w, int h);

}  // namespace qiro
