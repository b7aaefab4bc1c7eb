/*
 * Draws text glyph by glyph with FreeType into an RGBA buffer and records which pixels received
 * ink, so the expected boxes come from the drawing itself and not from font metrics. The
 * background is filled first; then each line moves a pen along its baseline, blends the glyphs and
 * turns its pixel extents into a normalised box. Each byte of a string is taken as one character
 * code, so text should be plain ASCII.
 */
#include "TextRendering.h"

#include <algorithm>
#include <ft2build.h>
#include <stdexcept>
#include FT_FREETYPE_H

namespace qiro::test {

RenderedText renderLines(const std::vector<std::string>& lines, int pixelSize, int width, int height,
                         std::array<uint8_t, 4> ink, std::array<uint8_t, 4> background, int margin) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType");
    if (FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face) != 0) {
        FT_Done_FreeType(library);
        throw std::runtime_error("DejaVu Sans is not installed");
    }
    FT_Set_Pixel_Sizes(face, 0, pixelSize);

    RenderedText out;
    out.image.width = width;
    out.image.height = height;
    out.image.rgba.resize(out.image.byteCount());
    for (size_t i = 0; i < out.image.rgba.size(); i += 4) std::copy(background.begin(), background.end(), &out.image.rgba[i]);

    int baseline = margin + pixelSize;
    for (const auto& text : lines) {
        int penX = margin;
        // The extents start inverted so that the first inked pixel sets all four. A line therefore
        // needs at least one visible glyph for its box to mean anything.
        int minX = width, minY = height, maxX = 0, maxY = 0;
        for (unsigned char ch : text) {
            if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            const int x0 = penX + g->bitmap_left, y0 = baseline - g->bitmap_top;
            for (unsigned row = 0; row < g->bitmap.rows; ++row) {
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    const int x = x0 + int(col), y = y0 + int(row);
                    const int coverage = g->bitmap.buffer[row * g->bitmap.pitch + col];
                    if (x < 0 || y < 0 || x >= width || y >= height || coverage == 0) continue;
                    // The maxima are exclusive, hence the + 1: ink in columns 20 to 29 gives 20
                    // and 30, a width of 10.
                    minX = std::min(minX, x), maxX = std::max(maxX, x + 1);
                    minY = std::min(minY, y), maxY = std::max(maxY, y + 1);
                    uint8_t* p = &out.image.rgba[(size_t(y) * width + x) * 4];
                    // Source-over in straight alpha.
                    const double sa = ink[3] / 255.0 * coverage / 255.0, da = p[3] / 255.0;
                    // Dividing by the resulting alpha keeps the colour unmixed over a clear
                    // background: black at coverage 128 over alpha 0 stays pure black with alpha
                    // 128.
                    const double oa = sa + da * (1 - sa);
                    for (int c = 0; c < 3; ++c) {
                        const double v = oa > 0 ? (ink[c] * sa + p[c] * da * (1 - sa)) / oa : 0;
                        p[c] = uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
                    }
                    p[3] = uint8_t(std::clamp(oa * 255 + 0.5, 0.0, 255.0));
                }
            }
            // The advance is in 1/64 pixel, so the shift gives whole pixels.
            penX += int(g->advance.x >> 6);
        }
        // Rows count from the top but boxes from the bottom, so the lowest ink edge gives y: rows
        // 40 to 59 of 200 give y 0.7 and height 0.1.
        out.boxes.push_back({double(minX) / width, 1.0 - double(maxY) / height, double(maxX - minX) / width,
                             double(maxY - minY) / height});
        baseline += pixelSize * 18 / 10;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return out;
}

}  // namespace qiro::test
