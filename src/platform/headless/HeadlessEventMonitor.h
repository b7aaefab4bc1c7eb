#pragma once
// Local event monitors in memory: a test delivers events as the window system would and learns whether they
// reached the windows.
#include "platform/EventMonitor.h"

#include <map>
#include <vector>

namespace qiro {

class HeadlessEventMonitor final : public EventMonitor {
public:
    Token addLocalMonitor(uint64_t mask, Handler handler) override {
        const Token token = ++next_;
        monitors_[token] = {mask, std::move(handler)};
        return token;
    }
    void removeMonitor(Token token) override { monitors_.erase(token); }

    // Runs the event through every monitor whose mask holds its type, in installation order; the event that
    // reaches the windows, or nothing when a monitor swallowed it.
    std::optional<MonitoredEvent> deliver(const MonitoredEvent& event) {
        const uint64_t bit = event.type == MonitoredEventType::keyDown ? EventMask::keyDown : EventMask::mouseMoved;
        std::optional<MonitoredEvent> current = event;
        auto snapshot = monitors_;  // a handler may add or remove monitors
        for (auto& [token, entry] : snapshot) {
            if (!current) break;
            if ((entry.mask & bit) && monitors_.count(token)) current = entry.handler(*current);
        }
        return current;
    }
    size_t monitorCount() const { return monitors_.size(); }
    // The masks of the installed monitors, in installation order.
    std::vector<uint64_t> masks() const {
        std::vector<uint64_t> out;
        for (auto& [token, entry] : monitors_) out.push_back(entry.mask);
        return out;
    }

private:
    struct Entry {
        uint64_t mask = 0;
        Handler handler;
    };
    Token next_ = 0;
    std::map<Token, Entry> monitors_;
};

}  // namespace qiro
