#pragma once
// The lossless PNG writer of the Linux image codec: rows filtered and deflated in bands on several threads.
#include "pixels/BandedDeflate.h"
#include "platform/Image.h"

#include <optional>
#include <string>

namespace qiro {

// The zlib level of writeBandedPng's image data: the export's default PNG level, so that an output at that level is
// the lossless PNG itself.
inline constexpr int kBandedPngLevel = 5;

// An 8-bit RGBA PNG of the image (straight alpha, a premultiplied image is un-premultiplied through
// unpremultiplyTable): IHDR, sRGB (perceptual), the image data, IEND. Every row takes the filter whose residuals,
// read as signed bytes, have the smallest sum of magnitudes (the first such of None, Sub, Up, Average, Paeth); rows
// are filtered in bands of `bandRows` side by side and deflated by zlib at kBandedPngLevel in bands of
// `deflateBandBytes` (deflateInBands). The image data is one IDAT chunk up to 1 GiB, else several. Nothing when the
// image has no pixels, fewer bytes than its size, or memory runs out.
std::optional<std::string> writeBandedPng(const Image& image, int bandRows = 64,
                                          size_t deflateBandBytes = kDeflateBandBytes);

}  // namespace qiro
