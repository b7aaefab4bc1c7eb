/*
 * Paints an artificial desktop screenshot of any requested size, pixel by pixel: a rounded window
 * with a title bar, a sidebar, a dark code pane and a document pane, over a soft shadow and
 * transparency. makeScreenshot first lays out rectangles from the image height, then finds the
 * region under each pixel centre and blends background, text ink or noise into one colour. Text
 * goes through textCoverage, which picks a letter by hashing line and column and asks Glyphs for
 * its coverage. Variation comes from hashes of integer coordinates and fixed seeds, with no random
 * generator state, so pixels do not depend on the order they are visited.
 */
#include "ScreenshotImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace qiro::bench {

namespace {

// The shifts and odd multiplications are each reversible, so distinct inputs give distinct
// outputs; 0 maps to 0.
uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Hashes y with the seed before combining it with x, so the two coordinates are not
// interchangeable. Negative coordinates wrap to unsigned values, which is well defined.
uint32_t hash2(int x, int y, uint32_t seed) {
    return hash32(static_cast<uint32_t>(x) * 0x9E3779B1u ^ hash32(static_cast<uint32_t>(y) + seed * 0x85EBCA77u));
}

// Keeps 24 bits because a float holds integers of that size exactly. Both ends are reachable: 0
// gives 0 and 0xFFFFFF gives 1.
float unit(uint32_t h) { return static_cast<float>(h & 0xFFFFFF) / static_cast<float>(0xFFFFFF); }

// Smooth value noise in 0...1.
float valueNoise(float x, float y, uint32_t seed) {
    // floor rather than a plain cast, which would round negative coordinates towards zero and pick
    // the wrong lattice cell.
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    // Eases the weights so the slope is zero at lattice points and cell borders don't show: 0.25
    // becomes 0.0625 * 2.5 = 0.156.
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float a = unit(hash2(x0, y0, seed)), b = unit(hash2(x0 + 1, y0, seed));
    const float c = unit(hash2(x0, y0 + 1, seed)), d = unit(hash2(x0 + 1, y0 + 1, seed));
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

// Adds five octaves, each at half the strength of the last and with its own seed, so a call uses
// seed to seed + 4.
float fractalNoise(float x, float y, uint32_t seed) {
    float sum = 0, amplitude = 0.5f, frequency = 1;
    for (int octave = 0; octave < 5; ++octave) {
        sum += amplitude * valueNoise(x * frequency, y * frequency, seed + static_cast<uint32_t>(octave));
        amplitude *= 0.5f;
        // Slightly off 2, so the lattice points of successive octaves mostly don't coincide.
        frequency *= 2.03f;
    }
    // The amplitudes add up to 0.96875, so the result stays just below 1.
    return sum / 0.97f;
}

struct Rgb {
    float r, g, b;
};

// t is not clamped; values outside 0...1 extrapolate past a or b.
Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// 64 made-up glyphs of 5 x 7 cells; the coverage of a point inside a glyph box is the bilinear blend of its cells,
// which gives anti-aliased edges like rendered text.
class Glyphs {
public:
    Glyphs() {
        for (uint32_t g = 0; g < 64; ++g) {
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    const bool stem = col == 0 || (g % 3 == 0 && col == 4);
                    const bool bar = row == 0 || row == 3 || row == 6;
                    const uint32_t h = hash2(col, row, g + 77);
                    // Keeps about three quarters of the stem cells, a third of the bar cells and a
                    // seventh of the rest. Every third glyph also has a right-hand stem.
                    cells_[g][static_cast<size_t>(row * 5 + col)] =
                        ((stem && h % 4 != 0) || (bar && h % 3 == 0) || h % 7 == 0) ? 1.0f : 0.0f;
                }
            }
        }
    }
    // u in 0...5, v in 0...7 inside the glyph box.
    float coverage(uint32_t glyph, float u, float v) const {
        // Cell values sit at cell centres, hence the 0.5 shift; the clamp extends the border cells
        // flat to the edge of the box.
        const float x = std::clamp(u - 0.5f, 0.0f, 4.0f), y = std::clamp(v - 0.5f, 0.0f, 6.0f);
        // Stops one short of the last cell so that x0 + 1 and y0 + 1 stay in the table. At x = 4,
        // x0 is 3 and fx is 1, which yields column 4 exactly.
        const int x0 = std::min(3, static_cast<int>(x)), y0 = std::min(5, static_cast<int>(y));
        const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
        const auto& c = cells_[glyph % 64];
        const auto at = [&](int cx, int cy) { return c[static_cast<size_t>(cy * 5 + cx)]; };
        const float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
        const float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
        // Steepens the blend to sharpen edges: 0.25 or less becomes 0, 0.5 stays 0.5, and 0.75 or
        // more becomes 1.
        return std::clamp((top + (bottom - top) * fy - 0.25f) * 2.0f, 0.0f, 1.0f);
    }

private:
    std::array<std::array<float, 35>, 64> cells_{};
};

