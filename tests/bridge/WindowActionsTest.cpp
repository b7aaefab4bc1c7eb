/*
 * Exercises the window actions against headless windows, configured screens and a clock the test
 * moves by hand. An action finds its window through the context passed to call, so the tests cover
 * a live window, one already destroyed and no window at all. Results are read from three places:
 * the returned value, the window's own state, and small recorders standing in for the controller,
 * the close delegate and the coordinator. Geometry uses a bottom-left origin, with y growing
 * upwards.
 */
#include "bridge/ActionFixture.h"
#include "bridge/WindowActions.h"
#include "support/RecordingAppCoordinator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qiro {
namespace {

using test::ActionFixture;

// A page window's owner as the window actions see it.
struct RecordingController : WindowController {
    // Counts calls instead of keeping a flag, so that a repeated ready signal shows up.
    int readyMarks = 0;
    // Set by a test to play a window whose position was stored earlier; pinIsFreshlyOpened answers
    // the opposite.
    bool savedFrame = false;
    void toggleZoom() override {}
    void markWebReady() override { ++readyMarks; }
    bool hasSavedFrame() const override { return savedFrame; }
};

// Answers the close question with allow and counts how often it was asked, which lets a test tell
// a refused close from one that was not asked about at all.
struct RefusingDelegate : WindowDelegate {
    bool allow = false;
    int asked = 0;
    bool windowShouldClose(Window&) override {
        ++asked;
        return allow;
    }
};

TEST_F(ActionFixture, NoWindowTable) {
    // The context is taken while the window lives and the last owner is dropped afterwards. This
    // relies on a context not keeping its window alive, otherwise the table would run against a
    // live window.
    auto gone = makeWindow();
    const ActionContext context = contextFor(gone);
    gone.reset();
    struct Case {
        const char* action;
        Json args;
        Json result;
    };
    const std::vector<Case> cases = {
        {"winReady", Json::array(), nullptr},           {"winShow", Json::array(), nullptr},
        {"winHide", Json::array(), false},              {"winClose", Json::array(), nullptr},
        {"winPerformClose", Json::array(), nullptr},    {"winRestore", Json::array(), nullptr},
        {"winResize", {10, 10}, nullptr},               {"winResizeCentered", {10, 10}, nullptr},
        {"pinIsFreshlyOpened", Json::array(), true},    {"winSetContentAspectRatio", {16, 9}, nullptr},
        {"__isFocused", Json::array(), false},          {"__isWindowVisible", Json::array(), false},
    };
    for (const auto& c : cases) {
        // Each action runs once with a context whose window has gone and once with an empty one,
        // and both must give the same quiet answer.
        for (const ActionContext& ctx : {context, ActionContext{}}) {
            EXPECT_EQ(value(call(c.action, c.args, ctx)), c.result) << c.action;
        }
    }
    // A window without a page controller counts as fresh.
    auto plain = makeWindow();
    EXPECT_EQ(value(call("pinIsFreshlyOpened", Json::array(), contextFor(plain))), true);
}

TEST_F(ActionFixture, ReadyHandshakeAndSavedFrameReachTheController) {
    auto window = makeWindow();
    auto controller = std::make_shared<RecordingController>();
    window->setController(controller);
    const auto context = contextFor(window);
    // Both calls must reach the controller: the action does not filter repeats, so any guard
    // against a second signal belongs to the controller.
    call("winReady", Json::array(), context);
    call("winReady", Json::array(), context);
    EXPECT_EQ(controller->readyMarks, 2);
    EXPECT_EQ(value(call("pinIsFreshlyOpened", Json::array(), context)), true);
    controller->savedFrame = true;
    EXPECT_EQ(value(call("pinIsFreshlyOpened", Json::array(), context)), false);
}

TEST_F(ActionFixture, ShowHideRestoreAndQuestions) {
    auto window = makeWindow();
    const auto context = contextFor(window);
    EXPECT_EQ(value(call("winHide", Json::array(), context)), false) << "hidden already";
    EXPECT_EQ(value(call("__isWindowVisible", Json::array(), context)), false);
    call("winShow", Json::array(), context);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(value(call("__isFocused", Json::array(), context)), true);
    EXPECT_EQ(application->activations, 0) << "the application is not activated";
    // The result tells whether the window was visible before the call, hence true here and false
    // for the same call above.
    EXPECT_EQ(value(call("winHide", Json::array(), context)), true);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(value(call("__isFocused", Json::array(), context)), false);
    // The window is hidden as well as miniaturized at this point, so winRestore has to undo both
    // and also make it the key window.
    window->miniaturize();
    call("winRestore", Json::array(), context);
    EXPECT_FALSE(window->isMiniaturized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
}

TEST_F(ActionFixture, WinCloseClosesAfterThreeTenthsOfASecondUnlessRefused) {
    auto window = makeWindow();
    window->makeKeyAndOrderFront();
    auto delegate = std::make_shared<RefusingDelegate>();
    window->setDelegate(delegate);
    const auto context = contextFor(window);

    EXPECT_EQ(value(call("winClose", Json::array(), context)), nullptr);
    // Well past the delay, so a close that was merely late would be caught here as well as one
    // that ignored the refusal.
    loop.advance(seconds(1));
    EXPECT_FALSE(window->isClosed()) << "the delegate refused";
    EXPECT_EQ(delegate->asked, 1);

    delegate->allow = true;
    EXPECT_EQ(value(call("winClose", Json::array(), context)), nullptr) << "answered before the close";
    // 0.29 and then 0.01 bracket the delay of 0.3 seconds: still open just before it, closed once
    // it is reached.
    loop.advance(seconds(0.29));
    EXPECT_FALSE(window->isClosed());
    loop.advance(seconds(0.01));
    EXPECT_TRUE(window->isClosed());
    EXPECT_EQ(delegate->asked, 2) << "the close itself does not ask again";

    // The timer keeps the window alive when the page drops it at once.
    auto other = makeWindow();
    std::weak_ptr<HeadlessWindow> weak = other;
    call("winClose", Json::array(), contextFor(other));
    other.reset();
    ASSERT_FALSE(weak.expired());
    loop.advance(seconds(0.3));
    EXPECT_TRUE(weak.expired());
}

TEST_F(ActionFixture, WindowGeometry) {
    screens->setScreens({{1, {0, 0, 1440, 900}, {0, 25, 1440, 875}, 2}, {2, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1050}, 1}});
    auto window = makeWindow({100, 100, 500, 400});
    const auto context = contextFor(window);
    // Centring uses the visible frame, which starts at y 25: x is (1440 - 800) / 2 = 320 and y is
    // 25 + (875 - 600) / 2 = 162.5.
    call("winResizeCentered", {800, 600}, context);
    EXPECT_EQ(window->frame(), Rect(320, 162.5, 800, 600));
    // On the second screen: centred in that screen's visible frame.
    window->setFrame({2000, 100, 300, 300}, false);
    // A boolean reads as a number, so true is a width of 1. The expected x is 1440 + 1919 / 2 =
    // 2399.5 and y is 1000 / 2 = 500.
    call("winResizeCentered", {true, 50}, context);
    EXPECT_EQ(window->frame(), Rect(1440 + (1920 - 1) * 0.5, (1050 - 50) * 0.5, 1, 50));
    // Off every screen: the main screen.
    window->setFrame({-5000, -5000, 10, 10}, false);
    call("winResizeCentered", {800, 600}, context);
    EXPECT_EQ(window->frame(), Rect(320, 162.5, 800, 600));
    screens->setScreens({});
    window->setFrame({5, 5, 10, 10}, false);
    call("winResizeCentered", {800, 600}, context);
    EXPECT_EQ(window->frame(), Rect(5, 5, 10, 10)) << "no screen: nothing happens";

    // Plain resize keeps the bottom-left corner.
    window->setFrame({100, 100, 500, 400}, false);
    call("winResize", {640.5, 480}, context);
    EXPECT_EQ(window->frame(), Rect(100, 100, 640.5, 480));

    window->setFrame({100, 100, 1600, 1000}, false);
    // The width is kept and the height follows from it: 1600 * 9 / 16 = 900. The old centre was
    // 100 + 1000 / 2 = 600, so the new bottom edge is 600 - 450 = 150.
    call("winSetContentAspectRatio", {16, 9}, context);
    EXPECT_EQ(window->contentAspectRatio(), (Size{16, 9}));
    EXPECT_EQ(window->frame(), Rect(100, 150, 1600, 900)) << "vertical centre stays at 600";
    // The height that fits the ratio is 900, only 0.3 away, so the frame must stay untouched. The
    // length of the frame history proves that no new frame was set, which comparing frames alone
    // would not.
    window->setFrame({100, 100, 1600, 900.3}, false);
    const size_t frames = window->frameHistory().size();
    call("winSetContentAspectRatio", {16, 9}, context);
    EXPECT_EQ(window->frameHistory().size(), frames) << "within half a point: only the ratio lock";
}

TEST_F(ActionFixture, SizesSetOnAWindowAreClamped) {
    screens->setScreens({{1, {0, 0, 1440, 900}, {0, 0, 1440, 900}, 1}});
    auto window = makeWindow();
    const auto context = contextFor(window);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json args;
        Size size;
    };
    // Each side is held between 1 and 32767 on its own. Booleans count as 0 and 1, so false is
    // raised to 1 while true already fits.
    const std::vector<Case> cases = {
        {{0, -20}, {1, 1}},
        {{0.5, 1e9}, {1, 32767}},
        {{32767, 32768}, {32767, 32767}},
        {{false, true}, {1, 1}},
        {{1e308, 1e-308}, {32767, 1}},
    };
    for (const auto& c : cases) {
        // Restored for each row because winResizeCentered moves the window, and the check of
        // winResize expects the corner at (7, 9).
        window->setFrame({7, 9, 100, 100}, false);
        call("winResize", c.args, context);
        EXPECT_EQ(window->frame(), Rect(7, 9, c.size.width, c.size.height)) << c.args.dump();
        call("winResizeCentered", c.args, context);
        // Only the size is compared, since the origin after centring depends on it.
        EXPECT_EQ(window->frame().size, c.size) << c.args.dump();
    }
    EXPECT_EQ(WindowActions::clampLength(inf), 32767);
    EXPECT_EQ(WindowActions::clampLength(-inf), 1);
    // NaN is neither below nor above any bound, so a clamp built from plain comparisons could let
    // it through; it has to end at the lower limit.
    EXPECT_EQ(WindowActions::clampLength(std::nan("")), 1);
    // The aspect fix clamps the height it computes.
    window->setFrame({0, 0, 1000, 500}, false);
    // Width 1000 at a ratio of 1 to 1000 asks for a height of 1,000,000, which is cut to 32767.
    // The next call asks for 1000 / 1,000,000 = 0.001, which is raised to 1.
    call("winSetContentAspectRatio", {1, 1000}, context);
    EXPECT_EQ(window->frame().size, (Size{1000, 32767}));
    call("winSetContentAspectRatio", {1e6, 1}, context);
    EXPECT_EQ(window->frame().size, (Size{1000, 1}));
}

