/*
 * Drives the application coordinator over a test harness that records what it asks of its services
 * as names in `steps`, next to captured log lines and events. A typical test stores settings,
 * makes the coordinator, starts it or sends it a request, then compares the recorded steps,
 * clearing them first where only the last request should count. Settings that shape the start are
 * stored before start(). Table tests build a new harness for each case, so no window, setting or
 * step leaks from one case into the next.
 */
#include "app/AppTestSupport.h"

#include "web/EditorWindowController.h"
#include "web/HistoryWindowController.h"
#include "web/PinToTopWindowController.h"
#include "web/SettingsWindowController.h"
#include "web/StartWindowController.h"

#include <gmock/gmock.h>

namespace qiro::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// gtest makes a new fixture for each test, so each one begins with its own harness; inheriting it
// lets the tests use settings, steps and coordinator by name.
class AppCoordinatorTest : public ::testing::Test, protected CoordinatorHarness {};

// The whole list is compared, so an added, missing or moved step fails. The first ten names are
// steps one to ten; the last four all belong to step eleven.
TEST_F(AppCoordinatorTest, StartRunsItsElevenStepsInOrder) {
    settings->set("base_data_dir", writableDataDir());
    settings->set("theme", "dark");
    makeCoordinator()->start();
    EXPECT_THAT(steps, ElementsAre("restoreSavedLocations", "installReopenHandler", "ensureCaptureAccess",
                                   "appearance dark", "buildMainMenu", "installStatusItem", "reloadHotkeys",
                                   "activationPolicy regular", "startUsagePing", "startUpdater",
                                   // step 11: the data folder is prepared, then the toolbar shown
                                   "seedBuiltinPresets", "startMaintenance", "makeToolbarWindow native=true",
                                   "toolbar show activate=true"));
    // Preparing the folder also makes its "captures" folder, which leaves no name in `steps` and
    // is looked up on disk instead.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(writableDataDir()) / "captures"));
}

// Values of another type or an unknown name fall back to the defaults in the first row: theme 1
// and "solarized" both end as the system appearance, hide_dock_icon "true" and 1 keep the regular
// policy, and a native toolbar value of "no" or 0 still gives the native toolbar. Only the second
// row departs from the defaults.
TEST_F(AppCoordinatorTest, SettingsShapeThemePolicyAndToolbarKind) {
    struct Case {
        std::optional<Json> theme, hideDock, nativeToolbar;
        const char* appearanceStep;
        const char* policyStep;
        const char* toolbarStep;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "appearance system", "activationPolicy regular",
         "makeToolbarWindow native=true"},
        {Json("light"), Json(true), Json(false), "appearance light", "activationPolicy accessory",
         "makeToolbarWindow native=false"},
        {Json(1), Json("true"), Json("no"), "appearance system", "activationPolicy regular",
         "makeToolbarWindow native=true"},
        {Json("solarized"), Json(1), Json(0), "appearance system", "activationPolicy regular",
         "makeToolbarWindow native=true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.theme ? c.theme->dump() : "none") << " "
                                        << (c.hideDock ? c.hideDock->dump() : "none"));
        CoordinatorHarness other;  // a fresh coordinator per case, over its own folders
        other.settings->set("base_data_dir", other.writableDataDir());
        if (c.theme) other.settings->set("theme", *c.theme);
        if (c.hideDock) other.settings->set("hide_dock_icon", *c.hideDock);
        // The toolbar kind is kept in the user defaults, unlike theme and dock icon, which are
        // kept in the settings.
        if (c.nativeToolbar) other.defaults->set(BuildInfo::kNativeToolbarKey, *c.nativeToolbar);
        other.makeCoordinator()->start();
        EXPECT_THAT(other.steps, ::testing::Contains(c.appearanceStep));
        EXPECT_THAT(other.steps, ::testing::Contains(c.policyStep));
        EXPECT_THAT(other.steps, ::testing::Contains(c.toolbarStep));
    }
}

