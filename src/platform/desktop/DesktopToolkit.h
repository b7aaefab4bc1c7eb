#pragma once
// Starts GTK on X11 for the process (main thread, once, before any other desktop class is used).
#include <filesystem>
#include <string>

namespace qiro {

class DesktopToolkit {
public:
    // Forces GDK's X11 backend (under a Wayland session the process runs through XWayland), sets the toolkit's
    // environment defaults where unset, and opens the display. False, with the reason, when no X11 display is
    // reachable; the process then stays headless.
    static bool start(std::string& whyNot);
    static bool isStarted();
    // The application's name and icon for every window made afterwards (title bars, task bar, window switchers,
    // dialogs), once the toolkit is started. The icon file (SVG or PNG) is drawn at the sizes window managers ask
    // for; false when it cannot be read (the name is set all the same).
    static bool setApplicationIdentity(const std::string& name, const std::filesystem::path& iconFile);
};

}  // namespace qiro
