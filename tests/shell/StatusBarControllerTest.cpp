/*
 * Tests the status bar item and its menu from the outside: the icon, the rows as text, what
 * choosing a row does and which dropped files are opened. makeController builds a hot key manager,
 * loads its keys and passes it to the controller, because the menu shows those keys. The rows
 * chosen here end either in an event, read from the journal, or in a request to the recording
 * coordinator. Two tests let one key press reach the app by several routes and check that it acts
 * once. Row indices count separators too.
 */
#include "MenuSnapshot.h"
#include "ShellFixture.h"
#include "foundation/LocalizationService.h"
#include "platform/headless/HeadlessStatusItem.h"
#include "shell/StatusBarController.h"
#include "support/RecordingAppCoordinator.h"

namespace qiro::test {
namespace {

// Modifier flags as key events and the keyboard state carry them; the registrar takes the separate
// HotkeyModifier set for the same chord.
constexpr uint32_t kCtrlShift = ModifierKey::control | ModifierKey::shift;

const std::set<std::string> kAllImages = {
    "TrayTemplate",       "captureTemplate",       "device-ipad-horizontalTemplate",
    "app-windowTemplate", "screenshotTemplate",    "clipboardTemplate",
    "photo-editTemplate", "arrow-back-upTemplate", "historyTemplate",
    "toolbarTemplate",    "settingsTemplate",      "logoutTemplate"};

class StatusBarTest : public ::testing::Test, public ShellFixture {
protected:
    std::shared_ptr<StatusBarController> makeController(std::set<std::string> images = kAllImages,
                                                        std::set<std::string> symbols = {}) {
        // The keys are loaded before the controller is built, so a test must write the hotkeys
        // setting before calling this.
        manager = makeManager();
        manager->reloadFromSettings();
        StatusBarController::Collaborators c;
        c.statusBar = bar;
        c.images = std::make_shared<HeadlessImageCatalog>(std::move(images), std::move(symbols));
        c.settings = settings;
        c.strings = strings;
        c.events = events;
        c.hotkeys = manager;
        c.capture = capture;
        c.input = input;
        return StatusBarController::make(c);
    }

