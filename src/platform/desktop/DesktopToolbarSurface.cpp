/*
 * Shows a toolbar scene as GTK widgets inside an event box that becomes the window's only child. A
 * draw keeps the scene, rebuilds the item boxes only when the count or kinds of items changed,
 * then updates each box in place; the CSS text, tooltip and icon key last applied are remembered,
 * so an unchanged value is not set again. Pointer events leave through the surface's handlers in
 * the scene's coordinates, whose y grows upwards from the bottom edge. File drags take two steps:
 * motion or drop asks for the URI list, and the answer to the drag source is given when that list
 * arrives.
 */
#include "platform/desktop/DesktopToolbarSurface.h"

#include "core/PathComponent.h"
#include "platform/desktop/DesktopWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace qiro {

namespace {

constexpr const char* kUriList = "text/uri-list";

// Halves round away from zero, so 10.5 becomes 11. The result is in GTK's logical pixels; the
// window's scale factor is applied only where icons are loaded.
int px(double points) { return static_cast<int>(std::lround(points)); }

GtkCssProvider* provider(void* p) { return static_cast<GtkCssProvider*>(p); }

// Rounded first and clamped after: 0.5 gives 128, and an overbright 1.2 gives 306, held to 255.
int channel(double component) { return std::clamp(static_cast<int>(std::lround(component * 255)), 0, 255); }

// "rgba(r,g,b,a)" written without the locale (GTK sets LC_NUMERIC from the environment).
std::string cssColor(const RgbaColor& c) {
    char alpha[32];
    // The clamped value takes at most five characters ("1.000"), so the buffer is large enough. An
    // alpha of 0.7 becomes "0.700" in every locale.
    auto end = std::to_chars(alpha, alpha + sizeof alpha, std::clamp(c.alpha, 0.0, 1.0), std::chars_format::fixed, 3);
    // to_chars writes no terminating zero, so the alpha text is cut at end.ptr.
    return "rgba(" + std::to_string(channel(c.red)) + "," + std::to_string(channel(c.green)) + "," +
           std::to_string(channel(c.blue)) + "," + std::string(alpha, end.ptr) + ")";
}

RgbaColor fromGdk(const GdkRGBA& c) { return {c.red, c.green, c.blue, c.alpha}; }

// Loads `css` into the widget's own provider, made on first use; only the widget's node is styled.
void applyCss(GtkWidget* widget, void*& slot, std::string& applied, const std::string& css) {
    // The slot keeps the reference from creation, which the surface releases itself; the style
    // context holds its own. Because the provider is added to this one context, a "*" selector
    // does not reach the widget's children.
    if (!slot) {
        slot = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider(slot)),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // Loading makes GTK restyle the widget, so equal text is skipped. The slot and the applied
    // text belong together: a new provider paired with an old text would stay empty.
    if (applied == css) return;
    applied = css;
    gtk_css_provider_load_from_data(provider(slot), css.c_str(), -1, nullptr);
}

// A selection without URIs gives an empty list, which the drop handlers still receive.
std::vector<std::string> filePaths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** uri = uris; *uri; ++uri) {
        // Only local files; other addresses are not paths.
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

}  // namespace

