#include "platform/desktop/DesktopWindow.h"

#include "core/MainLoop.h"
#include "platform/desktop/DesktopMainMenu.h"
#include "platform/desktop/DesktopWebView.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace qiro {

namespace {
int px(double points) { return static_cast<int>(std::lround(points)); }

// Client-side decorations: the window draws its own title bar (a header bar), resize borders and, under a
// compositor, shadows, all inside its X window. Like a window manager's decorations they lie outside the frame,
// which is the content below the title bar. GTK sizes such a window by that content (gtk_window_resize,
// gtk_window_get_size) but places it by the title bar's top-left corner (gtk_window_move, gtk_window_get_position).
bool clientSideDecorated(GtkWindow* window) {
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
    return gtk_style_context_has_class(style, "csd") || gtk_style_context_has_class(style, "solid-csd");
}

// The height of a client-side title bar above the content, as GTK reckons it (the bar's natural height).
int clientTitleBarHeight(GtkWindow* window) {
    if (!clientSideDecorated(window)) return 0;
    GtkWidget* bar = gtk_window_get_titlebar(window);
    if (!bar || !gtk_widget_get_visible(bar) || !gtk_widget_get_child_visible(bar)) return 0;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(bar, &minimum, &natural);
    return natural;
}

// The frame's rectangle on the root (y down) after a configure notice: the X window's own for a window without
// client-side decorations; for one with them, the content below the title bar, inside borders and shadows.
Rect configuredRootFrame(GtkWindow* window, const GdkEventConfigure& event) {
    if (!clientSideDecorated(window)) return Rect(event.x, event.y, event.width, event.height);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    return Rect(x, y + clientTitleBarHeight(window), width, height);
}
}  // namespace

