#pragma once
// What code below the application layer asks of the one application coordinator, reached through a weak
// process-wide reference; nothing happens while no coordinator exists.
#include <memory>

namespace qiro {

class AppCoordinatorAccess {
public:
    virtual ~AppCoordinatorAccess() = default;
    // Opens the settings window or brings it forward (main thread).
    virtual void showSettings() = 0;

    // The current coordinator, or null.
    static std::shared_ptr<AppCoordinatorAccess> current();
    static void setCurrent(std::weak_ptr<AppCoordinatorAccess> coordinator);
};

// Counts requests; stands in for the coordinator in tests and headless runs.
class HeadlessAppCoordinator final : public AppCoordinatorAccess {
public:
    void showSettings() override { ++settingsShown; }
    int settingsShown = 0;
};

}  // namespace qiro
