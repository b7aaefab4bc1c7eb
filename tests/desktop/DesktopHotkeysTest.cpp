// The hot-key manager on a real X server with its desktop collaborators: the root grabs, the local key monitor,
// the menu tracking and the live key state, typed into by a second client through XTest.
#include "DesktopFixture.h"

#include "platform/desktop/DesktopEventDispatcher.h"
#include "platform/desktop/DesktopLocalKeyMonitor.h"
#include "platform/desktop/DesktopMenuPopUp.h"
#include "platform/desktop/DesktopMenuTracking.h"
#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/X11HotKeys.h"
#include "shell/ShellFixture.h"

#include <gtk/gtk.h>

#include "OtherXClient.h"

#include <X11/keysym.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace qiro;
using qiro::test::DesktopLoop;
using qiro::test::Journal;
using qiro::test::OtherClient;

namespace {

std::string emitted(const std::string& event, const Json& args) {
    return "emit " + event + " " + args.dump() + " __native__";
}

// The desktop registrar, with a count of the presses it hands to the manager's handler.
class CountingRegistrar final : public HotKeyRegistrar {
public:
    explicit CountingRegistrar(std::shared_ptr<X11HotKeyRegistrar> inner) : inner_(std::move(inner)) {}
    int32_t installHandler(Handler handler) override {
        return inner_->installHandler([this, handler = std::move(handler)](const HotKeyEvent& event) {
            ++presses;
            return handler(event);
        });
    }
    Registration registerHotKey(uint32_t keyCode, uint32_t modifiers, const HotKeyId& id, bool exclusive) override {
        return inner_->registerHotKey(keyCode, modifiers, id, exclusive);
    }
    void unregisterHotKey(uint64_t handle) override { inner_->unregisterHotKey(handle); }
    int presses = 0;

private:
    std::shared_ptr<X11HotKeyRegistrar> inner_;
};

// The manager over the desktop pieces the host wires, one journal for the events it raises, the capture calls it
// makes and the pop-up menu's close.
struct DesktopHotkeys : ::testing::Test {
    DesktopHotkeys() {
        settings->set("locale", "en");
        x11->holdPressesWhileMenusOpen(dispatcher, menus);
        GlobalHotkeyManager::Collaborators c;
        c.registrar = registrar;
        c.keyMonitor = keyMonitor;
        c.menuTracking = menus;
        c.keyboard = std::make_shared<X11KeyboardState>();
        c.capture = capture;
        c.settings = settings;
        c.events = std::make_shared<test::JournalEventSink>(journal);
        c.loop = &desktop.loop;
        manager = GlobalHotkeyManager::make(c);
    }

    void bind(const std::string& name, const std::string& key) {
        settings->set("hotkeys", Json::array({{{"name", name}, {"key", key}}}));
    }
    // Runs the loop until every task queued so far has run.
    void settle() {
        bool done = false;
        desktop.loop.async([&] { desktop.loop.async([&] { done = true; }); });
        desktop.runUntil([&] { return done; }, seconds(20), "a quiet turn");
    }

    DesktopLoop desktop;
    OtherClient typist;
    test::TempDir dir;
    Journal journal = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(
        dir.path(), std::make_shared<test::JournalEventSink>(std::make_shared<std::vector<std::string>>()));
    std::shared_ptr<DesktopEventDispatcher> dispatcher = std::make_shared<DesktopEventDispatcher>();
    std::shared_ptr<DesktopMenuTracking> menus = std::make_shared<DesktopMenuTracking>(desktop.loop);
    std::shared_ptr<X11HotKeyRegistrar> x11 = std::make_shared<X11HotKeyRegistrar>(false);
    std::shared_ptr<CountingRegistrar> registrar = std::make_shared<CountingRegistrar>(x11);
    std::shared_ptr<DesktopLocalKeyMonitor> keyMonitor = std::make_shared<DesktopLocalKeyMonitor>(dispatcher, menus);
    std::shared_ptr<test::RecordingShellCapturePort> capture =
        std::make_shared<test::RecordingShellCapturePort>(journal);
    std::shared_ptr<GlobalHotkeyManager> manager;
};

// A window of ours with the keyboard focus. For each press of a key other than a modifier that reaches it, it
// keeps the application's current event as the host reads it.
struct FocusedWindow {
    FocusedWindow() {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
        g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) {
                             auto* w = static_cast<FocusedWindow*>(self);
                             if (!key->is_modifier) w->received.push_back(w->input.currentEvent());
                             return TRUE;
                         }),
                         this);
        gtk_widget_show(window);
    }
    ~FocusedWindow() { gtk_widget_destroy(window); }
    bool focus(DesktopLoop& desktop) {
        if (!desktop.runUntil([&] { return gtk_widget_get_mapped(window); }, seconds(20), "the window")) return false;
        gtk_window_present(GTK_WINDOW(window));
        return desktop.runUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, seconds(20), "the focus");
    }

    GtkWidget* window;
    DesktopInputState input{std::make_shared<DesktopScreens>()};
    std::vector<std::optional<InputEvent>> received;
};

