#include "platform/desktop/DesktopWindow.h"

#include "platform/desktop/DesktopMainMenu.h"
#include "platform/desktop/DesktopWebView.h"

#include <gtk/gtk.h>

#include <cmath>

namespace qiro {

namespace {
int px(double points) { return static_cast<int>(std::lround(points)); }
}  // namespace

struct DesktopWindow::Signals {
    static gboolean deleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
        auto self = static_cast<DesktopWindow*>(data)->shared_from_this();
        self->performClose();
        return TRUE;  // closing is ours to do
    }

    static gboolean configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto self = static_cast<DesktopWindow*>(data)->shared_from_this();
        const Rect now = self->screens_->fromRoot(Rect(event->x, event->y, event->width, event->height));
        const bool moved = now.origin != self->frame_.origin;
        const bool resized = now.size != self->frame_.size;
        self->frame_ = now;
        auto delegate = self->delegate_.lock();
        if (delegate && resized) delegate->windowDidResize(*self);
        if (delegate && moved) delegate->windowDidMove(*self);
        return FALSE;
    }

    static void activeChanged(GObject*, GParamSpec*, gpointer data) {
        auto self = static_cast<DesktopWindow*>(data)->shared_from_this();
        const bool active = gtk_window_is_active(self->window_);
        if (active == self->active_) return;
        self->active_ = active;
        if (auto delegate = self->delegate_.lock()) {
            if (active) {
                delegate->windowDidBecomeKey(*self);
            } else {
                delegate->windowDidResignKey(*self);
            }
        }
    }
};

DesktopWindow::DesktopWindow(WindowKind kind, const Rect& contentRect, const WindowChrome& chrome,
                             std::shared_ptr<const DesktopScreens> screens,
                             std::shared_ptr<DesktopMainMenuHost> mainMenu)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      kind_(kind),
      chrome_(chrome),
      screens_(std::move(screens)),
      frame_(contentRect) {
    if (kind == WindowKind::window && chrome.hasStyle(WindowStyle::titled)) mainMenu_ = std::move(mainMenu);
    g_object_ref_sink(window_);
    const bool titled = chrome.hasStyle(WindowStyle::titled);
    gtk_window_set_decorated(window_, titled);
    gtk_window_set_title(window_, chrome.title.c_str());
    gtk_window_set_resizable(window_, chrome.hasStyle(WindowStyle::resizable));
    gtk_window_set_deletable(window_, chrome.hasStyle(WindowStyle::closable));
    if (kind == WindowKind::panel) {
        gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_skip_taskbar_hint(window_, TRUE);
        gtk_window_set_skip_pager_hint(window_, TRUE);
    }
    if (chrome.hasStyle(WindowStyle::nonactivatingPanel)) gtk_window_set_accept_focus(window_, FALSE);
    if (chrome.level != WindowLevel::normal) gtk_window_set_keep_above(window_, TRUE);
    if (chrome.canJoinAllSpaces) gtk_window_stick(window_);
    // Translucency only where a compositor blends it; elsewhere the window stays opaque.
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if ((!chrome.opaque || chrome.backgroundClear) && gdk_screen_is_composited(screen)) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
            gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        }
    }
    applyHints(std::nullopt);
    gtk_window_set_gravity(window_, GDK_GRAVITY_NORTH_WEST);
    g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::deleteEvent), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::configure), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(Signals::activeChanged), this);
    applyFrame();
}

DesktopWindow::~DesktopWindow() {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (content_) releaseContent();
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void DesktopWindow::applyFrame() {
    const Rect root = screens_->toRoot(frame_);
    // A window the user cannot resize keeps its requested size in GTK, so the request is the frame's size.
    if (!chrome_.hasStyle(WindowStyle::resizable)) {
        gtk_widget_set_size_request(GTK_WIDGET(window_), px(root.width()), px(root.height()));
    }
    gtk_window_set_default_size(window_, px(root.width()), px(root.height()));
    gtk_window_resize(window_, px(root.width()), px(root.height()));
    gtk_window_move(window_, px(root.x()), px(root.y()));
}

void DesktopWindow::setFrame(const Rect& frame, bool) {
    if (closed_) return;
    frame_ = frame;
    applyFrame();
}

void DesktopWindow::setContentSize(Size size) {
    if (closed_) return;
    // The top edge stays where it is, as on screen the window grows downwards.
    const double top = frame_.maxY();
    frame_ = Rect(frame_.x(), top - size.height, size.width, size.height);
    applyFrame();
}

void DesktopWindow::center() {
    if (closed_) return;
    auto screen = screens_->mainScreen();
    if (!screen) return;
    const Rect area = screen->visibleFrame;
    frame_.origin = Point{std::round(area.x() + (area.width() - frame_.width()) / 2),
                          std::round(area.y() + (area.height() - frame_.height()) / 2)};
    applyFrame();
}

void DesktopWindow::applyHints(std::optional<double> aspect) {
    GdkGeometry hints{};
    int flags = GDK_HINT_MIN_SIZE;
    hints.min_width = chrome_.minSize ? px(chrome_.minSize->width) : 1;
    hints.min_height = chrome_.minSize ? px(chrome_.minSize->height) : 1;
    if (aspect) {
        hints.min_aspect = hints.max_aspect = *aspect;
        flags |= GDK_HINT_ASPECT;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(flags));
}

void DesktopWindow::setContentAspectRatio(Size ratio) {
    if (ratio.width <= 0 || ratio.height <= 0) return;
    applyHints(ratio.width / ratio.height);
}

bool DesktopWindow::isVisible() const {
    if (closed_) return false;
    if (heldBack_) return true;  // on screen, fully transparent
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return !gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

bool DesktopWindow::isKeyWindow() const { return !closed_ && gtk_window_is_active(window_); }

void DesktopWindow::makeKeyAndOrderFront() {
    if (closed_) return;
    heldBack_ = false;
    // A snapshot taken while the window was hidden rendered the page offscreen: the window takes it back.
    attachContent();
    gtk_widget_show_all(GTK_WIDGET(window_));
    applyFrame();
    gtk_window_present(window_);
}

void DesktopWindow::orderFrontRegardless() {
    if (closed_) return;
    attachContent();
    if (invisibleByAlpha()) {
        heldBack_ = true;
        applyFrame();
        return;
    }
    heldBack_ = false;
    // Shown and raised without asking for the focus.
    gtk_window_set_focus_on_map(window_, FALSE);
    gtk_widget_show_all(GTK_WIDGET(window_));
    applyFrame();
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_raise(gdk);
    gtk_window_set_focus_on_map(window_, TRUE);
}

bool DesktopWindow::invisibleByAlpha() const {
    return alpha_ <= 0 && !gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window_)));
}

