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
struct WebPlatform;

std::shared_ptr<WebPlatform> makeWebPlatform(const DisplayPlatform& display, const HostServices& services,
                                             std::shared_ptr<BroadcastHub> hub, std::shared_ptr<ActionRouter> router,
                                             std::shared_ptr<QiroFileSchemeHandler> fileScheme,
                                             const std::filesystem::path& resourceDir, MainLoop& loop,
                                             std::function<void()> terminate);

}  // namespace qiro