// Runs three folder states against four values of show_toolbar_on_startup, twelve starts in all.
// The folder decides between start window and toolbar; the setting matters only with a writable
// folder, where it decides whether the toolbar is shown or just made.
TEST_F(AppCoordinatorTest, DataFolderSettingAndToolbarSettingDecideTheFirstWindow) {
    enum class Dir { unset, unwritable, writable };
    struct Case {
        Dir dir;
        std::optional<Json> showToolbar;
    };
    std::vector<Case> cases;
    for (Dir dir : {Dir::unset, Dir::unwritable, Dir::writable}) {
        for (auto show : {std::optional<Json>(false), std::optional<Json>(true), std::optional<Json>(), std::optional<Json>("no")}) {
            cases.push_back({dir, show});
        }
    }
    for (const auto& c : cases) {
        CoordinatorHarness f;
        std::string dir;
        if (c.dir == Dir::unwritable) dir = f.unwritableDataDir();
        if (c.dir == Dir::writable) dir = f.writableDataDir();
        SCOPED_TRACE(testing::Message() << "dir=" << (dir.empty() ? "unset" : dir) << " show_toolbar_on_startup="
                                        << (c.showToolbar ? c.showToolbar->dump() : "missing"));
        if (!dir.empty()) f.settings->set("base_data_dir", dir);
        if (c.showToolbar) f.settings->set("show_toolbar_on_startup", *c.showToolbar);
        f.makeCoordinator()->start();
        f.loop.runUntilIdle();

        const auto& start = f.coordinator->startWindow();
        const auto toolbar = f.services->toolbar;
        // Only a stored boolean false hides the toolbar; missing and "no" both show it. The type
        // is tested first, so get<bool>() runs on booleans only.
        const bool hidden = c.showToolbar && c.showToolbar->is_boolean() && !c.showToolbar->get<bool>();
        const auto count = [&](const std::string& step) { return std::count(f.steps.begin(), f.steps.end(), step); };
        switch (c.dir) {
            case Dir::unset:
                EXPECT_TRUE(f.logs.contains("[INFO][AppCoordinator] base_data_dir unset, showing start window"));
                break;
            case Dir::unwritable:
                EXPECT_TRUE(f.logs.contains("[WARN][AppCoordinator] base_data_dir not writable: " + dir +
                                            ", showing start window"));
                break;
            case Dir::writable:
                EXPECT_EQ(f.logs.contains("[INFO][AppCoordinator] background-only startup (toolbar webview "
                                          "preloaded, window hidden)"),
                          hidden);
                break;
        }
        if (c.dir != Dir::writable) {
            ASSERT_TRUE(start);
            // The page has not reported ready, so the window is still waiting to be shown; at
            // start it comes up without asking to bring the application forward.
            EXPECT_TRUE(start->pendingShow());
            EXPECT_FALSE(start->pendingActivateApp());
            EXPECT_EQ(toolbar, nullptr);
            EXPECT_EQ(count("seedBuiltinPresets"), 0);
            EXPECT_FALSE(f.coordinator->dataDirReady());
        } else {
            EXPECT_EQ(start, nullptr);
            ASSERT_TRUE(toolbar);
            // A hidden start still makes the toolbar, which is why it exists here in either case;
            // only its visibility and the show step differ.
            EXPECT_EQ(toolbar->headlessWindow()->isVisible(), !hidden);
            EXPECT_EQ(count("toolbar show activate=true"), hidden ? 0 : 1);
            // Prepared once, even when the toolbar is asked for again.
            f.coordinator->showToolbar();
            EXPECT_EQ(count("seedBuiltinPresets"), 1);
            EXPECT_EQ(count("startMaintenance"), 1);
            EXPECT_EQ(count("makeToolbarWindow native=true"), 1);
        }
    }
}

