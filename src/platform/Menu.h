#pragma once
// The menu model shared by every native menu of the host (pop-up menus of pages, status menu, main menu), and the
// pop-up service that shows a menu at the pointer. Menus are built and shown on the main thread.
#include "platform/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qiro {

class Menu;

namespace ModifierKey {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t capsLock = 1u << 16;
inline constexpr uint32_t shift = 1u << 17;
inline constexpr uint32_t control = 1u << 18;
inline constexpr uint32_t option = 1u << 19;
inline constexpr uint32_t command = 1u << 20;
inline constexpr uint32_t numericPad = 1u << 21;
inline constexpr uint32_t function = 1u << 23;
}  // namespace ModifierKey

enum class MenuItemState { off, on, mixed };

// One entry. A plain item sends its standard action (by name) to the first responder; a separator draws a line.
class MenuItem {
public:
    MenuItem(std::string title, std::string action, std::string keyEquivalent,
             uint32_t modifierMask = ModifierKey::none)
        : title_(std::move(title)), action_(std::move(action)), keyEquivalent_(std::move(keyEquivalent)),
          modifierMask_(modifierMask) {}
    virtual ~MenuItem() = default;

    static std::shared_ptr<MenuItem> separator() {
        auto item = std::make_shared<MenuItem>("", "", "");
        item->separator_ = true;
        return item;
    }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    // The action's name ("invoke" for closure items, a standard action such as "copy:" otherwise).
    const std::string& action() const { return action_; }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    uint32_t modifierMask() const { return modifierMask_; }
    bool isSeparator() const { return separator_; }

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    MenuItemState state() const { return state_; }
    void setState(MenuItemState state) { state_ = state; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    // Name of an application image shown beside the title; empty for none.
    const std::string& imageName() const { return imageName_; }
    void setImageName(std::string name) { imageName_ = std::move(name); }

    const std::shared_ptr<Menu>& submenu() const { return submenu_; }
    void setSubmenu(std::shared_ptr<Menu> submenu) { submenu_ = std::move(submenu); }

    // Runs when the user chooses the item. Plain items do nothing here: their standard action goes to the
    // first responder, which the platform resolves.
    virtual void invoke() {}

private:
    std::string title_;
    std::string action_;
    std::string keyEquivalent_;
    uint32_t modifierMask_ = 0;
    bool separator_ = false;
    bool enabled_ = true;
    MenuItemState state_ = MenuItemState::off;
    bool hidden_ = false;
    std::string imageName_;
    std::shared_ptr<Menu> submenu_;
};

// A menu item that is its own target: its action "invoke" runs the stored handler when there is one and does
// nothing otherwise. Handlers capture their owner weakly.
class ClosureMenuItem final : public MenuItem {
public:
    explicit ClosureMenuItem(std::string title, std::string keyEquivalent = "",
                             uint32_t modifierMask = ModifierKey::none)
        : MenuItem(std::move(title), "invoke", std::move(keyEquivalent), modifierMask) {}

    std::function<void()> handler;

    void invoke() override {
        if (handler) handler();
    }
};

class Menu {
public:
    explicit Menu(std::string title = "") : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    // Off: items keep exactly the enabled state they were given.
    bool autoenablesItems() const { return autoenables_; }
    void setAutoenablesItems(bool on) { autoenables_ = on; }

    void addItem(std::shared_ptr<MenuItem> item) { items_.push_back(std::move(item)); }
    void removeAllItems() { items_.clear(); }
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    size_t size() const { return items_.size(); }

private:
    std::string title_;
    bool autoenables_ = true;
    std::vector<std::shared_ptr<MenuItem>> items_;
};

// Shows pop-up menus (main thread).
class MenuPopUpService {
public:
    virtual ~MenuPopUpService() = default;
    // The pointer in screen coordinates.
    virtual Point mouseLocation() const = 0;
    // Pops the menu up at `location` with no item under the pointer. A chosen item's invoke() runs first; then,
    // once the menu has closed (chosen or dismissed), `onClosed` runs on the main thread, exactly once.
    virtual void popUp(std::shared_ptr<Menu> menu, Point location, std::function<void()> onClosed) = 0;
};

}  // namespace qiro
