#pragma once
// The displays as windows see them: frames in screen points (origin at the lower left of the main screen, y up).
#include "platform/Geometry.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qiro {

struct ScreenInfo {
    uint32_t displayId = 0;
    Rect frame;
    // The frame without the menu bar and the dock (or panels).
    Rect visibleFrame;
    double backingScaleFactor = 1;
};

class ScreenList {
public:
    virtual ~ScreenList() = default;
    // Every screen in the system's order; the first holds the menu bar.
    virtual std::vector<ScreenInfo> screens() const = 0;
    // The screen of the key window (else the first), or nothing without screens.
    virtual std::optional<ScreenInfo> mainScreen() const = 0;
};

}  // namespace qiro
