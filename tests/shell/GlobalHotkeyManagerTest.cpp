/*
 * Runs the global hotkey manager against a scripted key registrar, a local key monitor and a
 * virtual clock, and reads the outcome from a journal of emitted events and from the log. Settings
 * and registrar answers come first; reloadFromSettings then turns the bindings into entries with
 * an id, a registration mode and, where registration succeeded, a handle. A registrar press is
 * queued on the loop until runUntilIdle, while the key monitor dispatches at once. Both paths
 * share the entries, the debounce and the recording flag.
 */
#include "ShellFixture.h"
#include "platform/Menu.h"

namespace qiro::test {
namespace {

using namespace std::chrono_literals;
// The same two modifiers in two encodings: the key monitor and the simulated keyboard take
// ModifierKey bits, the registrar takes HotkeyModifier bits.
constexpr uint32_t kCtrlShift = ModifierKey::control | ModifierKey::shift;
constexpr uint32_t kCarbonCtrlShift = HotkeyModifier::control | HotkeyModifier::shift;

// Rebuilds the journal line of a native event. One without arguments needs an empty array, as in
// emit capture_area [] __native__.
std::string emitted(const std::string& event, const Json& args) {
    return "emit " + event + " " + args.dump() + " __native__";
}
const std::string kHotkeyArea = emitted("hotkey", {"capture_area"});
const std::string kArea = emitted("capture_area", Json::array());

class HotkeyManagerTest : public ::testing::Test, public ShellFixture {};

// Entries, registrations and ids run in the same order, so one index checks all three. Ids count
// from 1: index 3 pairs capture_area, key code 21, with id 4.
TEST_F(HotkeyManagerTest, DefaultSettingsRegisterTheFourCaptureKeys) {
    auto manager = makeManager();
    EXPECT_EQ(manager->reloadFromSettings(), Json::array());
    ASSERT_EQ(registrar->live().size(), 4u);
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"capture_all_in_one", 18}, {"capture_screen", 19}, {"capture_window", 20}, {"capture_area", 21}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& live = registrar->live()[i];
        EXPECT_EQ(live.keyCode, expected[i].second);
        EXPECT_EQ(live.modifiers, kCarbonCtrlShift);
        EXPECT_EQ(live.id, (HotKeyId{"Qiro", static_cast<uint32_t>(i + 1)}));
        EXPECT_TRUE(live.exclusive);
        EXPECT_EQ(manager->entries()[i].name, expected[i].first);
        EXPECT_EQ(manager->entries()[i].registrationMode, GlobalHotkeyManager::RegistrationMode::carbonExclusive);
    }
    EXPECT_EQ(manager->entries()[0].event, "do_capture");
    EXPECT_EQ(manager->entries()[0].eventArgs, Json::array({"all_in_one"}));
}