struct DesktopWindow::Signals {
    // The backdrop beneath the content, scaled to the window (the window paints no theme background meanwhile).
    static gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* self = static_cast<DesktopWindow*>(data);
        self->paintBackdrop(widget, cr);
        if (!self->firstFrameDrawn_ && gtk_widget_get_mapped(widget)) {
            self->firstFrameDrawn_ = true;
            // After this frame's paint has gone out: the waiters may take the focus.
            if (!self->firstFrameWaiters_.empty()) {
                MainLoop::shared().async([weak = self->weak_from_this()] {
                    auto window = weak.lock();
                    if (!window || !window->firstFrameDrawn_) return;
                    for (auto& waiter : std::exchange(window->firstFrameWaiters_, {})) waiter();
                });
            }
        }
        return FALSE;  // the content next
    }

    // After the content: an overlay's backdrop over its page while the cover is up (DesktopOverlayCover).
    static gboolean drawOver(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* self = static_cast<DesktopWindow*>(data);
        if (self->coversContent() && self->cover_.coversAfterDraw(self->content_->widget())) {
            self->paintBackdrop(widget, cr);
        }
        return FALSE;
    }

    static gboolean deleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
        auto self = static_cast<DesktopWindow*>(data)->shared_from_this();
        self->performClose();
        return TRUE;  // closing is ours to do
    }

    static gboolean configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto self = static_cast<DesktopWindow*>(data)->shared_from_this();
        const Rect now = self->screens_->fromRoot(configuredRootFrame(self->window_, *event));
        const bool moved = now.origin != self->frame_.origin;
        const bool resized = now.size != self->frame_.size;
        self->frame_ = now;
        auto delegate = self->delegate_.lock();
        if (delegate && resized) delegate->windowDidResize(*self);
        if (delegate && moved) delegate->windowDidMove(*self);
        return FALSE;
    }

    static void unmapped(GtkWidget*, gpointer data) {
        // The server ends a grab whose window is no longer viewable; GDK's and our records end with it.
        auto* self = static_cast<DesktopWindow*>(data);
        if (self->holdsSeatGrab()) self->releaseSeatGrab();
        // A window hidden before its first frame never shows it.
        self->firstFrameDrawn_ = false;
        self->firstFrameWaiters_.clear();
    }

    static void activeChanged(GObject*, GParamSpec*, gpointer data) {
        auto self = static_cast<DesktopWindow*>(data)->shared_from_this();
        const bool active = gtk_window_is_active(self->window_);
        if (active == self->active_) return;
        self->active_ = active;
        if (!active && self->chrome_.keyOnlyOnClick) {
            // Until the next press.
            gtk_window_set_accept_focus(self->window_, FALSE);
            self->focusBeforePress_ = None;
        }
        if (auto delegate = self->delegate_.lock()) {
            if (active) {
                delegate->windowDidBecomeKey(*self);
            } else {
                delegate->windowDidResignKey(*self);
            }
        }
    }

    // Control+W runs the close command in a window without the main menu's bar (whose Close has the key there):
    // the pinned image, the OCR window. A layout without Latin letters reads the key of its first group.
    static gboolean closeKey(GtkWidget*, GdkEventKey* event, gpointer data) {
        auto* self = static_cast<DesktopWindow*>(data);
        if (self->menuBar_ || (event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) {
            return FALSE;
        }
        guint latin = 0;
        gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()),
                                            event->hardware_keycode, GdkModifierType(0), 0, &latin, nullptr, nullptr,
                                            nullptr);
        if (gdk_keyval_to_lower(event->keyval) != GDK_KEY_w && latin != GDK_KEY_w) return FALSE;
        gtk_window_close(self->window_);  // the delete event: performClose
        return TRUE;
    }

    static void pressed(GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer data) {
        static_cast<DesktopWindow*>(data)->takeFocusOnPress(gtk_get_current_event_time());
    }

    // Seen before the content takes them: the pointer moving with the primary button held, and the button's
    // release, while a move waits for the pointer.
    static void dragUpdated(GtkGestureDrag*, gdouble, gdouble, gpointer data) {
        auto* self = static_cast<DesktopWindow*>(data);
        if (!self->pendingMove_) return;
        GdkEvent* event = gtk_get_current_event();
        if (!event) return;
        double x = 0, y = 0;
        if (gdk_event_get_root_coords(event, &x, &y)) {
            self->movedWhilePressed(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                                    gdk_event_get_time(event));
        }
        gdk_event_free(event);
    }
    static void dragEnded(GtkGestureDrag*, gdouble, gdouble, gpointer data) {
        static_cast<DesktopWindow*>(data)->pendingMove_.reset();  // a click: nothing moves
    }

    static void pageTitleChanged(GObject*, GParamSpec*, gpointer data) {
        static_cast<DesktopWindow*>(data)->updateTitle();
    }
};

