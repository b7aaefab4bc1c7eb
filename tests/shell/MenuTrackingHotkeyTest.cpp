/*
 * Covers hotkeys pressed while a menu is tracking, when the registrar's presses are held back and
 * the manager polls the keyboard instead. SetUp registers the bindings and opens a menu, so the
 * fixture's tests start with the poll running. A polled capture key cancels the menus and leads to
 * one capture; for five seconds afterwards the manager remembers it, so that the late registrar
 * press and the menu item with the same shortcut do not fire it again. Menu code can set such a
 * memory from its side when it acts first.
 */
#include "ShellFixture.h"
#include "platform/Menu.h"

namespace qiro::test {
namespace {

using namespace std::chrono_literals;
constexpr uint32_t kCtrlShift = ModifierKey::control | ModifierKey::shift;
constexpr uint32_t kCarbonCtrlShift = HotkeyModifier::control | HotkeyModifier::shift;

std::string emitted(const std::string& event, const Json& args) {
    return "emit " + event + " " + args.dump() + " __native__";
}

class MenuHotkeyTest : public ::testing::Test, public ShellFixture {
protected:
    void SetUp() override {
        // Merging adds these bindings to the default capture keys, which the tests use as well.
        setHotkeys(SettingsService::mergeHotkeys(Json::parse(R"([{"name":"capture_ocr","key":"Ctrl+Shift+O"},
                                   {"name":"open_from_clipboard","key":"Ctrl+Shift+V"},
                                   {"name":"open_history","key":"Ctrl+Shift+H"}])")));
        manager = makeManager();
        manager->reloadFromSettings();
        menus->begin(menu);
    }
    // Ids start at 1, so 0 means there is no such entry.
    uint32_t idOf(const std::string& name) const {
        for (const auto& e : manager->entries()) {
            if (e.name == name) return e.id;
        }
        return 0;
    }
    // Holds the keys and lets one poll tick pass.
    void pressDuringMenu(uint32_t keyCode, uint32_t flags = kCtrlShift) {
        // Releasing first means the poll sees no key left over from an earlier call. The final
        // runUntilIdle is for work put off to a later turn, as with the window key.
        keyboard->releaseAll();
        keyboard->hold(keyCode, flags);
        loop.advance(GlobalHotkeyManager::kPollInterval);
        loop.runUntilIdle();
    }

    std::shared_ptr<Menu> menu = std::make_shared<Menu>("status");
    std::shared_ptr<GlobalHotkeyManager> manager;
};

TEST_F(MenuHotkeyTest, AreaKeyWhileAMenuIsOpenCapturesOverTheFrozenImage) {
    registrar->press(KeyCode::digit4, kCarbonCtrlShift);  // held back by the menu's loop
    EXPECT_EQ(registrar->heldCount(), 1u);
    keyboard->hold(KeyCode::digit4, kCtrlShift);
    // The poll interval is 40 ms, so nothing happens at 39 and the capture comes with the next
    // millisecond. The snapshot precedes the cancel, so the menu is still open when the image is
    // taken.
    loop.advance(39ms);
    EXPECT_TRUE(journal->empty());
    loop.advance(1ms);
    // The late Carbon press arrives when the menu has ended, and is swallowed.
    EXPECT_EQ(take(), (std::vector<std::string>{emitted("hotkey", {"capture_area"}), "snapshot", "cancel status",
                                                "end status", "runCapture area keep /frozen.png"}));
    EXPECT_EQ(registrar->heldCount(), 0u);
    EXPECT_FALSE(manager->isPolling());
    // The status item the same key-down would choose does nothing.
    EXPECT_TRUE(manager->consumeMenuEquivalentSuppression("to_capture_area", Json::array(),
                                                          keyDown(KeyCode::digit4, kCtrlShift)));
    // The suppression was used up by the match above.
    EXPECT_FALSE(manager->consumeMenuEquivalentSuppression("to_capture_area", Json::array(),
                                                           keyDown(KeyCode::digit4, kCtrlShift)));
}

TEST_F(MenuHotkeyTest, EachCaptureKindInOrder) {
    struct Case {
        uint32_t key;
        std::vector<std::string> journal;
    };
    // The kinds differ in when the image is taken: the screen key captures before the menus are
    // cancelled, all_in_one freezes a snapshot first and runs its capture afterwards, and OCR runs
    // without a snapshot once the menus have ended.
    const std::vector<Case> cases = {
        {KeyCode::digit2,
         {emitted("hotkey", {"capture_screen"}), "captureDuringMenuTracking", "cancel status", "end status"}},
        {KeyCode::digit1,
         {emitted("hotkey", {"capture_all_in_one"}), "snapshot", "cancel status", "end status",
          "runCapture all_in_one keep /frozen.png"}},
        {KeyCode::o, {emitted("hotkey", {"capture_ocr"}), "cancel status", "end status", "runOCRCapture keep"}},
        // The window key closes the menus first, then takes the normal path on the next turn.
        {KeyCode::digit3,
         {"cancel status", "end status", emitted("hotkey", {"capture_window"}),
          emitted("capture_window", Json::array())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The capture before ended the menu, so it has to begin again for the poll to run. In the
        // first round it is already tracking from SetUp, and it is still cancelled just once.
        menus->begin(menu);
        pressDuringMenu(c.key);
        EXPECT_EQ(take(), c.journal);
        keyboard->releaseAll();
        loop.advance(1s);
    }
}

TEST_F(MenuHotkeyTest, KeysThePollLeavesAlone) {
    pressDuringMenu(KeyCode::digit4, kCtrlShift | ModifierKey::option);  // an extra modifier
    pressDuringMenu(KeyCode::h);                                         // not a capture key
    pressDuringMenu(KeyCode::v);
    EXPECT_TRUE(journal->empty());
    EXPECT_TRUE(manager->isPolling());
}

// The key stays down for 400 ms, ten poll intervals, yet gives one capture; both tracked menus are
// cancelled, once each.
TEST_F(MenuHotkeyTest, HeldKeysCaptureOnce) {
    auto second = std::make_shared<Menu>("submenu");
    menus->begin(second);
    keyboard->hold(KeyCode::digit2, kCtrlShift);
    loop.advance(400ms);
    const auto lines = take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "captureDuringMenuTracking"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "cancel status"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "cancel submenu"), 1);
}

// Neither missing access nor a failed snapshot stops the capture: it runs with none in place of an
// image path.
TEST_F(MenuHotkeyTest, SnapshotNeedsAccessAndItsErrorIsLogged) {
    capture->accessGranted = false;
    pressDuringMenu(KeyCode::digit4);
    EXPECT_EQ(take().back(), "runCapture area keep none");
    capture->accessGranted = true;
    capture->snapshotError = "display asleep";
    keyboard->releaseAll();
    // One second clears the 0.2 s debounce, and the menu must begin anew because the first capture
    // ended it.
    loop.advance(1s);
    menus->begin(menu);
    pressDuringMenu(KeyCode::digit4);
    EXPECT_EQ(take().back(), "runCapture area keep none");
    EXPECT_TRUE(logs.containsSubstring("menu tracking prefreeze failed: display asleep"));
}

TEST_F(MenuHotkeyTest, TheLatePressIsSwallowedUntilFiveSeconds) {
    const uint32_t id = idOf("capture_area");
    for (Duration late : {Duration(4999ms), Duration(5000ms)}) {
        SCOPED_TRACE(late.count());
        // Ten seconds outlast the memory from the round before, so this round's five seconds start
        // at its own poll tick.
        loop.advance(10s);
        menus->begin(menu);
        pressDuringMenu(KeyCode::digit4);
        keyboard->releaseAll();
        take();
        loop.advance(late);
        registrar->deliver({HotKeyEvent::Kind::pressed, {"Qiro", id}, 0});
        loop.runUntilIdle();
        if (late < 5s) {
            EXPECT_TRUE(journal->empty());
            // Swallowing refreshed the debounce: the local monitor's copy 0.1 s later is dropped too.
            loop.advance(100ms);
            EXPECT_TRUE(keyMonitor->keyDown(keyDown(KeyCode::digit4, kCtrlShift)));
            EXPECT_TRUE(journal->empty());
        } else {
            EXPECT_EQ(take(), (std::vector<std::string>{emitted("hotkey", {"capture_area"}),
                                                        emitted("capture_area", Json::array())}));
        }
    }
}

TEST_F(MenuHotkeyTest, ConsumingTheMenuItemNeedsItsKeyDownWithinFiveSeconds) {
    pressDuringMenu(KeyCode::digit1);  // all in one: "do_capture" ["all_in_one"]
    InputEvent click;
    click.type = InputEventType::leftMouseUp;
    struct Case {
        const char* what;
        std::optional<InputEvent> event;
        Json args;
        bool consumed;
    };
    // The rows share one suppression and their order matters: the first five mismatches must leave
    // it in place, the caps lock row takes it, and the last row finds it gone.
    const std::vector<Case> cases = {
        {"mouse click", click, Json::array({"all_in_one"}), false},
        {"no event", std::nullopt, Json::array({"all_in_one"}), false},
        {"other modifiers", keyDown(KeyCode::digit1, ModifierKey::control), Json::array({"all_in_one"}), false},
        {"other key", keyDown(KeyCode::digit2, kCtrlShift), Json::array({"all_in_one"}), false},
        {"other argument", keyDown(KeyCode::digit1, kCtrlShift), Json::array({"screen"}), false},
        {"caps lock ignored", keyDown(KeyCode::digit1, kCtrlShift | ModifierKey::capsLock), Json::array({"all_in_one"}),
         true},
        {"consumed once", keyDown(KeyCode::digit1, kCtrlShift), Json::array({"all_in_one"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(manager->consumeMenuEquivalentSuppression("do_capture", c.args, c.event), c.consumed);
    }
    // Deadlines: 4.999 s still consumes, 5 s does not.
    for (Duration late : {Duration(4999ms), Duration(5000ms)}) {
        loop.advance(10s);
        menus->begin(menu);
        keyboard->releaseAll();
        pressDuringMenu(KeyCode::digit4);
        loop.advance(late);
        EXPECT_EQ(manager->consumeMenuEquivalentSuppression("to_capture_area", Json::array(),
                                                            keyDown(KeyCode::digit4, kCtrlShift)),
                  late < 5s);
    }
}

TEST(MenuSuppressionKey, NonTextArgumentsAsCompactJson) {
    EXPECT_EQ(GlobalHotkeyManager::menuSuppressionKey("to_capture_area", Json::array()), "to_capture_area\x1f");
    // Just the first argument enters the key, so the 2 is left out. The literal is split because
    // the a would otherwise be read as a further digit of the \x1f escape.
    EXPECT_EQ(GlobalHotkeyManager::menuSuppressionKey("do_capture", Json::array({"all_in_one", 2})),
              "do_capture\x1f"
              "all_in_one");
    EXPECT_EQ(GlobalHotkeyManager::menuSuppressionKey("e", Json::array({Json{{"a", 1}}})), "e\x1f{\"a\":1}");
    EXPECT_EQ(GlobalHotkeyManager::menuSuppressionKey("e", Json::array({3})),
              "e\x1f"
              "3");
}

TEST_F(MenuHotkeyTest, PollingLivesOnlyWhileAMenuTracks) {
    EXPECT_TRUE(manager->isPolling());
    auto other = std::make_shared<Menu>("other");
    menus->begin(other);
    // Polling stops when the last tracked menu of ours ends; notices about other objects do not
    // count towards that.
    menus->beginOther(MenuTrackingNotice::Object::other);
    menus->endOther(MenuTrackingNotice::Object::none);  // ends no menu of ours
    EXPECT_TRUE(manager->isPolling());
    menus->end(menu);
    EXPECT_TRUE(manager->isPolling());
    // A destroyed menu cannot be named in its end notice, so the manager has to notice by itself
    // that it is gone, or polling would go on with no menu open.
    other.reset();     // destroyed while tracking
    menus->endGone();  // its end notice comes without a menu
    EXPECT_FALSE(manager->isPolling());
    keyboard->hold(KeyCode::digit4, kCtrlShift);
    loop.advance(1s);
    EXPECT_TRUE(journal->empty());
}

// Here the order is reversed: the menu reports its choice first, and that has to silence both the
// poll and the held press that arrives once the menu ends.
TEST_F(MenuHotkeyTest, TheMenuActingFirstKeepsThePressFromFiringAgain) {
    // The status menu's key equivalent chose "Capture Area" before the poll saw the key.
    manager->suppressPressOfChosenMenuItem("capture_area", keyDown(KeyCode::digit4, kCtrlShift));
    registrar->press(KeyCode::digit4, kCarbonCtrlShift);
    pressDuringMenu(KeyCode::digit4);
    EXPECT_TRUE(journal->empty());  // the poll leaves the handled key alone
    menus->end(menu);
    loop.runUntilIdle();
    EXPECT_TRUE(journal->empty());  // the late press is swallowed
}

TEST_F(MenuHotkeyTest, AMenuItemChosenByItsHotKeyFiresOnce) {
    // Without a poll kind (open_from_clipboard), the item's event is the only one.
    manager->suppressPressOfChosenMenuItem("open_from_clipboard", keyDown(KeyCode::v, kCtrlShift));
    registrar->press(KeyCode::v, kCarbonCtrlShift);
    menus->end(menu);
    loop.runUntilIdle();
    EXPECT_TRUE(journal->empty());
    // A mouse choice suppresses nothing.
    InputEvent click;
    click.type = InputEventType::leftMouseUp;
    // Six seconds go past the five-second memory of the choice above, so if the press stayed
    // silent now, the click would be the cause.
    loop.advance(6s);
    manager->suppressPressOfChosenMenuItem("open_from_clipboard", click);
    registrar->press(KeyCode::v, kCarbonCtrlShift);
    loop.runUntilIdle();
    EXPECT_EQ(take().size(), 2u);
}

}  // namespace
}  // namespace qiro::test
