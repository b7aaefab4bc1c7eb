#pragma once
// What code below the application layer asks of the one application coordinator, through its shared instance;
// while no coordinator is installed the shared one is the null coordinator, which does nothing.
#include "core/SharedInstance.h"

#include <memory>

namespace qiro {

class NullAppCoordinator;

class AppCoordinatorAccess : public SharedInstance<AppCoordinatorAccess, NullAppCoordinator> {
public:
    virtual ~AppCoordinatorAccess() = default;
    // Opens the settings window or brings it forward (main thread).
    virtual void showSettings() = 0;
};

class NullAppCoordinator final : public AppCoordinatorAccess {
public:
    void showSettings() override {}
};

}  // namespace qiro
