/*
 * Checks that ShellComposition wires menus, status item, hot keys, toolbar windows and the image
 * open panel to the services it is given. The fixture builds it over headless platform parts and
 * shares settings, paths, events and loop with a CoordinatorHarness. The shell wraps the harness's
 * services for the coordinator, so starting a coordinator exercises the shell's hooks together
 * with the harness's recorded ones. Results are read from the headless parts, which keep what was
 * installed or shown.
 */
#include "AppTestSupport.h"
#include "app/ShellComposition.h"
#include "foundation/LocalizationService.h"
#include "platform/headless/HeadlessAppearance.h"
#include "platform/headless/HeadlessClipboard.h"
#include "platform/headless/HeadlessDialogs.h"
#include "platform/headless/HeadlessHotKeys.h"
#include "platform/headless/HeadlessMainMenuHost.h"
#include "platform/headless/HeadlessStatusItem.h"
#include "shell/GlobalHotkeyManager.h"
#include "shell/ToolbarWindowController.h"
#include "shell/ToolbarWindowControllerLegacy.h"
#include "web/SettingsWindowController.h"

#include <gtest/gtest.h>

namespace qiro::test {
namespace {

// Builds the shell once per test and keeps a copy of its platform, through which the tests reach
// the headless parts.
class ShellCompositionTest : public ::testing::Test {
protected:
    ShellCompositionTest() {
        hostServices.settings = h.settings;
        hostServices.paths = h.paths;
        hostServices.events = h.events;
        // The locale comes through a callback instead of a fixed value, so a test can change the
        // setting after construction, as the image panel test does.
        hostServices.localization =
            std::make_shared<LocalizationService>([s = h.settings] { return s->get("locale"); });
        ShellComposition::Inputs in;
        // The shell gets plain pointers to hostServices, captureServices and the loop. Their
        // owners are declared before `shell` and so outlive the fixture's reference to it.
        in.services = &hostServices;
        in.capture = &captureServices;
        in.platform = headlessShellPlatform(h.loop, h.input, std::make_shared<HeadlessAppearance>(),
                                            std::make_shared<HeadlessClipboard>());
        // A fixed "yes" that a test can recognise later as an enabled item of the status menu.
        in.collaborators.capture.hasAnyCapture = [] { return true; };
        in.collaborators.websiteBase = "https://qiro.example";
        in.web = h.platform;
        in.notifications = std::make_shared<LocalNotificationCenter>();
        in.events = h.events;
        in.input = h.input;
        in.loop = &h.loop;
        // Has to be copied before the next line moves `in` away; afterwards the tests could no
        // longer find the parts.
        platform = in.platform;
        shell = ShellComposition::make(std::move(in));
    }

    std::shared_ptr<AppCoordinator> makeCoordinator() {
        AppCoordinator::Dependencies d;
        d.settings = h.settings;
        d.paths = h.paths;
        d.application = h.app;
        d.appearance = h.appearance;
        d.reopenChannel = h.reopen;
        d.buildInfo = h.buildInfo;
        d.webPlatform = h.platform;
        d.events = h.events;
        // The coordinator gets the harness's services wrapped by the shell, not the bare ones;
        // this is the connection under test.
        d.services = shell->coordinatorServices(h.services);
        // Does nothing, because these tests call shutdown themselves and have no application to
        // end.
        d.requestTermination = [] {};
        h.coordinator = AppCoordinator::make(std::move(d));
        return h.coordinator;
    }

