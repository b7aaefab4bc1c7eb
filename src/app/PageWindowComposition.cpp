/*
 * Assembles the two bundles that page windows are built from, mostly by copying pointers, and
 * creates no window itself. makeBridgeServices has to run first, because makeWebPlatform stores
 * its result beside the hub and the display's facilities. Neither function checks its arguments,
 * so a null facility is passed on as it is.
 */
#include "app/PageWindowComposition.h"

#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebPlatform.h"
#include "web/WebViewRoute.h"

namespace qiro {

std::shared_ptr<BridgeServices> makeBridgeServices(const DisplayPlatform& display, std::shared_ptr<BroadcastHub> hub,
                                                   std::shared_ptr<ActionRouter> router,
                                                   const std::filesystem::path& resourceDir, MainLoop& loop,
                                                   std::function<void()> terminate) {
    auto bridge = std::make_shared<BridgeServices>();
    bridge->router = std::move(router);
    bridge->hub = hub;
    // The presenter shares the hub with the bridge, so the hub is copied here, while the quit
    // function is handed over for good.
    bridge->menus = std::make_shared<PopupMenuPresenter>(display.menuPopUp, hub, std::move(terminate), &loop);
    bridge->webViews = display.webViews;
    bridge->urlOpener = display.urlOpener;
    bridge->appearance = display.appearance;
    bridge->input = display.input;
    bridge->frontEndIndexPath = webIndexFile(resourceDir).string();
    // A plain pointer: the loop has to outlive the bridge services and the menu presenter.
    bridge->loop = &loop;
    return bridge;
}

std::shared_ptr<WebPlatform> makeWebPlatform(const DisplayPlatform& display, std::shared_ptr<BroadcastHub> hub,
                                             std::shared_ptr<const BridgeServices> bridge,
                                             std::shared_ptr<QiroFileSchemeHandler> fileScheme,
                                             std::shared_ptr<UserDefaults> userDefaults,
                                             const std::filesystem::path& resourceDir) {
    auto platform = std::make_shared<WebPlatform>();
    platform->windows = display.windows;
    platform->webViews = display.webViews;
    platform->screens = display.screens;
    platform->input = display.input;
    platform->userDefaults = std::move(userDefaults);
    platform->application = display.application;
    platform->urlOpener = display.urlOpener;
    // The hub doubles as the platform's event sink, so events sent there go to the hub itself.
    platform->events = std::move(hub);
    platform->resourceDir = resourceDir;
    platform->bridgeServices = std::move(bridge);
    platform->fileScheme = std::move(fileScheme);
    return platform;
}

}  // namespace qiro
