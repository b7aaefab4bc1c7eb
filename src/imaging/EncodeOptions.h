#pragma once
// What an export is encoded as: the format, the level (one 0...10 scale for every format) and optional redraw steps.
#include "imaging/BitmapContext.h"

#include <optional>
#include <string>
#include <string_view>

namespace qiro {

enum class EncodeFormat { png, jpeg, webp };

// "png", "jpeg", "webp".
std::string_view toString(EncodeFormat format);
// Exactly "png", "jpeg" or "webp" (case-sensitive); anything else, "jpg" included, gives nothing.
std::optional<EncodeFormat> encodeFormatFromString(std::string_view raw);

struct TargetSize {
    double width = 0;
    double height = 0;
};

struct EncodeOptions {
    int level = 0;
    // When present, the image is first drawn over this colour, which removes transparency.
    std::optional<RGBAColor> background;
    // When present, the image is first redrawn at this size in pixels.
    std::optional<TargetSize> targetSize;
    // Write through a temporary file that replaces the target.
    bool atomic = false;
};

// The user's export choice: level 0...10 and the format.
struct CompressOptions {
    int level = 5;
    EncodeFormat format = EncodeFormat::png;
};

}  // namespace qiro