    CoordinatorHarness h;
    HostServices hostServices;
    CaptureServices captureServices;
    ShellPlatform platform;
    std::shared_ptr<ShellComposition> shell;
};

TEST_F(ShellCompositionTest, StartUpInstallsMenusStatusItemAndHotKeys) {
    auto coordinator = makeCoordinator();
    coordinator->start();
    // The static casts in this test rely on headlessShellPlatform having supplied the headless
    // types; with another platform they would be undefined.
    auto registrar = std::static_pointer_cast<HeadlessHotKeyRegistrar>(platform.registrar);
    EXPECT_EQ(registrar->live().size(), 4u);
    EXPECT_EQ(std::static_pointer_cast<HeadlessMainMenuHost>(platform.mainMenuHost)->installs(), 1);
    auto bar = std::static_pointer_cast<HeadlessStatusBar>(platform.statusBar);
    ASSERT_TRUE(bar->item());
    // The index is the item's position in the menu, counted from 0, so adding or removing an entry
    // before it shifts this check.
    EXPECT_TRUE(bar->item()->open()->items()[8]->isEnabled());  // hasAnyCapture reached the status menu
    // The other hooks still reach the coordinator's own services.
    EXPECT_NE(std::find(h.steps.begin(), h.steps.end(), "restoreSavedLocations"), h.steps.end());
    // Shutting down must release every hot key, not just stop reacting to them.
    coordinator->shutdown();
    EXPECT_TRUE(registrar->live().empty());
}

TEST_F(ShellCompositionTest, ActionHooksAndTheSettingsWindowEndingARecording) {
    auto coordinator = makeCoordinator();
    ShellActionHooks hooks;
    // The hooks are filled by the shell and called without starting the coordinator.
    shell->fillActionHooks(hooks);
    EXPECT_EQ(hooks.reloadGlobalShortcuts(), Json::array());
    EXPECT_EQ(hooks.currentShortcutFailures(), Json::array());
    coordinator->showSettings();
    hooks.setRecordingHotkeys(true);
    EXPECT_TRUE(hooks.isRecordingHotkeys());
    CoordinatorHarness::headless(coordinator->settingsWindow()->window())->close();
    // Runs whatever the close has queued, so the check does not depend on the recording ending
    // inside close() itself.
    h.loop.runUntilIdle();
    EXPECT_FALSE(hooks.isRecordingHotkeys());
}

TEST_F(ShellCompositionTest, ToolbarWindowsOfBothKinds) {
    auto services = shell->coordinatorServices(h.services);
    auto native = services->makeToolbarWindow(true);
    // Both kinds come back through one common type; the dynamic cast shows which one was really
    // made: true gives the native window, false the page-based one.
    EXPECT_TRUE(std::dynamic_pointer_cast<ToolbarWindowController>(native));
    EXPECT_EQ(native->window()->frame().size, (Size{500, 64}));
    auto page = services->makeToolbarWindow(false);
    EXPECT_TRUE(std::dynamic_pointer_cast<ToolbarWindowControllerLegacy>(page));
}

// The image open panel: one image file, starting where the last one was chosen; the chosen file's folder is kept
// for the next time, and a cancel answers nothing and keeps the folder.
TEST_F(ShellCompositionTest, ImageOpenPanelStartsInTheLastFolderAndRemembersTheNextOne) {
    auto chooser = std::make_shared<HeadlessFolderChooser>();
    h.settings->set("locale", "de");
    auto choose = imageFileChooser(chooser, h.settings, hostServices.localization);
    std::vector<std::optional<std::string>> answers;
    auto record = [&](std::optional<std::string> path) { answers.push_back(std::move(path)); };

    choose(record);
    ASSERT_EQ(chooser->shown.size(), 1u);
    // Refers into `shown`, so all uses come before the second choose(), which adds another entry
    // there.
    const OpenPanelOptions& first = chooser->shown[0].options;
    EXPECT_TRUE(first.canChooseFiles);
    EXPECT_FALSE(first.canChooseDirectories);
    EXPECT_FALSE(first.allowsMultipleSelection);
    // Equality alone would also hold if both sides fell back to English; the next check rules that
    // out.
    EXPECT_EQ(first.title, hostServices.localization->t("open_from_file"));
    EXPECT_NE(first.title, "Open from File") << "in the chosen language";
    // What the codec decodes: no SVG.
    EXPECT_EQ(first.allowedExtensions, (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "bmp", "webp"}));
    // Only the parent folder is stored: "/pictures/2026/shot.png" leaves "/pictures/2026". The
    // stored value is derived from the path text, so the file need not exist for this test.
    chooser->answer(0, {"/pictures/2026/shot.png"});
    EXPECT_EQ(h.settings->get("last_dir_path"), Json("/pictures/2026"));

    choose(record);
    ASSERT_EQ(chooser->shown.size(), 2u);
    EXPECT_EQ(chooser->shown[1].options.directory, std::filesystem::path("/pictures/2026"));
    // An empty list stands for a cancelled panel. The caller still gets an answer, nullopt, and
    // the stored folder stays as it was.
    chooser->answer(1, {});
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"/pictures/2026/shot.png", std::nullopt}));
    EXPECT_EQ(h.settings->get("last_dir_path"), Json("/pictures/2026"));
}

}  // namespace
}  // namespace qiro::test
