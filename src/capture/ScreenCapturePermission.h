#pragma once
// The check of screen-recording access with a request when it is missing, and the way to its settings page.
#include "platform/ScreenCaptureAccess.h"

#include <memory>

namespace qiro {

class ScreenCapturePermission {
public:
    explicit ScreenCapturePermission(std::shared_ptr<ScreenCaptureAccess> access) : access_(std::move(access)) {}
    // Granted already: true; else asks the system and answers its result. Logs each step at info level.
    bool ensureAccess();
    bool openSystemSettings();
    // The check without a prompt.
    bool preflight() const { return access_->preflight(); }

private:
    std::shared_ptr<ScreenCaptureAccess> access_;
};

}  // namespace qiro
