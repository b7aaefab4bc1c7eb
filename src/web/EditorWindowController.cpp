/*
 * Describes the editor's window and page address, and leaves building, placing and showing to the
 * base controller.
 */
#include "web/EditorWindowController.h"

#include "core/UrlText.h"
#include "web/PageWindowError.h"

namespace qiro {

PageWindowOptions EditorWindowController::options(const std::string& taskId, const std::string& winId) {
    PageWindowOptions o;
    o.route.hash = "#/editor";
    // The task id is encoded so that a character such as "&" cannot split the query. The window id
    // also goes into o.winId, so page and controller use the same one.
    o.route.query = "win_id=" + winId + "&task_id=" + percentEncode(taskId, isQueryValueCharacter);
    o.contentSize = {1100, 760};
    o.chrome.style = WindowStyle::titled | WindowStyle::closable | WindowStyle::miniaturizable |
                     WindowStyle::resizable | WindowStyle::fullSizeContentView;
    o.frameStorageKey = "QiroFrame_QiroEditor";
    o.trafficLightsCenterHeight = 40;
    o.placeOnMouseScreen = true;
    o.winId = winId;
    return o;
}

// The base is initialised before taskId_, so the id is checked and copied into the options before
// it is moved from.
EditorWindowController::EditorWindowController(std::string taskId, std::shared_ptr<WebPlatform> platform)
    : BaseWindowController(options(requireValidTaskId(taskId), makeWinId()), std::move(platform)), taskId_(std::move(taskId)) {}

}  // namespace qiro
