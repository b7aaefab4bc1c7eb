#include "web/WebPlatform.h"

#include <mutex>
#include <stdexcept>

namespace qiro {

namespace {
std::mutex gMutex;
std::shared_ptr<WebPlatform> gShared;
}  // namespace

std::shared_ptr<WebPlatform> WebPlatform::shared() {
    std::lock_guard lock(gMutex);
    if (!gShared) throw std::logic_error("WebPlatform::shared() used before it was installed");
    return gShared;
}

std::shared_ptr<WebPlatform> WebPlatform::setShared(std::shared_ptr<WebPlatform> platform) {
    std::lock_guard lock(gMutex);
    auto previous = std::move(gShared);
    gShared = std::move(platform);
    return previous;
}

}  // namespace qiro