namespace {
GtkWindow* makeGtkWindow(const WindowChrome& chrome) {
    // An offscreen window paints into memory: the server never has a window for it.
    if (chrome.offscreen) return GTK_WINDOW(gtk_offscreen_window_new());
    return GTK_WINDOW(
        gtk_window_new(chrome.level == WindowLevel::screenSaver ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
}
}  // namespace

DesktopWindow::DesktopWindow(WindowKind kind, const Rect& contentRect, const WindowChrome& chrome,
                             std::shared_ptr<const DesktopScreens> screens,
                             std::shared_ptr<DesktopMainMenuHost> mainMenu)
    : window_(makeGtkWindow(chrome)),
      kind_(kind),
      chrome_(chrome),
      screens_(std::move(screens)),
      frame_(contentRect),
      cover_([window = window_] { gtk_widget_queue_draw(GTK_WIDGET(window)); }) {
    if (kind == WindowKind::window && chrome.hasStyle(WindowStyle::titled)) mainMenu_ = std::move(mainMenu);
    g_object_ref_sink(window_);
    const bool titled = chrome.hasStyle(WindowStyle::titled);
    gtk_window_set_decorated(window_, titled);
    updateTitle();
    gtk_window_set_resizable(window_, chrome.hasStyle(WindowStyle::resizable));
    gtk_window_set_deletable(window_, chrome.hasStyle(WindowStyle::closable));
    if (kind == WindowKind::panel) gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (kind == WindowKind::panel || chrome.stationary) {
        gtk_window_set_skip_taskbar_hint(window_, TRUE);
        gtk_window_set_skip_pager_hint(window_, TRUE);
    }
    if (chrome.hasStyle(WindowStyle::nonactivatingPanel) || chrome.keyOnlyOnClick || chrome.offscreen) {
        gtk_window_set_accept_focus(window_, FALSE);
    }
    if (chrome.keyOnlyOnClick) {
        // In the capture phase: the content (a page, the toolbar's buttons) takes the press for itself.
        pressWatcher_ = gtk_gesture_multi_press_new(GTK_WIDGET(window_));
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(pressWatcher_), 0);
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pressWatcher_), GTK_PHASE_CAPTURE);
        g_signal_connect(pressWatcher_, "pressed", G_CALLBACK(Signals::pressed), this);
    }
    if (!chrome.offscreen && !isOverlayLevel()) {
        // In the capture phase too, for a move that waits for the pointer (performWindowDrag).
        moveWatcher_ = gtk_gesture_drag_new(GTK_WIDGET(window_));
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(moveWatcher_), GTK_PHASE_CAPTURE);
        g_signal_connect(moveWatcher_, "drag-update", G_CALLBACK(Signals::dragUpdated), this);
        g_signal_connect(moveWatcher_, "drag-end", G_CALLBACK(Signals::dragEnded), this);
    }
    // An override-redirect popup is above managed windows and on every workspace without the window manager.
    if (!isOverlayLevel()) {
        if (chrome.level != WindowLevel::normal) gtk_window_set_keep_above(window_, TRUE);
        if (chrome.canJoinAllSpaces) gtk_window_stick(window_);
    }
    // Translucency only where a compositor blends it; elsewhere the window stays opaque. Overlays always are:
    // their page paints the still image over the whole window.
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (!isOverlayLevel() && (!chrome.opaque || chrome.backgroundClear) && gdk_screen_is_composited(screen)) {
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
    g_signal_connect(window_, "unmap", G_CALLBACK(Signals::unmapped), this);
    g_signal_connect(window_, "draw", G_CALLBACK(Signals::draw), this);
    if (isOverlayLevel()) g_signal_connect_after(window_, "draw", G_CALLBACK(Signals::drawOver), this);
    if ((chrome.hasStyle(WindowStyle::closable) || chrome.supportsKeyboardClose) && !chrome.offscreen &&
        !isOverlayLevel()) {
        g_signal_connect(window_, "key-press-event", G_CALLBACK(Signals::closeKey), this);
    }
    applyFrame();
}

