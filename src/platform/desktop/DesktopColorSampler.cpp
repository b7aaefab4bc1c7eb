#include "platform/desktop/DesktopColorSampler.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>

namespace qiro {

namespace {

GtkWidget* widget(void* p) { return static_cast<GtkWidget*>(p); }

// The component of `pixel` under `mask`, scaled to 0..1.
double component(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<double>((pixel & mask) >> shift) / static_cast<double>(max);
}

// The colour of one pixel of the root window at (x, y) in device pixels, or nothing when it cannot be read.
std::optional<SampledColor> rootPixel(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    ::Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const ::Window root = DefaultRootWindow(xdisplay);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(xdisplay, root, &attributes)) return std::nullopt;
    if (x < 0 || y < 0 || x >= attributes.width || y >= attributes.height) return std::nullopt;
    gdk_x11_display_error_trap_push(display);
    XImage* image = XGetImage(xdisplay, root, x, y, 1, 1, AllPlanes, ZPixmap);
    const int error = gdk_x11_display_error_trap_pop(display);
    if (!image || error) {
        if (image) XDestroyImage(image);
        return std::nullopt;
    }
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // A true-colour root visual; other visuals have no masks to read the pixel with.
    Visual* visual = attributes.visual;
    if (!visual || visual->red_mask == 0 || visual->green_mask == 0 || visual->blue_mask == 0) return std::nullopt;
    return SampledColor{component(pixel, visual->red_mask), component(pixel, visual->green_mask),
                        component(pixel, visual->blue_mask)};
}

}  // namespace

struct DesktopColorSampler::Signals {
    static gboolean buttonPress(GtkWidget* w, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<DesktopColorSampler*>(data);
        if (!self->done_ || event->type != GDK_BUTTON_PRESS) return TRUE;
        if (event->button != GDK_BUTTON_PRIMARY) {
            self->finish(std::nullopt);
            return TRUE;
        }
        // Root coordinates are in GDK's scaled pixels; the server's are device pixels.
        const int scale = gtk_widget_get_scale_factor(w);
        self->finish(rootPixel(static_cast<int>(std::floor(event->x_root * scale)),
                               static_cast<int>(std::floor(event->y_root * scale))));
        return TRUE;
    }

    static gboolean keyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
        auto* self = static_cast<DesktopColorSampler*>(data);
        if (self->done_ && event->keyval == GDK_KEY_Escape) self->finish(std::nullopt);
        return TRUE;
    }

    // Another grab took over, or the grab window went away: the sampling ends as cancelled.
    static gboolean grabBroken(GtkWidget*, GdkEventGrabBroken*, gpointer data) {
        auto* self = static_cast<DesktopColorSampler*>(data);
        if (self->done_) self->finish(std::nullopt);
        return TRUE;
    }
};

DesktopColorSampler::DesktopColorSampler() : invisible_(gtk_invisible_new()) {
    GtkWidget* w = widget(invisible_);
    g_object_ref_sink(w);
    gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(w, "button-press-event", G_CALLBACK(Signals::buttonPress), this);
    g_signal_connect(w, "key-press-event", G_CALLBACK(Signals::keyPress), this);
    g_signal_connect(w, "grab-broken-event", G_CALLBACK(Signals::grabBroken), this);
}

DesktopColorSampler::~DesktopColorSampler() {
    GtkWidget* w = widget(invisible_);
    g_signal_handlers_disconnect_by_data(w, this);
    // The grab never outlives the sampler; a pending answer is dropped with it.
    if (done_) gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(w)));
    gtk_widget_destroy(w);
    g_object_unref(w);
}

bool DesktopColorSampler::sample(Completion done) {
    if (done_ || !done) return false;
    GtkWidget* w = widget(invisible_);
    gtk_widget_show(w);
    GdkWindow* window = gtk_widget_get_window(w);
    GdkDisplay* display = gtk_widget_get_display(w);
    GdkCursor* crosshair = gdk_cursor_new_from_name(display, "crosshair");
    const GdkGrabStatus status = gdk_seat_grab(gdk_display_get_default_seat(display), window, GDK_SEAT_CAPABILITY_ALL,
                                               FALSE, crosshair, nullptr, nullptr, nullptr);
    if (crosshair) g_object_unref(crosshair);
    if (status != GDK_GRAB_SUCCESS) {
        gtk_widget_hide(w);
        return false;
    }
    done_ = std::move(done);
    return true;
}

void DesktopColorSampler::finish(std::optional<SampledColor> color) {
    GtkWidget* w = widget(invisible_);
    gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(w)));
    gtk_widget_hide(w);
    // The server hears the release before the answer runs, so whatever the answer starts can grab again.
    gdk_display_flush(gtk_widget_get_display(w));
    Completion done = std::move(done_);
    done_ = nullptr;
    done(color);
}

}  // namespace qiro
