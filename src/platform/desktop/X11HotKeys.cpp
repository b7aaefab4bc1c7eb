/*
 * Grabs chords on the X root window and turns their key presses into calls of the installed
 * handler. A registration goes from key code to keysym to the server's keycode, is grabbed in four
 * lock-key variants, and is kept in a map by handle. Presses come in by two paths: the root window
 * filter delivers at once, while the menu hook collects chords and delivers them when the menus
 * have closed. Both paths match a press against the same map. The rest translates modifier bits
 * and reads the current keyboard state.
 */
#include "platform/desktop/X11HotKeys.h"

#include "platform/Menu.h"
#include "platform/desktop/DesktopEventDispatcher.h"
#include "platform/desktop/DesktopMenuTracking.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <utility>

namespace qiro {

namespace {

// The hot-key mask's bits.
constexpr uint32_t hotKeyCommand = 0x0100, hotKeyShift = 0x0200, hotKeyOption = 0x0800, hotKeyControl = 0x1000;

// The modifier bit Num Lock sets on this server (Mod2 on most keymaps).
unsigned numLockMask(Display* display) {
    // The map holds eight rows of max_keypermod keycodes, and the row number is the modifier's
    // bit. A Num Lock keycode found in row 4 gives 1 << 4, which is Mod2Mask.
    unsigned mask = 0;
    const ::KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return Mod2Mask;
    // Unused slots in the map hold 0, so a keymap without Num Lock (keycode 0) must skip the
    // search or it would match them.
    for (int modifier = 0; modifier < 8 && numLock != 0; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) mask |= 1u << modifier;
        }
    }
    XFreeModifiermap(map);
    // With no Num Lock found, Mod2 is assumed, so the four grab variants still differ.
    return mask ? mask : Mod2Mask;
}

// The grabs of one chord: plain and with each combination of the lock modifiers.
std::array<unsigned, 4> lockVariants(unsigned modifiers, unsigned numLock) {
    // X matches a grab on the exact modifier state, hence one entry per lock state. Control+Shift
    // (5) with Num Lock on Mod2 (16) gives 5, 7, 21 and 23.
    return {modifiers, modifiers | LockMask, modifiers | numLock, modifiers | LockMask | numLock};
}

// GDK's default display must already be open and be an X11 one.
Display* defaultXDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The named keys and their keysyms.
constexpr std::pair<uint32_t, unsigned long> keysymTable[] = {
    {KeyCode::a, XK_a},           {KeyCode::b, XK_b},
    {KeyCode::c, XK_c},           {KeyCode::d, XK_d},
    {KeyCode::e, XK_e},           {KeyCode::f, XK_f},
    {KeyCode::g, XK_g},           {KeyCode::h, XK_h},
    {KeyCode::i, XK_i},           {KeyCode::j, XK_j},
    {KeyCode::k, XK_k},           {KeyCode::l, XK_l},
    {KeyCode::m, XK_m},           {KeyCode::n, XK_n},
    {KeyCode::o, XK_o},           {KeyCode::p, XK_p},
    {KeyCode::q, XK_q},           {KeyCode::r, XK_r},
    {KeyCode::s, XK_s},           {KeyCode::t, XK_t},
    {KeyCode::u, XK_u},           {KeyCode::v, XK_v},
    {KeyCode::w, XK_w},           {KeyCode::x, XK_x},
    {KeyCode::y, XK_y},           {KeyCode::z, XK_z},
    {KeyCode::digit0, XK_0},      {KeyCode::digit1, XK_1},
    {KeyCode::digit2, XK_2},      {KeyCode::digit3, XK_3},
    {KeyCode::digit4, XK_4},      {KeyCode::digit5, XK_5},
    {KeyCode::digit6, XK_6},      {KeyCode::digit7, XK_7},
    {KeyCode::digit8, XK_8},      {KeyCode::digit9, XK_9},
    {KeyCode::equal, XK_equal},   {KeyCode::minus, XK_minus},
    {KeyCode::comma, XK_comma},   {KeyCode::period, XK_period},
    {KeyCode::slash, XK_slash},   {KeyCode::returnKey, XK_Return},
    {KeyCode::escape, XK_Escape}, {KeyCode::keypadEnter, XK_KP_Enter},
};

}  // namespace

std::optional<unsigned long> keysymOfKeyCode(uint32_t keyCode) {
    for (const auto& [code, keysym] : keysymTable) {
        if (code == keyCode) return keysym;
    }
    return std::nullopt;
}

std::optional<uint32_t> keyCodeOfX11Keycode(int keycode) {
    // The same lookup the grabs and the key state make (keysym to key code), read backwards.
    Display* display = defaultXDisplay();
    for (const auto& [code, keysym] : keysymTable) {
        // XKeysymToKeycode answers 0 for a keysym the keymap lacks, so keycode 0 is ruled out or
        // it would match the first missing key. If two entries share a keycode, the earlier one in
        // the table wins.
        if (keycode != 0 && XKeysymToKeycode(display, keysym) == keycode) return code;
    }
    return std::nullopt;
}