TEST_F(DesktopHotkeys, ATypedHotKeyRaisesHotkeyThenItsOwnEvent) {
    ASSERT_TRUE(typist.connected());
    struct Case {
        const char* name;
        const char* key;
        std::vector<unsigned long> modifiers;
        unsigned long keysym;
        std::string event;
    };
    const std::vector<Case> cases = {
        {"capture_area", "Ctrl+Shift+4", {XK_Control_L, XK_Shift_L}, XK_4, emitted("capture_area", Json::array())},
        {"capture_all_in_one",
         "Cmd+Shift+1",
         {XK_Super_L, XK_Shift_L},
         XK_1,
         emitted("do_capture", Json::array({"all_in_one"}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bind(c.name, c.key);
        ASSERT_EQ(manager->reloadFromSettings(), Json::array());
        ASSERT_EQ(manager->entries().size(), 1u);
        EXPECT_EQ(manager->entries()[0].registrationMode, GlobalHotkeyManager::RegistrationMode::carbonExclusive);
        journal->clear();
        typist.typeChord(c.modifiers, c.keysym);
        ASSERT_TRUE(desktop.runUntil([&] { return journal->size() >= 2; }, seconds(20), "the events"));
        settle();
        EXPECT_EQ(*journal, (std::vector<std::string>{emitted("hotkey", Json::array({c.name})), c.event}));
    }
}

TEST_F(DesktopHotkeys, AChordAnotherClientGrabbedIsRefusedAndTheLocalMonitorTakesIt) {
    OtherClient holder;
    ASSERT_TRUE(typist.connected() && holder.connected());
    const unsigned chord = ControlMask | ShiftMask;
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        ASSERT_EQ(holder.grab(XK_4, chord | locks), 0);
    }
    bind("capture_area", "Ctrl+Shift+4");
    const Json refusal = {{"name", "capture_area"},
                          {"key", "Ctrl+Shift+4"},
                          {"reason", "already_registered"},
                          {"status", -9878},
                          {"local_fallback", true}};
    EXPECT_EQ(manager->reloadFromSettings(), Json::array({refusal}));
    ASSERT_EQ(manager->entries().size(), 1u);
    EXPECT_EQ(manager->entries()[0].registrationMode, GlobalHotkeyManager::RegistrationMode::localOnly);

    // The holder gives the chord up; typed into our focused window, it now reaches the local monitor.
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        holder.ungrab(XK_4, chord | locks);
    }
    FocusedWindow window;
    ASSERT_TRUE(window.focus(desktop));

    // A plain key still reaches the window; the chord is swallowed and dispatched.
    journal->clear();
    typist.tap(XK_a);
    ASSERT_TRUE(desktop.runUntil([&] { return window.received.size() == 1; }, seconds(20), "the plain key"));
    typist.typeChord({XK_Control_L, XK_Shift_L}, XK_4);
    ASSERT_TRUE(desktop.runUntil([&] { return journal->size() >= 2; }, seconds(20), "the events"));
    typist.tap(XK_b);
    ASSERT_TRUE(desktop.runUntil([&] { return window.received.size() == 2; }, seconds(20), "the next plain key"));
    EXPECT_EQ(*journal, (std::vector<std::string>{emitted("hotkey", Json::array({"capture_area"})),
                                                  emitted("capture_area", Json::array())}));

    // While the settings page records an accelerator the chord reaches the window unchanged.
    manager->setRecording(true);
    typist.typeChord({XK_Control_L, XK_Shift_L}, XK_4);
    ASSERT_TRUE(desktop.runUntil([&] { return window.received.size() == 3; }, seconds(20), "the chord in the window"));
    EXPECT_EQ(journal->size(), 2u);
    // What the window got, as the host reads its current event.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {qiro::KeyCode::a, 0}, {qiro::KeyCode::b, 0}, {qiro::KeyCode::digit4, ModifierKey::control | ModifierKey::shift}};
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(window.received[i].has_value());
        EXPECT_EQ(window.received[i]->type, InputEventType::keyDown);
        EXPECT_EQ(window.received[i]->keyCode, expected[i].first) << i;
        EXPECT_EQ(window.received[i]->modifierFlags, expected[i].second) << i;
    }
}

