#pragma once
// What code below the application layer asks of the one application coordinator, through its shared instance;
// while no coordinator is installed the shared one is the null coordinator, which does nothing. Every operation
// runs on the main thread.
#include "core/SharedInstance.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

// Defined by the modules that build them; only handles pass through here.
class ToolbarWindowHosting;
class OCRWindowController;
enum class SettingsTab;
class NullAppCoordinator;

class AppCoordinatorAccess : public SharedInstance<AppCoordinatorAccess, NullAppCoordinator> {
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

};

class NullAppCoordinator final : public AppCoordinatorAccess {
public:
    void showToolbar() override {}
    void openEditor(const std::string&) override {}
    void toggleToolbarSize() override {}
    void showSettings() override {}
    void showSettingsTab(std::optional<SettingsTab>) override {}
    void showHistory() override {}
    void openPinToTop(const std::string&) override {}
    void showStartWindow() override {}
    void openFiles(const std::vector<std::string>&) override {}
    void handleReopen() override {}
    void quit() override {}
    std::shared_ptr<ToolbarWindowHosting> toolbarWindow() override { return nullptr; }
    std::shared_ptr<OCRWindowController> ocrWindow() override { return nullptr; }
};

}  // namespace qiro
