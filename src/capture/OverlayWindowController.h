#pragma once
// The overlay of one display during a selection session: a transparent borderless non-activating panel at the
// screen-saver level covering exactly the display, showing the page "#/overlay" with the display's parameters.
// Built hidden; the session reveals, keys and closes it. Its frame is never saved.
#include "platform/Geometry.h"
#include "web/BaseWindowController.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qiro {

class OverlayWindowController final : public BaseWindowController {
public:
    // The identifier every overlay window carries; a session finds overlays (stray ones too) by it.
    static const std::string& overlayWindowIdentifier();

    // Use BaseWindowController::make<OverlayWindowController>(...).
    OverlayWindowController(uint32_t displayId, int index, bool isCurrent, std::string captureType, bool hasImage,
                            const Rect& frame, bool forOCR, std::shared_ptr<WebPlatform> platform);

    // "?display_id=..&idx=..&type=..&is_current=..&has_image=..", then "&mx=..&my=.." when the frame holds the
    // pointer (pointer from the display's top-left corner, rounded half away from zero), then "&purpose=ocr".
    static std::string pageParameters(uint32_t displayId, int index, const std::string& captureType, bool isCurrent,
                                      bool hasImage, const Rect& frame, bool forOCR, std::optional<Point> pointer);
    // The page window options of an overlay over `frame`.
    static PageWindowOptions options(const std::string& parameters, const Rect& frame);

    uint32_t displayId() const { return displayId_; }
    bool isCurrent() const { return isCurrent_; }
    const std::string& captureType() const { return captureType_; }
    bool hasImage() const { return hasImage_; }

private:
    const uint32_t displayId_;
    const bool isCurrent_;
    const std::string captureType_;
    bool hasImage_;
};

}  // namespace qiro
