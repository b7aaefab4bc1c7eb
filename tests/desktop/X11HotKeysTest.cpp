/*
 * Checks global hot keys and keyboard state on a real X server, with a second X connection playing
 * the person typing or a rival program. Synthetic presses from that client go through the server
 * to the registrar's handler, which runs while the test pumps the desktop loop. Ownership of a
 * chord is probed from outside: X refuses a passive key grab that another client already holds, so
 * the rival's own grab attempts show which lock variants the registrar has. Lock keys and grabs
 * are server state that outlives a loop pass, so the tests undo them before the next step.
 */
#include "DesktopFixture.h"
#include "OtherXClient.h"

#include "platform/Menu.h"
#include "platform/desktop/X11HotKeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <memory>
#include <vector>

using namespace qiro;
using qiro::test::DesktopLoop;
using qiro::test::OtherClient;

namespace {

// The registrar's own modifier bits, not X11 masks: where a test also talks to X directly it pairs
// them by hand, as hkControl | hkShift (0x1200) with ControlMask | ShiftMask.
constexpr uint32_t hkCommand = 0x0100, hkShift = 0x0200, hkOption = 0x0800, hkControl = 0x1000;

// The lock combinations a chord must work under (Num Lock is Mod2 on the test server's keymap).
const std::array<unsigned, 4> lockStates = {0u, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

TEST(X11HotKeys, APressOfARegisteredChordReachesTheHandlerWithItsIdUnderEveryLockState) {
    DesktopLoop desktop;
    OtherClient typist;
    ASSERT_TRUE(typist.connected());
    X11HotKeyRegistrar registrar(false);
    std::vector<HotKeyEvent> events;
    ASSERT_EQ(registrar.installHandler([&](const HotKeyEvent& e) {
        events.push_back(e);
        return 0;
    }),
              0);

    // One key under three chords: Control and Command stay apart, Shift makes a third.
    struct Chord {
        uint32_t modifiers;
        std::vector<unsigned long> keys;
        uint32_t id;
    };
    const std::vector<Chord> chords = {
        {hkControl, {XK_Control_L}, 1},
        {hkCommand, {XK_Super_L}, 2},
        {hkControl | hkShift, {XK_Control_L, XK_Shift_L}, 3},
        {hkOption | hkShift, {XK_Alt_L, XK_Shift_L}, 4},
    };
    for (const auto& chord : chords) {
        // The returned registration dies at the end of each pass, yet the chords must still fire
        // below: dropping the handle must not release the grab.
        auto registration = registrar.registerHotKey(qiro::KeyCode::a, chord.modifiers, {"Qiro", chord.id}, true);
        ASSERT_EQ(registration.status, 0) << chord.id;
        ASSERT_TRUE(registration.handle.has_value());
    }

    for (unsigned locks : lockStates) {
        // A tap toggles a lock, so the pass for LockMask | Mod2Mask turns on both. The same taps
        // at the end of the pass turn them off again, and each combination starts with no lock on.
        if (locks & LockMask) typist.tap(XK_Caps_Lock);
        if (locks & Mod2Mask) typist.tap(XK_Num_Lock);
        for (const auto& chord : chords) {
            events.clear();
            // Typed before the real chord, so an event it wrongly caused would be queued ahead of
            // the expected one.
            typist.typeChord({XK_Control_L, XK_Alt_L}, XK_a);  // not registered: never reaches the handler
            typist.typeChord(chord.keys, XK_a);
            ASSERT_TRUE(desktop.runUntil([&] { return !events.empty(); }, seconds(20), "the hot key"))
                << "chord " << chord.id << " locks " << locks;
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, HotKeyEvent::Kind::pressed);
            EXPECT_EQ(events[0].id, (HotKeyId{"Qiro", chord.id})) << "locks " << locks;
        }
        if (locks & LockMask) typist.tap(XK_Caps_Lock);
        if (locks & Mod2Mask) typist.tap(XK_Num_Lock);
    }
}

TEST(X11HotKeys, AChordAnotherClientHoldsIsRefusedAndLeavesNoVariantGrabbed) {
    DesktopLoop desktop;
    OtherClient other;
    ASSERT_TRUE(other.connected());
    // The other client holds only the Caps Lock variant: the plain one is granted to us first, then given back.
    ASSERT_EQ(other.grab(XK_b, ControlMask | LockMask), 0);
    X11HotKeyRegistrar registrar(false);
    // Control+B needs all four lock variants. One is taken, so the whole registration must fail
    // rather than work only while Caps Lock is off.
    auto registration = registrar.registerHotKey(qiro::KeyCode::b, hkControl, {"Qiro", 9}, true);
    EXPECT_EQ(registration.status, X11HotKeyStatus::alreadyRegistered);
    EXPECT_FALSE(registration.handle.has_value());

    other.ungrab(XK_b, ControlMask | LockMask);
    // With the rival's first grab gone, a refusal here could only come from a variant the
    // registrar kept after failing.
    for (unsigned locks : lockStates) EXPECT_EQ(other.grab(XK_b, ControlMask | locks), 0) << "locks " << locks;
    for (unsigned locks : lockStates) other.ungrab(XK_b, ControlMask | locks);
}

TEST(X11HotKeys, UnregisterAndDestructionReleaseEveryVariant) {
    DesktopLoop desktop;
    OtherClient other;
    ASSERT_TRUE(other.connected());
    const unsigned x11Chord = ControlMask | ShiftMask;
    auto registrar = std::make_unique<X11HotKeyRegistrar>(false);
    // Unregistering comes first because the second pass destroys the registrar. That pass also
    // shows that a chord can be registered again after its release.
    for (bool byDestruction : {false, true}) {
        auto registration = registrar->registerHotKey(qiro::KeyCode::c, hkControl | hkShift, {"Qiro", 5}, true);
        ASSERT_EQ(registration.status, 0);
        for (unsigned locks : lockStates) {
            EXPECT_EQ(other.grab(XK_c, x11Chord | locks), BadAccess) << "locks " << locks;
        }
        if (byDestruction) {
            registrar.reset();
        } else {
            registrar->unregisterHotKey(*registration.handle);
        }
        for (unsigned locks : lockStates) {
            EXPECT_EQ(other.grab(XK_c, x11Chord | locks), 0) << "locks " << locks << " destroyed " << byDestruction;
        }
        // The rival must let go, or its grabs would make the next pass's registration fail.
        for (unsigned locks : lockStates) other.ungrab(XK_c, x11Chord | locks);
    }
}

TEST(X11HotKeys, RefusesKeysItCannotNameAndEverythingUnderWayland) {
    DesktopLoop desktop;
    struct Case {
        bool wayland;
        uint32_t keyCode;
        uint32_t modifiers;
        int32_t status;
    };
    // The last row has a named key and only hkControl, so its refusal comes from the Wayland flag.
    const std::vector<Case> cases = {
        {false, 200, hkControl, X11HotKeyStatus::invalid},                  // a code the host does not name
        {false, qiro::KeyCode::d, hkControl | 0x0001, X11HotKeyStatus::invalid},  // a modifier bit of no meaning
        {true, qiro::KeyCode::d, hkControl, X11HotKeyStatus::systemRejected},
    };
    for (const auto& c : cases) {
        X11HotKeyRegistrar registrar(c.wayland);
        auto registration = registrar.registerHotKey(c.keyCode, c.modifiers, {"Qiro", 1}, true);
        EXPECT_EQ(registration.status, c.status) << c.keyCode;
        EXPECT_FALSE(registration.handle.has_value());
    }
}

TEST(X11KeyboardState, ReadsHeldKeysAndModifiers) {
    DesktopLoop desktop;
    OtherClient typist;
    ASSERT_TRUE(typist.connected());
    X11KeyboardState keyboard;
    struct Case {
        unsigned long modifierKey;
        uint32_t flag;
    };
    const std::vector<Case> cases = {
        {XK_Shift_L, ModifierKey::shift},
        {XK_Control_L, ModifierKey::control},
        {XK_Alt_L, ModifierKey::option},
        {XK_Super_L, ModifierKey::command},
    };
    for (const auto& c : cases) {
        // The loop is not run between a press and the reads, so the answers must be current
        // without any event being dispatched here.
        typist.hold(c.modifierKey, true);
        typist.hold(XK_s, true);
        EXPECT_TRUE(keyboard.isKeyDown(qiro::KeyCode::s));
        EXPECT_FALSE(keyboard.isKeyDown(qiro::KeyCode::a));
        // Compared for equality, so an extra modifier reported beside the held one fails too.
        EXPECT_EQ(keyboard.modifierFlags(), c.flag);
        typist.hold(XK_s, false);
        typist.hold(c.modifierKey, false);
        EXPECT_FALSE(keyboard.isKeyDown(qiro::KeyCode::s));
        EXPECT_EQ(keyboard.modifierFlags(), ModifierKey::none);
    }
    // Caps Lock counts while it is locked, not while it is held: the flag must stay after the key
    // is released, and the second tap clears it.
    typist.tap(XK_Caps_Lock);
    EXPECT_EQ(keyboard.modifierFlags(), ModifierKey::capsLock);
    typist.tap(XK_Caps_Lock);
    EXPECT_EQ(keyboard.modifierFlags(), ModifierKey::none);
}
