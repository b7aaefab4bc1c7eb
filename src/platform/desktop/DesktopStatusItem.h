#pragma once
// The status item as a StatusNotifierItem (libayatana-appindicator3): the desktop's panel shows the icon and the
// title, and opens the menu itself from the copy the item publishes over D-Bus (com.canonical.dbusmenu), so the
// item never learns where it sits. Without a StatusNotifier watcher on the session bus nothing is visible; the
// bar says so once at info level and nothing else changes. Main thread only, after DesktopToolkit::start.
#include "platform/StatusItem.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _AppIndicator AppIndicator;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;
typedef struct _GtkWidget GtkWidget;

namespace qiro {

class DesktopStatusItem final : public StatusItem {
public:
    // The image named "TrayTemplate" in the folder is the icon while no other one is set.
    static constexpr const char* defaultIcon = "TrayTemplate";
    // The item's id on the bus, and the name its object path is made of.
    static constexpr const char* itemId = "qiro";

    explicit DesktopStatusItem(std::filesystem::path iconFolder);
    ~DesktopStatusItem() override;
    DesktopStatusItem(const DesktopStatusItem&) = delete;
    DesktopStatusItem& operator=(const DesktopStatusItem&) = delete;

    // An image of the folder ("<name>.png") by its name; a symbol, a missing image or none keeps the default
    // icon, which the panel needs to show the item at all.
    void setIcon(std::optional<StatusItemIcon> icon) override;
    // Shown beside the icon (where the panel shows labels) and as the item's title.
    void setTitle(const std::string& title) override;
    // The menu is rebuilt from the model now, and brought up to date by `needsUpdate` each time the panel asks
    // before it opens the menu (the dbusmenu AboutToShow of its root): the indicator has no opening signal of its
    // own, and a panel that shows the menu without asking shows the copy of the last update or install.
    void setMenu(std::shared_ptr<Menu> menu, std::function<void(Menu&)> needsUpdate) override;
    // The StatusNotifierItem protocol carries no drag and drop: files cannot be dropped on the item, so the
    // handlers are kept and never asked.
    void setFileDropHandlers(DropTest entered, DropTest perform) override;

    // The GTK menu the item publishes (its children are rebuilt in place) and the model behind it.
    GtkWidget* gtkMenu() const { return gtkMenu_; }
    const std::shared_ptr<Menu>& menu() const { return menu_; }
    // The menu shell's opening and closing as the panel reports them ("opened" and "closed" events of the root),
    // for menu tracking; panels that report nothing never call it.
    void setOpenObserver(std::function<void(bool open)> observer) { openObserver_ = std::move(observer); }

    // The side in pixels of the item images published with the menu.
    static constexpr int kMenuIconSide = 16;
    // The symbolic theme icon ("icon-name") published for an item image, which the panel draws in its menu's
    // colours; null for an image without one.
    static const char* themedMenuIcon(std::string_view imageName);

private:
    struct Signals;
    void rebuild();
    // The key equivalents ("shortcut") and images (a symbolic "icon-name" and the "icon-data" PNG) of the model's
    // items on their published counterparts, submenus included.
    void publishExtras(DbusmenuMenuitem* parent, const Menu& menu);

    std::filesystem::path iconFolder_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* gtkMenu_ = nullptr;
    DbusmenuMenuitem* root_ = nullptr;
    std::shared_ptr<Menu> menu_;
    std::function<void(Menu&)> needsUpdate_;
    DropTest entered_;
    DropTest perform_;
    std::function<void(bool)> openObserver_;
};

class DesktopStatusBar final : public StatusBar {
public:
    // `iconFolder` holds the item images; `info` takes the one line said when no watcher is on the bus.
    DesktopStatusBar(std::filesystem::path iconFolder, std::function<void(const std::string&)> info);
    ~DesktopStatusBar() override;
    DesktopStatusBar(const DesktopStatusBar&) = delete;
    DesktopStatusBar& operator=(const DesktopStatusBar&) = delete;

    // Always an item: a watcher that comes later still shows it.
    std::shared_ptr<StatusItem> makeStatusItem() override;

private:
    struct Signals;
    std::filesystem::path iconFolder_;
    std::function<void(const std::string&)> info_;
    unsigned watch_ = 0;
    bool toldNoWatcher_ = false;
};

}  // namespace qiro