// Key presses as the monitor hands them over: named keys with their modifiers, a press of a key already down marked
// as its repeat; keys the host does not name go to the window unseen.
TEST_F(DesktopHotkeys, TheLocalMonitorReadsKeysAndRepeats) {
    ASSERT_TRUE(typist.connected());
    std::vector<InputEvent> seen;
    keyMonitor->install([&](const InputEvent& e) {
        seen.push_back(e);
        return false;
    });
    FocusedWindow window;
    ASSERT_TRUE(window.focus(desktop));
    typist.hold(XK_Alt_L, true);
    typist.hold(XK_s, true);
    // Held, the key repeats on the server.
    ASSERT_TRUE(desktop.runUntil([&] { return seen.size() >= 2; }, seconds(20), "the key's repeat"));
    typist.hold(XK_s, false);
    typist.hold(XK_Alt_L, false);
    typist.tap(XK_F1);
    typist.tap(XK_Escape);
    typist.tap(XK_s);
    // The last key is the only "s" without Alt.
    ASSERT_TRUE(desktop.runUntil([&] { return seen.back().keyCode == qiro::KeyCode::s && seen.back().modifierFlags == 0; },
                                 seconds(20), "the keys"));
    using Seen = std::tuple<uint32_t, uint32_t, bool>;
    std::vector<Seen> read;
    for (const auto& e : seen) read.emplace_back(e.keyCode, e.modifierFlags, e.isAutoRepeat);
    // The first press, its repeats, then the keys typed after the release (F1 is not shown).
    const Seen first{qiro::KeyCode::s, ModifierKey::option, false}, repeat{qiro::KeyCode::s, ModifierKey::option, true};
    std::vector<Seen> expected = {first};
    expected.insert(expected.end(), read.size() - 3, repeat);
    expected.push_back({qiro::KeyCode::escape, 0, false});
    expected.push_back({qiro::KeyCode::s, 0, false});
    EXPECT_EQ(read, expected);
    for (const auto& e : seen) EXPECT_EQ(e.type, InputEventType::keyDown);
}