void DesktopWindow::setAlphaValue(double alpha) {
    alpha_ = alpha;
    // Without a compositor any alpha above 0 is opaque.
    gtk_widget_set_opacity(GTK_WIDGET(window_), alpha);
    if (heldBack_ && !invisibleByAlpha()) orderFrontRegardless();
}

void DesktopWindow::orderOut() {
    heldBack_ = false;
    if (!closed_) gtk_widget_hide(GTK_WIDGET(window_));
}

void DesktopWindow::performClose() {
    if (closed_) return;
    auto self = shared_from_this();
    auto delegate = delegate_.lock();
    if (delegate && !delegate->windowShouldClose(*self)) return;
    close();
}

void DesktopWindow::close() {
    if (closed_) return;
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->windowWillClose(*self);
    closed_ = true;
    heldBack_ = false;
    gtk_widget_hide(GTK_WIDGET(window_));
}

void DesktopWindow::miniaturize() {
    if (!closed_) gtk_window_iconify(window_);
}

void DesktopWindow::deminiaturize() {
    if (!closed_) gtk_window_deiconify(window_);
}

void DesktopWindow::zoom() {
    if (closed_) return;
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
}

void DesktopWindow::performWindowDrag(const InputEvent& event) {
    if (closed_) return;
    // The event's location is in the window (y up from its lower edge); the drag starts at that root point.
    const Rect root = screens_->toRoot(frame_);
    const int x = px(root.x() + event.locationInWindow.x);
    const int y = px(root.y() + root.height() - event.locationInWindow.y);
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
}

void DesktopWindow::setContentWebView(const std::shared_ptr<WebView>& webView) {
    if (content_) {
        releaseContent();
        content_->setWindow({});
    }
    content_ = std::dynamic_pointer_cast<DesktopWebView>(webView);
    if (!content_) return;
    content_->leaveOffscreen();
    if (GtkWidget* parent = gtk_widget_get_parent(content_->widget())) {
        gtk_container_remove(GTK_CONTAINER(parent), content_->widget());
    }
    attachContent();
    gtk_widget_show(content_->widget());
    content_->setWindow(weak_from_this());
}

GtkWidget* DesktopWindow::contentHolder() {
    if (!mainMenu_) return GTK_WIDGET(window_);
    if (!box_) {
        box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        menuBar_ = mainMenu_->makeMenuBar(window_);
        gtk_box_pack_start(GTK_BOX(box_), menuBar_, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window_), box_);
        gtk_widget_show(box_);
    }
    return box_;
}

void DesktopWindow::releaseContent() {
    GtkWidget* parent = gtk_widget_get_parent(content_->widget());
    if (parent && (parent == GTK_WIDGET(window_) || parent == box_)) {
        gtk_container_remove(GTK_CONTAINER(parent), content_->widget());
    }
}

void DesktopWindow::attachContent() {
    if (!content_) return;
    GtkWidget* holder = contentHolder();
    if (gtk_widget_get_parent(content_->widget()) == holder) return;
    content_->leaveOffscreen();
    if (holder == box_) {
        gtk_box_pack_start(GTK_BOX(box_), content_->widget(), TRUE, TRUE, 0);
    } else {
        gtk_container_add(GTK_CONTAINER(holder), content_->widget());
    }
}

void DesktopWindow::setIgnoresMouseEvents(bool ignores) {
    ignoresMouse_ = ignores;
    GtkWidget* widget = GTK_WIDGET(window_);
    if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    cairo_region_t* region;
    if (ignores) {
        region = cairo_region_create();
    } else {
        const cairo_rectangle_int_t whole{0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
        region = cairo_region_create_rectangle(&whole);
    }
    gdk_window_input_shape_combine_region(gdk, region, 0, 0);
    cairo_region_destroy(region);
}

}  // namespace qiro
