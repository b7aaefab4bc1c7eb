/*
 * Follows the menus of the whole process through two emission hooks, so no menu has to be
 * registered first. A map adds the menu to the open list, an unmap or the menu's destruction takes
 * it out, and each such change is posted to the main loop as a notice. Both paths check the list
 * first, so a second map or a late unmap finds nothing to do. The host model is data attached to
 * the GTK menu, and cancelling compares it to find the hierarchy to close.
 */
#include "platform/desktop/DesktopMenuTracking.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace qiro {

namespace {

GQuark modelQuark() {
    static const GQuark quark = g_quark_from_static_string("qiro-menu-model");
    return quark;
}

std::shared_ptr<Menu>* storedModel(GtkWidget* gtkMenu) {
    return static_cast<std::shared_ptr<Menu>*>(g_object_get_qdata(G_OBJECT(gtkMenu), modelQuark()));
}

}  // namespace

struct MenuSignalHooks {
    static gboolean map(GSignalInvocationHint*, guint, const GValue* values, gpointer self) {
        GObject* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
        if (GTK_IS_MENU(instance)) static_cast<DesktopMenuTracking*>(self)->opened(GTK_WIDGET(instance));
        return TRUE;  // stay installed
    }
    static gboolean unmap(GSignalInvocationHint*, guint, const GValue* values, gpointer self) {
        GObject* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
        if (GTK_IS_MENU(instance)) static_cast<DesktopMenuTracking*>(self)->closed(GTK_WIDGET(instance), false);
        return TRUE;
    }
    // Weak notification for a menu destroyed while open. The object is already being torn down, so
    // the pointer is cast without a type check and serves only as a key into the open list.
    static void finalized(gpointer self, GObject* gtkMenu) {
        static_cast<DesktopMenuTracking*>(self)->closed(reinterpret_cast<GtkWidget*>(gtkMenu), true);
    }
};

DesktopMenuTracking::DesktopMenuTracking(MainLoop& loop) : loop_(loop) {
    mapSignal_ = g_signal_lookup("map", GTK_TYPE_WIDGET);
    unmapSignal_ = g_signal_lookup("unmap", GTK_TYPE_WIDGET);
    mapHookId_ = g_signal_add_emission_hook(mapSignal_, 0, &MenuSignalHooks::map, this, nullptr);
    unmapHookId_ = g_signal_add_emission_hook(unmapSignal_, 0, &MenuSignalHooks::unmap, this, nullptr);
}

DesktopMenuTracking::~DesktopMenuTracking() {
    g_signal_remove_emission_hook(mapSignal_, mapHookId_);
    g_signal_remove_emission_hook(unmapSignal_, unmapHookId_);
    // Menus still open would otherwise call back into a destroyed object when they die.
    for (GtkWidget* menu : open_) g_object_weak_unref(G_OBJECT(menu), &MenuSignalHooks::finalized, this);
}

void DesktopMenuTracking::observe(Observer didBegin, Observer didEnd) {
    observers_->begin.push_back(std::move(didBegin));
    observers_->end.push_back(std::move(didEnd));
}

void DesktopMenuTracking::setModel(GtkWidget* gtkMenu, std::shared_ptr<Menu> model) {
    g_object_set_qdata_full(
        G_OBJECT(gtkMenu), modelQuark(), new std::shared_ptr<Menu>(std::move(model)),
        +[](gpointer data) { delete static_cast<std::shared_ptr<Menu>*>(data); });
}

std::shared_ptr<Menu> DesktopMenuTracking::modelOf(GtkWidget* gtkMenu) {
    if (auto* stored = storedModel(gtkMenu)) return *stored;
    auto standIn = std::make_shared<Menu>();
    setModel(gtkMenu, standIn);
    return standIn;
}

void DesktopMenuTracking::opened(GtkWidget* gtkMenu) {
    if (std::find(open_.begin(), open_.end(), gtkMenu) != open_.end()) return;
    open_.push_back(gtkMenu);
    // A menu destroyed while open ends its tracking too.
    g_object_weak_ref(G_OBJECT(gtkMenu), &MenuSignalHooks::finalized, this);
    post(true, {MenuTrackingNotice::Object::menu, modelOf(gtkMenu)});
}

void DesktopMenuTracking::closed(GtkWidget* gtkMenu, bool finalized) {
    auto it = std::find(open_.begin(), open_.end(), gtkMenu);
    if (it == open_.end()) return;
    open_.erase(it);
    std::weak_ptr<Menu> model;
    if (!finalized) {
        g_object_weak_unref(G_OBJECT(gtkMenu), &MenuSignalHooks::finalized, this);
        model = modelOf(gtkMenu);
    }
    post(false, {MenuTrackingNotice::Object::menu, model});
    if (open_.empty() && onAllClosed_) {
        // Runs a copy, so a callback that replaces onAllClosed_ does not destroy the function
        // being executed. With a menu and its submenu open, closing the submenu leaves one entry
        // and nothing runs; closing the menu then runs it.
        auto run = onAllClosed_;
        run();
    }
}

void DesktopMenuTracking::post(bool begin, const MenuTrackingNotice& notice) {
    // The queued task holds the observers weakly: once the tracking is destroyed, notices still
    // waiting in the loop are dropped.
    std::weak_ptr<Observers> weak = observers_;
    loop_.async([weak, begin, notice] {
        auto observers = weak.lock();
        if (!observers) return;
        // A copy: an observer may add observers.
        const auto list = begin ? observers->begin : observers->end;
        for (const auto& o : list) o(notice);
    });
}

void DesktopMenuTracking::cancelTracking(const std::shared_ptr<Menu>& menu) {
    std::vector<GtkMenuShell*> roots;
    for (GtkWidget* open : open_) {
        auto* stored = storedModel(open);
        if (!stored || *stored != menu) continue;
        // The root of the hierarchy: a submenu's cancel alone would leave its parents (or a menu bar) active.
        GtkWidget* shell = open;
        while (GtkWidget* parent = gtk_menu_shell_get_parent_shell(GTK_MENU_SHELL(shell))) shell = parent;
        roots.push_back(GTK_MENU_SHELL(shell));
    }
    // Unmapping edits the open list: cancel after the walk.
    for (GtkMenuShell* root : roots) gtk_menu_shell_cancel(root);
}

}  // namespace qiro