struct Rect {
    float x0, y0, x1, y1;
    // Half-open, so rectangles that share an edge do not both claim a point on it.
    bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Text lines inside a rectangle: returns the ink coverage at (x, y) and which word it belongs to.
float textCoverage(const Glyphs& glyphs, const Rect& area, float x, float y, float size, float lineGap, uint32_t seed,
                   uint32_t* word) {
    // Early returns leave *word untouched, so callers that read it must initialise it.
    if (!area.contains(x, y)) return 0;
    const float lineHeight = size * lineGap;
    const float ly = y - area.y0;
    const int line = static_cast<int>(ly / lineHeight);
    const float inLine = ly - static_cast<float>(line) * lineHeight;
    if (inLine >= size) return 0;
    const uint32_t lineHash = hash2(line, 0, seed);
    const float indent = static_cast<float>(lineHash % 5) * size * 1.2f;
    // Between 35% and 95% of the area width, measured from the indent; a line running past the
    // right edge is cut by the contains test.
    const float lineLength = (area.x1 - area.x0) * (0.35f + 0.6f * unit(hash32(lineHash)));
    const float lx = x - area.x0 - indent;
    // Must come before the cast to a column, since truncation would fold small negative lx into
    // column 0. Lines whose hash divides by 9 stay blank.
    if (lx < 0 || lx > lineLength || lineHash % 9 == 0) return 0;
    const float advance = size * 0.62f;
    const int column = static_cast<int>(lx / advance);
    const uint32_t h = hash2(column, line, seed);
    // Words of 2 to 9 letters separated by spaces.
    if (h % 6 == 0) return 0;
    // Groups columns in fixed runs of six, independent of the blanks: columns 0 to 5 of a line
    // share one value.
    if (word) *word = hash2(column / 6, line, seed + 1);
    // A letter fills 0.5 of the 0.62 size advance, so u passes 5 in the gap between letters.
    const float u = (lx - static_cast<float>(column) * advance) / (size * 0.5f) * 5.0f;
    const float v = inLine / size * 7.0f;
    if (u >= 5.0f) return 0;
    return glyphs.coverage(h, u, v);
}

}  // namespace