// The SVG wins over a PNG of the same name. An empty path means no image, and the error_code
// overload turns a failed file check into "not there" instead of an exception.
std::filesystem::path DesktopImageCatalog::file(const std::string& name) const {
    if (!isSinglePathComponent(name)) return {};
    for (const char* extension : {".svg", ".png"}) {
        std::filesystem::path candidate = folder_ / (name + extension);
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

// The GTK callbacks, each given the surface as its data pointer. That same pointer is what the
// destructor disconnects them by.
struct DesktopToolbarSurface::Signals {
    static DesktopToolbarSurface* self(gpointer data) { return static_cast<DesktopToolbarSurface*>(data); }

    // Root coordinates less the origin of the root's window give a position in the toolbar
    // whichever GDK window received the event; the event's own x and y would be relative to that
    // window.
    static InputEvent event(DesktopToolbarSurface* s, InputEventType type, double xRoot, double yRoot) {
        InputEvent e;
        e.type = type;
        int left = 0, top = 0;
        if (GdkWindow* window = gtk_widget_get_window(s->root_)) gdk_window_get_origin(window, &left, &top);
        e.locationInWindow = s->toSurface(xRoot - left, yRoot - top);
        return e;
    }

    static gboolean press(GtkWidget*, GdkEventButton* b, gpointer data) {
        auto* s = self(data);
        // GTK sends an extra double-press event after the second plain press. Taking only plain
        // presses gives a double click two mouseDown calls, not three.
        if (b->type != GDK_BUTTON_PRESS || b->button != GDK_BUTTON_PRIMARY) return FALSE;
        // The copy keeps the function alive while it runs, even if the call replaces the handlers;
        // the surface is not touched afterwards.
        auto handler = s->handlers_.mouseDown;
        if (handler) handler(event(s, InputEventType::leftMouseDown, b->x_root, b->y_root));
        return TRUE;
    }

    static gboolean release(GtkWidget*, GdkEventButton* b, gpointer data) {
        auto* s = self(data);
        if (b->button != GDK_BUTTON_PRIMARY) return FALSE;
        auto handler = s->handlers_.mouseUp;
        if (handler) handler(event(s, InputEventType::leftMouseUp, b->x_root, b->y_root));
        return TRUE;
    }

    static gboolean motion(GtkWidget*, GdkEventMotion* m, gpointer data) {
        auto* s = self(data);
        const InputEvent e = event(s, InputEventType::leftMouseDragged, m->x_root, m->y_root);
        if (auto moved = s->handlers_.pointerMoved) moved(e.locationInWindow);
        // Every motion reports the pointer first; with the primary button held, the same position
        // then also goes out as a drag.
        if (m->state & GDK_BUTTON1_MASK) {
            if (auto dragged = s->handlers_.mouseDragged) dragged(e);
        }
        return TRUE;
    }

    static gboolean leave(GtkWidget*, GdkEventCrossing* c, gpointer data) {
        auto* s = self(data);
        // An inferior crossing means the pointer went into a child window and is still over the
        // toolbar, so the hover stays.
        if (c->detail == GDK_NOTIFY_INFERIOR) return FALSE;
        if (auto moved = s->handlers_.pointerMoved) moved(std::nullopt);
        return FALSE;
    }

    // The first motion of a drag asks for the file list. Motions that come while the list is
    // awaited are claimed without a status, and later ones repeat the stored verdict without
    // reading the list again.
    static gboolean dragMotion(GtkWidget*, GdkDragContext* context, int, int, guint time, gpointer data) {
        auto* s = self(data);
        if (context == s->dragContext_ && !s->dragAsked_) {
            gdk_drag_status(context, s->dragAccepted_ ? GDK_ACTION_COPY : GdkDragAction(0), time);
            return TRUE;
        }
        if (context != s->dragContext_) s->requestDropData(context, time, false);
        return TRUE;
    }

    // GTK also emits this just before a drop, so the drop cannot rely on what motion learned and
    // asks for the list anew. Forgetting the context makes a drag that comes back be judged again.
    static void dragLeave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
        auto* s = self(data);
        s->dragContext_ = nullptr;
        s->dragAsked_ = false;
    }

    static gboolean dragDrop(GtkWidget*, GdkDragContext* context, int, int, guint time, gpointer data) {
        self(data)->requestDropData(context, time, true);
        return TRUE;
    }

    static void dataReceived(GtkWidget*, GdkDragContext* context, int, int, GtkSelectionData* selection, guint,
                             guint time, gpointer data) {
        self(data)->dataReceived(context, filePaths(selection), time);
    }
};

DesktopToolbarSurface::DesktopToolbarSurface(const std::shared_ptr<DesktopWindow>& window,
                                             std::shared_ptr<const DesktopImageCatalog> icons)
    : root_(gtk_event_box_new()), fixed_(gtk_fixed_new()), rootCss_(nullptr), icons_(std::move(icons)) {
    // The surface's own reference keeps the pointer valid even when the window destroys its
    // children first.
    g_object_ref_sink(root_);
    gtk_widget_set_name(root_, "qiro-toolbar");
    gtk_container_add(GTK_CONTAINER(root_), fixed_);
    gtk_widget_add_events(root_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(root_, "button-press-event", G_CALLBACK(Signals::press), this);
    g_signal_connect(root_, "button-release-event", G_CALLBACK(Signals::release), this);
    g_signal_connect(root_, "motion-notify-event", G_CALLBACK(Signals::motion), this);
    g_signal_connect(root_, "leave-notify-event", G_CALLBACK(Signals::leave), this);

    // Files arrive as a URI list; motion and drop are answered here, after the list was read.
    GtkTargetEntry target{const_cast<gchar*>(kUriList), 0, 0};
    // No default behaviour is requested, so GTK neither sends a status nor finishes a drop by
    // itself; each path below has to do so.
    gtk_drag_dest_set(root_, GtkDestDefaults(0), &target, 1, GDK_ACTION_COPY);
    g_signal_connect(root_, "drag-motion", G_CALLBACK(Signals::dragMotion), this);
    g_signal_connect(root_, "drag-leave", G_CALLBACK(Signals::dragLeave), this);
    g_signal_connect(root_, "drag-drop", G_CALLBACK(Signals::dragDrop), this);
    g_signal_connect(root_, "drag-data-received", G_CALLBACK(Signals::dataReceived), this);

    GtkWindow* toplevel = window->gtkWindow();
    // A GtkWindow holds a single child, so the old one must go before the root is added.
    if (GtkWidget* previous = gtk_bin_get_child(GTK_BIN(toplevel))) {
        gtk_container_remove(GTK_CONTAINER(toplevel), previous);
    }
    gtk_container_add(GTK_CONTAINER(toplevel), root_);
    gtk_widget_show_all(root_);
    updateBackground();
}

DesktopToolbarSurface::~DesktopToolbarSurface() {
    // Disconnected first, so that destroying the widgets cannot call back into a surface being
    // torn down.
    g_signal_handlers_disconnect_by_data(root_, this);
    // Destroying the root takes it out of the window (when the window still exists) and destroys the items.
    gtk_widget_destroy(root_);
    for (Item& item : items_) {
        if (item.css) g_object_unref(item.css);
        if (item.labelCss) g_object_unref(item.labelCss);
    }
    if (rootCss_) g_object_unref(rootCss_);
    // Each cache entry owns one pixbuf reference.
    for (auto& [key, pixbuf] : iconCache_) g_object_unref(pixbuf);
    g_object_unref(root_);
}

// Flips y between GTK's downward axis and the scene's upward one: in a scene 60 high, y 50 from
// the top becomes 10. Before a scene with a height was drawn, the allocated height stands in.
Point DesktopToolbarSurface::toSurface(double x, double y) const {
    const double height = scene_.size.height > 0 ? scene_.size.height : gtk_widget_get_allocated_height(root_);
    return {x, height - y};
}

void DesktopToolbarSurface::draw(const ToolbarScene& scene) {
    bool sameItems = scene.items.size() == scene_.items.size();
    for (size_t i = 0; sameItems && i < scene.items.size(); ++i)
        sameItems = scene.items[i].kind == scene_.items[i].kind;
    // The kinds must be compared before this line, which overwrites the previous scene.
    scene_ = scene;
    // Afterwards both lists have the same length, which the update loop relies on.
    if (!sameItems || items_.size() != scene_.items.size()) rebuildItems();
    gtk_widget_set_size_request(fixed_, px(scene_.size.width), px(scene_.size.height));
    updateBackground();
    for (size_t i = 0; i < items_.size(); ++i) updateItem(items_[i], scene_.items[i]);
}

// Builds from the stored scene, so that must be set first. New items carry no remembered CSS or
// icon key, so the update that follows styles them in full.
void DesktopToolbarSurface::rebuildItems() {
    for (Item& item : items_) {
        // Destroying the box takes the icon and label with it; the providers are separate
        // references and are released by hand.
        gtk_widget_destroy(item.box);
        if (item.css) g_object_unref(item.css);
        if (item.labelCss) g_object_unref(item.labelCss);
    }
    items_.clear();
    for (const ToolbarSceneItem& s : scene_.items) {
        Item item;
        item.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // Other kinds are a bare box; updateItem returns before it reaches the icon or label for
        // them.
        if (s.kind == ToolbarSceneItem::Kind::button) {
            // Icon over label, centred in the button.
            GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
            gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
            gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
            gtk_widget_set_vexpand(content, TRUE);
            item.icon = gtk_image_new();
            item.label = gtk_label_new("");
            gtk_label_set_single_line_mode(GTK_LABEL(item.label), TRUE);
            gtk_label_set_ellipsize(GTK_LABEL(item.label), PANGO_ELLIPSIZE_END);
            gtk_label_set_justify(GTK_LABEL(item.label), GTK_JUSTIFY_CENTER);
            // Their visibility follows the scene, not a window's show-all.
            gtk_widget_set_no_show_all(item.icon, TRUE);
            gtk_widget_set_no_show_all(item.label, TRUE);
            gtk_box_pack_start(GTK_BOX(content), item.icon, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(content), item.label, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(item.box), content, TRUE, TRUE, 0);
        }
        gtk_fixed_put(GTK_FIXED(fixed_), item.box, 0, 0);
        gtk_widget_show_all(item.box);
        items_.push_back(std::move(item));
    }
}

RgbaColor DesktopToolbarSurface::resolveColor(const std::string& name) const {
    // No named colours of the application: the theme's text colour, dimmed for secondary text. It is the theme's
    // named colour, not the colour the widget has now: that one follows the window's state, and a window in the
    // background (GTK's backdrop state) takes the theme's insensitive text colour, so every button would look
    // disabled. A theme without the named colour gives the widget's.
    GtkStyleContext* style = gtk_widget_get_style_context(root_);
    GdkRGBA fg{};
    if (!gtk_style_context_lookup_color(style, "theme_fg_color", &fg)) {
        gtk_style_context_get_color(style, gtk_style_context_get_state(style), &fg);
    }
    RgbaColor c = fromGdk(fg);
    // An opaque text colour becomes 0.7 alpha here; any other name gives the text colour
    // unchanged.
    if (name == "secondaryLabelColor") c.alpha *= 0.7;
    return c;
}

std::string DesktopToolbarSurface::colorCss(const std::string& name) const { return cssColor(resolveColor(name)); }

void DesktopToolbarSurface::updateBackground() {
    // The tint washes over the theme's window colour: there is no blur behind windows here.
    GdkRGBA base{0.96, 0.96, 0.96, 1};
    // The light grey remains when the theme does not define the colour.
    gtk_style_context_lookup_color(gtk_widget_get_style_context(root_), "theme_bg_color", &base);
    const std::string tint = cssColor(scene_.tint);
    const std::string radius = std::to_string(px(scene_.cornerRadius));
    // A gradient with the same colour at both ends is a flat layer, and CSS paints it over the
    // background colour, so a translucent tint mixes with the theme's.
    applyCss(root_, rootCss_, rootCssText_,
             "* { background-color: " + cssColor(fromGdk(base)) + "; background-image: linear-gradient(" + tint + ", " +
                 tint + "); border-radius: " + radius + "px; }");
}

void DesktopToolbarSurface::updateItem(Item& item, const ToolbarSceneItem& s) {
    const int width = std::max(1, px(s.frame.width()));
    const int height = std::max(1, px(s.frame.height()));
    // The frame's upper edge is its maxY: with a scene 60 high and a maxY of 50, the box is placed
    // 10 from the top.
    gtk_fixed_move(GTK_FIXED(fixed_), item.box, px(s.frame.x()), px(scene_.size.height - s.frame.maxY()));
    gtk_widget_set_size_request(item.box, width, height);
    applyCss(item.box, item.css, item.cssText,
             "* { background-color: " + cssColor(s.fill) + "; border-radius: " + std::to_string(px(s.cornerRadius)) +
                 "px; }");
    // The opacity covers the whole box, icon and label included.
    gtk_widget_set_opacity(item.box, std::clamp(s.alpha, 0.0, 1.0));
    if (s.kind != ToolbarSceneItem::Kind::button) return;

    // Only a new text is set: GTK takes every setting as a change and asks again for the tooltip under the pointer,
    // which shows it even while a menu holds the pointer (the gear's menu opens beside the button, the pointer still
    // on it, and the press's redraw would bring back the tooltip the press hid).
    if (s.tooltip != item.tooltip) {
        item.tooltip = s.tooltip;
        // Null removes the tooltip.
        gtk_widget_set_tooltip_text(item.box, s.tooltip.empty() ? nullptr : s.tooltip.c_str());
    }
    if (AtkObject* accessible = gtk_widget_get_accessible(item.box)) {
        atk_object_set_name(accessible, s.accessibilityLabel.empty() ? s.label.c_str() : s.accessibilityLabel.c_str());
    }

    // The icon: a template image, drawn in the icon colour through its alpha.
    const int scale = gtk_widget_get_scale_factor(item.box);
    // The larger dimension is the side of a square: 18 by 14 gives 18, loaded at 36 pixels when
    // the scale is 2. The aspect ratio is kept within it.
    const int side = std::max(1, px(std::max(s.iconSize.width, s.iconSize.height)));
    const std::string color = colorCss(s.iconColor);
    const std::filesystem::path file = icons_ ? icons_->file(s.iconName) : std::filesystem::path();
    // The key names what the tinted pixels depend on: image, pixel size and colour. A theme change
    // therefore gives a new key at the next draw. No file gives an empty key, which hides the
    // icon.
    const std::string key = file.empty() ? "" : s.iconName + "@" + std::to_string(side * scale) + ":" + color;
    if (key != item.iconKey) {
        // Stored before loading, so an image that fails to load is not tried again for this button
        // until its key changes.
        item.iconKey = key;
        GdkPixbuf* pixbuf = nullptr;
        if (!key.empty()) {
            auto cached = iconCache_.find(key);
            if (cached != iconCache_.end()) {
                pixbuf = static_cast<GdkPixbuf*>(cached->second);
            } else if (GdkPixbuf* loaded =
                           gdk_pixbuf_new_from_file_at_scale(file.c_str(), side * scale, side * scale, TRUE, nullptr)) {
                // Guarantees the four bytes per pixel that the loop steps by; an image without
                // alpha becomes fully opaque.
                pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
                g_object_unref(loaded);
                const RgbaColor tint = resolveColor(s.iconColor);
                const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
                guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
                for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
                    // Rows may be padded, so each one starts at a multiple of the rowstride, not
                    // of the width.
                    guchar* p = pixels + y * rowstride;
                    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x, p += 4) {
                        p[0] = static_cast<guchar>(channel(tint.red));
                        p[1] = static_cast<guchar>(channel(tint.green));
                        p[2] = static_cast<guchar>(channel(tint.blue));
                        // The image's alpha is scaled by the tint's: 200 at 0.7 becomes 140.
                        p[3] = static_cast<guchar>(std::lround(p[3] * std::clamp(tint.alpha, 0.0, 1.0)));
                    }
                }
                // The cache takes over the reference, and buttons with the same key share the
                // pixbuf.
                iconCache_[key] = pixbuf;
            }
        }
        if (pixbuf) {
            // The scale makes a 36 pixel image show at 18 logical pixels on a display of scale 2.
            // The image widget holds its own reference to the surface.
            cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, scale, nullptr);
            gtk_image_set_from_surface(GTK_IMAGE(item.icon), surface);
            cairo_surface_destroy(surface);
            gtk_widget_show(item.icon);
        } else {
            gtk_image_clear(GTK_IMAGE(item.icon));
            gtk_widget_hide(item.icon);
        }
    }

    gtk_label_set_text(GTK_LABEL(item.label), s.label.c_str());
    // A hidden label takes no room, so the icon alone is centred.
    gtk_widget_set_visible(item.label, !s.label.empty());
    applyCss(item.label, item.labelCss, item.labelCssText,
             "* { font-size: 10px; color: " + colorCss(s.labelColor) + "; }");
}

