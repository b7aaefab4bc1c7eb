#pragma once
// Pop-up menus in memory: a shown menu stays open until the test chooses an item or dismisses it.
#include "platform/Menu.h"

#include <deque>
#include <optional>
#include <mutex>
#include <vector>

namespace qiro {

class HeadlessMenuPopUp final : public MenuPopUpService {
public:
    struct Shown {
        std::shared_ptr<Menu> menu;
        Point location;
    };

    Point mouseLocation() const override {
        std::lock_guard lock(mutex_);
        return mouse_;
    }
    void setMouseLocation(Point p) {
        std::lock_guard lock(mutex_);
        mouse_ = p;
    }

    void popUp(std::shared_ptr<Menu> menu, Point location, std::function<void()> onClosed) override {
        std::lock_guard lock(mutex_);
        open_.push_back({{std::move(menu), location}, std::move(onClosed)});
        ++shownCount_;
    }

    // The menu open now (the oldest when several are), or nothing.
    std::optional<Shown> openMenu() const {
        std::lock_guard lock(mutex_);
        if (open_.empty()) return std::nullopt;
        return open_.front().shown;
    }
    size_t openCount() const {
        std::lock_guard lock(mutex_);
        return open_.size();
    }
    int shownCount() const {
        std::lock_guard lock(mutex_);
        return shownCount_;
    }

    // Chooses the item at `path` (indices into items(), following submenus) of the open menu, then closes it.
    // False, and the menu stays open, when there is no such enabled, choosable item.
    bool choose(const std::vector<size_t>& path) {
        std::shared_ptr<MenuItem> item;
        {
            std::lock_guard lock(mutex_);
            if (open_.empty() || path.empty()) return false;
            std::shared_ptr<Menu> menu = open_.front().shown.menu;
            for (size_t i = 0; i < path.size(); ++i) {
                if (!menu || path[i] >= menu->items().size()) return false;
                item = menu->items()[path[i]];
                if (item->isSeparator() || !item->isEnabled() || item->isHidden()) return false;
                if (i + 1 < path.size()) menu = item->submenu();
            }
            if (!item || item->submenu()) return false;  // an item that opens a submenu is not chosen
        }
        item->invoke();
        dismiss();
        return true;
    }

    // Closes the open menu without a choice (Escape, a click elsewhere).
    bool dismiss() {
        std::function<void()> onClosed;
        {
            std::lock_guard lock(mutex_);
            if (open_.empty()) return false;
            onClosed = std::move(open_.front().onClosed);
            open_.pop_front();
        }
        if (onClosed) onClosed();
        return true;
    }

private:
    struct Entry {
        Shown shown;
        std::function<void()> onClosed;
    };
    mutable std::mutex mutex_;
    Point mouse_;
    std::deque<Entry> open_;
    int shownCount_ = 0;
};

}  // namespace qiro
