#pragma once
// Stands in for the application coordinator: counts the requests.
#include "foundation/AppCoordinatorAccess.h"

namespace qiro {

class HeadlessAppCoordinator final : public AppCoordinatorAccess {
public:
    void showSettings() override { ++settingsShown; }
    int settingsShown = 0;
};

}  // namespace qiro
