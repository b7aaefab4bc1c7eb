#pragma once
// What code below the application layer asks of the one application coordinator, through its shared instance;
// while no coordinator is installed the shared one is the null coordinator, which does nothing. Every
// operation runs on the main thread.
#include "core/SharedInstance.h"

#include <memory>
#include <string>

namespace qiro {

class NullAppCoordinator;

class AppCoordinatorAccess : public SharedInstance<AppCoordinatorAccess, NullAppCoordinator> {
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

};

class NullAppCoordinator final : public AppCoordinatorAccess {
public:
    void showSettings() override {}
    void showToolbar() override {}
    void toggleToolbarSize() override {}
    void showHistory() override {}
    void openEditor(const std::string&) override {}
    void openPinToTop(const std::string&) override {}
    void terminate() override {}
};

}  // namespace qiro
