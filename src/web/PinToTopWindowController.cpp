#include "web/PinToTopWindowController.h"

#include "core/UrlText.h"
#include "web/PageWindowError.h"

namespace qiro {

PageWindowOptions PinToTopWindowController::options(const std::string& taskId) {
    PageWindowOptions o;
    o.route.hash = "#/pinned";
    o.route.query = "task_id=" + percentEncode(taskId, isQueryValueCharacter);
    o.contentSize = {480, 320};
    o.style = WindowStyle::resizable;
    o.frameStorageKey = "QiroFrame_QiroPin_" + taskId;
    o.placeOnMouseScreen = false;
    o.draggableContent = true;
    return o;
}

PinToTopWindowController::PinToTopWindowController(std::string taskId, std::shared_ptr<WebPlatform> platform)
    : BaseWindowController(options(requireValidTaskId(taskId)), std::move(platform)), taskId_(std::move(taskId)) {
    auto& w = *window();
    w.setOpaque(false);
    w.setBackgroundClear(true);
    w.setHasShadow(true);
    w.setLevel(WindowLevel::floating);
    w.setCanJoinAllSpaces(true);
    w.setMovableByWindowBackground(true);
    w.setSupportsKeyboardClose(true);
    applyRoundedStyle();
}

void PinToTopWindowController::applyRoundedStyle() {
    if (!webViewController()->webView()) return;
    Window::ContentCornerStyle style;
    style.cornerRadius = 6;
    style.borderWidth = 1;
    style.borderRed = style.borderGreen = style.borderBlue = 1;
    style.borderAlpha = 0.2;
    window()->setContentCornerStyle(style);
}

}  // namespace qiro
