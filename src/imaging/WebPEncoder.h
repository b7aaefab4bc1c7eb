#pragma once
// Lossy WebP (with alpha) through libwebp.
#include "platform/Image.h"

#include <webp/encode.h>

#include <optional>
#include <string>

namespace qiro::WebPEncoder {

// The settings `encode` hands to libwebp: the default preset at `quality` limited to 0...100, method 4 (the
// balance of speed and size) and thread level 1 (multi-threaded where libwebp can). Nothing when libwebp refuses
// the preset.
std::optional<WebPConfig> config(float quality);

// WebP bytes at `quality` limited to 0...100 (default preset, method 4, thread level 1); nothing, after a warning
// with category "WebP", on any failure.
std::optional<std::string> encode(const Image& image, float quality);

}  // namespace qiro::WebPEncoder
