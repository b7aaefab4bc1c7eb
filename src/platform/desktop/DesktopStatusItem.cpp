#include "platform/desktop/DesktopStatusItem.h"

#include "core/PathComponent.h"
#include "platform/desktop/DesktopMenuKeys.h"
#include "platform/desktop/DesktopMenuPopUp.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The indicator without its fallback: where no StatusNotifier watcher answers, the library would put up an old
// XEmbed tray icon (GtkStatusIcon) after a short delay, which crashed the process when it fired; the item then
// simply waits for a watcher.
struct StatusIndicator {
    AppIndicator parent;
};
struct StatusIndicatorClass {
    AppIndicatorClass parent;
};

GType statusIndicatorType() {
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "QiroStatusIndicator", sizeof(StatusIndicatorClass),
        +[](gpointer klass, gpointer) {
            auto* indicator = static_cast<AppIndicatorClass*>(klass);
            indicator->fallback = nullptr;
            indicator->unfallback = nullptr;
        },
        sizeof(StatusIndicator), nullptr, GTypeFlags(0));
    return type;
}

bool hasIconFile(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    return isSinglePathComponent(name) && std::filesystem::is_regular_file(folder / (name + ".png"), ec);
}

// The item's key equivalent as dbusmenu's "shortcut": one chord of modifier names and GDK's key name, the
// modifiers as the menus read them (command and control both Control).
GVariant* shortcutOf(const MenuItem& item) {
    const auto accel = menuAccelerator(item);
    if (!accel) return nullptr;
    const char* name = gdk_keyval_name(accel->keyval);
    if (!name) return nullptr;
    GVariantBuilder chord;
    g_variant_builder_init(&chord, G_VARIANT_TYPE("as"));
    const std::pair<unsigned, const char*> modifiers[] = {
        {GDK_CONTROL_MASK, "Control"}, {GDK_MOD1_MASK, "Alt"}, {GDK_SHIFT_MASK, "Shift"}, {GDK_SUPER_MASK, "Super"}};
    for (const auto& [mask, text] : modifiers)
        if (accel->modifiers & mask) g_variant_builder_add(&chord, "s", text);
    g_variant_builder_add(&chord, "s", name);
    GVariantBuilder chords;
    g_variant_builder_init(&chords, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&chords, g_variant_builder_end(&chord));
    return g_variant_builder_end(&chords);
}

// An application image ("<name>.svg", else ".png", of the folder) as PNG bytes of `side` pixels, its template
// shape painted in `colour`; empty when there is none.
std::vector<guchar> iconPng(const std::filesystem::path& folder, const std::string& name, int side,
                            const GdkRGBA& colour) {
    std::vector<guchar> out;
    if (!isSinglePathComponent(name)) return out;
    for (const char* extension : {".svg", ".png"}) {
        const auto file = folder / (name + extension);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(file.c_str(), side, side, TRUE, nullptr);
        if (!loaded) continue;
        GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
        g_object_unref(loaded);
        const auto channel = [](double v) { return static_cast<guchar>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
            guchar* p = pixels + y * rowstride;
            for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x, p += 4) {
                p[0] = channel(colour.red);
                p[1] = channel(colour.green);
                p[2] = channel(colour.blue);
                p[3] = static_cast<guchar>(std::lround(p[3] * std::clamp(colour.alpha, 0.0, 1.0)));
            }
        }
        gchar* buffer = nullptr;
        gsize size = 0;
        if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
            out.assign(reinterpret_cast<guchar*>(buffer), reinterpret_cast<guchar*>(buffer) + size);
            g_free(buffer);
        }
        g_object_unref(pixbuf);
        if (!out.empty()) return out;
    }
    return out;
}

// The panel draws the menu in its own theme, which may be dark where the host's is light. Symbolic icons of the
// icon naming rules are drawn by the panel in its menu's text colour: one for each item image.
constexpr std::pair<std::string_view, const char*> kThemedMenuIcons[] = {
    {"captureTemplate", "camera-photo-symbolic"},         {"device-ipad-horizontalTemplate", "video-display-symbolic"},
    {"app-windowTemplate", "window-new-symbolic"},        {"screenshotTemplate", "edit-select-all-symbolic"},
    {"clipboardTemplate", "edit-paste-symbolic"},         {"photo-editTemplate", "document-open-symbolic"},
    {"arrow-back-upTemplate", "edit-undo-symbolic"},      {"historyTemplate", "document-open-recent-symbolic"},
    {"toolbarTemplate", "view-more-horizontal-symbolic"}, {"settingsTemplate", "emblem-system-symbolic"},
    {"logoutTemplate", "application-exit-symbolic"},
};

}  // namespace

const char* DesktopStatusItem::themedMenuIcon(std::string_view imageName) {
    for (const auto& [image, themed] : kThemedMenuIcons) {
        if (image == imageName) return themed;
    }
    return nullptr;
}

struct DesktopStatusItem::Signals {
    // The panel asks before it shows the root menu: the model is brought up to date and the GTK menu rebuilt,
    // before the answer, so the layout the panel reads next is the new one.
    static gboolean aboutToShow(DbusmenuMenuitem*, gpointer data) {
        auto* self = static_cast<DesktopStatusItem*>(data);
        if (self->menu_ && self->needsUpdate_) self->needsUpdate_(*self->menu_);
        self->rebuild();
        return FALSE;
    }

    static gboolean event(DbusmenuMenuitem*, gchar* name, GVariant*, guint, gpointer data) {
        auto* self = static_cast<DesktopStatusItem*>(data);
        const std::string event = name ? name : "";
        if (self->openObserver_ && (event == "opened" || event == "closed")) self->openObserver_(event == "opened");
        return FALSE;
    }
};

