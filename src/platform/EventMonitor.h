#pragma once
// The application's local event monitor: handlers see key presses and pointer movement aimed at the host's own
// windows before the windows do, and either pass each event on or swallow it. Main thread.
#include "platform/Keyboard.h"  // KeyCode: the key codes the host reacts to
#include "platform/Menu.h"      // ModifierKey: the flags of key events

#include <cstdint>
#include <functional>
#include <optional>

namespace qiro {

enum class MonitoredEventType { keyDown, mouseMoved };

// Event-type bits of a monitor's mask.
namespace EventMask {
inline constexpr uint64_t mouseMoved = 1ull << 5;
inline constexpr uint64_t keyDown = 1ull << 10;
}  // namespace EventMask

struct MonitoredEvent {
    MonitoredEventType type = MonitoredEventType::keyDown;
    uint16_t keyCode = 0;        // key events only
    uint32_t modifierFlags = 0;  // ModifierKey bits; command is the primary shortcut modifier (Control on Linux)
    bool operator==(const MonitoredEvent&) const = default;
};

class EventMonitor {
public:
    using Token = uint64_t;
    // The event to pass on (usually the one given), or nothing to swallow it.
    using Handler = std::function<std::optional<MonitoredEvent>(const MonitoredEvent&)>;

    virtual ~EventMonitor() = default;
    // Installs a handler for the events whose type bits are in `mask`; the token removes it.
    virtual Token addLocalMonitor(uint64_t mask, Handler handler) = 0;
    // Removing an unknown or removed token does nothing.
    virtual void removeMonitor(Token token) = 0;
};

}  // namespace qiro
