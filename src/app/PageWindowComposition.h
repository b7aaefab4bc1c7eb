#pragma once
// The page windows' platform: the display's windows and web views with the process's hub, router, file scheme
// and user defaults, and the bridge services every page shares.
#include "app/DesktopComposition.h"
#include "app/HostProcess.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace qiro {

class ActionRouter;
class BroadcastHub;
class QiroFileSchemeHandler;
struct BridgeServices;
class UserDefaults;
struct WebPlatform;

// The bridge services every page shares: the display's web views, menus and input with the process's hub and
// router; `terminate` is the pop-up menus' quit.
std::shared_ptr<BridgeServices> makeBridgeServices(const DisplayPlatform& display, std::shared_ptr<BroadcastHub> hub,
                                                   std::shared_ptr<ActionRouter> router,
                                                   const std::filesystem::path& resourceDir, MainLoop& loop,
                                                   std::function<void()> terminate);

// The page windows' platform over the display and `bridge`.
std::shared_ptr<WebPlatform> makeWebPlatform(const DisplayPlatform& display, std::shared_ptr<BroadcastHub> hub,
                                             std::shared_ptr<const BridgeServices> bridge,
                                             std::shared_ptr<QiroFileSchemeHandler> fileScheme,
                                             std::shared_ptr<UserDefaults> userDefaults,
                                             const std::filesystem::path& resourceDir);

}  // namespace qiro
