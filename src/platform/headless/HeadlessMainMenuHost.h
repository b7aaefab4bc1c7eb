#pragma once
// The menu bar in memory: choosing an item runs a closure item, or journals a standard item's action, which
// would go to the first responder. Main thread only.
#include "platform/MainMenuHost.h"

#include <string>
#include <vector>

namespace qiro {

class HeadlessMainMenuHost final : public MainMenuHost {
public:
    void setMainMenu(std::shared_ptr<Menu> mainMenu, std::shared_ptr<Menu> windowsMenu,
                     std::shared_ptr<Menu> helpMenu) override {
        main_ = std::move(mainMenu);
        windows_ = std::move(windowsMenu);
        help_ = std::move(helpMenu);
        ++installs_;
    }
    // Chooses items()[item] of the top-level menu `menu`; false when there is no such choosable item.
    bool choose(size_t menu, size_t item) {
        if (!main_ || menu >= main_->size()) return false;
        auto sub = main_->items()[menu]->submenu();
        if (!sub || item >= sub->size()) return false;
        auto chosen = sub->items()[item];
        if (chosen->isSeparator() || !chosen->isEnabled()) return false;
        if (chosen->action() == "invoke") {
            chosen->invoke();
        } else {
            standardActions_.push_back(chosen->action());
        }
        return true;
    }
    const std::shared_ptr<Menu>& mainMenu() const { return main_; }
    const std::shared_ptr<Menu>& windowsMenu() const { return windows_; }
    const std::shared_ptr<Menu>& helpMenu() const { return help_; }
    const std::vector<std::string>& standardActions() const { return standardActions_; }
    int installs() const { return installs_; }

private:
    std::shared_ptr<Menu> main_;
    std::shared_ptr<Menu> windows_;
    std::shared_ptr<Menu> help_;
    std::vector<std::string> standardActions_;
    int installs_ = 0;
};

}  // namespace qiro
