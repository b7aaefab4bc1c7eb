#pragma once
// A premultiplied RGBA8 drawing surface: the resizing and flattening of the image encoder.
#include "platform/Image.h"

namespace qiro {

struct RGBAColor {
    double r = 0, g = 0, b = 0, a = 1;  // straight components in 0...1
};

// A premultiplied RGBA8 drawing surface, transparent when created; empty (and drawing nothing) when the size is not
// positive, above 2^28 pixels, or the memory cannot be had.
class BitmapContext {
public:
    BitmapContext(int width, int height);
    int width() const { return image_.width; }
    int height() const { return image_.height; }
    // Source-over fill of a rectangle in pixel coordinates (origin top-left).
    void fillRect(int x, int y, int w, int h, const RGBAColor& color);
    // Source-over draw of the image scaled into the rectangle with high-quality interpolation (drawScaledOver);
    // nothing is drawn when the working memory cannot be had.
    void drawImage(const Image& image, int x, int y, int w, int h);
    // The premultiplied pixels drawn so far.
    Image takeImage() const { return image_; }

private:
    Image image_;
};

}  // namespace qiro
