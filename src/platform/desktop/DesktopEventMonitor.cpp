#include "platform/desktop/DesktopEventMonitor.h"

#include "platform/desktop/DesktopEventDispatcher.h"
#include "platform/desktop/X11HotKeys.h"

#include <gtk/gtk.h>

namespace qiro {

DesktopEventMonitor::DesktopEventMonitor(std::shared_ptr<DesktopEventDispatcher> events)
    : events_(std::move(events)), hook_(events_->addHook([this](GdkEvent* event) { return swallows(event); })) {}

DesktopEventMonitor::~DesktopEventMonitor() { events_->removeHook(hook_); }

EventMonitor::Token DesktopEventMonitor::addLocalMonitor(uint64_t mask, Handler handler) {
    const Token token = ++next_;
    monitors_[token] = {mask, std::move(handler)};
    return token;
}

void DesktopEventMonitor::removeMonitor(Token token) { monitors_.erase(token); }

std::optional<MonitoredEvent> DesktopEventMonitor::translate(const GdkEvent& event) {
    if (event.type == GDK_MOTION_NOTIFY) return MonitoredEvent{MonitoredEventType::mouseMoved, 0, 0};
    if (event.type != GDK_KEY_PRESS) return std::nullopt;
    const GdkEventKey& key = event.key;
    // The physical key, as the hot keys and the local key monitor read it: Shift+1 is still the key 1.
    const auto code = keyCodeOfX11Keycode(key.hardware_keycode);
    if (!code) return std::nullopt;
    return MonitoredEvent{MonitoredEventType::keyDown, static_cast<uint16_t>(*code), localModifierFlags(key.state)};
}

bool DesktopEventMonitor::runMonitors(const MonitoredEvent& event) {
    const uint64_t bit = event.type == MonitoredEventType::keyDown ? EventMask::keyDown : EventMask::mouseMoved;
    std::optional<MonitoredEvent> current = event;
    const auto snapshot = monitors_;  // a handler may add or remove monitors
    for (const auto& [token, entry] : snapshot) {
        if (!current) break;
        if ((entry.mask & bit) && monitors_.count(token)) current = entry.handler(*current);
    }
    return current.has_value();
}

bool DesktopEventMonitor::swallows(GdkEvent* event) {
    if (monitors_.empty()) return false;
    // A passed-on event reaches the windows as it came (a handler's changes to it are not written back).
    auto monitored = translate(*event);
    return monitored && !runMonitors(*monitored);
}

}  // namespace qiro
