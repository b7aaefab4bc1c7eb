#pragma once
// What code below the application layer asks of the one application coordinator, reached through a weak
// process-wide reference; nothing happens while no coordinator exists. Every operation runs on the main thread.
#include <memory>
#include <string>

namespace qiro {

class AppCoordinatorAccess {
public:
    virtual ~AppCoordinatorAccess() = default;
    // Opens the settings window or brings it forward.
    virtual void showSettings() = 0;
    // Shows the toolbar window (preparing the data folder first when it is not yet).
    virtual void showToolbar() = 0;
    // Flips the setting "use_small_toolbar" and re-lays out the toolbar.
    virtual void toggleToolbarSize() = 0;
    // Opens the history window or brings it forward.
    virtual void showHistory() = 0;
    // Shows the editor of the task, creating it when there is none. `taskId` is a single path component.
    virtual void openEditor(const std::string& taskId) = 0;
    // Shows the pinned image of the task, creating it when there is none. `taskId` is a single path component.
    virtual void openPinToTop(const std::string& taskId) = 0;
    // Asks the application to terminate the usual way (waiting for running exports).
    virtual void terminate() = 0;

    // The current coordinator, or null.
    static std::shared_ptr<AppCoordinatorAccess> current();
    static void setCurrent(std::weak_ptr<AppCoordinatorAccess> coordinator);
};

}  // namespace qiro