DesktopStatusItem::DesktopStatusItem(std::filesystem::path iconFolder) : iconFolder_(std::move(iconFolder)) {
    indicator_ =
        APP_INDICATOR(g_object_new(statusIndicatorType(), "id", itemId, "category", "ApplicationStatus", nullptr));
    app_indicator_set_icon_theme_path(indicator_, iconFolder_.c_str());
    app_indicator_set_icon_full(indicator_, defaultIcon, "Qiro");
    app_indicator_set_title(indicator_, "Qiro");
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // One GTK menu for the item's life; its children are replaced on every rebuild, so the published root stays.
    gtkMenu_ = gtk_menu_new();
    g_object_ref_sink(gtkMenu_);
    app_indicator_set_menu(indicator_, GTK_MENU(gtkMenu_));
    DbusmenuServer* server = nullptr;
    g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
    if (server) {
        g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root_, nullptr);
        g_object_unref(server);
    }
    if (root_) {
        g_signal_connect(root_, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(Signals::aboutToShow), this);
        g_signal_connect(root_, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(Signals::event), this);
    }
}

DesktopStatusItem::~DesktopStatusItem() {
    if (root_) {
        g_signal_handlers_disconnect_by_data(root_, this);
        g_object_unref(root_);
    }
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    gtk_widget_destroy(gtkMenu_);
    g_object_unref(gtkMenu_);
}

void DesktopStatusItem::setIcon(std::optional<StatusItemIcon> icon) {
    const bool own = icon && !icon->isSymbol && hasIconFile(iconFolder_, icon->name);
    const std::string name = own ? icon->name : defaultIcon;
    const std::string description = icon ? icon->accessibilityDescription : "";
    app_indicator_set_icon_full(indicator_, name.c_str(), description.empty() ? "Qiro" : description.c_str());
}

void DesktopStatusItem::setTitle(const std::string& title) {
    app_indicator_set_label(indicator_, title.c_str(), title.c_str());
    app_indicator_set_title(indicator_, title.empty() ? "Qiro" : title.c_str());
}

void DesktopStatusItem::setMenu(std::shared_ptr<Menu> menu, std::function<void(Menu&)> needsUpdate) {
    menu_ = std::move(menu);
    needsUpdate_ = std::move(needsUpdate);
    rebuild();
}

void DesktopStatusItem::setFileDropHandlers(DropTest entered, DropTest perform) {
    entered_ = std::move(entered);
    perform_ = std::move(perform);
}

void DesktopStatusItem::rebuild() {
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtkMenu_));
    for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(children);
    if (!menu_) return;
    DesktopMenuPopUp::fillMenu(gtkMenu_, *menu_);
    if (root_) publishExtras(root_, *menu_);
}

void DesktopStatusItem::publishExtras(DbusmenuMenuitem* parent, const Menu& menu) {
    // The indicator publishes each GTK item as it is added (label, enabled, type), in the model's order; what
    // a GTK menu item does not carry, the key equivalent and the image, is set on its published item here.
    std::vector<std::shared_ptr<MenuItem>> shown;
    for (const auto& item : menu.items())
        if (item && !item->isHidden()) shown.push_back(item);
    GList* published = dbusmenu_menuitem_get_children(parent);
    if (g_list_length(published) != shown.size()) return;
    GdkRGBA colour{0, 0, 0, 1};
    gtk_style_context_get_color(gtk_widget_get_style_context(gtkMenu_), GTK_STATE_FLAG_NORMAL, &colour);
    GList* l = published;
    for (const auto& item : shown) {
        auto* entry = DBUSMENU_MENUITEM(l->data);
        l = l->next;
        if (item->isSeparator()) continue;
        if (GVariant* shortcut = shortcutOf(*item)) {
            dbusmenu_menuitem_property_set_variant(entry, DBUSMENU_MENUITEM_PROP_SHORTCUT, shortcut);
        }
        if (!item->imageName().empty()) {
            // Panels take the named icon where there is one; the image data, painted in the host's menu colour,
            // serves those that read only data.
            if (const char* themed = themedMenuIcon(item->imageName())) {
                dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_ICON_NAME, themed);
            }
            const auto png = iconPng(iconFolder_, item->imageName(), kMenuIconSide, colour);
            if (!png.empty()) {
                dbusmenu_menuitem_property_set_byte_array(entry, DBUSMENU_MENUITEM_PROP_ICON_DATA, png.data(),
                                                          png.size());
            }
        }
        if (item->submenu()) publishExtras(entry, *item->submenu());
    }
}

struct DesktopStatusBar::Signals {
    static void vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<DesktopStatusBar*>(data);
        if (self->toldNoWatcher_) return;
        self->toldNoWatcher_ = true;
        if (self->info_) {
            self->info_("status item: no StatusNotifier watcher on the session bus, the tray icon is not shown");
        }
    }
};

DesktopStatusBar::DesktopStatusBar(std::filesystem::path iconFolder, std::function<void(const std::string&)> info)
    : iconFolder_(std::move(iconFolder)), info_(std::move(info)) {}

DesktopStatusBar::~DesktopStatusBar() {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
}

std::shared_ptr<StatusItem> DesktopStatusBar::makeStatusItem() {
    // The watcher is looked for once an item exists; "vanished" also comes when there is no session bus at all.
    if (watch_ == 0) {
        watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                  Signals::vanished, this, nullptr);
    }
    return std::make_shared<DesktopStatusItem>(iconFolder_);
}

}  // namespace qiro
