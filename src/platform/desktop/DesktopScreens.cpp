/*
 * Joins the monitors GDK reports with their RandR output ids into the host's screen list, and
 * converts rectangles and points between root and host coordinates. A refresh gathers everything
 * into locals, then stores the primary monitor's left and bottom edges and the flipped, ordered
 * list under the mutex. The conversions read those edges under the same mutex, so they rely on the
 * refresh the constructor runs. The mutex is not recursive, which is why the refresh flips
 * rectangles itself instead of calling fromRoot.
 */
#include "platform/desktop/DesktopScreens.h"

#include "platform/displayset/DisplaySet.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>

namespace qiro {

namespace {

struct RandrMonitor {
    GdkRectangle pixels;
    unsigned long output;
};

// The RandR monitors of the display (pixel rectangles and their first output's id).
std::vector<RandrMonitor> randrMonitors(GdkDisplay* display) {
    std::vector<RandrMonitor> out;
    if (!GDK_IS_X11_DISPLAY(display)) return out;
    Display* x = gdk_x11_display_get_xdisplay(display);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(x, DefaultRootWindow(x), True, &count);
    if (!monitors) return out;
    for (int i = 0; i < count; ++i) {
        const auto& m = monitors[i];
        // A monitor without outputs gets 0, which refresh treats as having no id.
        out.push_back({GdkRectangle{m.x, m.y, m.width, m.height}, m.noutput > 0 ? m.outputs[0] : 0});
    }
    XRRFreeMonitors(monitors);
    return out;
}

Rect rectOf(const GdkRectangle& r) { return Rect(r.x, r.y, r.width, r.height); }

}  // namespace

DesktopScreens::DesktopScreens() {
    GdkDisplay* display = gdk_display_get_default();
    auto changed = +[](GdkDisplay*, GdkMonitor*, gpointer self) { static_cast<DesktopScreens*>(self)->refresh(); };
    signal_ = g_signal_connect(display, "monitor-added", G_CALLBACK(changed), this);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(changed), this);
    refresh();
}

// Matching on the data pointer drops both handlers at once; one left connected would call refresh
// on a destroyed object.
DesktopScreens::~DesktopScreens() { g_signal_handlers_disconnect_by_data(gdk_display_get_default(), this); }

ScreenInfo DesktopScreens::infoOf(GdkMonitor* monitor) const {
    GdkRectangle geometry, workarea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    ScreenInfo info;
    info.backingScaleFactor = gdk_monitor_get_scale_factor(monitor);
    info.frame = rectOf(geometry);
    info.visibleFrame = rectOf(workarea);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    for (const auto& randr : randrMonitors(gdk_monitor_get_display(monitor))) {
        // GDK's geometry is in points and RandR's in pixels, so it is scaled before comparing: at
        // scale 2, 1920x1080 at (1920, 0) matches 3840x2160 at (3840, 0).
        if (randr.pixels.x == geometry.x * scale && randr.pixels.y == geometry.y * scale &&
            randr.pixels.width == geometry.width * scale && randr.pixels.height == geometry.height * scale) {
            info.displayId = static_cast<uint32_t>(randr.output);
        }
    }
    return info;
}

void DesktopScreens::refresh() const {
    GdkDisplay* display = gdk_display_get_default();
    const int count = gdk_display_get_n_monitors(display);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary && count > 0) primary = gdk_display_get_monitor(display, 0);
    std::vector<ScreenInfo> list;
    double bottom = 0, left = 0;
    if (primary) {
        GdkRectangle g;
        gdk_monitor_get_geometry(primary, &g);
        bottom = g.y + g.height;
        left = g.x;
        // The primary goes in first: the numbering and the primary flag below both rely on index
        // 0.
        list.push_back(infoOf(primary));
    }
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor != primary) list.push_back(infoOf(monitor));
    }
    // A monitor RandR does not list is numbered by its place.
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].displayId == 0) list[i].displayId = static_cast<uint32_t>(i + 1);
    }
    // Locked only now, so readers on other threads never wait for the GDK and X calls above.
    std::lock_guard lock(mutex_);
    primaryBottom_ = bottom;
    primaryLeft_ = left;
    // Root rectangles to the host's convention.
    for (auto& info : list) {
        // The lower edge becomes the host's y. With bottom 1080 and left 0, a 1280x720 monitor at
        // root (1920, 0) lands at (1920, 360).
        info.frame = Rect(info.frame.x() - left, bottom - info.frame.maxY(), info.frame.width(), info.frame.height());
        info.visibleFrame = Rect(info.visibleFrame.x() - left, bottom - info.visibleFrame.maxY(),
                                 info.visibleFrame.width(), info.visibleFrame.height());
    }
    // The display order the screenshot tool numbers its displays by (the primary first, then by position), so the
    // n-th screen here is the tool's display n.
    std::vector<DisplaySetDisplay> order;
    for (size_t i = 0; i < list.size(); ++i) {
        DisplaySetDisplay d;
        // The index into the list, not the display id, so the sorted entries can be mapped back to
        // their screens.
        d.id = static_cast<uint32_t>(i);
        d.primary = i == 0 && primary;
        d.picture.frame = list[i].frame;
        order.push_back(d);
    }
    orderDisplays(order);
    screens_.clear();
    for (const auto& d : order) screens_.push_back(list[d.id]);
}

std::vector<ScreenInfo> DesktopScreens::screens() const {
    if (g_main_context_is_owner(g_main_context_default())) refresh();
    std::lock_guard lock(mutex_);
    return screens_;
}

std::optional<ScreenInfo> DesktopScreens::mainScreen() const {
    auto list = screens();
    if (list.empty()) return std::nullopt;
    if (g_main_context_is_owner(g_main_context_default())) {
        GList* toplevels = gtk_window_list_toplevels();
        GdkWindow* active = nullptr;
        for (GList* l = toplevels; l; l = l->next) {
            if (gtk_window_is_active(GTK_WINDOW(l->data))) active = gtk_widget_get_window(GTK_WIDGET(l->data));
        }
        g_list_free(toplevels);
        if (active) {
            GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), active);
            GdkRectangle g;
            gdk_monitor_get_geometry(monitor, &g);
            // Equality is exact because screens() just refreshed the edges and flipped the same
            // geometry with the same arithmetic.
            const Rect frame = fromRoot(rectOf(g));
            for (const auto& info : list) {
                if (info.frame == frame) return info;
            }
        }
    }
    return list.front();
}

Rect DesktopScreens::fromRoot(const Rect& r) const {
    std::lock_guard lock(mutex_);
    return Rect(r.x() - primaryLeft_, primaryBottom_ - r.maxY(), r.width(), r.height());
}

Rect DesktopScreens::toRoot(const Rect& r) const {
    std::lock_guard lock(mutex_);
    // The vertical flip is its own inverse; only the left edge changes sign. Host (1920, 360)
    // sized 1280x720 has maxY 1080 and returns to root y 0.
    return Rect(r.x() + primaryLeft_, primaryBottom_ - r.maxY(), r.width(), r.height());
}

Point DesktopScreens::fromRoot(Point p) const {
    std::lock_guard lock(mutex_);
    return Point{p.x - primaryLeft_, primaryBottom_ - p.y};
}

}  // namespace qiro