// Only asks; the reply comes to dataReceived, which tells a drop from a motion by the flag stored
// here.
void DesktopToolbarSurface::requestDropData(GdkDragContext* context, unsigned time, bool dropping) {
    GdkAtom target = gtk_drag_dest_find_target(root_, context, nullptr);
    // Without a URI list the refusal is immediate. A drop still has to be finished, or the source
    // would go on waiting for its end.
    if (target == GDK_NONE) {
        if (dropping) {
            gtk_drag_finish(context, FALSE, FALSE, time);
        } else {
            gdk_drag_status(context, GdkDragAction(0), time);
        }
        return;
    }
    dropping_ = dropping;
    dragContext_ = context;
    dragAsked_ = true;
    gtk_drag_get_data(root_, context, target, time);
}

void DesktopToolbarSurface::dataReceived(GdkDragContext* context, const std::vector<std::string>& paths,
                                         unsigned time) {
    dragAsked_ = false;
    if (dropping_) {
        // The drag's state is cleared before the handler runs, so nothing of this drop carries
        // over into the next drag.
        dropping_ = false;
        dragContext_ = nullptr;
        auto perform = handlers_.performDrop;
        const bool taken = perform && perform(paths);
        // A missing handler counts as not taken. The second flag tells the source not to delete
        // its files, as the action is a copy.
        gtk_drag_finish(context, taken, FALSE, time);
        return;
    }
    auto entered = handlers_.dragEntered;
    // Kept for dragMotion, which repeats it for the rest of this drag.
    dragAccepted_ = entered && entered(paths);
    gdk_drag_status(context, dragAccepted_ ? GDK_ACTION_COPY : GdkDragAction(0), time);
}

std::shared_ptr<ToolbarSurface> DesktopToolbarSurfaceFactory::makeSurface(const std::shared_ptr<Window>& window) {
    auto desktop = std::dynamic_pointer_cast<DesktopWindow>(window);
    // The cast gives null for a null window as well as for one of another kind, so both end here.
    if (!desktop) throw std::invalid_argument("the toolbar surface needs a desktop window");
    return std::make_shared<DesktopToolbarSurface>(desktop, icons_);
}

}  // namespace qiro
