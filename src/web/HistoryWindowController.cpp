/*
 * Describes the history window for the base controller, which makes the window id itself as none
 * is given. The frame key is fixed, so every history window shares one saved frame.
 */
#include "web/HistoryWindowController.h"

namespace qiro {

PageWindowOptions HistoryWindowController::options() {
    PageWindowOptions o;
    o.route.hash = "#/history";
    o.contentSize = {960, 640};
    o.chrome.style = WindowStyle::titled | WindowStyle::closable | WindowStyle::miniaturizable |
                     WindowStyle::resizable | WindowStyle::fullSizeContentView;
    o.frameStorageKey = "QiroFrame_QiroHistory";
    o.trafficLightsCenterHeight = 40;
    // The window is centred on the pointer's screen even when a frame was restored.
    o.placeOnMouseScreen = true;
    return o;
}

HistoryWindowController::HistoryWindowController(std::shared_ptr<WebPlatform> platform)
    : BaseWindowController(options(), std::move(platform)) {}

}  // namespace qiro
