#pragma once
// System-wide hot keys and the live keyboard state on X11. A registration grabs its key on the root window once
// for each state of the lock modifiers (none, Caps Lock, Num Lock, both), so a lit Caps Lock or Num Lock does not
// stop the chord; presses reach the installed handler from a GDK filter on the root window, on the main thread.
// Main thread only, after DesktopToolkit::start.
#include "platform/HotKeyRegistrar.h"
#include "platform/Keyboard.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

namespace qiro {

// The statuses a registration answers (the values the hot-key manager reads).
namespace X11HotKeyStatus {
inline constexpr int32_t systemRejected = -9868;
inline constexpr int32_t alreadyRegistered = -9878;
inline constexpr int32_t invalid = -9879;
}  // namespace X11HotKeyStatus

// The keysym of a logical key code (KeyCode), or nothing for a code the host does not name.
std::optional<unsigned long> keysymOfKeyCode(uint32_t keyCode);
// The ModifierKey flags of a key event in the host's own windows (an X modifier state): Control is the command
// modifier there (menu key equivalents and the overlay's keys), Shift, Alt as option, Caps Lock.
uint32_t localModifierFlags(unsigned state);
// The X modifier mask of a hot-key mask: control to Control, shift to Shift, option to Mod1, command to Mod4, so
// Control and Command chords stay apart. Nothing when the mask holds another bit.
std::optional<unsigned> x11ModifiersOfHotKeyMask(uint32_t modifiers);

// The logical key code of an X key code: the named key whose keysym the keymap puts on it, or nothing.
std::optional<uint32_t> keyCodeOfX11Keycode(int keycode);
// The modifier flags (ModifierKey bits) of an X modifier state: Lock to Caps Lock, Shift, Control, Mod1 to option,
// Mod4 to command.
uint32_t modifierFlagsOfX11State(unsigned state);

class DesktopEventDispatcher;
class DesktopMenuTracking;

class X11HotKeyRegistrar final : public HotKeyRegistrar {
public:
    // Under a Wayland session the server's root window sees no keys pressed in other applications' windows: every
    // registration is then refused as "system rejected".
    explicit X11HotKeyRegistrar(bool waylandSession);
    ~X11HotKeyRegistrar() override;
    X11HotKeyRegistrar(const X11HotKeyRegistrar&) = delete;
    X11HotKeyRegistrar& operator=(const X11HotKeyRegistrar&) = delete;

    int32_t installHandler(Handler handler) override;
    // X passive grabs always keep the key from other clients, so `exclusive` changes nothing.
    Registration registerHotKey(uint32_t keyCode, uint32_t modifiers, const HotKeyId& id, bool exclusive) override;
    void unregisterHotKey(uint64_t handle) override;

    // While one of the process's menus is open it holds the keyboard, so the root grabs never fire: a press of a
    // registered chord reaches the menu as a key event instead. Such a press is kept from the menu and handed to
    // the handler once the last menu has closed (one per chord), the way a late system press arrives; the hot-key
    // manager handles the chord during the menu from the key state and then swallows that late press.
    void holdPressesWhileMenusOpen(std::shared_ptr<DesktopEventDispatcher> events,
                                   std::shared_ptr<DesktopMenuTracking> menus);

private:
    struct Grab {
        int keycode = 0;
        unsigned modifiers = 0;
        unsigned numLock = 0;  // Num Lock's modifier bit when the key was grabbed
        HotKeyId id;
    };

    friend struct RootKeyFilter;
    // A key press on the root window: true when it was one of ours (then handed to the handler).
    bool onKeyPress(int keycode, unsigned state);
    const Grab* grabMatching(int keycode, unsigned state) const;
    void deliverHeld();
    void ungrab(const Grab& grab) const;

    Display* display_ = nullptr;
    bool waylandSession_ = false;
    Handler handler_;
    std::map<uint64_t, Grab> grabs_;
    uint64_t nextHandle_ = 1;
    std::shared_ptr<DesktopEventDispatcher> events_;
    std::shared_ptr<DesktopMenuTracking> menus_;
    uint64_t menuHook_ = 0;
    std::vector<HotKeyId> held_;
};

class X11KeyboardState final : public KeyboardState {
public:
    X11KeyboardState();
    bool isKeyDown(uint32_t keyCode) const override;
    uint32_t modifierFlags() const override;

private:
    Display* display_ = nullptr;
};

}  // namespace qiro