TEST_F(DesktopHotkeys, TheChordWhileOurMenuIsOpenTakesTheMenuPath) {
    ASSERT_TRUE(typist.connected());
    bind("capture_area", "Ctrl+Shift+4");
    ASSERT_EQ(manager->reloadFromSettings(), Json::array());
    ASSERT_EQ(manager->entries()[0].registrationMode, GlobalHotkeyManager::RegistrationMode::carbonExclusive);

    DesktopMenuPopUp popUp(std::make_shared<DesktopScreens>());
    auto menu = std::make_shared<Menu>("Pop-up");
    menu->addItem(std::make_shared<ClosureMenuItem>("Item"));
    popUp.popUp(menu, Point{200, 300}, [j = journal] { j->push_back("closed"); });
    ASSERT_TRUE(desktop.runUntil([&] { return manager->isPolling(); }, seconds(20), "the menu's tracking"));
    ASSERT_TRUE(menus->anyTracking());

    // Held down as a person holds a chord: the menu has the keyboard, so only the key state shows it.
    typist.hold(XK_Control_L, true);
    typist.hold(XK_Shift_L, true);
    typist.hold(XK_4, true);
    ASSERT_TRUE(desktop.runUntil([&] { return journal->size() >= 4; }, seconds(20), "the menu-time capture"));
    typist.hold(XK_4, false);
    typist.hold(XK_Shift_L, false);
    typist.hold(XK_Control_L, false);
    EXPECT_EQ(*journal, (std::vector<std::string>{emitted("hotkey", Json::array({"capture_area"})), "snapshot",
                                                  "closed", "runCapture area keep /frozen.png"}));
    EXPECT_FALSE(menus->anyTracking());
    EXPECT_FALSE(manager->isPolling());
    EXPECT_EQ(popUp.shownMenu(), nullptr);

    // The press the menu took comes late, once, and is swallowed.
    ASSERT_TRUE(desktop.runUntil([&] { return registrar->presses == 1; }, seconds(20), "the late press"));
    settle();
    EXPECT_EQ(journal->size(), 4u);
    EXPECT_EQ(registrar->presses, 1);
}

// A GTK menu built without a host model (as the tray's and the menu bar's are) is tracked under a stand-in; a
// cancel of its open submenu closes the whole hierarchy, and the end notices follow on later turns.
TEST(DesktopMenuTracking, EveryGtkMenuTracksAndACancelClosesItsHierarchy) {
    DesktopLoop desktop;
    DesktopMenuTracking tracking(desktop.loop);
    std::vector<std::pair<std::string, std::shared_ptr<Menu>>> notices;
    tracking.observe([&](const MenuTrackingNotice& n) { notices.emplace_back("begin", n.menu.lock()); },
                     [&](const MenuTrackingNotice& n) { notices.emplace_back("end", n.menu.lock()); });
    int allClosed = 0;
    tracking.setOnAllClosed([&] { ++allClosed; });

    GtkWidget* top = gtk_menu_new();
    g_object_ref_sink(top);
    GtkWidget* parentItem = gtk_menu_item_new_with_label("More");
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(sub), gtk_menu_item_new_with_label("Inner"));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(parentItem), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(top), parentItem);
    gtk_widget_show_all(top);
    auto subModel = std::make_shared<Menu>("Sub");
    DesktopMenuTracking::setModel(sub, subModel);

    const GdkRectangle rect{100, 100, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(top), gdk_get_default_root_window(), &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    ASSERT_TRUE(desktop.runUntil([&] { return notices.size() == 1; }, seconds(20), "the begin notice"));
    const std::shared_ptr<Menu> standIn = DesktopMenuTracking::modelOf(top);
    EXPECT_EQ(notices[0], std::make_pair(std::string("begin"), standIn));
    gtk_menu_shell_select_item(GTK_MENU_SHELL(top), parentItem);  // opens the submenu
    ASSERT_TRUE(desktop.runUntil([&] { return notices.size() == 2; }, seconds(20), "the submenu's begin notice"));
    EXPECT_EQ(notices[1], std::make_pair(std::string("begin"), subModel));

    tracking.cancelTracking(subModel);
    EXPECT_FALSE(gtk_widget_get_mapped(top));
    EXPECT_FALSE(gtk_widget_get_mapped(sub));
    EXPECT_FALSE(tracking.anyTracking());
    EXPECT_EQ(allClosed, 1);
    EXPECT_EQ(notices.size(), 2u) << "end notices come on a later turn";
    ASSERT_TRUE(desktop.runUntil([&] { return notices.size() == 4; }, seconds(20), "the end notices"));
    std::vector<std::string> ends = {notices[2].first, notices[3].first};
    EXPECT_EQ(ends, (std::vector<std::string>{"end", "end"}));
    EXPECT_TRUE((notices[2].second == standIn && notices[3].second == subModel) ||
                (notices[2].second == subModel && notices[3].second == standIn));
    gtk_widget_destroy(top);
    g_object_unref(top);
}

}  // namespace
