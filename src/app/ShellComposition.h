#pragma once
// Wires the desktop shell: the hot-key manager, the status item, the main menu and the toolbar windows over the
// platform's shell facilities, the coordinator's shell hooks and the common actions' tray, hot-key and menu hooks.
#include "app/CaptureComposition.h"
#include "app/CoordinatorServices.h"
#include "app/HostProcess.h"
#include "bridge/CommonActionRegistry.h"
#include "shell/ShellCapturePort.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class Appearance;
class Clipboard;
class FolderChooser;
class LocalizationService;
class GlobalHotkeyManager;
class SettingsService;
class HeadlessInputState;
class HotKeyRegistrar;
class ImageCatalog;
class InputState;
class KeyboardState;
class LocalKeyMonitor;
class MainMenuBuilder;
class MainMenuHost;
class MenuPopUpService;
class MenuTracking;
class NotificationCenter;
class StatusBar;
class StatusBarController;
class ToolbarSurfaceFactory;
struct WebPlatform;

struct ShellPlatform {
    std::shared_ptr<HotKeyRegistrar> registrar;
    std::shared_ptr<LocalKeyMonitor> keyMonitor;
    std::shared_ptr<MenuTracking> menuTracking;
    std::shared_ptr<const KeyboardState> keyboard;
    std::shared_ptr<StatusBar> statusBar;
    std::shared_ptr<const ImageCatalog> images;
    std::shared_ptr<MainMenuHost> mainMenuHost;
    std::shared_ptr<ToolbarSurfaceFactory> toolbarSurfaces;
    std::shared_ptr<MenuPopUpService> popUpMenus;
    std::shared_ptr<const Clipboard> clipboard;
    std::shared_ptr<Appearance> appearance;
};

// In-memory stand-ins for the shell's display facilities: headless runs and tests, and whatever the desktop lacks.
ShellPlatform headlessShellPlatform(MainLoop& loop, std::shared_ptr<HeadlessInputState> input,
                                    std::shared_ptr<Appearance> appearance, std::shared_ptr<const Clipboard> clipboard);

// What the shell takes from services that are not wired here. An empty function does nothing.
struct ShellCollaborators {
    // The capture orchestrator's entry points and the history's `hasAnyCapture`; the pre-freeze snapshot, the
    // access preflight and the clipboard functions default to the capture services' own.
    FunctionShellCapturePort::Functions capture;
    // The updater's check for updates.
    std::function<void()> checkForUpdates;
    // The open panel for one image file.
    std::function<void(std::function<void(std::optional<std::string>)>)> chooseImageFile;
    // Forces "light" or "dark", or follows the system.
    std::function<void(const std::string& theme)> applyAppearance;
    // The product web site (https), the base of Feedback and Homepage.
    std::string websiteBase;
};

class ShellComposition : public std::enable_shared_from_this<ShellComposition> {
public:
    struct Inputs {
        const HostServices* services = nullptr;
        const CaptureServices* capture = nullptr;
        ShellPlatform platform;
        ShellCollaborators collaborators;
        std::shared_ptr<WebPlatform> web;
        std::shared_ptr<NotificationCenter> notifications;
        std::shared_ptr<EventSink> events;
        std::shared_ptr<const InputState> input;
        MainLoop* loop = nullptr;
    };
    // Builds the hot-key manager (its handlers installed), the status bar controller and the main menu builder;
    // nothing is registered or shown until the coordinator's start-up asks.
    static std::shared_ptr<ShellComposition> make(Inputs inputs);

    // The common actions' tray, hot-key and menu hooks.
    void fillActionHooks(ShellActionHooks& hooks);
    // `inner` with the shell's hooks (menus, status item, hot keys, toolbar, settings window closed) in place;
    // every other hook goes to `inner`.
    std::shared_ptr<CoordinatorServices> coordinatorServices(std::shared_ptr<CoordinatorServices> inner);
    // The toolbar window of the chosen kind, hidden.
    std::shared_ptr<ToolbarWindowHosting> makeToolbarWindow(bool native);

    const std::shared_ptr<GlobalHotkeyManager>& hotkeys() const { return hotkeys_; }
    const std::shared_ptr<StatusBarController>& statusBar() const { return statusBar_; }
    const std::shared_ptr<MainMenuBuilder>& mainMenu() const { return mainMenu_; }
    const std::shared_ptr<ShellCapturePort>& capturePort() const { return capturePort_; }

private:
    explicit ShellComposition(Inputs inputs) : in_(std::move(inputs)) {}
    Inputs in_;
    std::shared_ptr<ShellCapturePort> capturePort_;
    std::shared_ptr<GlobalHotkeyManager> hotkeys_;
    std::shared_ptr<StatusBarController> statusBar_;
    std::shared_ptr<MainMenuBuilder> mainMenu_;
};

// The open panel for one image file (png, jpg, jpeg, gif, bmp, webp, svg), titled "Open from File" in the
// language of `strings` (when given), starting in the folder of the setting "last_dir_path" and storing the chosen
// file's folder back there; answers the path, or nothing when cancelled.
std::function<void(std::function<void(std::optional<std::string>)>)> imageFileChooser(
    std::shared_ptr<FolderChooser> chooser, std::shared_ptr<SettingsService> settings,
    std::shared_ptr<LocalizationService> strings = nullptr);

// The shell of the `qiro` executable: each facility `display` has (the desktop's) replaces the headless one, the
// capture services' snapshot, preflight and clipboard, the build's web site, the capture orchestrator's entry
// points, `hasAnyCapture`, the updater, and the image open panel over `chooser` (none headless: opening a file does
// nothing).
std::shared_ptr<ShellComposition> makeHostShell(const HostServices& services, const CaptureServices& capture,
                                                std::shared_ptr<WebPlatform> web,
                                                std::shared_ptr<NotificationCenter> notifications,
                                                std::shared_ptr<EventSink> events,
                                                std::shared_ptr<const InputState> input,
                                                std::shared_ptr<Appearance> appearance, MainLoop& loop,
                                                std::function<bool()> hasAnyCapture = {},
                                                std::function<void()> checkForUpdates = {},
                                                const ShellPlatform& display = {},
                                                std::shared_ptr<FolderChooser> chooser = {});

}  // namespace qiro
