#pragma once
// The native toolbar's content: gives the nine buttons their icons, labels, tooltips and actions, keeps the
// clipboard button in step with the clipboard (polled once a second by change count while the toolbar window is
// key), pops up the small settings menu, follows size and language changes and hosts the broadcast dispatcher.
// Main thread.
#include "core/MainLoop.h"
#include "shell/ToolbarEventDispatcher.h"
#include "shell/ToolbarRootView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class Appearance;
class Clipboard;
class ImageCatalog;
class LocalizationService;
class Menu;
class MenuPopUpService;
class NotificationCenter;
class SettingsService;
class ShellCapturePort;
class ToolbarSurface;

class ToolbarViewController {
public:
    struct Collaborators {
        std::shared_ptr<ToolbarSurface> surface;
        std::shared_ptr<const ImageCatalog> images;
        std::shared_ptr<Appearance> appearance;
        std::shared_ptr<SettingsService> settings;
        std::shared_ptr<LocalizationService> strings;
        std::shared_ptr<const Clipboard> clipboard;
        std::shared_ptr<ShellCapturePort> capture;
        std::shared_ptr<NotificationCenter> notifications;
        std::shared_ptr<MenuPopUpService> popUpMenus;
        // Forces "light" or "dark", or follows the system ("system").
        std::function<void(const std::string& theme)> applyAppearance;
        // The open panel for one image file; the completion gets the path, or nothing when cancelled. Empty: no
        // panel, nothing opens.
        std::function<void(std::function<void(std::optional<std::string>)>)> chooseImageFile;
        MainLoop* loop = nullptr;
    };
    // What the window does for the controller.
    struct WindowHooks {
        std::function<void()> hideWindow;
        std::function<void()> showToolbar;
        std::function<void()> applySize;
        // The settings button's top-left corner in screen coordinates, where its menu pops up.
        std::function<Point()> settingsMenuLocation;
    };

    static constexpr Duration kClipboardPoll = std::chrono::seconds(1);

    // Builds the view, wires the buttons, applies size, icons and labels, and observes the broadcasts. Throws
    // std::invalid_argument when a collaborator is missing.
    static std::shared_ptr<ToolbarViewController> make(Collaborators c, WindowHooks hooks);
    ~ToolbarViewController();

    ToolbarRootView& root() { return *root_; }
    ToolbarEventDispatcher& dispatcher() { return *dispatcher_; }

    void applySmallFromSettings();
    void applyIcons();
    void applyLabels();
    void updateClipboardButton();
    void refreshClipboardState();
    void startClipboardWatch();
    void stopClipboardWatch();
    bool isWatchingClipboard() const { return clipboardTimer_.has_value(); }
    bool hasClipboardImage() const { return hasClipboardImage_; }
    // The view appears (refresh, and watch while key) or is about to disappear.
    void viewDidAppear(bool windowIsKey);
    void viewWillDisappear();

    std::shared_ptr<Menu> makeSettingsMenu();
    void showSettingsMenu();
    void setTheme(const std::string& theme);
    void openImageFromClipboard();
    void openImageFromFile();
    void rootViewDidReceiveFiles(const std::vector<std::string>& paths);

private:
    ToolbarViewController(Collaborators c, WindowHooks hooks);
    void wireButtonActions();
    bool boolSetting(const char* key) const;

    Collaborators c_;
    WindowHooks hooks_;
    std::weak_ptr<ToolbarViewController> self_;
    std::unique_ptr<ToolbarRootView> root_;
    std::unique_ptr<ToolbarEventDispatcher> dispatcher_;
    std::optional<MainLoop::TimerId> clipboardTimer_;
    int64_t lastPasteboardChangeCount_ = -1;
    bool hasClipboardImage_ = true;
    uint64_t broadcastObserver_ = 0;
};

}  // namespace qiro