    std::shared_ptr<HeadlessStatusBar> bar = std::make_shared<HeadlessStatusBar>();
    std::shared_ptr<LocalizationService> strings =
        std::make_shared<LocalizationService>([s = settings] { return s->get("locale"); });
    std::shared_ptr<GlobalHotkeyManager> manager;
    std::shared_ptr<RecordingAppCoordinator> coordinator = std::make_shared<RecordingAppCoordinator>();
    ScopedCoordinator scopedCoordinator{coordinator};
};

TEST_F(StatusBarTest, DefaultMenuSnapshot) {
    auto controller = makeController();
    controller->install();
    auto item = bar->item();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->icon(), (StatusItemIcon{"TrayTemplate", false, 0, ""}));
    // Each row reads title, key, modifiers, image and state, parted by bars. With no hotkeys
    // setting written, the capture rows show the default keys 1 to 4. The two rows that are off
    // follow the port, whose clipboardImage and anyCapture start false.
    EXPECT_EQ(describeMenu(*item->open()), (std::vector<std::string>{
                                               "Capture All in One|1|ctrl shift|captureTemplate|on",
                                               "Capture Fullscreen|2|ctrl shift|device-ipad-horizontalTemplate|on",
                                               "Capture Window|3|ctrl shift|app-windowTemplate|on",
                                               "Capture Area|4|ctrl shift|screenshotTemplate|on",
                                               "---",
                                               "Open from Clipboard|||clipboardTemplate|off",
                                               "Open from File|||photo-editTemplate|on",
                                               "---",
                                               "Reopen Closed Capture|||arrow-back-upTemplate|off",
                                               "History|||historyTemplate|on",
                                               "---",
                                               "Show Toolbar|||toolbarTemplate|on",
                                               "---",
                                               "Settings|,|cmd|settingsTemplate|on",
                                               "---",
                                               "Quit|q|cmd|logoutTemplate|on",
                                           }));
    // With automatic enabling, AppKit would decide the states itself and override the ones set by
    // the controller.
    EXPECT_FALSE(item->menu()->autoenablesItems());
}

TEST_F(StatusBarTest, KeyEquivalentsFollowTheMenuReadingAndStatesFollowTheCapturePort) {
    // Ctrl+= registers no hot key but shows; a refused key still shows; the first of two same names wins;
    // "Tab" alone shows nothing.
    registrar->script(KeyCode::digit4, HotkeyModifier::control | HotkeyModifier::shift, -9878);
    // The raw string leaves the escape to the JSON parser, which turns it into the one character
    // the Open from File row must show.
    setHotkeys(Json::parse(R"([{"name":"show_toolbar","key":"Ctrl+="},{"name":"capture_area","key":"Ctrl+Shift+4"},
        {"name":"capture_area","key":"Ctrl+Shift+9"},{"name":"open_history","key":"Ctrl+Tab"},
        {"name":"open_from_file","key":"Shift+CommandOrControl+\u0663"}])"));
    capture->clipboardImage = true;
    capture->anyCapture = true;
    auto controller = makeController({}, {"camera.viewfinder"});
    controller->install();
    EXPECT_EQ(bar->item()->icon(), (StatusItemIcon{"camera.viewfinder", true, 14, "Qiro"}));
    const auto lines = describeMenu(*bar->item()->open());
    // A stored list replaces the defaults: this action has no entry, so its key column is empty.
    // The image columns are empty because the catalog holds only the symbol used for the icon.
    EXPECT_EQ(lines[0], "Capture All in One||||on");
    EXPECT_EQ(lines[3], "Capture Area|4|ctrl shift||on");
    EXPECT_EQ(lines[5], "Open from Clipboard||||on");
    EXPECT_EQ(lines[6], "Open from File|\u0663|shift cmd||on");
    EXPECT_EQ(lines[8], "Reopen Closed Capture||||on");
    EXPECT_EQ(lines[9], "History||||on");
    EXPECT_EQ(lines[11], "Show Toolbar|=|ctrl||on");
}

TEST_F(StatusBarTest, IconFallsBackToTheLetter) {
    auto controller = makeController({}, {});
    controller->install();
    EXPECT_EQ(bar->item()->icon(), std::nullopt);
    EXPECT_EQ(bar->item()->title(), "Q");
    controller->install();  // later installs only replace the menu
    EXPECT_EQ(bar->made(), 1);
    EXPECT_EQ(bar->item()->menusSet(), 2);
}

TEST_F(StatusBarTest, ItemsEmitTheirEventsAndTheLanguageFollowsOnOpen) {
    auto controller = makeController();
    controller->install();
    auto menu = bar->item()->open();
    menus->begin(menu);
    menus->choose(menu, 3, std::nullopt);  // mouse: Capture Area
    menus->begin(menu);
    menus->choose(menu, 0, std::nullopt);  // Capture All in One
    menus->begin(menu);
    menus->choose(menu, 13, std::nullopt);  // Settings
    menus->begin(menu);
    menus->choose(menu, 15, std::nullopt);  // Quit
    // Settings and Quit leave no journal line; they go to the coordinator, checked next.
    EXPECT_EQ(take(), (std::vector<std::string>{"emit to_capture_area [] __native__",
                                                "emit do_capture [\"all_in_one\"] __native__"}));
    EXPECT_EQ(coordinator->requests(), (std::vector<std::string>{"showSettings", "quit"}));
    settings->set("locale", "de");
    strings->reload();
    // The title comes out in German without a second install, so titles are brought up to date as
    // the menu opens.
    EXPECT_EQ(bar->item()->open()->items()[9]->title(), "Verlauf");
}

TEST_F(StatusBarTest, AKeyPressTheHotKeyPathHandledChoosesNothing) {
    auto controller = makeController();
    controller->install();
    auto menu = bar->item()->open();
    menus->begin(menu);
    keyboard->hold(KeyCode::digit4, kCtrlShift);
    // One poll interval lets the manager see the held chord while the menu tracks and act on it.
    // take() then drops what that wrote, so an empty journal below means the key equivalent added
    // nothing.
    loop.advance(GlobalHotkeyManager::kPollInterval);
    take();
    // The same key-down now triggers the item's key equivalent: swallowed. A mouse click still acts.
    menus->begin(menu);
    menus->choose(menu, 3, keyDown(KeyCode::digit4, kCtrlShift));
    loop.runUntilIdle();
    EXPECT_TRUE(journal->empty());
    menus->begin(menu);
    menus->choose(menu, 3, std::nullopt);
    EXPECT_EQ(take(), (std::vector<std::string>{"emit to_capture_area [] __native__"}));
}

TEST_F(StatusBarTest, TheMenuActingFirstFiresOnce) {
    // The menu's key equivalent runs before the poll and before the hot key's own press arrives.
    auto controller = makeController();
    controller->install();
    auto menu = bar->item()->open();
    menus->begin(menu);
    registrar->press(KeyCode::digit4, HotkeyModifier::control | HotkeyModifier::shift);  // held by the menu
    keyboard->hold(KeyCode::digit4, kCtrlShift);
    menus->choose(menu, 3, keyDown(KeyCode::digit4, kCtrlShift));
    // Choosing ended the menu, which releases the held press, and the keys are still down for any
    // poll. Half a second gives both time to act again; the single line shows that neither did.
    loop.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(take(), (std::vector<std::string>{"emit to_capture_area [] __native__"}));
}

TEST_F(StatusBarTest, DropsOpenOnlyImages) {
    auto controller = makeController();
    controller->install();
    auto item = bar->item();
    EXPECT_FALSE(item->dragEnters({"/a/notes.txt"}));
    EXPECT_FALSE(item->drop({"/a/notes.txt"}));
    EXPECT_TRUE(item->dragEnters({"/a/notes.txt", "/a/photo.JPG"}));
    // One accepted file is enough to take the drop, and the rest are left out. The test creates
    // none of these files, so the names alone decide: .JPG passes in capitals, .tiff and .svg do
    // not.
    EXPECT_TRUE(item->drop({"/a/photo.JPG", "/a/notes.txt", "/b/x.webp", "/b/y.tiff", "/b/z.svg"}));
    EXPECT_EQ(coordinator->requests(), (std::vector<std::string>{"openFiles:/a/photo.JPG:/b/x.webp"}));
}

}  // namespace
}  // namespace qiro::test
