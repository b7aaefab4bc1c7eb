#pragma once
// System-wide hot keys: one press handler for the process, and registrations of a key with a modifier mask under
// an id of the host's own. Main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qiro {

struct HotKeyId {
    std::string signature;  // four characters naming the owner, "Qiro"
    uint32_t id = 0;
    bool operator==(const HotKeyId&) const = default;
};

// What reaches the press handler: a press with its id, an event whose id could not be read (with the read's
// status), or a null event.
struct HotKeyEvent {
    enum class Kind { pressed, unreadable, null };
    Kind kind = Kind::null;
    HotKeyId id;
    int32_t readStatus = 0;
};

class HotKeyRegistrar {
public:
    // The status the handler gives back to the system for the event (0: handled).
    using Handler = std::function<int32_t(const HotKeyEvent&)>;

    struct Registration {
        int32_t status = 0;              // 0, or the system's refusal
        std::optional<uint64_t> handle;  // present when the key was registered
    };

    virtual ~HotKeyRegistrar() = default;
    // Installs the press handler; 0 when installed, else the system's status (no press will then arrive).
    virtual int32_t installHandler(Handler handler) = 0;
    // `modifiers` is the hot-key mask (command 0x0100, shift 0x0200, option 0x0800, control 0x1000); an exclusive
    // registration keeps the key from other applications.
    virtual Registration registerHotKey(uint32_t keyCode, uint32_t modifiers, const HotKeyId& id, bool exclusive) = 0;
    virtual void unregisterHotKey(uint64_t handle) = 0;
};

}  // namespace qiro