// Bits without a counterpart here, such as Num Lock's and the pointer buttons', are dropped.
uint32_t modifierFlagsOfX11State(unsigned state) {
    uint32_t flags = ModifierKey::none;
    if (state & LockMask) flags |= ModifierKey::capsLock;
    if (state & ShiftMask) flags |= ModifierKey::shift;
    if (state & ControlMask) flags |= ModifierKey::control;
    if (state & Mod1Mask) flags |= ModifierKey::option;
    if (state & Mod4Mask) flags |= ModifierKey::command;
    return flags;
}

uint32_t localModifierFlags(unsigned state) {
    uint32_t flags = ModifierKey::none;
    if (state & LockMask) flags |= ModifierKey::capsLock;
    if (state & ShiftMask) flags |= ModifierKey::shift;
    // Unlike in modifierFlagsOfX11State, Control answers as command here; Mod4 gives no flag and
    // control is not reported.
    if (state & ControlMask) flags |= ModifierKey::command;
    if (state & Mod1Mask) flags |= ModifierKey::option;
    return flags;
}

std::optional<unsigned> x11ModifiersOfHotKeyMask(uint32_t modifiers) {
    // An unknown bit refuses the whole mask; dropping it would grab a different chord from the one
    // asked for.
    if (modifiers & ~(hotKeyCommand | hotKeyShift | hotKeyOption | hotKeyControl)) return std::nullopt;
    unsigned mask = 0;
    if (modifiers & hotKeyControl) mask |= ControlMask;
    if (modifiers & hotKeyShift) mask |= ShiftMask;
    if (modifiers & hotKeyOption) mask |= Mod1Mask;
    // For example command with shift, 0x0300, becomes Mod4Mask | ShiftMask, 0x41.
    if (modifiers & hotKeyCommand) mask |= Mod4Mask;
    return mask;
}

// A struct rather than a free function so that the header can name it as a friend; the static
// member then fits GDK's callback type and still reaches the private onKeyPress.
struct RootKeyFilter {
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
        auto* event = static_cast<XEvent*>(xevent);
        if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
        const bool ours = static_cast<X11HotKeyRegistrar*>(self)->onKeyPress(static_cast<int>(event->xkey.keycode),
                                                                             event->xkey.state);
        // Removing the event ends GDK's handling of it; other presses go on as usual.
        return ours ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }
};

X11HotKeyRegistrar::X11HotKeyRegistrar(bool waylandSession)
    : display_(defaultXDisplay()), waylandSession_(waylandSession) {
    // GDK keeps the raw pointer, so the destructor must remove the filter with the same function
    // and the same data.
    gdk_window_add_filter(gdk_get_default_root_window(), RootKeyFilter::filter, this);
}

X11HotKeyRegistrar::~X11HotKeyRegistrar() {
    // The hook and the callback both capture this, and their owners are shared and may outlive the
    // registrar, so they are cut off before the grabs are released.
    if (events_) events_->removeHook(menuHook_);
    if (menus_) menus_->setOnAllClosed(nullptr);
    gdk_window_remove_filter(gdk_get_default_root_window(), RootKeyFilter::filter, this);
    for (const auto& [handle, grab] : grabs_) ungrab(grab);
}

int32_t X11HotKeyRegistrar::installHandler(Handler handler) {
    handler_ = std::move(handler);
    return 0;
}

