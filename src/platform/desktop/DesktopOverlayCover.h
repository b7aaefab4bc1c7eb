#pragma once
// An overlay's still image over its page. WebKitGTK draws a page that is still transparent as black in an opaque
// window (and as the live desktop in a translucent one), so the overlay window paints its still image over its page
// too, after the page, until the page has painted the whole window (opaque at a grid of points), or, from kLimitMs
// after the window was mapped, anything at all, anywhere (a page that leaves parts of the window transparent); a
// page that has painted nothing yet would show only black. The page draws on all the same, off sight. Main thread
// only.
#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace qiro {

class DesktopOverlayCover {
public:
    // From when on a page painting only part of the window, wherever, is shown.
    static constexpr unsigned kLimitMs = 5000;

    // `redraw` asks the window for a new frame (when the limit passes).
    explicit DesktopOverlayCover(std::function<void()> redraw) : redraw_(std::move(redraw)) {}
    ~DesktopOverlayCover();
    DesktopOverlayCover(const DesktopOverlayCover&) = delete;
    DesktopOverlayCover& operator=(const DesktopOverlayCover&) = delete;

    // Not lifted yet: the page may still be covered.
    bool isUp() const { return !lifted_; }
    // After the page `view` has drawn a frame: whether the still image goes over it. A page that has painted enough
    // (see above) lifts the cover for good.
    bool coversAfterDraw(GtkWidget* view);
    // The window is mapped: the limit runs from now (from the first map only).
    void startLimit();

private:
    // What the page's last frame is checked for: opaque at every point of the grid, or not transparent somewhere.
    enum class Probe { whole, anything };
    static bool painted(GtkWidget* view, Probe probe);
    void lift();

    std::function<void()> redraw_;
    bool lifted_ = false;
    bool limitPassed_ = false;
    // The GLib source of the limit; 0 when none runs.
    unsigned limit_ = 0;
};

}  // namespace qiro
