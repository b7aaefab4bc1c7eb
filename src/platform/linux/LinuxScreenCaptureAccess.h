#pragma once
#include "platform/ScreenCaptureAccess.h"

namespace qiro {

// An X11 session lets every client read the screen, so access is always granted and there is no settings page.
class LinuxScreenCaptureAccess final : public ScreenCaptureAccess {
public:
    bool preflight() const override { return true; }
    bool request() override { return true; }
    bool openSettingsPane() override { return false; }
};

}  // namespace qiro
