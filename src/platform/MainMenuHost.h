#pragma once
// The application's menu bar. Main thread.
#include "platform/Menu.h"

#include <memory>

namespace qiro {

class MainMenuHost {
public:
    virtual ~MainMenuHost() = default;
    // Replaces the menu bar; `windowsMenu` and `helpMenu` are submenus of it that the platform fills with its own
    // window list and help search.
    virtual void setMainMenu(std::shared_ptr<Menu> mainMenu, std::shared_ptr<Menu> windowsMenu,
                             std::shared_ptr<Menu> helpMenu) = 0;
};

}  // namespace qiro
