#pragma once
// The software-update group of the module registry. Two actions reach the updater through hooks (none on Linux:
// the hooks stay empty and the actions still answer); the others are stubs that keep the pages' calls answered.
#include "bridge/ActionRouter.h"

#include <functional>

namespace qiro {

class MainLoop;

struct UpdateActionHooks {
    // Asks the updater to check for updates with its own interface.
    std::function<void()> checkForUpdates;
    // Switches the updater's automatic checks on or off (the setting "auto_update" is not written here).
    std::function<void(bool enabled)> setAutomaticChecks;
};

// Registers appCheckUpdate, appSetAutomaticUpdateEnabled, appDownloadUpdate, appQuitAndInstall, appGetNewVersion,
// appIsUpdateDownloaded and appSkipVersion; the two live ones call their hook on `loop`.
void registerUpdateActions(ActionRouter& router, UpdateActionHooks hooks, MainLoop& loop);

}  // namespace qiro