HotKeyRegistrar::Registration X11HotKeyRegistrar::registerHotKey(uint32_t keyCode, uint32_t modifiers,
                                                                 const HotKeyId& id, bool) {
    if (waylandSession_) return {X11HotKeyStatus::systemRejected, std::nullopt};
    const auto keysym = keysymOfKeyCode(keyCode);
    const auto mask = x11ModifiersOfHotKeyMask(modifiers);
    if (!keysym || !mask) return {X11HotKeyStatus::invalid, std::nullopt};
    const int keycode = XKeysymToKeycode(display_, *keysym);
    // Keycode 0 is AnyKey to XGrabKey: passing it on would grab the whole keyboard for these
    // modifiers.
    if (keycode == 0) return {X11HotKeyStatus::invalid, std::nullopt};

    // Each variant is trapped on its own (the trap's pop waits for the server's answer), so a refusal names the
    // variant's own error rather than the last of the set.
    GdkDisplay* gdk = gdk_display_get_default();
    const ::Window root = DefaultRootWindow(display_);
    // Read once and stored in the Grab, so that ungrab releases the very variants grabbed here
    // even if the keymap has changed since.
    const unsigned numLock = numLockMask(display_);
    bool sawValue = false, sawAccess = false, sawOther = false;
    for (unsigned variant : lockVariants(*mask, numLock)) {
        gdk_x11_display_error_trap_push(gdk);
        // With owner_events False the press is reported on the root window, where the filter sits;
        // the asynchronous modes keep the keyboard and pointer from freezing during the grab.
        XGrabKey(display_, keycode, variant, root, False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        switch (gdk_x11_display_error_trap_pop(gdk)) {
            case 0: break;
            case BadAccess: sawAccess = true; break;
            case BadValue: sawValue = true; break;
            default: sawOther = true; break;
        }
    }
    Grab grab{keycode, *mask, numLock, id};
    // A registration holds all four variants or none, so that a chord does not work in just some
    // lock states.
    if (sawValue || sawAccess || sawOther) {
        ungrab(grab);  // the variants that were granted; a variant another client holds stays theirs
        // When the variants fail in different ways, a bad value outranks a conflict, and a
        // conflict outranks other errors.
        const int32_t status = sawValue    ? X11HotKeyStatus::invalid
                               : sawAccess ? X11HotKeyStatus::alreadyRegistered
                                           : X11HotKeyStatus::systemRejected;
        return {status, std::nullopt};
    }
    // Handles start at 1 and count up; a released one is not given out again.
    const uint64_t handle = nextHandle_++;
    grabs_.emplace(handle, std::move(grab));
    return {0, handle};
}

void X11HotKeyRegistrar::unregisterHotKey(uint64_t handle) {
    auto it = grabs_.find(handle);
    // An unknown or already released handle is ignored.
    if (it == grabs_.end()) return;
    ungrab(it->second);
    grabs_.erase(it);
}

void X11HotKeyRegistrar::ungrab(const Grab& grab) const {
    GdkDisplay* gdk = gdk_display_get_default();
    const ::Window root = DefaultRootWindow(display_);
    // Releases after a partly refused registration may draw errors, which are discarded here; the
    // sync makes them arrive while the trap is still set.
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned variant : lockVariants(grab.modifiers, grab.numLock)) {
        XUngrabKey(display_, grab.keycode, variant, root);
    }
    XSync(display_, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

const X11HotKeyRegistrar::Grab* X11HotKeyRegistrar::grabMatching(int keycode, unsigned state) const {
    constexpr unsigned coreModifiers = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    for (const auto& [handle, grab] : grabs_) {
        // Caps Lock and the button bits fall outside coreModifiers, and the stored Num Lock bit is
        // masked off. Control with both locks lit is 4 + 2 + 16 = 22, which leaves 4 and equals a
        // grab of plain Control. The result points into grabs_ and is good until that entry is
        // erased.
        if (grab.keycode == keycode && grab.modifiers == (state & coreModifiers & ~grab.numLock)) return &grab;
    }
    return nullptr;
}

bool X11HotKeyRegistrar::onKeyPress(int keycode, unsigned state) {
    const Grab* grab = grabMatching(keycode, state);
    if (!grab) return false;
    if (handler_) {
        // A copy: the handler may unregister this very key.
        const HotKeyId id = grab->id;
        // The function is copied as well, since the handler may install another one while it runs.
        Handler handler = handler_;
        handler({HotKeyEvent::Kind::pressed, id, 0});
    }
    // The chord counts as ours even with no handler installed, so the press is still removed.
    return true;
}

void X11HotKeyRegistrar::holdPressesWhileMenusOpen(std::shared_ptr<DesktopEventDispatcher> events,
                                                   std::shared_ptr<DesktopMenuTracking> menus) {
    // A second call moves to the new objects, so the old ones must first let go of this registrar.
    if (events_) events_->removeHook(menuHook_);
    if (menus_) menus_->setOnAllClosed(nullptr);
    events_ = std::move(events);
    menus_ = std::move(menus);
    menuHook_ = events_->addHook([this](GdkEvent* event) {
        if (event->type != GDK_KEY_PRESS || !menus_->anyTracking()) return false;
        // Uses the same match as the root filter, so lock keys make no difference here either.
        const Grab* grab = grabMatching(event->key.hardware_keycode, event->key.state);
        if (!grab) return false;
        // Auto-repeat and a second press of the chord add nothing: one late press per chord.
        if (std::find(held_.begin(), held_.end(), grab->id) == held_.end()) held_.push_back(grab->id);
        return true;
    });
    menus_->setOnAllClosed([this] { deliverHeld(); });
}

void X11HotKeyRegistrar::deliverHeld() {
    std::vector<HotKeyId> held;
    // Emptied before any call, so a press held while the handlers run goes to the next delivery
    // and does not disturb this loop.
    held.swap(held_);
    for (const HotKeyId& id : held) {
        // Looked at before each call, because a handler may clear or replace it; clearing drops
        // the remaining presses.
        if (!handler_) break;
        Handler handler = handler_;
        handler({HotKeyEvent::Kind::pressed, id, 0});
    }
}

X11KeyboardState::X11KeyboardState() : display_(defaultXDisplay()) {}

bool X11KeyboardState::isKeyDown(uint32_t keyCode) const {
    const auto keysym = keysymOfKeyCode(keyCode);
    if (!keysym) return false;
    const int keycode = XKeysymToKeycode(display_, *keysym);
    if (keycode == 0) return false;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    // The server answers with 256 bits, one per keycode, lowest bit first: keycode 38 is bit 6 of
    // byte 4.
    return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

uint32_t X11KeyboardState::modifierFlags() const {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return ModifierKey::none;
    // mods is the effective state, locked modifiers included, so a lit Caps Lock is reported with
    // no key held.
    return modifierFlagsOfX11State(state.mods);
}

}  // namespace qiro