// A binding the registrar refuses still becomes an entry, in localOnly mode and without a handle,
// so the local monitor can go on serving the key. The failure object returned by
// reloadFromSettings is also what currentFailures keeps.
TEST_F(HotkeyManagerTest, RefusalsBecomeLocalOnlyEntriesAndFailureObjects) {
    struct Case {
        const char* key;
        // What the registrar is scripted to answer. Status 0 without a handle counts as a refusal
        // and is reported as -9868.
        int32_t status;
        bool giveHandle;
        Json failure;
    };
    // owner_hint depends on the key and not on the reason: Cmd+Shift+3, 4 and 5 carry it under
    // three different reasons, while Ctrl+Shift+4 and Cmd+Shift+6 have none.
    const std::vector<Case> cases = {
        {"Cmd+Shift+4",
         -9878,
         true,
         {{"name", "capture_area"},
          {"key", "Cmd+Shift+4"},
          {"reason", "already_registered"},
          {"status", -9878},
          {"owner_hint", "macos_screenshot"},
          {"local_fallback", true}}},
        {"Cmd+Shift+5",
         -9879,
         true,
         {{"name", "capture_area"},
          {"key", "Cmd+Shift+5"},
          {"reason", "invalid_hotkey"},
          {"status", -9879},
          {"owner_hint", "macos_screenshot"},
          {"local_fallback", true}}},
        {"Ctrl+Shift+4",
         -9868,
         true,
         {{"name", "capture_area"},
          {"key", "Ctrl+Shift+4"},
          {"reason", "system_rejected"},
          {"status", -9868},
          {"local_fallback", true}}},
        {"Cmd+Shift+3",
         0,
         false,  // accepted without a reference
         {{"name", "capture_area"},
          {"key", "Cmd+Shift+3"},
          {"reason", "system_rejected"},
          {"status", -9868},
          {"owner_hint", "macos_screenshot"},
          {"local_fallback", true}}},
        {"Cmd+Shift+6",
         -50,
         true,
         {{"name", "capture_area"},
          {"key", "Cmd+Shift+6"},
          {"reason", "unknown"},
          {"status", -50},
          {"local_fallback", true}}},
    };
    auto manager = makeManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto parsed = parseAccelerator(c.key);
        // Scripted before the reload, since registration happens inside it. Each reload replaces
        // the entry and failure of the case before, hence exactly one of each below.
        registrar->script(parsed->keyCode, parsed->modifiers, c.status, c.giveHandle);
        setHotkeys(Json::array({{{"name", "capture_area"}, {"key", c.key}}}));
        EXPECT_EQ(manager->reloadFromSettings(), Json::array({c.failure}));
        EXPECT_EQ(manager->currentFailures(), Json::array({c.failure}));
        ASSERT_EQ(manager->entries().size(), 1u);
        EXPECT_EQ(manager->entries()[0].registrationMode, GlobalHotkeyManager::RegistrationMode::localOnly);
        EXPECT_FALSE(manager->entries()[0].ref);
        EXPECT_TRUE(logs.containsSubstring("status=" + std::to_string(c.status == 0 ? -9868 : c.status) +
                                           ", local fallback only"));
    }
}

// Five bindings give one failure and one entry. Ctrl+F1 does not parse, so its failure has no
// status and no local fallback, and it uses up no id, which is why capture_screen gets id 1. The
// last three are passed over.
TEST_F(HotkeyManagerTest, ParseFailuresUseNoIdAndSkippedBindingsReportNothing) {
    setHotkeys(Json::parse(R"([
        {"name":"capture_area","key":"Ctrl+F1"}, {"name":"capture_screen","key":"Ctrl+Shift+2"},
        {"name":"copy","key":"Ctrl+C"}, {"name":"open_history","key":""}, {"name":"nope","key":"Ctrl+N"}])"));
    auto manager = makeManager();
    const Json failures = manager->reloadFromSettings();
    EXPECT_EQ(
        failures,
        Json::array(
            {{{"name", "capture_area"}, {"key", "Ctrl+F1"}, {"reason", "parse_failed"}, {"local_fallback", false}}}));
    EXPECT_TRUE(logs.containsSubstring("parse failed name=\"capture_area\" key=\"Ctrl+F1\""));
    ASSERT_EQ(manager->entries().size(), 1u);
    EXPECT_EQ(manager->entries()[0].id, 1u);
    EXPECT_EQ(manager->entries()[0].name, "capture_screen");
}

// The first reload hands out ids 1 to 4, the refused capture_screen included, and the second goes
// on with 5 to 8, so an id from an old registration cannot match a new entry. The refused entry
// has no handle to give back.
TEST_F(HotkeyManagerTest, ReloadsTakeFreshIdsAndUnregisterOnlyRegisteredKeys) {
    registrar->script(KeyCode::digit2, kCarbonCtrlShift, -9878);  // capture_screen stays local only
    auto manager = makeManager();
    manager->reloadFromSettings();
    std::vector<uint64_t> handles;
    for (const auto& e : manager->entries()) {
        if (e.ref) handles.push_back(*e.ref);
    }
    ASSERT_EQ(handles.size(), 3u);
    manager->reloadFromSettings();
    EXPECT_EQ(registrar->unregistered(), handles);
    std::vector<uint32_t> ids;
    for (const auto& e : manager->entries()) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{5, 6, 7, 8}));
    manager->unregisterAll();
    EXPECT_TRUE(manager->entries().empty());
    EXPECT_TRUE(registrar->live().empty());
    EXPECT_EQ(manager->currentFailures().size(), 1u);  // kept by unregisterAll
}

