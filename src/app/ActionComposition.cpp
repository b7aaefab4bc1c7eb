/*
 * Gathers the services that the common actions share from the host, folder access and the platform
 * into one new object, without checking any of them for null.
 */
#include "app/ActionComposition.h"

#include "foundation/LocalizationService.h"

namespace qiro {

std::shared_ptr<CommonActionServices> makeCommonActionServices(const HostServices& s,
                                                               const FolderAccessServices& folderAccess,
                                                               const ActionPlatform& platform, MainLoop& loop) {
    auto out = std::make_shared<CommonActionServices>();
    out->settings = s.settings;
    out->localKv = s.localKv;
    out->sessionKv = s.sessionKv;
    out->paths = s.paths;
    out->userFolders = platform.folders;
    out->exportLocation = folderAccess.exportLocation;
    out->bookmarks = folderAccess.bookmarks;
    out->loginItem = platform.loginItem;
    out->alerts = platform.alerts;
    out->chooser = platform.chooser;
    out->application = platform.application;
    out->screens = platform.screens;
    out->notifications = platform.notifications;
    // Stored as a bare address, so the caller's loop must outlive the returned services.
    out->loop = &loop;
    // Looks up the shared service when called, not while composing, so the reload reaches
    // whichever instance is shared then.
    out->reloadLocalization = [] { LocalizationService::shared().reload(); };
    return out;
}

}  // namespace qiro
