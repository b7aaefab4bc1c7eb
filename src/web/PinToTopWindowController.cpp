/*
 * Describes the floating window that shows one task's pinned page, and hands it to the base
 * controller.
 */
#include "web/PinToTopWindowController.h"

#include "core/UrlText.h"
#include "web/PageWindowError.h"

namespace qiro {

PageWindowOptions PinToTopWindowController::options(const std::string& taskId) {
    PageWindowOptions o;
    o.route.hash = "#/pinned";
    o.route.query = "task_id=" + percentEncode(taskId, isQueryValueCharacter);
    o.contentSize = {480, 320};
    // Without the titled style, the base controller's title bar settings do not apply.
    o.chrome.style = WindowStyle::resizable;
    o.chrome.opaque = false;
    o.chrome.backgroundClear = true;
    o.chrome.hasShadow = true;
    o.chrome.level = WindowLevel::floating;
    o.chrome.canJoinAllSpaces = true;
    o.chrome.movableByWindowBackground = true;
    // The close command works without a close button.
    o.chrome.supportsKeyboardClose = true;
    applyRoundedStyle(o.chrome);
    // Each task has its own key, so pinned windows remember their frames separately. The id goes
    // in unencoded, after the constructor's check.
    o.frameStorageKey = "QiroFrame_QiroPin_" + taskId;
    // The saved frame decides the place; without one the base controller centres the window.
    o.placeOnMouseScreen = false;
    o.draggableContent = true;
    return o;
}

// The id is checked and read by options() before the move into taskId_, as the base is initialised
// first.
PinToTopWindowController::PinToTopWindowController(std::string taskId, std::shared_ptr<WebPlatform> platform)
    : BaseWindowController(options(requireValidTaskId(taskId)), std::move(platform)), taskId_(std::move(taskId)) {}

void PinToTopWindowController::applyRoundedStyle(WindowChrome& chrome) {
    WindowChrome::ContentCornerStyle style;
    style.cornerRadius = 6;
    style.borderWidth = 1;
    style.borderRed = style.borderGreen = style.borderBlue = 1;
    // Gives a white border one point wide at 20 percent opacity.
    style.borderAlpha = 0.2;
    chrome.contentCornerStyle = style;
}

}  // namespace qiro