TEST_F(ActionFixture, OpeningActionsGoThroughTheCoordinator) {
    // Surplus arguments are put in on purpose: the 1 for historyOpenWin and "extra" for
    // pinToTopOpenWin must leave no trace in the recorded requests.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"winOpenToolbar", Json::array()},      {"winOpenEditor", {"T-1"}},   {"winToggleToolbarSize", Json::array()},
        {"settingsOpenWin", Json::array()},     {"historyOpenWin", {1}},      {"pinToTopOpenWin", {"T-2", "extra"}},
    };
    for (const auto& [action, args] : calls) EXPECT_EQ(value(call(action, args)), nullptr) << "no coordinator";
    auto coordinator = std::make_shared<test::RecordingAppCoordinator>();
    // Installed only after the first loop, and the exact list below then also shows that calls
    // made without a coordinator are dropped and not replayed later.
    test::ScopedCoordinator current(coordinator);
    for (const auto& [action, args] : calls) EXPECT_EQ(value(call(action, args)), nullptr) << action;
    EXPECT_EQ(coordinator->requests(), (std::vector<std::string>{"showToolbar", "openEditor:T-1", "toggleToolbarSize",
                                                                 "showSettings", "showHistory", "openPinToTop:T-2"}));
}

TEST_F(ActionFixture, MenusAppearanceAndPreviewSignal) {
    std::vector<std::string> steps;
    // The strings have to be reloaded before the menus are rebuilt, or the menus would still be
    // made from the old ones; all three steps write to one list so that the order can be checked.
    services->reloadLocalization = [&] { steps.push_back("strings"); };
    services->shell.buildMainMenu = [&] { steps.push_back("mainMenu"); };
    services->shell.installStatusBar = [&] { steps.push_back("statusBar"); };
    std::vector<std::optional<std::string>> themes;
    services->applyAppearance = [&](const std::optional<std::string>& theme) { themes.push_back(theme); };
    call("winRemakeMenu");
    EXPECT_EQ(steps, (std::vector<std::string>{"strings", "mainMenu", "statusBar"}));

    // A missing or non-string theme is passed on as no value and reported to the page as "system".
    EXPECT_EQ(value(call("__darkModeToggle")), "system");
    EXPECT_EQ(value(call("__darkModeToggle", {"dark"})), "dark");
    EXPECT_EQ(value(call("__darkModeToggle", {1})), "system");
    EXPECT_EQ(themes, (std::vector<std::optional<std::string>>{std::nullopt, "dark", std::nullopt}));
    EXPECT_FALSE(settings->get("theme").value_or("") == "dark") << "the setting is not stored";

    std::vector<Json> posted;
    notifications->addObserver("qiro.preview.ready", [&](const std::string&, const Json& info) { posted.push_back(info); });
    // The context has a window id but no window, and the id alone is enough for winId. Without a
    // task argument taskId is an empty string, whereas in the next call the empty context leaves
    // the winId key out altogether.
    call("__previewReady", Json::array(), contextFor(nullptr, "preview-1"));
    call("__previewReady", {"T-9"}, ActionContext{});
    EXPECT_EQ(posted, (std::vector<Json>{{{"taskId", ""}, {"winId", "preview-1"}}, {{"taskId", "T-9"}}}));
}

}  // namespace
}  // namespace qiro
