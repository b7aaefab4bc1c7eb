#pragma once
// Native pop-up menus for pages: a page describes a menu as data, the host pops it up at the pointer and reports
// the chosen item's event and the menu's close through the event sink (every page and the native observers).
#include "core/Dispatch.h"
#include "core/EventSink.h"
#include "core/Json.h"
#include "core/SharedInstance.h"
#include "platform/Menu.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class PopupMenuPresenter : public SharedInstance<PopupMenuPresenter> {
public:
    // Submenus nested deeper than this are left out.
    static constexpr int maxSubmenuDepth = 16;

    // Only the composition root installs a process-wide presenter (`shared()`); bridges are given theirs.
    // `terminate` asks the application to quit (the items with the role "quit"). `loop` is where the menu pops
    // up (the process's main loop when null).
    PopupMenuPresenter(std::shared_ptr<MenuPopUpService> popUp, std::shared_ptr<EventSink> events,
                       std::function<void()> terminate, MainLoop* loop = nullptr);

    // Main thread. Builds the menu from the page's request now and pops it up one loop turn later at the pointer position
    // taken now; "popup_menu_close:<menu id>" follows once it has closed.
    void show(const Json& spec, const std::optional<std::string>& winId);

    // The menu for a list of item specs; anything but a list of objects is an empty menu.
    std::shared_ptr<Menu> buildMenu(const Json& items) const { return buildMenu(items, 0); }

private:
    std::shared_ptr<Menu> buildMenu(const Json& items, int depth) const;
    MainLoop& loop() const { return loop_ ? *loop_ : MainLoop::shared(); }

    std::shared_ptr<MenuPopUpService> popUp_;
    std::shared_ptr<EventSink> events_;
    std::function<void()> terminate_;
    MainLoop* loop_;
};

}  // namespace qiro
