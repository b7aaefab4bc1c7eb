#pragma once
// Reproducible screenshot-like test images: a window with a drop shadow and rounded corners on a transparent
// margin, a title bar gradient, a sidebar list, a code editor, a text document, a banner gradient and a photo-like
// region with fine grain. Every pixel is a function of its position and a fixed seed.
#include "platform/Image.h"

namespace qiro::bench {

// Premultiplied RGBA, as the renderer hands images to the encoder.
Image makeScreenshot(int width, int height);

}  // namespace qiro::bench
