#pragma once
// The monitors as GDK reports them, in points with the host's y-up convention (origin at the lower left of the
// primary monitor), work areas from the window manager, ids from RandR, scale factors from GDK.
#include "platform/Geometry.h"
#include "platform/Screen.h"

#include <mutex>

typedef struct _GdkMonitor GdkMonitor;

namespace qiro {

class DesktopScreens final : public ScreenList {
public:
    // Main thread, after DesktopToolkit::start; follows monitors as they come and go.
    DesktopScreens();
    ~DesktopScreens() override;

    // Any thread: on the main thread the list is read afresh, elsewhere the last one read there.
    std::vector<ScreenInfo> screens() const override;
    // The monitor of the active window (main thread), else the primary one.
    std::optional<ScreenInfo> mainScreen() const override;

    // Conversions between GDK's root coordinates (origin top left, y down, points) and the host's.
    Rect fromRoot(const Rect& rootRect) const;
    Rect toRoot(const Rect& rect) const;
    Point fromRoot(Point rootPoint) const;

    // Main thread: reads the monitors again.
    void refresh() const;

private:
    ScreenInfo infoOf(GdkMonitor* monitor) const;

    mutable std::mutex mutex_;
    mutable std::vector<ScreenInfo> screens_;
    mutable double primaryBottom_ = 0;  // the primary monitor's lower edge in root coordinates
    mutable double primaryLeft_ = 0;
    unsigned long signal_ = 0;
};

}  // namespace qiro
