#pragma once
// Starts GTK on X11 for the process (main thread, once, before any other desktop class is used).
#include <string>

namespace qiro {

class DesktopToolkit {
public:
    // Forces GDK's X11 backend (under a Wayland session the process runs through XWayland), sets the toolkit's
    // environment defaults where unset, and opens the display. False, with the reason, when no X11 display is
    // reachable; the process then stays headless.
    static bool start(std::string& whyNot);
    static bool isStarted();
};

}  // namespace qiro
