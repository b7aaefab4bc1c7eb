/*
 * Checks screen-recording access and asks for it only when the check fails, passing each call on
 * to access_.
 */
#include "capture/ScreenCapturePermission.h"

#include "foundation/Logger.h"

namespace qiro {

bool ScreenCapturePermission::ensureAccess() {
    // Returning here keeps a user who has already agreed from being asked again.
    if (access_->preflight()) {
        logInfo("ScreenCapturePermission", "screen capture permission already granted");
        return true;
    }
    logInfo("ScreenCapturePermission", "screen capture permission missing, requesting access");
    const bool granted = access_->request();
    logInfo("ScreenCapturePermission",
            std::string("screen capture permission request result=") + (granted ? "granted" : "denied"));
    return granted;
}

bool ScreenCapturePermission::openSystemSettings() { return access_->openSettingsPane(); }

}  // namespace qiro