// One dispatch emits two lines, first hotkey with the binding's name, then the binding's own
// event. For capture_area that event has the same name and no arguments; for capture_all_in_one it
// is do_capture with the argument all_in_one.
TEST_F(HotkeyManagerTest, APressRaisesHotkeyThenItsEvent) {
    auto manager = makeManager();
    manager->reloadFromSettings();
    EXPECT_EQ(registrar->press(KeyCode::digit4, kCarbonCtrlShift), 0);
    EXPECT_TRUE(journal->empty());  // handled on a later turn
    loop.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<std::string>{kHotkeyArea, kArea}));
    loop.advance(1s);
    registrar->press(KeyCode::digit1, kCarbonCtrlShift);
    loop.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<std::string>{emitted("hotkey", {"capture_all_in_one"}),
                                                emitted("do_capture", {"all_in_one"})}));
}

// Before a data folder is chosen nothing takes a capture key: the press is still emitted as the pages expect, and
// one info line says why nothing happens; other keys and a press something takes log nothing.
TEST_F(HotkeyManagerTest, ACaptureKeyNothingTakesIsEmittedAndSaysSoOnce) {
    bool taken = false;
    auto manager = makeManager([&taken] { return taken; });
    setHotkeys(Json::array({Json{{"name", "capture_area"}, {"key", "Ctrl+Shift+4"}},
                            Json{{"name", "open_history"}, {"key", "Ctrl+Shift+H"}}}));
    manager->reloadFromSettings();
    const std::string line = "pressed name=capture_area: nothing takes captures until a data folder is chosen";
    {
        // Hides the fixture's logs within this block, so the count is made on a capture opened
        // after the reload.
        LogCapture logs;
        registrar->press(KeyCode::digit4, kCarbonCtrlShift);
        loop.runUntilIdle();
        EXPECT_EQ(take(), (std::vector<std::string>{kHotkeyArea, kArea}));
        const auto lines = logs.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(line) != std::string::npos; }),
                  1);
        loop.advance(1s);
        registrar->press(KeyCode::h, kCarbonCtrlShift);
        loop.runUntilIdle();
        EXPECT_EQ(take().size(), 2u);
        EXPECT_FALSE(logs.containsSubstring("name=open_history"));
    }
    taken = true;
    LogCapture logs;
    loop.advance(1s);
    registrar->press(KeyCode::digit4, kCarbonCtrlShift);
    loop.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<std::string>{kHotkeyArea, kArea}));
    EXPECT_FALSE(logs.containsSubstring("nothing takes"));
}

// A null event is answered with 0, an unreadable one hands its own status -9870 back, and a press
// with id 99 finds no entry, as the default settings end at id 4.
TEST_F(HotkeyManagerTest, HandlerEventsWithoutAPress) {
    registrar->setInstallStatus(0);
    auto manager = makeManager();
    manager->reloadFromSettings();
    EXPECT_EQ(registrar->deliver({HotKeyEvent::Kind::null, {}, 0}), 0);
    EXPECT_EQ(registrar->deliver({HotKeyEvent::Kind::unreadable, {}, -9870}), -9870);
    EXPECT_EQ(registrar->deliver({HotKeyEvent::Kind::pressed, {"Qiro", 99}, 0}), 0);  // no such entry
    loop.runUntilIdle();
    EXPECT_TRUE(journal->empty());
}

TEST_F(HotkeyManagerTest, InstallFailureLeavesTheLocalMonitor) {
    // Has to be set before the handler is installed. A registrar press then reaches no handler,
    // which shows as nullopt, but the entries still exist for the key monitor to match.
    registrar->setInstallStatus(-108);
    auto manager = makeManager();
    manager->reloadFromSettings();
    EXPECT_TRUE(logs.containsSubstring("install carbon handler failed status=-108"));
    EXPECT_EQ(registrar->press(KeyCode::digit4, kCarbonCtrlShift), std::nullopt);
    EXPECT_TRUE(keyMonitor->keyDown(keyDown(KeyCode::digit4, kCtrlShift)));
    EXPECT_EQ(take(), (std::vector<std::string>{kHotkeyArea, kArea}));
}