Image makeScreenshot(int width, int height) {
    // Built on the first call and shared by later ones; it is read-only afterwards.
    static const Glyphs glyphs;
    Image image;
    image.width = width;
    image.height = height;
    image.premultiplied = true;
    // Needs width and height set first. The loops write width * height * 4 bytes through raw
    // pointers, so byteCount() must be at least that.
    image.rgba.resize(image.byteCount());

    const float s = static_cast<float>(height) / 1080.0f;  // scale of every UI measure
    const float margin = 48 * s, radius = 14 * s, shadow = 28 * s;
    const Rect window{margin, margin * 0.8f, static_cast<float>(width) - margin, static_cast<float>(height) - margin * 1.2f};
    const float titleBottom = window.y0 + 38 * s;
    const Rect sidebar{window.x0, titleBottom, window.x0 + (window.x1 - window.x0) * 0.2f, window.y1};
    // The panes share edges and fill the window below the title bar. At 1920 x 1080 the sidebar is
    // about 365 wide, the code pane 759 and the document pane 700.
    const Rect code{sidebar.x1, titleBottom, sidebar.x1 + (window.x1 - sidebar.x1) * 0.52f, window.y1};
    const Rect doc{code.x1, titleBottom, window.x1, window.y1};
    const float docW = doc.x1 - doc.x0, docH = doc.y1 - doc.y0;
    const Rect banner{doc.x0 + docW * 0.06f, doc.y0 + docH * 0.04f, doc.x1 - docW * 0.06f, doc.y0 + docH * 0.16f};
    const Rect photo{doc.x0 + docW * 0.06f, doc.y0 + docH * 0.46f, doc.x1 - docW * 0.06f, doc.y0 + docH * 0.80f};
    const Rect docText1{doc.x0 + docW * 0.06f, doc.y0 + docH * 0.19f, doc.x1 - docW * 0.06f, doc.y0 + docH * 0.44f};
    const Rect docText2{doc.x0 + docW * 0.06f, doc.y0 + docH * 0.82f, doc.x1 - docW * 0.06f, doc.y1 - 8 * s};
    const Rect codeText{code.x0 + 56 * s, code.y0 + 12 * s, code.x1 - 8 * s, code.y1};
    // Shares its top, text size and line gap with codeText, which keeps the gutter rows level with
    // the code rows.
    const Rect gutter{code.x0 + 8 * s, code.y0 + 12 * s, code.x0 + 44 * s, code.y1};
    const Rect sideText{sidebar.x0 + 40 * s, sidebar.y0 + 16 * s, sidebar.x1 - 12 * s, sidebar.y1};
    // Row 6, counting from 0. The 26 step equals the sidebar text size 13 times its line gap 2.0,
    // and the icons use it too, so change them together. Starting 6 higher centres the 26-high
    // band on the 14-high icon.
    const float selectedTop = sidebar.y0 + 16 * s + 6 * 26 * s - 6 * s;

    const Rgb syntax[] = {{0.34f, 0.61f, 0.84f}, {0.81f, 0.57f, 0.47f}, {0.71f, 0.81f, 0.66f},
                          {0.86f, 0.86f, 0.67f}, {0.77f, 0.52f, 0.75f}, {0.83f, 0.83f, 0.83f}};

    for (int py = 0; py < height; ++py) {
        // The cast makes the multiplication run in size_t, avoiding int overflow on large images.
        uint8_t* row = image.rgba.data() + static_cast<size_t>(py) * width * 4;
        const float y = static_cast<float>(py) + 0.5f;
        for (int px = 0; px < width; ++px) {
            const float x = static_cast<float>(px) + 0.5f;
            // Distance outside the rounded window rectangle (negative inside).
            const float qx = std::max(std::max(window.x0 + radius - x, x - (window.x1 - radius)), 0.0f);
            const float qy = std::max(std::max(window.y0 + radius - y, y - (window.y1 - radius)), 0.0f);
            // Distance to the rectangle inset by the radius, minus the radius, which rounds the
            // corners. On a straight edge it is 0.
            const float outside = std::sqrt(qx * qx + qy * qy) - radius;
            // A one-pixel ramp for smooth edges: full cover half a pixel inside, 0.5 on the edge,
            // none half a pixel outside.
            const float windowCover = std::clamp(0.5f - outside, 0.0f, 1.0f);
            // Soft shadow below the window, offset downwards.
            const float sy = y - 10 * s;
            const float sqx = std::max(std::max(window.x0 + radius - x, x - (window.x1 - radius)), 0.0f);
            const float sqy = std::max(std::max(window.y0 + radius - sy, sy - (window.y1 - radius)), 0.0f);
            const float shadowDist = std::max(0.0f, std::sqrt(sqx * sqx + sqy * sqy) - radius);
            // Gaussian falloff from 0.45 at the shadow's edge. At scale 1 the deviation is 11.2,
            // so 28 pixels out about 0.02 is left.
            const float shadowAlpha = 0.45f * std::exp(-shadowDist * shadowDist / (2 * (shadow / 2.5f) * (shadow / 2.5f)));

            Rgb c{0, 0, 0};
            if (windowCover > 0) {
                if (y < titleBottom) {
                    c = mix({0.93f, 0.93f, 0.94f}, {0.85f, 0.85f, 0.87f}, (y - window.y0) / (titleBottom - window.y0));
                    // Three window buttons.
                    for (int b = 0; b < 3; ++b) {
                        const float cx = window.x0 + (22 + 20 * b) * s, cy = (window.y0 + titleBottom) / 2;
                        const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) - 6 * s;
                        const Rgb button[] = {{1.0f, 0.37f, 0.34f}, {1.0f, 0.74f, 0.18f}, {0.16f, 0.79f, 0.25f}};
                        c = mix(c, button[b], std::clamp(0.5f - d, 0.0f, 1.0f));
                    }
                } else if (sidebar.contains(x, y)) {
                    c = {0.94f, 0.94f, 0.95f};
                    if (y >= selectedTop && y < selectedTop + 26 * s && x > sidebar.x0 + 8 * s && x < sidebar.x1 - 8 * s) {
                        c = {0.2f, 0.48f, 0.96f};
                    }
                    // Recognises the highlight by the fill colour just set, so it must run before
                    // the icon changes c, and new fill colours must still satisfy this test.
                    const bool selected = c.b > 0.9f && c.r < 0.5f;
                    // Icons: small rounded squares in list colours.
                    const float line = std::floor((y - sidebar.y0 - 16 * s) / (26 * s));
                    const float iconY = sidebar.y0 + 16 * s + line * 26 * s;
                    if (x > sidebar.x0 + 16 * s && x < sidebar.x0 + 30 * s && y > iconY && y < iconY + 14 * s) {
                        const uint32_t h = hash2(static_cast<int>(line), 3, 5);
                        c = selected ? Rgb{1, 1, 1} : Rgb{0.3f + 0.5f * unit(h), 0.4f, 0.9f - 0.5f * unit(h >> 3)};
                    }
                    // Each text area passes its own seed so their contents differ. Word values use
                    // seed + 1, so leave a gap between seeds.
                    const float ink = textCoverage(glyphs, sideText, x, y, 13 * s, 2.0f, 11, nullptr);
                    c = mix(c, selected ? Rgb{1, 1, 1} : Rgb{0.15f, 0.15f, 0.17f}, ink);
                } else if (code.contains(x, y)) {
                    c = {0.12f, 0.12f, 0.13f};
                    if (gutter.contains(x, y)) {
                        const float ink = textCoverage(glyphs, gutter, x, y, 13 * s, 1.55f, 21, nullptr);
                        c = mix(c, {0.45f, 0.45f, 0.48f}, ink);
                    } else {
                        uint32_t word = 0;
                        const float ink = textCoverage(glyphs, codeText, x, y, 13 * s, 1.55f, 23, &word);
                        // Where no letter was hit, word is still 0 but ink is 0 too, so the colour
                        // has no effect. The modulus must match the size of syntax.
                        c = mix(c, syntax[word % 6], ink);
                    }
                } else {
                    c = {1, 1, 1};
                    if (banner.contains(x, y)) {
                        const float t = (x - banner.x0) / (banner.x1 - banner.x0);
                        const float u = (y - banner.y0) / (banner.y1 - banner.y0);
                        c = mix(mix({0.99f, 0.42f, 0.39f}, {0.55f, 0.33f, 0.95f}, t), {0.2f, 0.75f, 0.95f}, u * 0.6f);
                        // Leaves room for a single line: at scale 1 the area is about 83.5 high
                        // and a line takes 34 * 2.5 = 85.
                        const float ink = textCoverage(glyphs, {banner.x0 + 24 * s, banner.y0 + 30 * s, banner.x1, banner.y1},
                                                       x, y, 34 * s, 2.5f, 31, nullptr);
                        c = mix(c, {1, 1, 1}, ink);
                    } else if (photo.contains(x, y)) {
                        const float fx = (x - photo.x0) / (photo.x1 - photo.x0), fy = (y - photo.y0) / (photo.y1 - photo.y0);
                        // Samples noise at a fixed second coordinate, so the horizon depends on
                        // the column alone. It lies between 0.45 and 0.70 of the photo height,
                        // which also keeps the division by hills below away from zero.
                        const float hills = 0.45f + 0.25f * fractalNoise(fx * 3, 0.5f, 3) - fy * 0.0f;
                        const float n = fractalNoise(fx * 9, fy * 6, 7);
                        if (fy < hills) {
                            c = mix({0.45f, 0.68f, 0.93f}, {0.86f, 0.92f, 0.98f}, fy / hills);
                            // Noise below 0.55 leaves clear sky; cloud is solid from about 0.88.
                            const float cloud = std::clamp((fractalNoise(fx * 5, fy * 9, 13) - 0.55f) * 3.0f, 0.0f, 1.0f);
                            c = mix(c, {0.97f, 0.97f, 0.98f}, cloud);
                        } else {
                            c = mix({0.25f, 0.45f, 0.18f}, {0.55f, 0.5f, 0.25f}, n);
                            c = mix(c, {0.1f, 0.2f, 0.08f}, (fy - hills) * 0.8f);
                        }
                        // Sensor grain.
                        const float grain = (unit(hash2(px, py, 99)) - 0.5f) * 0.035f;
                        // Hashed by pixel index, so the grain stays one pixel fine at any scale.
                        // The same offset, at most 0.0175 either way, goes to all three channels
                        // and shifts brightness, not hue.
                        c = {c.r + grain, c.g + grain, c.b + grain};
                    } else if (docText1.contains(x, y) || docText2.contains(x, y)) {
                        const bool first = docText1.contains(x, y);
                        const float ink = textCoverage(glyphs, first ? docText1 : docText2, x, y, 15 * s, 1.6f,
                                                       first ? 41 : 43, nullptr);
                        c = mix(c, {0.1f, 0.1f, 0.12f}, ink);
                    }
                }
            }
            // Window over the shadow over transparency, premultiplied.
            const float a = windowCover + shadowAlpha * (1 - windowCover);
            const auto byte = [](float v) { return static_cast<uint8_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); };
            uint8_t* p = row + static_cast<size_t>(px) * 4;
            const auto unitClamp = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
            // Colour is scaled by windowCover, not a, because the black shadow adds alpha but no
            // colour. White at cover 0.5 over shadow 0.2 gives 128, 128, 128 with alpha 153.
            p[0] = byte(unitClamp(c.r) * windowCover);
            p[1] = byte(unitClamp(c.g) * windowCover);
            p[2] = byte(unitClamp(c.b) * windowCover);
            p[3] = byte(a);
        }
    }
    return image;
}

}  // namespace qiro::bench
