#pragma once
// Notices of menus opening and closing anywhere in the process (status menu, main menu, pop-ups), and stopping a
// menu that is open. Main thread.
#include "platform/Menu.h"

#include <functional>
#include <memory>

namespace qiro {

struct MenuTrackingNotice {
    // What the notice is about: one of our menus, some other object, or nothing.
    enum class Object { menu, other, none };
    Object object = Object::none;
    std::weak_ptr<Menu> menu;
};

class MenuTracking {
public:
    using Observer = std::function<void(const MenuTrackingNotice&)>;
    virtual ~MenuTracking() = default;
    // Observes every menu's begin and end of tracking for the life of the process.
    virtual void observe(Observer didBegin, Observer didEnd) = 0;
    // Closes the menu without animation; its end notice comes on a later turn of the main loop.
    virtual void cancelTracking(const std::shared_ptr<Menu>& menu) = 0;
};

}  // namespace qiro
