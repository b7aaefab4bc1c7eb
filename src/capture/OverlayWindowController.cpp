/*
 * Builds the overlay panel for one display by turning the display's data into a page query string
 * and a set of window options. The constructor reads the pointer, passes the result of
 * pageParameters() into options(), and hands those options to the base class; only then is
 * window() used for the last settings. Both helpers are static because they run before the
 * object's own members are built.
 */
#include "capture/OverlayWindowController.h"

#include <cmath>

namespace qiro {

namespace {
const char* boolText(bool v) { return v ? "true" : "false"; }

std::string integerText(double v) {
    // std::round rounds halves away from zero.
    return std::to_string(static_cast<long long>(std::round(v)));
}
}  // namespace

const std::string& OverlayWindowController::overlayWindowIdentifier() {
    static const std::string identifier = "com.hollwick.qiro.overlay";
    return identifier;
}

std::string OverlayWindowController::pageParameters(uint32_t displayId, int index, const std::string& captureType,
                                                    bool isCurrent, bool hasImage, const Rect& frame, bool forOCR,
                                                    std::optional<Point> pointer) {
    std::string s = "?display_id=" + std::to_string(displayId) + "&idx=" + std::to_string(index) +
                    "&type=" + captureType + "&is_current=" + boolText(isCurrent) + "&has_image=" + boolText(hasImage);
    if (pointer && frame.contains(*pointer)) {
        // The frame's y axis points up and the page's points down, so y is measured from the top
        // edge: in a frame at 0,0 of 1920 by 1080, the pointer 100.5,1000 gives mx=101 and my=80.
        s += "&mx=" + integerText(pointer->x - frame.x()) + "&my=" + integerText(frame.maxY() - pointer->y);
    }
    if (forOCR) s += "&purpose=ocr";
    return s;
}

PageWindowOptions OverlayWindowController::options(const std::string& parameters, const Rect& frame) {
    PageWindowOptions o;
    o.route = WebViewRoute{"#/overlay", std::nullopt, parameters};
    o.draggableContent = false;
    o.transparentBackground = true;
    // Made after the capture key: the page should not wait for a content process to start.
    o.preparedProcess = true;
    o.contentSize = frame.size;
    o.kind = WindowKind::panel;
    WindowChrome& c = o.chrome;
    c.style = WindowStyle::nonactivatingPanel;
    c.restorable = false;
    c.disableFrameConstraints = true;  // may cover the menu bar
    c.identifier = overlayWindowIdentifier();
    c.opaque = false;
    c.backgroundClear = true;
    c.hasShadow = false;
    c.level = WindowLevel::screenSaver;
    c.canJoinAllSpaces = true;
    c.stationary = true;
    c.ignoresCycle = true;
    c.acceptsMouseMovedEvents = true;
    return o;
}

// captureType is read for the base class and moved into its member afterwards; bases are
// initialized before members, so the text is still whole when the query is built.
OverlayWindowController::OverlayWindowController(uint32_t displayId, int index, bool isCurrent, std::string captureType,
                                                 bool hasImage, const Rect& frame, bool forOCR,
                                                 std::shared_ptr<WebPlatform> platform)
    : BaseWindowController(
          options(pageParameters(displayId, index, captureType, isCurrent, hasImage, frame, forOCR,
                                 platform && platform->input ? std::optional<Point>(platform->input->mouseLocation())
                                                             : std::nullopt),
                  frame),
          platform),
      displayId_(displayId),
      isCurrent_(isCurrent),
      captureType_(std::move(captureType)),
      hasImage_(hasImage) {
    window()->setIgnoresMouseEvents(false);
    // Sets the position too: the options carry only the frame's size.
    window()->setFrame(frame, false);
}

}  // namespace qiro
