#pragma once
// Renders lines of text with FreeType and DejaVu Sans into an image, for recognition fixtures, and tells where
// each line was drawn.
#include "platform/Image.h"
#include "platform/TextRecognizer.h"

#include <array>
#include <string>
#include <vector>

namespace qiro::test {

struct RenderedText {
    Image image;
    // Each line's ink box, normalised with the origin at the bottom left (as recognizers report).
    std::vector<NormalizedBox> boxes;
};

// Straight RGBA colours; the background may be transparent. Lines start at x = margin, one every 1.8 sizes.
RenderedText renderLines(const std::vector<std::string>& lines, int pixelSize, int width, int height,
                         std::array<uint8_t, 4> ink, std::array<uint8_t, 4> background, int margin = 20);

}  // namespace qiro::test
