#include "platform/desktop/DesktopEventMonitor.h"

#include "platform/desktop/X11HotKeys.h"

#include <gtk/gtk.h>

namespace qiro {

DesktopEventMonitor::DesktopEventMonitor() { gdk_event_handler_set(&DesktopEventMonitor::dispatch, this, nullptr); }

namespace {
// GTK's own dispatch, as GTK installs it.
void gtkDispatch(GdkEvent* event, gpointer) { gtk_main_do_event(event); }
}  // namespace

DesktopEventMonitor::~DesktopEventMonitor() { gdk_event_handler_set(gtkDispatch, nullptr, nullptr); }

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
    // The key's own symbol without Shift or Caps Lock, so Shift+1 is still the key 1.
    guint keyval = key.keyval;
    GdkKeymap* keymap =
        gdk_keymap_get_for_display(key.window ? gdk_window_get_display(key.window) : gdk_display_get_default());
    guint plain = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, key.hardware_keycode, static_cast<GdkModifierType>(0), key.group,
                                            &plain, nullptr, nullptr, nullptr)) {
        keyval = plain;
    }
    const auto code = keyCodeOfKeysym(gdk_keyval_to_lower(keyval));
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

void DesktopEventMonitor::dispatch(GdkEvent* event, void* data) {
    auto* self = static_cast<DesktopEventMonitor*>(data);
    if (!self->monitors_.empty()) {
        // A passed-on event reaches the windows as it came (a handler's changes to it are not written back).
        if (auto monitored = translate(*event); monitored && !self->runMonitors(*monitored)) return;
    }
    gtk_main_do_event(event);
}

}  // namespace qiro
