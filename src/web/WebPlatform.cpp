/*
 * Keeps one process-wide platform slot behind a getter and a setter; the slot is a function-local
 * static, built on first use by whichever accessor comes first.
 */
#include "web/WebPlatform.h"

#include "foundation/SharedInstance.h"

namespace qiro {

namespace {
SharedInstance<WebPlatform>& slot() {
    static SharedInstance<WebPlatform> instance("WebPlatform");
    return instance;
}
}  // namespace

std::shared_ptr<WebPlatform> WebPlatform::shared() {
    return slot().getPointer();
}

std::shared_ptr<WebPlatform> WebPlatform::setShared(std::shared_ptr<WebPlatform> platform) {
    return slot().install(std::move(platform));
}

}  // namespace qiro