TEST_F(HotkeyManagerTest, DebouncePerNameOnTheVirtualClock) {
    auto manager = makeManager();
    manager->reloadFromSettings();
    struct Step {
        Duration after;
        uint32_t key;
        bool dispatched;
    };
    // Times from the previous step: 0.1 s drops, exactly 0.2 s after the last dispatch passes; another name is
    // not held back.
    const std::vector<Step> steps = {{0ms, KeyCode::digit4, true},    {100ms, KeyCode::digit4, false},
                                     {100ms, KeyCode::digit4, true},  {100ms, KeyCode::digit2, true},
                                     {199ms, KeyCode::digit2, false}, {1ms, KeyCode::digit2, true}};
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        loop.advance(steps[i].after);
        registrar->press(steps[i].key, kCarbonCtrlShift);
        loop.runUntilIdle();
        EXPECT_EQ(take().size(), steps[i].dispatched ? 2u : 0u);
    }
}

TEST_F(HotkeyManagerTest, RegistrarAndLocalMonitorSeeingOnePressDispatchOnce) {
    auto manager = makeManager();
    manager->reloadFromSettings();
    registrar->press(KeyCode::digit4, kCarbonCtrlShift);
    // Caps lock is left out of the modifier comparison, so this counts as the same key. No time
    // passes between the two reports, so the debounce lets one through, yet the monitor still
    // swallows its copy.
    EXPECT_TRUE(keyMonitor->keyDown(keyDown(KeyCode::digit4, kCtrlShift | ModifierKey::capsLock)));
    loop.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<std::string>{kHotkeyArea, kArea}));
}

TEST_F(HotkeyManagerTest, LocalMonitorSwallowsRepeatsAndPassesOthersOn) {
    registrar->script(KeyCode::digit4, kCarbonCtrlShift, -9878);
    auto manager = makeManager();
    manager->reloadFromSettings();
    // A repeat is swallowed but neither dispatched nor counted by the debounce: the real key-down
    // below comes at the same virtual time and still fires.
    EXPECT_TRUE(keyMonitor->keyDown(keyDown(KeyCode::digit4, kCtrlShift, /*repeat=*/true)));
    EXPECT_TRUE(journal->empty());
    EXPECT_FALSE(keyMonitor->keyDown(keyDown(KeyCode::digit4, kCtrlShift | ModifierKey::option)));
    EXPECT_TRUE(keyMonitor->keyDown(keyDown(KeyCode::digit4, kCtrlShift)));
    EXPECT_EQ(take(), (std::vector<std::string>{kHotkeyArea, kArea}));
    InputEvent mouse;
    mouse.type = InputEventType::leftMouseDown;
    EXPECT_FALSE(keyMonitor->keyDown(mouse));
}

// Recording closes three ways in: a registrar press on digit2, a monitored key-down on digit4 and
// the menu poll on digit1. With a different key for each, the debounce of one name cannot hide a
// dispatch from another path.
TEST_F(HotkeyManagerTest, RecordingIgnoresEveryPath) {
    registrar->script(KeyCode::digit4, kCarbonCtrlShift, -9878);
    auto manager = makeManager();
    manager->reloadFromSettings();
    manager->setRecording(true);
    registrar->press(KeyCode::digit2, kCarbonCtrlShift);
    EXPECT_FALSE(keyMonitor->keyDown(keyDown(KeyCode::digit4, kCtrlShift)));  // reaches the window unchanged
    auto menu = std::make_shared<Menu>("status");
    menus->begin(menu);
    keyboard->hold(KeyCode::digit1, kCtrlShift);
    // Five poll intervals of 40 ms, so the poll had its chance to see the held key.
    loop.advance(200ms);
    loop.runUntilIdle();
    EXPECT_TRUE(journal->empty());
    EXPECT_EQ(keyMonitor->passedOn().size(), 1u);
    manager->setRecording(false);
    EXPECT_TRUE(keyMonitor->keyDown(keyDown(KeyCode::digit4, kCtrlShift)));
}

TEST(RegistrationMode, RawValues) {
    using M = GlobalHotkeyManager::RegistrationMode;
    for (M m : {M::carbonExclusive, M::carbonNonExclusive, M::localOnly}) {
        EXPECT_EQ(GlobalHotkeyManager::registrationModeFromRawValue(GlobalHotkeyManager::rawValue(m)), m);
    }
    EXPECT_EQ(GlobalHotkeyManager::registrationModeFromRawValue("Local_Only"), std::nullopt);
}

}  // namespace
}  // namespace qiro::test
