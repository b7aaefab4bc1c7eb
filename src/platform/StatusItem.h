#pragma once
// The application's item in the desktop's status area (tray): an icon or a short title, a menu rebuilt each time
// it opens, and files dropped on it. Main thread.
#include "platform/Menu.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

struct StatusItemIcon {
    std::string name;  // an application image, or a system symbol
    bool isSymbol = false;
    double pointSize = 0;  // symbols: the point size of the drawing; 0 for application images
    std::string accessibilityDescription;
    bool operator==(const StatusItemIcon&) const = default;
};

class StatusItem {
public:
    using DropTest = std::function<bool(const std::vector<std::string>& filePaths)>;
    virtual ~StatusItem() = default;
    // Icons are drawn as template images (tinted by the platform).
    virtual void setIcon(std::optional<StatusItemIcon> icon) = 0;
    virtual void setTitle(const std::string& title) = 0;
    // `needsUpdate` runs each time the menu is about to open, before it shows.
    virtual void setMenu(std::shared_ptr<Menu> menu, std::function<void(Menu&)> needsUpdate) = 0;
    // Files dragged over the item (`entered` answers whether a drop would be taken) and dropped (`perform`
    // answers whether it was taken). Paths of file URLs only, in the drag's order.
    virtual void setFileDropHandlers(DropTest entered, DropTest perform) = 0;
};

class StatusBar {
public:
    virtual ~StatusBar() = default;
    // A new item of variable length; null when the desktop has no status area.
    virtual std::shared_ptr<StatusItem> makeStatusItem() = 0;
};

}  // namespace qiro