// An unwritable folder does not block an explicit toolbar request: the toolbar is made and shown
// with a warning, and preparation is left for a later request that finds a writable folder.
TEST_F(AppCoordinatorTest, ToolbarLaterPreparesAWritableFolderOnceAndWarnsOtherwise) {
    const std::string bad = unwritableDataDir();
    settings->set("base_data_dir", bad);
    makeCoordinator()->start();
    steps.clear();
    coordinator->showToolbar();
    EXPECT_TRUE(logs.contains("[WARN][AppCoordinator] showToolbar without writable base_data_dir: " + bad));
    EXPECT_THAT(steps, ElementsAre("makeToolbarWindow native=true", "toolbar show activate=true"));
    settings->set("base_data_dir", writableDataDir());
    steps.clear();
    coordinator->showToolbar();
    coordinator->showToolbar();
    // The first request prepares the new folder and the second does not; neither makes a toolbar,
    // since the one from the earlier request is kept.
    EXPECT_THAT(steps, ElementsAre("seedBuiltinPresets", "startMaintenance", "toolbar show activate=true",
                                   "toolbar show activate=true"));
}

// A move of the data folder an earlier run left unfinished: while its new folder is away nothing is made at its
// path and the start window shows; a move to finish runs off the start, the library prepared once it is over.
TEST_F(AppCoordinatorTest, AnUnfinishedDataFolderMoveHoldsTheLibraryBack) {
    namespace fs = std::filesystem;
    using Move = CoordinatorServices::DataFolderMove;
    const auto count = [](const CoordinatorHarness& f, const std::string& step) {
        return std::count(f.steps.begin(), f.steps.end(), step);
    };
    {
        CoordinatorHarness f;
        const std::string dir = f.writableDataDir();
        f.settings->set("base_data_dir", dir);
        // With the folder away, start() and showToolbar() must both leave the path unmade, because
        // a folder made there would stand where the drive is to be mounted.
        f.services->dataMove = Move::waitingForFolder;
        f.makeCoordinator()->start();
        EXPECT_FALSE(fs::exists(dir)) << "a bare mount point stays bare";
        ASSERT_TRUE(f.coordinator->startWindow());
        EXPECT_TRUE(
            f.logs.contains("[WARN][AppCoordinator] base_data_dir unavailable until the folder an "
                            "interrupted move went to is back: " +
                            dir + ", showing start window"));
        f.coordinator->showToolbar();
        EXPECT_FALSE(fs::exists(dir));
        EXPECT_EQ(count(f, "seedBuiltinPresets"), 0);
        EXPECT_FALSE(f.coordinator->dataDirReady());

        // The drive is back: the next toolbar request finishes the move, then prepares the folder.
        fs::create_directories(dir);
        f.services->dataMove = Move::resumable;
        f.coordinator->showToolbar();
        EXPECT_EQ(count(f, "resumeDataMove " + dir), 1);
        // Starting the move is not enough: preparation waits until the move's end callback runs,
        // on the next line.
        EXPECT_EQ(count(f, "seedBuiltinPresets"), 0);
        f.services->moveEnds.at(0)();
        EXPECT_EQ(count(f, "seedBuiltinPresets"), 1);
        EXPECT_TRUE(f.coordinator->dataDirReady());
    }
    {
        CoordinatorHarness f;
        const std::string dir = f.writableDataDir();
        f.settings->set("base_data_dir", dir);
        f.services->dataMove = Move::resumable;
        f.makeCoordinator()->start();
        // The start ends with the toolbar shown while the move runs; presets and timers wait for it.
        EXPECT_EQ(count(f, "resumeDataMove " + dir), 1);
        EXPECT_EQ(count(f, "toolbar show activate=true"), 1);
        EXPECT_EQ(count(f, "seedBuiltinPresets"), 0);
        EXPECT_EQ(count(f, "startMaintenance"), 0);
        // Both requests arrive while the move is running and must not begin a second one.
        f.coordinator->showToolbar();
        f.coordinator->handleReopen();
        EXPECT_EQ(count(f, "resumeDataMove " + dir), 1) << "one move at a time";
        ASSERT_EQ(f.services->moveEnds.size(), 1u);
        f.services->moveEnds[0]();
        EXPECT_EQ(count(f, "seedBuiltinPresets"), 1);
        EXPECT_EQ(count(f, "startMaintenance"), 1);
        EXPECT_TRUE(f.coordinator->dataDirReady());
    }
}

