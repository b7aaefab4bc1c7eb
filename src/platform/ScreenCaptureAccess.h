#pragma once
// The system's permission to read the screen's pixels, and the way to the settings page that grants it.
namespace qiro {

class ScreenCaptureAccess {
public:
    virtual ~ScreenCaptureAccess() = default;
    // Whether access is granted; never prompts.
    virtual bool preflight() const = 0;
    // Asks for access (the system may prompt); the answer.
    virtual bool request() = 0;
    // Opens the system's screen-recording privacy settings; false when there is none or it could not be opened.
    virtual bool openSettingsPane() = 0;
};

}  // namespace qiro
