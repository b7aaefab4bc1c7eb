#pragma once
// Lossy WebP (with alpha) through libwebp.
#include "platform/Image.h"

#include <optional>
#include <string>

namespace qiro::WebPEncoder {

// WebP bytes at `quality` limited to 0...100 (default preset, method 4, thread level 1); nothing, after a warning
// with category "WebP", on any failure.
std::optional<std::string> encode(const Image& image, float quality);

}  // namespace qiro::WebPEncoder
