/*
 * Renders the host's menu model as a GMenu, a group of named actions and an accelerator group,
 * which the page windows share. setMainMenu refills them from a new model, so a window needs its
 * bar made only once. A click reaches an item through its action; a key press reaches the same
 * action through an accelerator, once the focused widget has declined it. The action then invokes
 * the item or runs a standard command chosen by name.
 */
#include "platform/desktop/DesktopMainMenu.h"

#include "platform/desktop/DesktopMenuKeys.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace qiro {

namespace {

// Bound to one action's activate signal and freed with that connection. It shares ownership of the
// item but only points at the host, whose destructor removes the actions.
struct ActionHold {
    DesktopMainMenuHost* host;
    std::shared_ptr<MenuItem> item;
};

struct AccelHold {
    GSimpleActionGroup* actions;
    std::string action;
};

// Null when no window of the process is active, for example while another application has the
// focus. The list belongs to the caller but the windows in it do not, so just the list is freed.
GtkWindow* activeWindow() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* active = nullptr;
    for (GList* l = toplevels; l && !active; l = l->next) {
        if (gtk_window_is_active(GTK_WINDOW(l->data))) active = GTK_WINDOW(l->data);
    }
    g_list_free(toplevels);
    return active;
}

// Every shown top-level window of the process (menus and pop-ups are not top-level windows).
void forEachShownWindow(void (*apply)(GtkWindow*)) {
    // An iconified window still counts as visible to GTK, so the filter that picks the windows to
    // hide finds them again when they are to be brought back.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        GtkWindow* window = GTK_WINDOW(l->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window))) {
            apply(window);
        }
    }
    g_list_free(toplevels);
}

// X11 has no hidden applications and the other applications' windows are not the host's to hide: "Hide Others"
// would do nothing, so the bar leaves it out.
bool performsHere(const MenuItem& item) { return item.action() != "hideOtherApplications:"; }

// Finds signals inherited from parent classes too. Asked before emitting by name, since GLib warns
// about a name the widget's type does not have.
bool hasSignal(GtkWidget* widget, const char* name) { return g_signal_lookup(name, G_OBJECT_TYPE(widget)) != 0; }

}  // namespace

struct DesktopMainMenuHost::Signals {
    static void activate(GSimpleAction*, GVariant*, gpointer data) {
        auto* hold = static_cast<ActionHold*>(data);
        // The item may install a new menu, which releases this hold: both are taken first.
        auto item = hold->item;
        DesktopMainMenuHost* host = hold->host;
        if (item->action() == "invoke") {
            item->invoke();
        } else {
            host->performStandardAction(item->action());
        }
    }

    static gboolean accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
        auto* hold = static_cast<AccelHold*>(data);
        GActionGroup* group = G_ACTION_GROUP(hold->actions);
        // The enabled state is read at the press, not when the menu was built. FALSE tells GTK the
        // accelerator did nothing, so keyPress can go on to the window's key bindings.
        if (!g_action_group_has_action(group, hold->action.c_str()) ||
            !g_action_group_get_action_enabled(group, hold->action.c_str())) {
            return FALSE;
        }
        g_action_group_activate_action(group, hold->action.c_str(), nullptr);
        return TRUE;
    }

    // The focused widget first, then the window's accelerators and mnemonics, then its key bindings (focus
    // moves): GTK's own order puts accelerators first, which would take Control keys from pages and text fields.
    // The event always stops here, so a key a web view hands back unhandled is not offered to it twice.
    static gboolean keyPress(GtkWidget* widget, GdkEventKey* event, gpointer) {
        GtkWindow* window = GTK_WINDOW(widget);
        if (gtk_window_propagate_key_event(window, event)) return TRUE;
        if (gtk_window_activate_key(window, event)) return TRUE;
        gtk_bindings_activate_event(G_OBJECT(window), event);
        return TRUE;
    }

    static void itemsChanged(GMenuModel* model, gint, gint, gint, gpointer bar) {
        // Runs on each change of the shared model: the bar hides when clear empties it and returns
        // with the first menu appended.
        gtk_widget_set_visible(GTK_WIDGET(bar), g_menu_model_get_n_items(model) > 0);
    }
};

DesktopMainMenuHost::DesktopMainMenuHost(std::function<void()> terminate)
    : terminate_(std::move(terminate)),
      root_(g_menu_new()),
      actions_(g_simple_action_group_new()),
      accels_(gtk_accel_group_new()) {}

