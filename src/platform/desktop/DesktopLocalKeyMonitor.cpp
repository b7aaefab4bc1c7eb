/*
 * Turns key presses seen by a GDK event hook into the host's input events and offers them to the
 * installed handler, whose answer is the hook's result. The hook lasts from constructor to
 * destructor. Events go through onEvent, which keeps the set of held keycodes that tells an
 * auto-repeat from a first press.
 */
#include "platform/desktop/DesktopLocalKeyMonitor.h"

#include "platform/desktop/DesktopMenuTracking.h"
#include "platform/desktop/X11HotKeys.h"

#include <gtk/gtk.h>

namespace qiro {

std::optional<InputEvent> keyDownOf(const GdkEventKey& press) {
    const auto keyCode = keyCodeOfX11Keycode(press.hardware_keycode);
    if (!keyCode) return std::nullopt;
    InputEvent event;
    event.type = InputEventType::keyDown;
    event.keyCode = *keyCode;
    // GDK's core modifier bits are X's own.
    event.modifierFlags = modifierFlagsOfX11State(press.state);
    return event;
}

DesktopLocalKeyMonitor::DesktopLocalKeyMonitor(std::shared_ptr<DesktopEventDispatcher> events,
                                               std::shared_ptr<const DesktopMenuTracking> menus)
    : events_(std::move(events)), menus_(std::move(menus)) {
    hook_ = events_->addHook([this](GdkEvent* event) { return onEvent(event); });
}

DesktopLocalKeyMonitor::~DesktopLocalKeyMonitor() { events_->removeHook(hook_); }

void DesktopLocalKeyMonitor::install(Handler handler) { handler_ = std::move(handler); }

bool DesktopLocalKeyMonitor::onEvent(GdkEvent* event) {
    switch (event->type) {
        case GDK_KEY_RELEASE: down_.erase(event->key.hardware_keycode); return false;
        case GDK_FOCUS_CHANGE:
            // Releases made while another client has the focus never reach us.
            if (!event->focus_change.in) down_.clear();
            return false;
        case GDK_KEY_PRESS: break;
        default: return false;
    }
    // Recorded before the checks below, so a key pressed without a handler or while a menu is open
    // still counts as held. The first press of keycode 38 is inserted and is no repeat; another
    // before its release is.
    const bool repeat = !down_.insert(event->key.hardware_keycode).second;
    if (!handler_ || menus_->anyTracking()) return false;
    auto keyDown = keyDownOf(event->key);
    if (!keyDown) return false;
    keyDown->isAutoRepeat = repeat;
    // A copy: the handler may install another.
    Handler handler = handler_;
    return handler(*keyDown);
}

}  // namespace qiro
