// The overlay's seat grab: the key overlay holds the keyboard and pointer of the seat until it is hidden, closed or
// destroyed, and the input focus goes back where it was when the grab ends.
#include "platform/desktop/DesktopWindow.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace qiro {

namespace {
// The seat grab of the process: at most one window holds it; the input focus from before the first holder is
// given back when the grab ends.
struct SeatGrab {
    DesktopWindow* holder = nullptr;
    ::Window previousFocus = None;
    int previousRevert = RevertToParent;
};
SeatGrab& seatGrab() {
    static SeatGrab grab;
    return grab;
}

// Tells GTK the window gained or lost the keyboard focus, as its own popups do: an override-redirect window gets
// no focus change from a window manager.
void sendFocusChange(GtkWindow* window, bool in) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(gdk));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = in;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk))) {
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    }
    gtk_widget_send_focus_change(widget, event);
    gdk_event_free(event);
}
}  // namespace

bool DesktopWindow::holdsSeatGrab() const { return seatGrab().holder == this; }

void DesktopWindow::takeSeatGrab() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk || !gdk_window_is_visible(gdk)) return;
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* x = gdk_x11_display_get_xdisplay(display);
    SeatGrab& grab = seatGrab();
    if (!grab.holder) XGetInputFocus(x, &grab.previousFocus, &grab.previousRevert);
    // Keyboard and pointer; events aimed at the host's other windows still reach them (owner events).
    const GdkGrabStatus status = gdk_seat_grab(gdk_display_get_default_seat(display), gdk, GDK_SEAT_CAPABILITY_ALL,
                                               TRUE, nullptr, nullptr, nullptr, nullptr);
    if (status != GDK_GRAB_SUCCESS) {
        // Another client holds the keyboard or pointer: the window is not made key; the next try may succeed.
        if (!grab.holder) grab.previousFocus = None;
        return;
    }
    DesktopWindow* before = grab.holder;
    grab.holder = this;
    if (before && before != this) sendFocusChange(before->window_, false);
    // Keys go to the window that holds the grab rather than to a window of ours focused before.
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(x, gdk_x11_window_get_xid(gdk), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    sendFocusChange(window_, true);
}

void DesktopWindow::releaseSeatGrab() {
    SeatGrab& grab = seatGrab();
    if (grab.holder != this) return;
    grab.holder = nullptr;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    gdk_seat_ungrab(gdk_display_get_default_seat(display));
    Display* x = gdk_x11_display_get_xdisplay(display);
    // The focus goes back where it was, unless something else took it meanwhile.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    const bool stillOurs = focus == None || focus == PointerRoot || focus == DefaultRootWindow(x) ||
                           (gdk && focus == gdk_x11_window_get_xid(gdk));
    if (stillOurs && grab.previousFocus != None) {
        gdk_x11_display_error_trap_push(display);
        XSetInputFocus(x, grab.previousFocus, grab.previousRevert, CurrentTime);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    grab.previousFocus = None;
    XFlush(x);
    sendFocusChange(window_, false);
}

}  // namespace qiro