DesktopWindow::~DesktopWindow() {
    // Disconnected first: giving the grab back tells the window it lost the focus.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (content_) g_signal_handlers_disconnect_by_data(content_->webKitView(), this);
    for (GtkGesture* watcher : {pressWatcher_, moveWatcher_}) {
        if (!watcher) continue;
        g_signal_handlers_disconnect_by_data(watcher, this);
        g_object_unref(watcher);
    }
    if (holdsSeatGrab()) releaseSeatGrab();
    if (content_) releaseContent();
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void DesktopWindow::updateTitle() {
    // The window manager shows every window's name (title bar, task bar, window switcher): the page's title where
    // it sets one, else the chrome's, else the application's name, never an empty one.
    std::string title = content_ ? content_->title() : "";
    if (title.empty()) title = chrome_.title;
    if (title.empty()) {
        const char* application = g_get_application_name();
        title = application ? application : "";
    }
    gtk_window_set_title(window_, title.c_str());
}

void DesktopWindow::applyFrame() {
    const Rect root = screens_->toRoot(frame_);
    // A window the user cannot resize keeps its requested size in GTK, so the request is the frame's size; an
    // offscreen window has no other size than its request.
    if (!chrome_.hasStyle(WindowStyle::resizable) || chrome_.offscreen) {
        gtk_widget_set_size_request(GTK_WIDGET(window_), px(root.width()), px(root.height()));
    }
    gtk_window_set_default_size(window_, px(root.width()), px(root.height()));
    gtk_window_resize(window_, px(root.width()), px(root.height()));
    // A client-side title bar stands above the frame, and GTK places the window by the bar's top.
    gtk_window_move(window_, px(root.x()), px(root.y()) - clientTitleBarHeight(window_));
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
    if (closed_ || !ordered_) return false;
    // At alpha 0, or while its backdrop is decoded, the window is ordered in but kept unmapped.
    if (alpha_ <= 0 || mapHeld_) return true;
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return !gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

bool DesktopWindow::isKeyWindow() const { return !closed_ && gtk_window_is_active(window_); }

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
    // A snapshot taken while the window was hidden rendered the page offscreen: the window takes it back.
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

void DesktopWindow::mapOnScreen(bool makeKey) {
    attachContent();
    if (chrome_.offscreen) {
        // Realized and painted in memory; nothing reaches the server.
        gtk_widget_show_all(GTK_WIDGET(window_));
        applyFrame();
        return;
    }
    if (backdropPending_) {
        // Its first frame on screen is the backdrop: the map waits for the decode.
        mapHeld_ = true;
        return;
    }
    if (makeKey && !isOverlayLevel() && !chrome_.keyOnlyOnClick) {
        gtk_widget_show_all(GTK_WIDGET(window_));
        applyFrame();
        gtk_window_present(window_);
        return;
    }
    // Shown and raised without asking the window manager for the focus.
    gtk_window_set_focus_on_map(window_, FALSE);
    if (coversContent()) cover_.startLimit();
    showWithScreenBackdrop();
    applyFrame();
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_raise(gdk);
    gtk_window_set_focus_on_map(window_, TRUE);
    if (makeKey && isOverlayLevel()) takeSeatGrab();
}

namespace {
std::weak_ptr<DesktopWindow>& lastKeyRequester() {
    static std::weak_ptr<DesktopWindow> window;
    return window;
}
}  // namespace

std::shared_ptr<DesktopWindow> DesktopWindow::lastKeyRequest() { return lastKeyRequester().lock(); }

void DesktopWindow::makeKeyAndOrderFront() {
    if (closed_) return;
    lastKeyRequester() = weak_from_this();
    ordered_ = true;
    wantsKey_ = true;
    if (alpha_ > 0) mapOnScreen(true);
}

void DesktopWindow::orderFrontRegardless() {
    if (closed_) return;
    ordered_ = true;
    wantsKey_ = false;
    if (alpha_ > 0) {
        mapOnScreen(false);
    } else {
        // Off the server until its alpha rises; the page loads meanwhile.
        attachContent();
    }
}

void DesktopWindow::setAlphaValue(double alpha) {
    const double before = alpha_;
    alpha_ = alpha;
    // Without a compositor the window stays opaque; an overlay never is translucent, an offscreen window paints
    // its content as it is.
    if (!isOverlayLevel() && !chrome_.offscreen) gtk_widget_set_opacity(GTK_WIDGET(window_), alpha);
    if (closed_ || !ordered_) return;
    if (alpha <= 0 && before > 0) {
        mapHeld_ = false;
        if (holdsSeatGrab()) releaseSeatGrab();
        gtk_widget_hide(GTK_WIDGET(window_));
    } else if (alpha > 0 && before <= 0) {
        mapOnScreen(wantsKey_);
    }
}

void DesktopWindow::whenFirstFrameDrawn(std::function<void()> shown) {
    if (closed_ || !ordered_ || alpha_ <= 0) return;
    if (firstFrameDrawn_) return shown();
    firstFrameWaiters_.push_back(std::move(shown));
}

bool DesktopWindow::coversContent() const {
    return isOverlayLevel() && backdrop_ && content_ && cover_.isUp() && !closed_;
}

void DesktopWindow::orderOut() {
    if (closed_) return;
    pendingMove_.reset();
    ordered_ = false;
    wantsKey_ = false;
    mapHeld_ = false;
    if (holdsSeatGrab()) releaseSeatGrab();
    // Also when the focus asked for by a press has not arrived yet (a button that hides the window at once).
    const bool focusedByPress = chrome_.keyOnlyOnClick && focusBeforePress_ != None;
    gtk_widget_hide(GTK_WIDGET(window_));
    if (focusedByPress) giveFocusBack();
}

void DesktopWindow::takeFocusOnPress(uint32_t time) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (closed_ || !gdk || gtk_window_is_active(window_)) return;
    ::Window focus = None;
    int revert = RevertToParent;
    XGetInputFocus(GDK_WINDOW_XDISPLAY(gdk), &focus, &revert);
    if (focus != gdk_x11_window_get_xid(gdk)) {
        focusBeforePress_ = focus;
        focusBeforePressRevert_ = revert;
    }
    // The input hint first, so that a window manager grants the request that follows.
    gtk_window_set_accept_focus(window_, TRUE);
    gdk_window_focus(gdk, time);
}

void DesktopWindow::giveFocusBack() {
    const ::Window previous = std::exchange(focusBeforePress_, None);
    gtk_window_set_accept_focus(window_, FALSE);
    if (previous == None) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // Unless something else took the focus meanwhile (the hidden window's focus reverted to the root), and only to
    // a window still on screen (it may be gone by now: the error is expected then).
    ::Window focus = None;
    int revert = RevertToParent;
    XGetInputFocus(x, &focus, &revert);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    const bool stillOurs = focus == None || focus == PointerRoot || focus == DefaultRootWindow(x) ||
                           (gdk && focus == gdk_x11_window_get_xid(gdk));
    if (!stillOurs) return;
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes;
    if (previous == PointerRoot ||
        (XGetWindowAttributes(x, previous, &attributes) && attributes.map_state == IsViewable)) {
        XSetInputFocus(x, previous, focusBeforePressRevert_, CurrentTime);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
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
    ordered_ = false;
    mapHeld_ = false;
    pendingMove_.reset();
    backdrop_.reset();
    if (holdsSeatGrab()) releaseSeatGrab();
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
    if (event.type == InputEventType::leftMouseDown) {
        // A window manager's move grabs the pointer until the button's release; for a click, that release may
        // already be past by the time the move starts, and the manager then swallows the next click (xfwm4).
        // So a press starts the move only once the pointer moves with the button held, as a title bar does.
        pendingMove_ = PendingMove{x, y};
        return;
    }
    pendingMove_.reset();
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
}

void DesktopWindow::movedWhilePressed(int x, int y, uint32_t time) {
    const PendingMove press = *pendingMove_;
    if (!gtk_drag_check_threshold(GTK_WIDGET(window_), press.x, press.y, x, y)) return;
    pendingMove_.reset();
    // The window first catches up with the pointer, then follows it from here: the point pressed stays under it.
    int left = 0, top = 0;
    gtk_window_get_position(window_, &left, &top);
    gtk_window_move(window_, left + x - press.x, top + y - press.y);
    gtk_window_begin_move_drag(window_, 1, x, y, time);
}

void DesktopWindow::setContentWebView(const std::shared_ptr<WebView>& webView) {
    if (content_) {
        g_signal_handlers_disconnect_by_data(content_->webKitView(), this);
        releaseContent();
        content_->setWindow({});
    }
    content_ = std::dynamic_pointer_cast<DesktopWebView>(webView);
    updateTitle();
    if (!content_) return;
    g_signal_connect(content_->webKitView(), "notify::title", G_CALLBACK(Signals::pageTitleChanged), this);
    content_->leaveOffscreen();
    if (GtkWidget* parent = gtk_widget_get_parent(content_->widget())) {
        gtk_container_remove(GTK_CONTAINER(parent), content_->widget());
    }
    attachContent();
    gtk_widget_show(content_->widget());
    content_->setWindow(weak_from_this());
}

void DesktopWindow::setIgnoresMouseEvents(bool ignores) {
    ignoresMouse_ = ignores;
    if (chrome_.offscreen) return;  // no input reaches it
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
