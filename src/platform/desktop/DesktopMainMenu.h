#pragma once
// The main menu on GTK: the host's menu model as one GMenu with a GSimpleActionGroup, shown as the menu bar of
// every page window, with the items' key equivalents as accelerators of those windows. Each installed menu
// replaces the contents of the same GMenu, so the bars already shown follow. Main thread only, after
// DesktopToolkit::start.
#include "platform/MainMenuHost.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GMenu GMenu;
typedef struct _GMenuModel GMenuModel;
typedef struct _GSimpleActionGroup GSimpleActionGroup;
typedef struct _GtkAccelGroup GtkAccelGroup;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace qiro {

class DesktopMainMenuHost final : public MainMenuHost {
public:
    // The prefix of the items' actions in a page window.
    static constexpr const char* actionPrefix = "menu";

    // `terminate` is the application's quit (the standard action "terminate:").
    explicit DesktopMainMenuHost(std::function<void()> terminate);
    ~DesktopMainMenuHost() override;
    DesktopMainMenuHost(const DesktopMainMenuHost&) = delete;
    DesktopMainMenuHost& operator=(const DesktopMainMenuHost&) = delete;

    // The windows menu and the help menu stay as built: X11 has no window list or help search to add to them.
    void setMainMenu(std::shared_ptr<Menu> mainMenu, std::shared_ptr<Menu> windowsMenu,
                     std::shared_ptr<Menu> helpMenu) override;

    // A menu bar for `window` over the model, hidden while the model is empty; the window takes the actions and
    // the accelerators, and gives the focused widget the first look at every key, so a page or a text field keeps
    // the keys it handles (as pages get key equivalents first on other desktops) and the menu takes the rest.
    GtkWidget* makeMenuBar(GtkWindow* window);

    // The model every bar shows.
    GMenuModel* model() const;
    // The action of an item in the actions group ("i<n>", without the prefix); empty for one without an action
    // (separators, submenus, hidden items) or not in the installed menu.
    std::string actionName(const MenuItem& item) const;
    // Runs a standard action (such as "copy:") the way the menu does: edit commands go to the focused widget of
    // the active window, window commands to that window, "terminate:" to the application's quit.
    void performStandardAction(const std::string& action);

private:
    struct Signals;
    struct Entry {
        std::shared_ptr<MenuItem> item;
        std::string action;
    };
    void clear();
    GMenu* buildSubmenu(const Menu& menu);

    std::function<void()> terminate_;
    GMenu* root_;
    GSimpleActionGroup* actions_;
    GtkAccelGroup* accels_;
    std::vector<Entry> entries_;
    std::shared_ptr<Menu> installed_;
};

}  // namespace qiro
