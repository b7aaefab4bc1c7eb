#pragma once
// What code below the application layer asks of the one application coordinator, reached through a weak
// process-wide reference; nothing happens while no coordinator exists. Every operation runs on the main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

// Defined by the modules that build them; only handles pass through here.
class ToolbarWindowHosting;
class OCRWindowController;
enum class SettingsTab;

class AppCoordinatorAccess {
public:
    virtual ~AppCoordinatorAccess() = default;

    // Shows the toolbar (creating it once); prepares the data folder first when it is writable and not yet done.
    virtual void showToolbar() = 0;
    // The task's editor: brought forward when open, else created (activating the application).
    virtual void openEditor(const std::string& taskId) = 0;
    // Flips "use_small_toolbar" and lays the toolbar out again.
    virtual void toggleToolbarSize() = 0;
    // Opens the settings window or brings it forward.
    virtual void showSettings() = 0;
    // The settings window, then the tab (at once when its page is ready, else when it becomes ready).
    virtual void showSettingsTab(std::optional<SettingsTab> tab) = 0;
    virtual void showHistory() = 0;
    // The task's pinned image window, without activating the application.
    virtual void openPinToTop(const std::string& taskId) = 0;
    virtual void showStartWindow() = 0;
    // Opens each file as a new capture task, in order.
    virtual void openFiles(const std::vector<std::string>& paths) = 0;
    // A Dock click or a second launch: the start window, the visible toolbar, or the toolbar shown.
    virtual void handleReopen() = 0;
    // Asks the application to terminate; it waits up to 5 s for running exports first.
    virtual void quit() = 0;
    // The toolbar window, null until created; the text-recognition window, created on first use (null while the
    // host has none).
    virtual std::shared_ptr<ToolbarWindowHosting> toolbarWindow() = 0;
    virtual std::shared_ptr<OCRWindowController> ocrWindow() = 0;

    // The current coordinator, or null.
    static std::shared_ptr<AppCoordinatorAccess> current();
    static void setCurrent(std::weak_ptr<AppCoordinatorAccess> coordinator);
};

}  // namespace qiro
