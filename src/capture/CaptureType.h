#pragma once
// The kind of a capture and the value every written task comes back as.
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

enum class CaptureType { screen, window, area, allInOne };

// "screen", "window", "area", "all_in_one".
const char* captureTypeRawValue(CaptureType type);
// Exactly one of the four raw values (case-sensitive); anything else gives nothing.
std::optional<CaptureType> captureTypeFromRawValue(std::string_view raw);

// A written task.
struct CaptureResult {
    std::string taskId;
    std::string basePngPath;
    int width = 0;
    int height = 0;
    double scaleFactor = 1;
};

}  // namespace qiro