// Requests that arrive in the middle of start() are held until its last step is done, so an opened
// file cannot overtake the folder preparation or the toolbar.
TEST_F(AppCoordinatorTest, FilesAndReopenRequestsDuringStartRunAtItsEnd) {
    settings->set("base_data_dir", writableDataDir());
    services->duringStart = [this] {
        coordinator->openFiles({"/a.png"});
        reopen->channel.deliver({true, {"/b.png", "/c.png"}});
    };
    makeCoordinator()->start();
    EXPECT_THAT(steps, ElementsAre("restoreSavedLocations", "installReopenHandler", "ensureCaptureAccess",
                                   "appearance system", "buildMainMenu", "installStatusItem", "reloadHotkeys",
                                   "activationPolicy regular", "startUsagePing", "startUpdater", "seedBuiltinPresets",
                                   "startMaintenance", "makeToolbarWindow native=true", "toolbar show activate=true",
                                   // after start, in order of arrival; the toolbar is visible, so reopen does nothing
                                   "openFileAsTask /a.png", "openFileAsTask /b.png", "openFileAsTask /c.png"));
    // The two files of the reopen request are opened as one batch; "/a.png" came in its own call
    // and is not in this count.
    EXPECT_THAT(logs.lines(), ::testing::Contains("[INFO][AppCoordinator] openFiles count=2"));
}

// The request is delivered before start() installs the reopen handler, so it has to be kept until
// then. Only the last step is checked, as the file is opened after everything else.
TEST_F(AppCoordinatorTest, RequestsSentBeforeTheHandlerExistsReachIt) {
    reopen->channel.deliver({false, {"/early.png"}});
    makeCoordinator()->start();
    EXPECT_EQ(steps.back(), "openFileAsTask /early.png");
}

// One event per file that yields a task, in the order given; a file without a task is skipped and
// does not stop those after it. The log counts the three paths asked for, not the two that
// succeed.
TEST_F(AppCoordinatorTest, OpenedFilesAnnounceTheirTasksInOrder) {
    makeCoordinator();
    services->taskIdFor = [](const std::string& path) -> std::optional<std::string> {
        if (path == "/missing.png") return std::nullopt;
        // Takes the character after the slash: "/1.png" gives "task1" and "/2.png" gives "task2".
        return "task" + path.substr(1, 1);
    };
    coordinator->openFiles({"/1.png", "/missing.png", "/2.png"});
    EXPECT_TRUE(logs.contains("[INFO][AppCoordinator] openFiles count=3"));
    std::vector<Json> announced;
    for (const auto& e : events->events()) {
        if (e.event != "open_from_file") continue;
        EXPECT_EQ(e.configs, Json({{"win_id", "__native__"}}));
        EXPECT_FALSE(e.targetWinId);
        announced.push_back(e.args);
    }
    EXPECT_THAT(announced, ElementsAre(Json::array({"task1"}), Json::array({"task2"})));
}

