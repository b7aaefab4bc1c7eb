/*
 * Assembles the menu tree in a single pass and hands it to the host. Small lambdas inside build()
 * create a titled submenu, an item that runs a handler, or an item that carries only an action
 * name, and the calls below them fix the display order. Titles are looked up while building, so a
 * language change shows only after build() runs again. What a handler needs is copied into it,
 * since it is called long after build() has returned.
 */
#include "shell/MainMenuBuilder.h"

#include "core/MainLoop.h"
#include "foundation/AppCoordinatorAccess.h"
#include "foundation/LocalizationService.h"
#include "platform/MainMenuHost.h"
#include "platform/Menu.h"
#include "platform/UrlOpener.h"

#include <stdexcept>

namespace qiro {
namespace {

constexpr uint32_t kCmd = ModifierKey::command;

}  // namespace

MainMenuBuilder::MainMenuBuilder(Collaborators c) : c_(std::move(c)) {
    // The checks read c_ because c has already been moved from. checkForUpdates and websiteBase
    // are left out on purpose: either may be empty, and build() then disables the items that
    // depend on it.
    if (!c_.host || !c_.strings || !c_.events || !c_.urlOpener || !c_.loop) {
        throw std::invalid_argument("MainMenuBuilder needs every collaborator");
    }
}

void MainMenuBuilder::broadcastNativeEvent(const std::string& event) {
    c_.events->emit(event, Json::array(), Json{{"win_id", "__native__"}});
}

void MainMenuBuilder::build() {
    const LocalizationService& s = *c_.strings;
    auto mainMenu = std::make_shared<Menu>();
    // The submenu is attached before it has any items; the returned shared pointer refers to the
    // same menu, so items added later appear in the tree.
    auto addMenu = [&](const char* key) {
        auto sub = std::make_shared<Menu>(s.t(key));
        auto top = std::make_shared<MenuItem>(s.t(key), "", "");
        top->setSubmenu(sub);
        mainMenu->addItem(top);
        return sub;
    };
    // Returns the item so that a caller can go on to adjust it, as the Help entries do with
    // setEnabled().
    auto closure = [&](Menu& menu, const char* key, std::string keyEquivalent, uint32_t mask,
                       std::function<void()> handler) {
        auto item = std::make_shared<ClosureMenuItem>(s.t(key), std::move(keyEquivalent), mask);
        item->handler = std::move(handler);
        menu.addItem(item);
        return item;
    };
    auto standard = [&](Menu& menu, const char* key, const char* action, std::string keyEquivalent, uint32_t mask) {
        menu.addItem(std::make_shared<MenuItem>(s.t(key), action, std::move(keyEquivalent), mask));
    };
    // Handlers hold no window or controller: events by name, the coordinator through its shared instance, the
    // rest through the builder's own copies of its collaborators.
    auto events = c_.events;
    // The name is copied into a std::string and the sink is held by shared pointer, so the handler
    // depends on neither the builder nor the locals of build(). The payload matches
    // broadcastNativeEvent(); change both together.
    auto broadcast = [events](const char* event) {
        return [events, name = std::string(event)] {
            events->emit(name, Json::array(), Json{{"win_id", "__native__"}});
        };
    };

    auto app = addMenu("app_name");
    closure(*app, "about", "", 0, broadcast("show_about"));
    app->addItem(MenuItem::separator());
    closure(*app, "settings", ",", kCmd, [] { AppCoordinatorAccess::shared().showSettings(); });
    app->addItem(MenuItem::separator());
    standard(*app, "hide", "hide:", "h", kCmd);
    // The letter "h" serves three items, told apart only by the mask: Command hides,
    // Command+Option hides the others, and Command+Shift opens the history in the View menu.
    standard(*app, "hide_others", "hideOtherApplications:", "h", kCmd | ModifierKey::option);
    standard(*app, "unhide", "unhideAllApplications:", "", 0);
    app->addItem(MenuItem::separator());
    standard(*app, "quit", "terminate:", "q", kCmd);

    auto file = addMenu("file");
    closure(*file, "capture_screen", "", 0, broadcast("to_capture_screen"));
    closure(*file, "capture_window", "", 0, broadcast("to_capture_window"));
    closure(*file, "capture_area", "", 0, broadcast("to_capture_area"));

    auto edit = addMenu("edit");
    closure(*edit, "undo", "z", kCmd, broadcast("undo"));
    closure(*edit, "redo", "z", kCmd | ModifierKey::shift, broadcast("redo"));
    edit->addItem(MenuItem::separator());
    standard(*edit, "cut", "cut:", "x", kCmd);
    standard(*edit, "copy", "copy:", "c", kCmd);
    standard(*edit, "paste", "paste:", "v", kCmd);
    standard(*edit, "delete", "delete:", "", 0);
    standard(*edit, "select_all", "selectAll:", "a", kCmd);

    auto view = addMenu("view");
    closure(*view, "history", "h", kCmd | ModifierKey::shift, [] { AppCoordinatorAccess::shared().showHistory(); });
    view->addItem(MenuItem::separator());
    closure(*view, "zoom_in", "+", kCmd, broadcast("zoom_in"));
    closure(*view, "zoom_out", "-", kCmd, broadcast("zoom_out"));
    closure(*view, "zoom_to_one_to_one", "1", kCmd, broadcast("zoom_to_one_to_one"));
    closure(*view, "zoom_to_fit", "2", kCmd, broadcast("zoom_to_fit"));
    view->addItem(MenuItem::separator());
    standard(*view, "toggle_full_screen", "toggleFullScreen:", "f", kCmd | ModifierKey::control);

    auto window = addMenu("window");
    standard(*window, "close", "performClose:", "w", kCmd);
    standard(*window, "minimize", "performMiniaturize:", "m", kCmd);
    standard(*window, "zoom", "performZoom:", "", 0);

    auto help = addMenu("help");
    // A raw pointer that the Check Update handler keeps, so the loop must outlive the installed
    // menu.
    MainLoop* loop = c_.loop;
    auto check = c_.checkForUpdates;
    // A build without an updater or without a web site shows these items disabled rather than dead.
    closure(*help, "check_update", "", 0, [loop, check] {
        // Queued on the loop, so the check does not run inside the menu item's own handler.
        if (check) loop->async(check);
    })->setEnabled(static_cast<bool>(check));
    help->addItem(MenuItem::separator());
    auto opener = c_.urlOpener;
    const std::string base = c_.websiteBase;
    const bool hasWebsite = base.rfind("https://", 0) == 0 && base.size() > 8;
    auto openPage = [opener, base, hasWebsite](std::string path) {
        return [opener, base, hasWebsite, path] {
            if (hasWebsite) opener->open(base + path);
        };
    };
    closure(*help, "feedback", "", 0, openPage("/contact"))->setEnabled(hasWebsite);
    closure(*help, "homepage", "", 0, openPage(""))->setEnabled(hasWebsite);

    // Installed last, once every submenu is filled. Window and Help are passed separately as well
    // as inside the tree, so the host need not find them by their localized titles.
    c_.host->setMainMenu(mainMenu, window, help);
}

}  // namespace qiro