DesktopMainMenuHost::~DesktopMainMenuHost() {
    // Windows may outlive the host: they keep empty groups that reach nothing of it.
    clear();
    g_object_unref(accels_);
    g_object_unref(actions_);
    g_object_unref(root_);
}

// The names are needed to remove the actions, so entries_ goes last. Emptying it also restarts the
// numbering at i0 for the next menu.
void DesktopMainMenuHost::clear() {
    g_menu_remove_all(root_);
    for (const Entry& entry : entries_) g_action_map_remove_action(G_ACTION_MAP(actions_), entry.action.c_str());
    gtk_accel_group_disconnect(accels_, nullptr);
    entries_.clear();
}

void DesktopMainMenuHost::setMainMenu(std::shared_ptr<Menu> mainMenu, std::shared_ptr<Menu>, std::shared_ptr<Menu>) {
    // Comes before the null check, so a null menu leaves the bars empty and hidden.
    clear();
    installed_ = std::move(mainMenu);
    if (!installed_) return;
    for (const auto& top : installed_->items()) {
        if (!top || top->isHidden() || top->isSeparator() || !top->submenu()) continue;
        GMenu* submenu = buildSubmenu(*top->submenu());
        g_menu_append_submenu(root_, literalMenuLabel(top->title()).c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
    }
}

// Calls itself for nested submenus, and all levels add to the same entries_. Titles, states and
// enabled flags are read once here, so a later change to an item does not show until the next
// setMainMenu. The caller owns the returned menu.
GMenu* DesktopMainMenuHost::buildSubmenu(const Menu& menu) {
    // Separators split a GMenu into sections, which GTK draws with a line between them.
    GMenu* out = g_menu_new();
    GMenu* section = g_menu_new();
    const auto closeSection = [&] {
        // Empty sections are dropped, so leading, trailing or doubled separators draw no extra
        // line: A, separator, separator, B, separator gives two sections, A and B.
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
            g_menu_append_section(out, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        }
    };
    for (const auto& item : menu.items()) {
        if (!item || item->isHidden() || !performsHere(*item)) continue;
        if (item->isSeparator()) {
            closeSection();
            continue;
        }
        const std::string label = literalMenuLabel(item->title());
        if (item->submenu()) {
            GMenu* nested = buildSubmenu(*item->submenu());
            g_menu_append_submenu(section, label.c_str(), G_MENU_MODEL(nested));
            g_object_unref(nested);
            continue;
        }
        // The count of entries so far makes the name unique across submenus: with two items
        // already entered, the next is i2.
        const std::string name = "i" + std::to_string(entries_.size());
        // A boolean state of true makes GTK draw a check mark, here for any state but off. With an
        // activate handler connected, GSimpleAction leaves the state alone, so a click does not
        // toggle it.
        GSimpleAction* action = item->state() == MenuItemState::off
                                    ? g_simple_action_new(name.c_str(), nullptr)
                                    : g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(TRUE));
        g_simple_action_set_enabled(action, item->isEnabled());
        g_signal_connect_data(
            action, "activate", G_CALLBACK(Signals::activate), new ActionHold{this, item},
            +[](gpointer data, GClosure*) { delete static_cast<ActionHold*>(data); }, GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
        g_object_unref(action);
        entries_.push_back({item, name});

        const std::string detailed = std::string(actionPrefix) + "." + name;
        GMenuItem* entry = g_menu_item_new(label.c_str(), detailed.c_str());
        // The attribute only gives the bar the key to display. The closure in the accelerator
        // group is what acts on the press.
        if (const auto accel = menuAccelerator(*item)) {
            const auto modifiers = static_cast<GdkModifierType>(accel->modifiers);
            gchar* accelName = gtk_accelerator_name(accel->keyval, modifiers);
            g_menu_item_set_attribute(entry, "accel", "s", accelName);
            g_free(accelName);
            GClosure* closure = g_cclosure_new(
                G_CALLBACK(Signals::accelerator), new AccelHold{actions_, name},
                +[](gpointer data, GClosure*) { delete static_cast<AccelHold*>(data); });
            gtk_accel_group_connect(accels_, accel->keyval, modifiers, GtkAccelFlags(0), closure);
        }
        g_menu_append_item(section, entry);
        g_object_unref(entry);
    }
    closeSection();
    g_object_unref(section);
    return out;
}

GtkWidget* DesktopMainMenuHost::makeMenuBar(GtkWindow* window) {
    gtk_widget_insert_action_group(GTK_WIDGET(window), actionPrefix, G_ACTION_GROUP(actions_));
    gtk_window_add_accel_group(window, accels_);
    g_signal_connect(window, "key-press-event", G_CALLBACK(Signals::keyPress), nullptr);
    GtkWidget* bar = gtk_menu_bar_new_from_model(G_MENU_MODEL(root_));
    // Shown while the model has menus, whatever shows the window.
    gtk_widget_set_no_show_all(bar, TRUE);
    gtk_widget_set_visible(bar, g_menu_model_get_n_items(G_MENU_MODEL(root_)) > 0);
    // Tied to the bar as well as the model, so the handler goes away with a bar whose window
    // closes while the model lives on.
    g_signal_connect_object(root_, "items-changed", G_CALLBACK(Signals::itemsChanged), bar, GConnectFlags(0));
    return bar;
}

GMenuModel* DesktopMainMenuHost::model() const { return G_MENU_MODEL(root_); }

std::string DesktopMainMenuHost::actionName(const MenuItem& item) const {
    for (const Entry& entry : entries_) {
        if (entry.item.get() == &item) return entry.action;
    }
    return "";
}

// Application-wide actions come first because they need no active window. The rest go to the
// active window or its focused widget, and nothing happens when that is absent or the name is
// unknown.
void DesktopMainMenuHost::performStandardAction(const std::string& action) {
    if (action == "terminate:") {
        if (terminate_) terminate_();
        return;
    }
    // X11 has no hidden applications: hiding iconifies the host's windows, unhiding brings them back.
    if (action == "hide:") return forEachShownWindow(gtk_window_iconify);
    if (action == "unhideAllApplications:") return forEachShownWindow(gtk_window_deiconify);

    GtkWindow* window = activeWindow();
    if (!window) return;
    if (action == "performClose:") return gtk_window_close(window);
    if (action == "performMiniaturize:") return gtk_window_iconify(window);
    if (action == "performZoom:") {
        return gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    }
    if (action == "toggleFullScreen:") {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        // The GDK window does not exist until the widget is realized; without one the window
        // counts as not full screen.
        const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        return full ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
    }

    struct Edit {
        const char* action;
        const char* webCommand;
        const char* signal;  // the text widgets' action signal, when they have one
    };
    static const Edit edits[] = {
        {"cut:", WEBKIT_EDITING_COMMAND_CUT, "cut-clipboard"},
        {"copy:", WEBKIT_EDITING_COMMAND_COPY, "copy-clipboard"},
        {"paste:", WEBKIT_EDITING_COMMAND_PASTE, "paste-clipboard"},
        {"selectAll:", WEBKIT_EDITING_COMMAND_SELECT_ALL, nullptr},
        {"delete:", "Delete", nullptr},
    };
    GtkWidget* focus = gtk_window_get_focus(window);
    if (!focus) return;
    for (const Edit& edit : edits) {
        if (action != edit.action) continue;
        if (WEBKIT_IS_WEB_VIEW(focus)) {
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), edit.webCommand);
        } else if (edit.signal && hasSignal(focus, edit.signal)) {
            g_signal_emit_by_name(focus, edit.signal);
        } else if (std::strcmp(edit.action, "selectAll:") == 0) {
            if (GTK_IS_EDITABLE(focus)) gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1);
            if (GTK_IS_TEXT_VIEW(focus)) g_signal_emit_by_name(focus, "select-all", TRUE);
        } else if (std::strcmp(edit.action, "delete:") == 0) {
            if (GTK_IS_EDITABLE(focus)) gtk_editable_delete_selection(GTK_EDITABLE(focus));
            if (GTK_IS_TEXT_VIEW(focus)) {
                // The first flag makes this an interactive deletion, which spares text that is not
                // editable; the second says how text without an editable tag counts.
                gtk_text_buffer_delete_selection(gtk_text_view_get_buffer(GTK_TEXT_VIEW(focus)), TRUE,
                                                 gtk_text_view_get_editable(GTK_TEXT_VIEW(focus)));
            }
        }
        return;
    }
}

}  // namespace qiro
