#pragma once
// Hot keys, the local key monitor and the keyboard state in memory. Registrations answer scripted statuses;
// presses are delivered by the test, and a press made while presses are held (menus tracking) waits until
// deliverHeld(). Main thread only.
#include "platform/HotKeyRegistrar.h"
#include "platform/Keyboard.h"
#include "platform/LocalKeyMonitor.h"

#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace qiro {

class HeadlessHotKeyRegistrar final : public HotKeyRegistrar {
public:
    struct Live {
        uint32_t keyCode = 0;
        uint32_t modifiers = 0;
        HotKeyId id;
        bool exclusive = false;
        uint64_t handle = 0;
    };
    struct Script {
        int32_t status = 0;
        bool giveHandle = true;
    };

    int32_t installHandler(Handler handler) override {
        ++installCalls_;
        if (installStatus_ == 0) handler_ = std::move(handler);
        return installStatus_;
    }
    Registration registerHotKey(uint32_t keyCode, uint32_t modifiers, const HotKeyId& id, bool exclusive) override {
        Script script;
        if (auto it = scripts_.find({keyCode, modifiers}); it != scripts_.end()) script = it->second;
        registerCalls_.push_back({keyCode, modifiers, id, exclusive, 0});
        if (script.status != 0 || !script.giveHandle) return {script.status, std::nullopt};
        const uint64_t handle = nextHandle_++;
        live_.push_back({keyCode, modifiers, id, exclusive, handle});
        return {0, handle};
    }
    void unregisterHotKey(uint64_t handle) override {
        unregistered_.push_back(handle);
        std::erase_if(live_, [&](const Live& l) { return l.handle == handle; });
    }

    void setInstallStatus(int32_t status) { installStatus_ = status; }
    // The answer for one combination; unscripted ones register.
    void script(uint32_t keyCode, uint32_t modifiers, int32_t status, bool giveHandle = true) {
        scripts_[{keyCode, modifiers}] = {status, giveHandle};
    }
    // While the predicate answers true, presses wait for deliverHeld().
    void setHoldPresses(std::function<bool()> hold) { hold_ = std::move(hold); }

    // A press of a registered combination (nothing when none is registered); the handler's status, or nothing
    // when no handler is installed or the press is held.
    std::optional<int32_t> press(uint32_t keyCode, uint32_t modifiers) {
        for (const Live& l : live_) {
            if (l.keyCode == keyCode && l.modifiers == modifiers) return deliver({HotKeyEvent::Kind::pressed, l.id, 0});
        }
        return std::nullopt;
    }
    std::optional<int32_t> deliver(const HotKeyEvent& event) {
        if (hold_ && hold_()) {
            held_.push_back(event);
            return std::nullopt;
        }
        if (!handler_) return std::nullopt;
        return handler_(event);
    }
    void deliverHeld() {
        std::deque<HotKeyEvent> events;
        events.swap(held_);
        for (const HotKeyEvent& e : events) {
            if (handler_) handler_(e);
        }
    }

    const std::vector<Live>& live() const { return live_; }
    const std::vector<Live>& registerCalls() const { return registerCalls_; }
    const std::vector<uint64_t>& unregistered() const { return unregistered_; }
    int installCalls() const { return installCalls_; }
    size_t heldCount() const { return held_.size(); }

private:
    Handler handler_;
    int32_t installStatus_ = 0;
    int installCalls_ = 0;
    std::map<std::pair<uint32_t, uint32_t>, Script> scripts_;
    std::vector<Live> live_;
    std::vector<Live> registerCalls_;
    std::vector<uint64_t> unregistered_;
    uint64_t nextHandle_ = 100;
    std::function<bool()> hold_;
    std::deque<HotKeyEvent> held_;
};

class HeadlessLocalKeyMonitor final : public LocalKeyMonitor {
public:
    void install(Handler handler) override {
        ++installs_;
        handler_ = std::move(handler);
    }
    // A key-down delivered to the application: true when the monitor swallowed it, false when it reached the
    // focused window (recorded in passedOn()).
    bool keyDown(const InputEvent& event) {
        if (handler_ && handler_(event)) return true;
        passedOn_.push_back(event);
        return false;
    }
    const std::vector<InputEvent>& passedOn() const { return passedOn_; }
    int installs() const { return installs_; }

private:
    Handler handler_;
    std::vector<InputEvent> passedOn_;
    int installs_ = 0;
};

class HeadlessKeyboardState final : public KeyboardState {
public:
    bool isKeyDown(uint32_t keyCode) const override { return down_.count(keyCode) != 0; }
    uint32_t modifierFlags() const override { return flags_; }
    void hold(uint32_t keyCode, uint32_t flags) {
        down_.insert(keyCode);
        flags_ = flags;
    }
    void releaseAll() {
        down_.clear();
        flags_ = 0;
    }

private:
    std::set<uint32_t> down_;
    uint32_t flags_ = 0;
};

}  // namespace qiro
