/*
 * Holds the installed coordinator weakly behind a mutex, so installing it does not extend its life
 * and current() gives null once it is destroyed.
 */
#include "foundation/AppCoordinatorAccess.h"

#include <mutex>

namespace qiro {

namespace {
std::mutex gMutex;
std::weak_ptr<AppCoordinatorAccess> gCurrent;
}  // namespace

std::shared_ptr<AppCoordinatorAccess> AppCoordinatorAccess::current() {
    std::lock_guard lock(gMutex);
    return gCurrent.lock();
}

void AppCoordinatorAccess::setCurrent(std::weak_ptr<AppCoordinatorAccess> coordinator) {
    std::lock_guard lock(gMutex);
    gCurrent = std::move(coordinator);
}

}  // namespace qiro
