#pragma once
// The common action registry: every page action that no module registry owns, registered in one fixed order:
//   1. ping, settings*            2. localKv*, sessionKv*
//   3. appIsBeta, appQuit, appToggleDockIcon, then the data-folder slot
//   4. tray-menu and hot-key actions   5. alert, confirm, log
//   6. window actions (WindowActions)  7. getExportLocation, then the path and login-item group (CommonActions)
//   8. history slot   9. preset slot   10. module slot   11. internal page actions (WindowActions)
// A slot left empty leaves its names unregistered, so a page calling one is told it is not implemented.
// Handlers marked "main" check their arguments on the calling thread, then finish on the main loop and answer
// from there (dialogs from their completion); no thread waits for another.
#include "bridge/ActionRouter.h"
#include "core/Json.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class AlertPresenter;
class Application;
class BookmarkService;
class ExportLocationService;
class FolderChooser;
class LocalKvService;
class LoginItem;
class MainLoop;
class NotificationCenter;
class PathService;
class ScreenList;
class SessionKvService;
class SettingsService;
class UserFolders;

// What the tray-menu, hot-key and menu actions ask of the desktop shell. A hook left empty does nothing (a
// question answers false, a failure list is empty).
struct ShellActionHooks {
    // Rebuilds the status-bar menu.
    std::function<void()> installStatusBar;
    // Rebuilds the main menu.
    std::function<void()> buildMainMenu;
    // The hot-key manager's recording flag: while set, global hot-key presses are ignored.
    std::function<bool()> isRecordingHotkeys;
    std::function<void(bool)> setRecordingHotkeys;
    // Re-registers the hot keys of the setting "hotkeys"; answers the failure list (a JSON array).
    std::function<Json()> reloadGlobalShortcuts;
    // The failure list of the last reload.
    std::function<Json()> currentShortcutFailures;
};

struct CommonActionServices {
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<LocalKvService> localKv;
    std::shared_ptr<SessionKvService> sessionKv;
    std::shared_ptr<PathService> paths;
    std::shared_ptr<const UserFolders> userFolders;
    std::shared_ptr<ExportLocationService> exportLocation;
    std::shared_ptr<BookmarkService> bookmarks;
    // Null: launch at login is off and cannot be changed.
    std::shared_ptr<LoginItem> loginItem;
    // Null: alert answers at once, confirm answers false.
    std::shared_ptr<AlertPresenter> alerts;
    // Null: every choice is cancelled.
    std::shared_ptr<FolderChooser> chooser;
    std::shared_ptr<Application> application;
    std::shared_ptr<const ScreenList> screens;
    // Carries "qiro.preview.ready" to the hidden preview.
    std::shared_ptr<NotificationCenter> notifications;
    // Where "main" handlers run.
    MainLoop* loop = nullptr;

    bool isBetaChannel = false;
    // Forces "light" or "dark", or (anything else, nothing) follows the system.
    std::function<void(const std::optional<std::string>& theme)> applyAppearance;
    // Re-reads the setting "locale" for the native strings.
    std::function<void()> reloadLocalization;
    ShellActionHooks shell;

    // Slots for registries of other modules, run at their place in the order.
    ActionRegistrar dataFolderActions;  // appCheckBaseDataDir ... appUseDefaultBaseDataDir
    ActionRegistrar historyActions;     // historyGetList, historyDeleteRecords
    ActionRegistrar presetActions;      // presetGetNames ... presetApply
    ActionRegistrar moduleActions;      // the module registry
};

// Registers the common actions on `router` in the order above. Throws std::invalid_argument when a service a
// handler needs is missing (settings, stores, paths, folders, export location, bookmarks, application, screens,
// notifications, loop).
void registerCommonActions(ActionRouter& router, std::shared_ptr<const CommonActionServices> services);
// The same, as a registration step for ActionRouter::makeSealed.
ActionRegistrar commonActionsRegistrar(std::shared_ptr<const CommonActionServices> services);

// Runs `body` on `loop` and answers the call with its result, or with the error it throws.
void answerOnMain(MainLoop& loop, ActionReply reply, std::function<std::optional<Json>()> body);

}  // namespace qiro
