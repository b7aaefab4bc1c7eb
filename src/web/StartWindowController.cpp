/*
 * Fixes the route, size and chrome of one page window; options() is static so the constructor can
 * call it before the base class exists.
 */
#include "web/StartWindowController.h"

namespace qiro {

PageWindowOptions StartWindowController::options() {
    PageWindowOptions o;
    o.route.hash = "#/start";
    o.contentSize = {460, 620};
    o.chrome.style = WindowStyle::titled | WindowStyle::closable | WindowStyle::miniaturizable |
                     WindowStyle::fullSizeContentView;
    o.trafficLightsCenterHeight = 40;
    o.placeOnMouseScreen = false;
    return o;
}

StartWindowController::StartWindowController(std::shared_ptr<WebPlatform> platform)
    : BaseWindowController(options(), std::move(platform)) {}

}  // namespace qiro
