/*
 * Builds five page window controllers on headless windows and web views and checks what each
 * passes to its window and page. A table covers the construction values; further tests follow task
 * ids into the URL, pinned frames through the stored defaults, and a requested settings tab to the
 * page. The tab tests depend on call order: the tab is set first, then the window is asked to
 * show, and the page's ready signal releases the scripts.
 */
#include "core/UrlText.h"
#include "web/BorderlessKeyWindow.h"
#include "web/EditorWindowController.h"
#include "web/HistoryWindowController.h"
#include "web/PinToTopWindowController.h"
#include "web/SettingsWindowController.h"
#include "web/StartWindowController.h"
#include "web/WebFixture.h"

namespace qiro {
namespace {

using test::WebFixture;

// Short names for the style bits keep the table rows readable; they are joined with | into one
// mask.
constexpr WindowStyleMask T = WindowStyle::titled, C = WindowStyle::closable, M = WindowStyle::miniaturizable,
                          R = WindowStyle::resizable, F = WindowStyle::fullSizeContentView;

class PageWindowsTest : public WebFixture {};

TEST_F(PageWindowsTest, ConstructionValues) {
    // One row holds the values expected from one controller. An empty optional means the
    // controller must report no value at all, not a zero or an empty string.
    struct Case {
        std::string name;
        std::shared_ptr<BaseWindowController> controller;
        std::string hash;
        std::optional<std::string> query;
        Size size;
        WindowStyleMask style;
        std::optional<std::string> key;
        std::optional<double> traffic;
        bool mouse;
        bool draggable;
    };
    // Made before the table because its expected query contains its own window id, which is known
    // only once it has been constructed.
    auto editor = BaseWindowController::make<EditorWindowController>("20261216_101500_abc", platform);
    const std::vector<Case> cases{
        {"editor", editor, "#/editor", "win_id=" + editor->winId() + "&task_id=20261216_101500_abc", {1100, 760},
         T | C | M | R | F, "QiroFrame_QiroEditor", 40, true, false},
        {"history", BaseWindowController::make<HistoryWindowController>(platform), "#/history", std::nullopt,
         {960, 640}, T | C | M | R | F, "QiroFrame_QiroHistory", 40, true, false},
        {"settings", BaseWindowController::make<SettingsWindowController>(platform), "#/settings", std::nullopt,
         {480, 610}, T | C | M | R | F, std::nullopt, std::nullopt, true, false},
        {"start", BaseWindowController::make<StartWindowController>(platform), "#/start", std::nullopt, {460, 620},
         T | C | M | F, std::nullopt, 40, false, false},
        {"pinned", BaseWindowController::make<PinToTopWindowController>("T1", platform), "#/pinned", "task_id=T1",
         {480, 320}, R, "QiroFrame_QiroPin_T1", std::nullopt, false, true},
    };
    for (const auto& k : cases) {
        const auto& c = *k.controller;
        const auto& page = *c.webViewController();
        EXPECT_EQ(page.route().hash, k.hash) << k.name;
        EXPECT_EQ(page.route().query, k.query) << k.name;
        EXPECT_FALSE(page.route().hashSuffix) << k.name;
        EXPECT_EQ(c.window()->frame().size, k.size) << k.name;
        const WindowChrome& chrome = c.window()->chrome();
        EXPECT_EQ(chrome.style, k.style) << k.name;
        EXPECT_EQ(headless(c.window())->kind(), WindowKind::window) << k.name;
        EXPECT_EQ(c.frameStorageKey(), k.key) << k.name;
        EXPECT_EQ(c.trafficLightsCenterHeight(), k.traffic) << k.name;
        EXPECT_EQ(c.placeOnMouseScreen(), k.mouse) << k.name;
        EXPECT_EQ(page.draggableContent(), k.draggable) << k.name;
        EXPECT_FALSE(page.transparentBackground()) << k.name;
        // The pinned row's style is R alone, so both title bar flags must be false there; the
        // other four rows contain T and expect true.
        const bool titled = (k.style & T) != 0;
        EXPECT_EQ(chrome.titleHidden, titled) << k.name;
        EXPECT_EQ(chrome.titlebarAppearsTransparent, titled) << k.name;
        EXPECT_FALSE(chrome.restorable) << k.name;
        EXPECT_FALSE(headless(c.window())->isVisible()) << "construction never shows " << k.name;
    }
    // The editor's page receives the window id that its query carries.
    const auto loaded = headless(editor->webViewController()->webView())->loadedUrls();
    // Stops the test here if nothing was loaded, since the next check reads loaded[0].
    ASSERT_EQ(loaded.size(), 1u);
    // The query stands before the # of the route; after it, it would be part of the fragment.
    EXPECT_NE(loaded[0].find("?win_id=" + editor->winId() + "&task_id=20261216_101500_abc#/editor"),
              std::string::npos);
}

TEST_F(PageWindowsTest, TaskIdsAreEncodedAndCheckedWhereTheyEnter) {
    auto editor = BaseWindowController::make<EditorWindowController>("a&b=c#d e", platform);
    // Encoding keeps the id in one query value: & becomes %26, = becomes %3D, # becomes %23 and
    // the space %20. Left raw, & would begin another parameter and # would end the query.
    EXPECT_EQ(editor->webViewController()->route().query,
              "win_id=" + editor->winId() + "&task_id=a%26b%3Dc%23d%20e");
    // The explicit length 3 keeps the NUL inside the string; built from the literal alone, it
    // would end at the NUL and be just "a". Empty ids, dot names and ids with a slash must also
    // throw during construction.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", std::string("a\0b", 3)}) {
        EXPECT_THROW(BaseWindowController::make<EditorWindowController>(bad, platform), ErrorException);
        EXPECT_THROW(BaseWindowController::make<PinToTopWindowController>(bad, platform), ErrorException);
    }
}

// Follows a pinned window from its chrome through saving and restoring its frame to closing. A
// second window with another task id shows that the saved frames do not mix.
TEST_F(PageWindowsTest, PinnedImageWindow) {
    auto pin = BaseWindowController::make<PinToTopWindowController>("T1", platform);
    auto other = BaseWindowController::make<PinToTopWindowController>("T2", platform);
    auto w = headless(pin->window());
    const WindowChrome& chrome = w->chrome();
    EXPECT_FALSE(chrome.opaque);
    EXPECT_TRUE(chrome.backgroundClear);
    EXPECT_TRUE(chrome.hasShadow);
    EXPECT_EQ(chrome.level, WindowLevel::floating);
    EXPECT_TRUE(chrome.canJoinAllSpaces);
    EXPECT_TRUE(chrome.movableByWindowBackground);
    EXPECT_TRUE(chrome.supportsKeyboardClose);
    WindowChrome::ContentCornerStyle rounded{6, 1, 1, 1, 1, 0.2};
    EXPECT_EQ(chrome.contentCornerStyle, rounded);
    EXPECT_EQ(w->centerCount(), 1) << "no saved frame: centred by the platform";
    // Each pinned image keeps its own frame.
    w->simulateUserFrame(Rect(10, 20, 300, 200));
    headless(other->window())->simulateUserFrame(Rect(30, 40, 500, 400));
    // A frame is stored as "x y width height" under a key ending in the task id, so moving T2
    // leaves the entry of T1 alone.
    EXPECT_EQ(defaults->string("QiroFrame_QiroPin_T1"), "10 20 300 200");
    EXPECT_EQ(defaults->string("QiroFrame_QiroPin_T2"), "30 40 500 400");
    // A new controller for the same id reads the stored text back and takes its frame from it
    // instead of being centred.
    auto reopened = BaseWindowController::make<PinToTopWindowController>("T1", platform);
    EXPECT_TRUE(reopened->hasSavedFrame());
    EXPECT_EQ(reopened->window()->frame(), Rect(10, 20, 300, 200));
    // The close command works without a close button, and the menu's close item is enabled for it.
    EXPECT_EQ(BorderlessKeyWindow::validateMenuItem(*w, "performClose:"), true);
    // The result has three states: true enables the item, while nullopt gives no decision, which
    // differs from false. Another command on this window and performClose: on a history window
    // both get nullopt.
    EXPECT_EQ(BorderlessKeyWindow::validateMenuItem(*w, "copy:"), std::nullopt);
    EXPECT_EQ(BorderlessKeyWindow::validateMenuItem(*headless(BaseWindowController::make<HistoryWindowController>(
                                                        platform)->window()),
                                                    "performClose:"),
              std::nullopt);
    int closed = 0;
    pin->onClosed = [&] { ++closed; };
    // The pinned style lacks the closable bit, yet performClose must still reach onClosed, and
    // exactly once.
    pin->window()->performClose();
    EXPECT_EQ(closed, 1);
}

TEST_F(PageWindowsTest, SettingsWindowMinimumSizeAndTabs) {
    auto settings = BaseWindowController::make<SettingsWindowController>(platform);
    EXPECT_EQ(settings->window()->chrome().minSize, (Size{400, 400}));
    auto view = headless(settings->webViewController()->webView());
    settings->pendingTab = SettingsTab::advanced;
    settings->pendingTab = SettingsTab::hotkey;  // a later request replaces the earlier one
    settings->showWhenReady(true);
    // Asking to show the window sends nothing yet; the tab waits until the page reports that it is
    // ready.
    EXPECT_TRUE(view->takeEvaluatedScripts().empty());
    settings->webDidBecomeReady();
    EXPECT_TRUE(headless(settings->window())->isVisible());
    EXPECT_FALSE(settings->pendingTab);
    // Taking the scripts also empties the list, so the later check sees only what the second ready
    // signal added.
    const auto scripts = view->takeEvaluatedScripts();
    ASSERT_EQ(scripts.size(), 2u);
    // The tab name is stored before the event is sent, so it is already in localStorage when the
    // page handles that event.
    EXPECT_EQ(scripts[0], "try { localStorage.setItem('settings_page_nav', 'hotkey'); } catch(e) {}");
    // The if and the try keep the script harmless on a page that has not installed the inbound
    // function.
    EXPECT_EQ(scripts[1],
              "try {\n  if (window.__qiro_native_inbound__) {\n    window.__qiro_native_inbound__({ event: "
              "'show_about', args: [], configs: {} });\n  }\n} catch (e) {}");
    settings->webDidBecomeReady();
    EXPECT_TRUE(view->takeEvaluatedScripts().empty()) << "a second ready signal does nothing";
}

TEST_F(PageWindowsTest, PendingTabAfterTheFallback) {
    auto settings = BaseWindowController::make<SettingsWindowController>(platform);
    settings->pendingTab = SettingsTab::about;
    settings->showWhenReady(false);
    // No ready signal has come, so the window is visible here only because of the timed fallback.
    // That path must not use up the pending tab.
    loop.advance(seconds(1.5));
    EXPECT_TRUE(headless(settings->window())->isVisible());
    // The page's late ready signal still delivers the tab.
    settings->webDidBecomeReady();
    const auto scripts = headless(settings->webViewController()->webView())->takeEvaluatedScripts();
    // Both scripts must still arrive, as in the normal order; the assertion also guards the access
    // to scripts[0].
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(scripts[0].find("'about'"), std::string::npos);
}

TEST(SettingsTabTest, Names) {
    EXPECT_EQ(settingsTabFromName("general"), SettingsTab::general);
    EXPECT_EQ(settingsTabFromName("advanced"), SettingsTab::advanced);
    EXPECT_EQ(settingsTabFromName("hotkey"), SettingsTab::hotkey);
    EXPECT_EQ(settingsTabFromName("about"), SettingsTab::about);
    // Names match exactly: a capital letter, an extra letter or a leading space gives no tab, and
    // neither does an empty name.
    for (const std::string bad : {"", "General", "hotkeys", " about"}) EXPECT_FALSE(settingsTabFromName(bad)) << bad;
}

}  // namespace
}  // namespace qiro