// A start window, ready or not, wins over the toolbar in the rows that have one. Without it, a
// visible toolbar needs nothing, a hidden one is shown, and a missing one is made first.
TEST_F(AppCoordinatorTest, HandleReopenTable) {
    enum class Start { none, visible, notReady };
    enum class Toolbar { none, visible, hidden };
    struct Case {
        Start start;
        Toolbar toolbar;
        const char* expected;  // what the reopen did
    } cases[] = {
        {Start::visible, Toolbar::none, "start shown"},
        {Start::visible, Toolbar::hidden, "start shown"},
        {Start::notReady, Toolbar::visible, "start shown"},
        {Start::none, Toolbar::visible, "nothing"},
        {Start::none, Toolbar::hidden, "toolbar shown"},
        {Start::none, Toolbar::none, "toolbar created and shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        CoordinatorHarness f;
        f.settings->set("base_data_dir", f.writableDataDir());
        // False makes start() build the toolbar but leave it hidden. For Toolbar::none the value
        // plays no part at startup, because start() is not called.
        f.settings->set("show_toolbar_on_startup", c.toolbar == Toolbar::visible);
        f.makeCoordinator();
        if (c.toolbar != Toolbar::none) f.coordinator->start();
        if (c.start != Start::none) {
            f.coordinator->showStartWindow();
            // Without this call the window stays in its not-ready state, where a reopen can only
            // leave the show pending.
            if (c.start == Start::visible) f.coordinator->startWindow()->markWebReady();
        }
        // Drains work queued by the setup before the front count is taken, so that it is not
        // mistaken for the reopen's doing.
        f.loop.runUntilIdle();
        auto startWindow = f.coordinator->startWindow();
        std::shared_ptr<HeadlessWindow> startHeadless = startWindow ? headless(startWindow->window()) : nullptr;
        const int startFronts = startHeadless ? startHeadless->frontCount() : 0;
        f.steps.clear();

        f.coordinator->handleReopen();
        f.loop.runUntilIdle();

        const std::string what = c.expected;
        if (what == "start shown") {
            ASSERT_TRUE(startHeadless);
            if (c.start == Start::visible) {
                EXPECT_GT(startHeadless->frontCount(), startFronts);
            } else {
                EXPECT_TRUE(startWindow->pendingShow());
            }
            EXPECT_TRUE(startWindow->pendingActivateApp() || f.app->activations > 0);
            EXPECT_THAT(f.steps, ::testing::Not(::testing::Contains("toolbar show activate=true")));
        } else if (what == "nothing") {
            EXPECT_TRUE(f.steps.empty());
        } else if (what == "toolbar shown") {
            EXPECT_THAT(f.steps, ElementsAre("toolbar show activate=true"));
        } else {
            // start() never ran for this row, so the folder is prepared now, before the toolbar is
            // made.
            EXPECT_THAT(f.steps, ElementsAre("seedBuiltinPresets", "startMaintenance", "makeToolbarWindow native=true",
                                             "toolbar show activate=true"));
        }
    }
}

// Editor and pin windows are kept by task id, settings and history as one window each. Closing a
// window removes the coordinator's hold on it, so the next request makes a new controller.
TEST_F(AppCoordinatorTest, PageWindowsAreOnePerKeyAndReleasedWhenClosed) {
    makeCoordinator();
    coordinator->openEditor("t1");
    coordinator->openEditor("t1");
    coordinator->openEditor("t2");
    ASSERT_EQ(coordinator->editorWindows().size(), 2u);
    // Holding this copy keeps the closed controller alive, so the new one cannot get the same
    // address and the inequality below is reliable.
    auto first = coordinator->editorWindows().at("t1");
    EXPECT_TRUE(first->pendingActivateApp());
    headless(first->window())->close();
    EXPECT_EQ(coordinator->editorWindows().count("t1"), 0u);
    coordinator->openEditor("t1");
    EXPECT_NE(coordinator->editorWindows().at("t1"), first);

    coordinator->openPinToTop("t1");
    EXPECT_FALSE(coordinator->pinWindows().at("t1")->pendingActivateApp());
    // Both ids hold a slash and are refused with a warning; the sizes stay at two editors, "t1"
    // and "t2", and one pin.
    coordinator->openEditor("../evil");
    coordinator->openPinToTop("a/b");
    EXPECT_EQ(coordinator->editorWindows().size(), 2u);
    EXPECT_EQ(coordinator->pinWindows().size(), 1u);
    EXPECT_TRUE(logs.containsSubstring("[WARN][AppCoordinator] openEditor refused: "));
    EXPECT_TRUE(logs.containsSubstring("[WARN][AppCoordinator] openPinToTop refused: "));

    coordinator->showSettings();
    coordinator->showHistory();
    auto settingsWindow = coordinator->settingsWindow();
    coordinator->showSettings();
    EXPECT_EQ(coordinator->settingsWindow(), settingsWindow);
    headless(settingsWindow->window())->close();
    headless(coordinator->historyWindow()->window())->close();
    EXPECT_EQ(coordinator->settingsWindow(), nullptr);
    EXPECT_EQ(coordinator->historyWindow(), nullptr);
}

// A tab asked for before the page is ready is kept in pendingTab and sent when the page reports
// ready; afterwards the tab goes to the page at once and pendingTab stays empty.
TEST_F(AppCoordinatorTest, SettingsTabWaitsForThePageOrGoesStraightToIt) {
    makeCoordinator();
    coordinator->showSettingsTab(SettingsTab::about);
    auto window = coordinator->settingsWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->pendingTab, SettingsTab::about);
    auto view = headless(window->webViewController()->webView());
    // Building the page may already have run scripts, so the later checks index from this count.
    const auto before = view->evaluatedScripts().size();
    window->markWebReady();
    EXPECT_FALSE(window->pendingTab);
    const auto scripts = view->evaluatedScripts();
    ASSERT_EQ(scripts.size(), before + 2);
    EXPECT_THAT(scripts[before], ::testing::HasSubstr("'settings_page_nav', 'about'"));
    EXPECT_THAT(scripts[before + 1], ::testing::HasSubstr("event: 'show_about'"));

    coordinator->showSettingsTab(SettingsTab::hotkey);
    EXPECT_FALSE(window->pendingTab);
    EXPECT_THAT(view->evaluatedScripts()[before + 2], ::testing::HasSubstr("'settings_page_nav', 'hotkey'"));
    coordinator->showSettingsTab(std::nullopt);
    // The total covers two scripts from the about tab and two from the hotkey and tabless calls
    // together.
    EXPECT_EQ(view->evaluatedScripts().size(), before + 4);
}

