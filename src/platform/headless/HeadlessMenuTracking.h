#pragma once
// Menus that track in memory: the test opens and closes menus (or sends notices about other objects); a cancel
// is journaled and its end notice follows one loop turn later; choosing an item sets the application's current
// event while the item runs, then ends the menu's tracking. Main thread only.
#include "core/MainLoop.h"
#include "platform/MenuTracking.h"
#include "platform/headless/HeadlessWindow.h"

#include <string>
#include <vector>

namespace qiro {

class HeadlessMenuTracking final : public MenuTracking, public std::enable_shared_from_this<HeadlessMenuTracking> {
public:
    HeadlessMenuTracking(MainLoop& loop, std::shared_ptr<HeadlessInputState> input)
        : loop_(loop), input_(std::move(input)) {}

    void observe(Observer didBegin, Observer didEnd) override {
        ++observeCalls_;
        begin_.push_back(std::move(didBegin));
        end_.push_back(std::move(didEnd));
    }
    void cancelTracking(const std::shared_ptr<Menu>& menu) override {
        note("cancel " + menu->title());
        ++cancels_;
        std::weak_ptr<Menu> weak = menu;
        std::weak_ptr<HeadlessMenuTracking> self = weak_from_this();
        loop_.async([self, weak] {
            auto tracking = self.lock();
            auto m = weak.lock();
            if (!tracking || !m) return;
            tracking->note("end " + m->title());
            tracking->end(m);
        });
    }

    void begin(const std::shared_ptr<Menu>& menu) {
        tracking_.push_back(menu);
        send(begin_, {MenuTrackingNotice::Object::menu, menu});
    }
    void end(const std::shared_ptr<Menu>& menu) {
        std::erase_if(tracking_, [&](const std::weak_ptr<Menu>& w) { return w.expired() || w.lock() == menu; });
        send(end_, {MenuTrackingNotice::Object::menu, menu});
        if (tracking_.empty() && onAllEnded) onAllEnded();
    }
    // A notice whose menu was destroyed before it arrived.
    void endGone() {
        std::erase_if(tracking_, [](const std::weak_ptr<Menu>& w) { return w.expired(); });
        send(end_, {MenuTrackingNotice::Object::menu, std::weak_ptr<Menu>()});
        if (tracking_.empty() && onAllEnded) onAllEnded();
    }
    void beginOther(MenuTrackingNotice::Object object) { send(begin_, {object, {}}); }
    void endOther(MenuTrackingNotice::Object object) { send(end_, {object, {}}); }

    // Chooses items()[index] of the tracking menu with `currentEvent` as the application's current event, then
    // ends its tracking.
    void choose(const std::shared_ptr<Menu>& menu, size_t index, std::optional<InputEvent> currentEvent) {
        auto item = menu->items().at(index);
        input_->setCurrentEvent(currentEvent);
        if (item->isEnabled() && !item->isSeparator()) item->invoke();
        input_->setCurrentEvent(std::nullopt);
        end(menu);
    }

    bool anyTracking() const {
        for (const auto& w : tracking_) {
            if (!w.expired()) return true;
        }
        return false;
    }
    int cancels() const { return cancels_; }
    int observeCalls() const { return observeCalls_; }

    // Runs after an end notice leaves no menu tracking.
    std::function<void()> onAllEnded;
    // Receives "cancel <menu title>", and "end <menu title>" when that cancel's end notice is sent.
    std::function<void(const std::string&)> journal;

private:
    void send(const std::vector<Observer>& observers, const MenuTrackingNotice& notice) {
        auto copy = observers;
        for (const auto& o : copy) o(notice);
    }
    void note(const std::string& line) {
        if (journal) journal(line);
    }

    MainLoop& loop_;
    std::shared_ptr<HeadlessInputState> input_;
    std::vector<Observer> begin_;
    std::vector<Observer> end_;
    std::vector<std::weak_ptr<Menu>> tracking_;
    int cancels_ = 0;
    int observeCalls_ = 0;
};

}  // namespace qiro
