#include "platform/desktop/DesktopServices.h"

#include "core/MainLoop.h"
#include "platform/desktop/DesktopLocalKeyMonitor.h"
#include "platform/desktop/DesktopWindow.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace qiro {

bool DesktopUrlOpener::open(const std::string& url) {
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return opened;
}

namespace {
bool themePrefersDark(GtkSettings* settings) {
    gboolean prefer = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &theme, nullptr);
    const bool darkTheme = theme && g_str_has_suffix(theme, "-dark");
    g_free(theme);
    return prefer || darkTheme;
}
}  // namespace

DesktopAppearance::DesktopAppearance() : systemPrefersDark_(themePrefersDark(gtk_settings_get_default())) {}

std::optional<ColorScheme> DesktopAppearance::effectiveScheme() const {
    return themePrefersDark(gtk_settings_get_default()) ? ColorScheme::dark : ColorScheme::light;
}

void DesktopAppearance::setAppearance(std::optional<ColorScheme> scheme) {
    const bool dark = scheme ? *scheme == ColorScheme::dark : systemPrefersDark_;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    // Without a settings watch yet the forced change is announced here; with one, GTK's notify announces it.
    if (!watching_) notifyObservers();
}

void DesktopAppearance::addChangeObserver(std::function<void()> observer) {
    observers_.push_back(std::move(observer));
    if (watching_) return;
    watching_ = true;
    // The appearance lives for the process: the handlers are never disconnected.
    const auto changed = +[](GObject*, GParamSpec*, gpointer self) {
        static_cast<DesktopAppearance*>(self)->notifyObservers();
    };
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed), this);
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(changed), this);
}

void DesktopAppearance::notifyObservers() {
    for (const auto& observer : observers_) observer();
}

namespace {
// Offscreen windows (renderers, snapshots) never take the focus, the toolbars only when clicked, the overlays through
// their seat grab.
bool maySeekFocus(GtkWindow* window) {
    return gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
           !GTK_IS_OFFSCREEN_WINDOW(window) && gtk_window_get_accept_focus(window);
}
}  // namespace

void DesktopApplication::activate(bool) {
    // On a later turn, and for the window that last asked for the key: a caller asks for both in either order, and
    // presenting another window of the host beside the one it shows would have the window manager hand the focus
    // back and forth between the two.
    MainLoop::shared().async([] {
        if (auto last = DesktopWindow::lastKeyRequest(); last && !last->isClosed() && maySeekFocus(last->gtkWindow())) {
            gtk_window_present(last->gtkWindow());
            return;
        }
        GList* toplevels = gtk_window_list_toplevels();
        GtkWindow* chosen = nullptr;
        for (GList* l = toplevels; l; l = l->next) {
            if (maySeekFocus(GTK_WINDOW(l->data))) chosen = GTK_WINDOW(l->data);
        }
        g_list_free(toplevels);
        if (chosen) gtk_window_present(chosen);
    });
}

std::optional<InputEvent> DesktopInputState::currentEvent() const {
    GdkEvent* event = gtk_get_current_event();
    if (!event) return std::nullopt;
    InputEvent out;
    switch (event->type) {
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
            out.type = event->button.button == 3 ? InputEventType::rightMouseDown : InputEventType::leftMouseDown;
            out.clickCount = event->type == GDK_2BUTTON_PRESS ? 2 : event->type == GDK_3BUTTON_PRESS ? 3 : 1;
            break;
        case GDK_BUTTON_RELEASE: out.type = InputEventType::leftMouseUp; break;
        case GDK_MOTION_NOTIFY:
            out.type =
                (event->motion.state & GDK_BUTTON1_MASK) ? InputEventType::leftMouseDragged : InputEventType::other;
            break;
        case GDK_KEY_PRESS:
            out.type = InputEventType::keyDown;
            if (auto key = keyDownOf(event->key)) {
                out.keyCode = key->keyCode;
                out.modifierFlags = key->modifierFlags;
            }
            break;
        default: break;
    }
    double x = 0, y = 0;
    GdkWindow* toplevel = event->any.window ? gdk_window_get_toplevel(event->any.window) : nullptr;
    if (toplevel && gdk_event_get_root_coords(event, &x, &y)) {
        // In the toplevel, y up from its lower edge.
        int left = 0, top = 0;
        gdk_window_get_origin(toplevel, &left, &top);
        out.locationInWindow = Point{x - left, gdk_window_get_height(toplevel) - (y - top)};
    }
    gdk_event_free(event);
    return out;
}

Point DesktopInputState::mouseLocation() const {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return screens_->fromRoot(Point{static_cast<double>(x), static_cast<double>(y)});
}

}  // namespace qiro