// The stored value runs missing, true, false, "yes", true: missing and "yes" both count as false
// and flip to true.
TEST_F(AppCoordinatorTest, ToggleToolbarSizeFlipsTheSettingAndRelaysTheToolbar) {
    makeCoordinator();
    coordinator->toggleToolbarSize();  // missing: stores true; no toolbar yet
    EXPECT_EQ(settings->get("use_small_toolbar"), Json(true));
    coordinator->showToolbar();
    steps.clear();
    coordinator->toggleToolbarSize();
    EXPECT_EQ(settings->get("use_small_toolbar"), Json(false));
    settings->set("use_small_toolbar", "yes");  // another type counts as false
    coordinator->toggleToolbarSize();
    EXPECT_EQ(settings->get("use_small_toolbar"), Json(true));
    // Three toggles but two relayouts: the first came before there was a toolbar.
    EXPECT_THAT(steps, ElementsAre("toolbar applySize", "toolbar applySize"));
}

// Neither call needs a start() first. shutdown() gives the first four steps in this order, and
// quit() adds only the termination request.
TEST_F(AppCoordinatorTest, ShutdownAndQuitAndTheOcrWindow) {
    makeCoordinator();
    coordinator->shutdown();
    coordinator->quit();
    EXPECT_THAT(steps, ElementsAre("stopUsagePing", "stopMaintenance", "stopAccessingAll", "unregisterHotkeys",
                                   "requestTermination"));
    // No text-recognition window on this host yet.
    EXPECT_EQ(coordinator->ocrWindow(), nullptr);
    EXPECT_EQ(coordinator->toolbarWindow(), nullptr);
}

// Making a coordinator must not register it as the shared one, so a test can make its own without
// leaving it behind for others.
TEST_F(AppCoordinatorTest, MakingACoordinatorInstallsNothing) {
    makeCoordinator();
    EXPECT_EQ(AppCoordinatorAccess::sharedIfInstalled(), nullptr);
}

}  // namespace
}  // namespace qiro::test
