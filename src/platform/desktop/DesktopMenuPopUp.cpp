/*
 * Builds a GTK menu from a host menu model, shows it at a point on the screen and reports its
 * close. Each popUp makes a fresh widget tree that shares ownership of the model's items. When the
 * menu deactivates, its release and the caller's notice are queued on the main loop, which leaves
 * GTK time to activate the chosen item and so invoke it.
 */
#include "platform/desktop/DesktopMenuPopUp.h"

#include "core/Dispatch.h"
#include "platform/desktop/DesktopMenuKeys.h"
#include "platform/desktop/DesktopMenuTracking.h"

#include <gtk/gtk.h>

namespace qiro {

namespace {

struct ItemHold {
    std::shared_ptr<MenuItem> item;
};

struct Shown {
    std::function<void()> onClosed;
    DesktopMenuPopUp* owner;
    GtkWidget* menu;
    GtkWidget** slot;
};

}  // namespace

Point DesktopMenuPopUp::mouseLocation() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // popUp converts the other way, so this point can be handed to it as the location.
    return screens_->fromRoot(Point{static_cast<double>(x), static_cast<double>(y)});
}

GtkWidget* DesktopMenuPopUp::buildMenu(const Menu& menu) {
    GtkWidget* shell = gtk_menu_new();
    fillMenu(shell, menu);
    return shell;
}

void DesktopMenuPopUp::fillMenu(GtkWidget* shell, const Menu& menu) {
    for (const auto& item : menu.items()) {
        if (!item || item->isHidden()) continue;
        GtkWidget* widget;
        if (item->isSeparator()) {
            widget = gtk_separator_menu_item_new();
        } else if (item->state() != MenuItemState::off) {
            widget = gtk_check_menu_item_new_with_mnemonic(literalMenuLabel(item->title()).c_str());
            // Set before the activate handler is connected, because turning the check on emits
            // activate and would otherwise invoke the item.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
            gtk_check_menu_item_set_inconsistent(GTK_CHECK_MENU_ITEM(widget), item->state() == MenuItemState::mixed);
        } else {
            widget = gtk_menu_item_new_with_mnemonic(literalMenuLabel(item->title()).c_str());
        }
        if (!item->isSeparator()) {
            gtk_widget_set_sensitive(widget, item->isEnabled());
            if (item->submenu()) {
                GtkWidget* submenu = buildMenu(*item->submenu());
                DesktopMenuTracking::setModel(submenu, item->submenu());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
            } else {
                g_signal_connect_data(
                    widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                        // A copy of the pointer keeps the item alive even if invoking it destroys
                        // the menu and this hold.
                        auto item = static_cast<ItemHold*>(data)->item;
                        item->invoke();
                    }),
                    new ItemHold{item}, +[](gpointer data, GClosure*) { delete static_cast<ItemHold*>(data); },
                    GConnectFlags(0));
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
        gtk_widget_show(widget);
    }
}

void DesktopMenuPopUp::popUp(std::shared_ptr<Menu> menu, Point location, std::function<void()> onClosed) {
    GtkWidget* shell = buildMenu(*menu);
    DesktopMenuTracking::setModel(shell, menu);
    // Takes over the menu's floating reference; the unref queued after the close balances it.
    g_object_ref_sink(shell);
    shown_ = shell;
    auto* shown = new Shown{std::move(onClosed), this, shell, &shown_};
    g_signal_connect_data(
        shell, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
            auto* s = static_cast<Shown*>(data);
            if (!s->onClosed) return;
            auto onClosed = std::move(s->onClosed);
            // An empty callback marks the close as handled, so a second deactivate returns early.
            // Moving from it alone does not promise to leave it empty.
            s->onClosed = nullptr;
            // A later popUp may already have put its own menu in the slot; that one stays.
            if (*s->slot == s->menu) *s->slot = nullptr;
            GtkWidget* menu = s->menu;
            // The chosen item is activated after the close: the close notice and the menu's release wait a turn.
            MainLoop::shared().async([onClosed = std::move(onClosed), menu] {
                // The Shown is freed along with the menu's signal connections, which is why the
                // callback and the menu were captured by value.
                gtk_widget_destroy(menu);
                g_object_unref(menu);
                onClosed();
            });
        }),
        shown, +[](gpointer data, GClosure*) { delete static_cast<Shown*>(data); }, GConnectFlags(0));
    // Anchored on the root window at the point (GDK's root coordinates).
    const Rect root = screens_->toRoot(Rect(location.x, location.y, 1, 1));
    const GdkRectangle rect{static_cast<int>(root.x()), static_cast<int>(root.y()), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(shell), gdk_get_default_root_window(), &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
}

}  // namespace qiro
