#pragma once
// Wires the common page actions over the services already built and the platform the host runs on.
#include "app/FolderAccessComposition.h"
#include "app/HostProcess.h"
#include "bridge/CommonActionRegistry.h"

#include <memory>

namespace qiro {

class AlertPresenter;
class Application;
class FolderChooser;
class LoginItem;
class MainLoop;
class NotificationCenter;
class ScreenList;

// The platform pieces the common actions use; null alerts and chooser answer at once (null, false, cancelled).
struct ActionPlatform {
    std::shared_ptr<const UserFolders> folders;
    std::shared_ptr<LoginItem> loginItem;
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<FolderChooser> chooser;
    std::shared_ptr<Application> application;
    std::shared_ptr<const ScreenList> screens;
    std::shared_ptr<NotificationCenter> notifications;
};

// The common actions' services. The shell hooks, the appearance switch, the build's channel and the modules' slots
// stay empty here; the composition root fills them from the modules' own compositions.
std::shared_ptr<CommonActionServices> makeCommonActionServices(const HostServices& services,
                                                               const FolderAccessServices& folderAccess,
                                                               const ActionPlatform& platform, MainLoop& loop);

}  // namespace qiro
