/*
 * Drives the window controller on the headless platform, with a virtual clock, fake screens and
 * in-memory defaults from the fixture. A show request waits until the page reports ready or a 1.5
 * s fallback fires, and after that requests act at once. Construction places the window from the
 * saved frame when that is usable, and otherwise centres it; later user moves are written back to
 * the defaults. The remaining tests cover the title bar buttons, focus events, closing, zooming
 * and the late detaching of the page bridge, and the last ones check the saved-frame text helpers
 * directly.
 */
#include "web/BaseWindowController.h"

#include "web/SavedFrame.h"
#include "web/WebFixture.h"

namespace qiro {
namespace {

using test::WebFixture;

class BaseWindowTest : public WebFixture {
protected:
    // Without a key there is no saved frame to restore. With placeOnMouse the window is centred on
    // the screen under the pointer, and a saved frame contributes its size alone.
    PageWindowOptions options(std::optional<std::string> key = "QiroFrame_Test", bool placeOnMouse = false) {
        PageWindowOptions o;
        o.route.hash = "#/test";
        o.contentSize = {1100, 760};
        // This is the size seen in the expected frames below whenever no saved frame is used.
        o.chrome.style = WindowStyle::titled | WindowStyle::closable | WindowStyle::miniaturizable |
                         WindowStyle::resizable | WindowStyle::fullSizeContentView;
        o.frameStorageKey = std::move(key);
        o.trafficLightsCenterHeight = 40;
        o.placeOnMouseScreen = placeOnMouse;
        return o;
    }
    std::shared_ptr<BaseWindowController> make(PageWindowOptions o) {
        return BaseWindowController::make<BaseWindowController>(std::move(o), platform);
    }
    // Gives access to the headless window's counters and simulated user actions, which the plain
    // window interface does not offer.
    static std::shared_ptr<HeadlessWindow> win(const std::shared_ptr<BaseWindowController>& c) {
        return headless(c->window());
    }
};

TEST_F(BaseWindowTest, ReadyAfterTwoShowRequestsShowsOnceWithTheLastActivation) {
    auto c = make(options());
    c->showWhenReady(true);
    c->showWhenReady(false);
    EXPECT_TRUE(c->pendingShow());
    // The second request replaced the activation asked for by the first instead of adding to it.
    EXPECT_FALSE(c->pendingActivateApp());
    EXPECT_TRUE(c->hasReadyFallbackTimer());
    loop.advance(seconds(1.0));
    EXPECT_FALSE(win(c)->isVisible());
    c->markWebReady();
    EXPECT_TRUE(win(c)->isVisible());
    EXPECT_TRUE(win(c)->isKeyWindow());
    // The window becomes key while the app itself is not activated; these are separate effects.
    EXPECT_EQ(application->activations, 0);
    EXPECT_FALSE(c->hasReadyFallbackTimer());
    // The timer is gone: nothing more happens at 1.5 s, and a second ready signal does nothing.
    const int fronts = win(c)->frontCount();
    // Takes the clock to 3 s after the request, well past the moment the cancelled fallback would
    // have fired.
    loop.advance(seconds(2));
    c->markWebReady();
    EXPECT_EQ(win(c)->frontCount(), fronts);
    EXPECT_FALSE(logs.containsSubstring("fallback"));
    // Ready is final: a later request shows at once.
    c->showWhenReady(true);
    EXPECT_EQ(win(c)->frontCount(), fronts + 1);
    EXPECT_EQ(application->activations, 1);
    EXPECT_TRUE(application->lastIgnoringOtherApps);
}

TEST_F(BaseWindowTest, FallbackShowsAfterOnePointFiveSeconds) {
    auto c = make(options());
    c->showWhenReady(true);
    // One millisecond short of the limit, so the next step pins the exact moment.
    loop.advance(millis(1499));
    EXPECT_FALSE(win(c)->isVisible());
    loop.advance(millis(1));
    EXPECT_TRUE(win(c)->isVisible());
    // The fallback itself marks the page ready, which is why the real signal arriving later brings
    // nothing to the front.
    EXPECT_TRUE(c->isWebReady());
    EXPECT_EQ(application->activations, 1);
    EXPECT_TRUE(logs.contains("[WARN][BaseWin] winReady fallback fired after 1.5s; forcing show for winId=" +
                              c->winId()));
    const int fronts = win(c)->frontCount();
    c->markWebReady();
    EXPECT_EQ(win(c)->frontCount(), fronts);
}

TEST_F(BaseWindowTest, ReleasedControllerLeavesTheTimerHarmless) {
    auto c = make(options());
    c->showWhenReady(false);
    std::weak_ptr<BaseWindowController> weak = c;
    c.reset();
    // The controller dies although its timer is still pending, so the timer cannot be holding a
    // strong reference to it.
    EXPECT_TRUE(weak.expired());
    loop.advance(seconds(2));
    EXPECT_FALSE(logs.containsSubstring("fallback"));
}

TEST_F(BaseWindowTest, RestoresValidSavedFrames) {
    struct Case {
        std::string stored;
        Rect expected;
    };
    // Extra blanks between numbers are accepted, and so are fractions and the negative x of the
    // left screen. The last frame lies off the screens and keeps its size: x is (1440 - 800) / 2 =
    // 320, and y is (875 - 600) / 2 = 137.5, rounded to 138.
    const std::vector<Case> cases{
        {"100 200 800 600", Rect(100, 200, 800, 600)},
        {"  100  200 800   600  ", Rect(100, 200, 800, 600)},
        {"-1440 300 800 600", Rect(-1440, 300, 800, 600)},
        {"100.5 200 800.25 600", Rect(100.5, 200, 800.25, 600)},
        // Off every screen: centred on the main screen's visible frame at the saved size.
        {"5000 5000 800 600", Rect(320, 138, 800, 600)},
    };
    for (const auto& k : cases) {
        defaults->set("QiroFrame_Test", k.stored);
        auto c = make(options());
        EXPECT_TRUE(c->hasSavedFrame()) << k.stored;
        EXPECT_EQ(c->window()->frame(), k.expected) << k.stored;
        EXPECT_EQ(defaults->string("QiroFrame_Test"), k.stored) << "the stored text stays";
    }
    EXPECT_FALSE(logs.containsSubstring("invalid saved frame"));
}

TEST_F(BaseWindowTest, RejectsBadSavedFramesOnce) {
    // Refused are a wrong count of numbers, a width or height of 1, text that is not a number or
    // has a unit after it, nan, and 1e999, which overflows a double.
    for (const std::string stored : {"100 200 800", "a 200 800 600", "100 200 1 600", "100 200 800 1", "100 200 800 nan",
                                     "1e999 200 800 600", "100 200 800 600 5", "", "100 200 800px 600"}) {
        // Cleared in each round so that the exact comparison of warnings sees this frame's alone.
        logs.sink().clear();
        defaults->set("QiroFrame_Test", stored);
        defaults->set("QiroFrameScale_Test", 2);
        auto c = make(options());
        EXPECT_FALSE(c->hasSavedFrame()) << stored;
        EXPECT_FALSE(defaults->object("QiroFrame_Test")) << stored;
        EXPECT_FALSE(defaults->object("QiroFrameScale_Test")) << "its scale goes with it: " << stored;
        std::vector<std::string> warned;
        for (const auto& line : logs.lines()) {
            if (line.find("[BaseWin]") != std::string::npos) warned.push_back(line);
        }
        // Comparing the whole list proves that the warning came exactly once.
        EXPECT_EQ(warned, std::vector<std::string>{"[WARN][BaseWin] invalid saved frame for QiroFrame_Test: " + stored +
                                                   "; clearing"})
            << stored;
        EXPECT_EQ(win(c)->centerCount(), 1) << "placed as if nothing was saved";
        // The next launch finds nothing and logs nothing.
        logs.sink().clear();
        auto again = make(options());
        EXPECT_FALSE(logs.containsSubstring("invalid saved frame"));
    }
}

// A frame saved at another display scale than the screen under it has now is placed as if none was saved (its
// text stays until the window saves again); every save records the scale of the screen holding the frame.
TEST_F(BaseWindowTest, AFrameSavedAtAnotherDisplayScaleIsPlacedAsIfNoneWasSaved) {
    const std::string scaleKey = "QiroFrameScale_Test";
    struct Case {
        std::optional<Json> storedScale;
        bool placeOnMouse;
        bool restored;
        Rect frame;
    };
    // The main screen is at scale 2; without a saved frame the window has its content size, centred.
    const std::vector<Case> cases{
        {std::nullopt, false, true, Rect(100, 200, 800, 600)},  // an older build's frame
        {Json(2), false, true, Rect(100, 200, 800, 600)},
        {Json(1), false, false, Rect(170, 70, 1100, 760)},  // centred by the platform
        {Json("1"), false, true, Rect(100, 200, 800, 600)},
        {Json(2), true, true, Rect(320, 138, 800, 600)},
        {Json(1), true, false, Rect(170, 58, 1100, 760)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE((k.storedScale ? k.storedScale->dump() : "no scale") + (k.placeOnMouse ? " mouse" : ""));
        defaults->set("QiroFrame_Test", "100 200 800 600");
        // Removes what the previous case stored; the case without a scale depends on the key being
        // absent.
        defaults->remove(scaleKey);
        if (k.storedScale) defaults->set(scaleKey, *k.storedScale);
        auto c = make(options("QiroFrame_Test", k.placeOnMouse));
        EXPECT_EQ(c->hasSavedFrame(), k.restored);
        EXPECT_EQ(c->window()->frame(), k.frame);
        // Placement by pointer computes the frame itself, so the platform's centring is counted
        // just for the other cases.
        if (!k.placeOnMouse) EXPECT_EQ(win(c)->centerCount(), k.restored ? 0 : 1);
        EXPECT_EQ(defaults->string("QiroFrame_Test"), "100 200 800 600");
    }
    EXPECT_FALSE(logs.containsSubstring("invalid saved frame"));

    // Saves record the scale of the screen the frame is on: the main screen's 2, the left screen's 1.
    auto c = make(options("QiroFrame_Test", true));
    win(c)->simulateUserFrame(Rect(100, 100, 900, 700));
    EXPECT_EQ(defaults->object(scaleKey), Json(2.0));
    // From x = -1500 to -600 the window lies wholly on the left screen, whose scale of 1 is
    // recorded instead of the main screen's 2.
    win(c)->simulateUserFrame(Rect(-1500, 100, 900, 700));
    EXPECT_EQ(defaults->string("QiroFrame_Test"), "-1500 100 900 700");
    EXPECT_EQ(defaults->object(scaleKey), Json(1.0));

    // An editor shrunk to a scale-2 screen is not kept that small when the same display runs at scale 1.
    win(c)->simulateUserFrame(Rect(0, 0, 1440, 875));
    // The one remaining screen has twice the points in each direction at scale 1. The frame just
    // saved carries scale 2, so it no longer matches.
    screens->setScreens({{1, Rect(0, 0, 2880, 1800), Rect(0, 0, 2880, 1750), 1}});
    auto atScale1 = make(options("QiroFrame_Test", true));
    EXPECT_FALSE(atScale1->hasSavedFrame());
    // The content size centred on the new visible frame: (2880 - 1100) / 2 = 890 and (1750 - 760)
    // / 2 = 495.
    EXPECT_EQ(atScale1->window()->frame(), Rect(890, 495, 1100, 760));
}

TEST_F(BaseWindowTest, MouseScreenPlacementUsesOnlyTheSavedSize) {
    defaults->set("QiroFrame_Test", "100 200 800 600");
    auto c = make(options("QiroFrame_Test", true));
    EXPECT_TRUE(c->hasSavedFrame());
    // The saved origin 100, 200 is ignored, while the saved 800 by 600 is centred on the main
    // screen's visible frame.
    EXPECT_EQ(c->window()->frame(), Rect(320, 138, 800, 600));
    EXPECT_EQ(defaults->string("QiroFrame_Test"), "100 200 800 600");
}

TEST_F(BaseWindowTest, CentringOnTheScreenUnderThePointer) {
    auto c = make(options(std::nullopt, true));
    EXPECT_EQ(c->window()->frame(), Rect(170, 58, 1100, 760));
    // On the left screen at the next show.
    input->setMouseLocation({-1000, 500});
    c->markWebReady();
    // The page is already ready, so this shows at once, and showing is what places the window
    // again under the pointer's new position.
    c->showWhenReady(false);
    // The left screen starts at -1920, and (1920 - 1100) / 2 = 410 is the margin on either side.
    EXPECT_EQ(c->window()->frame(), Rect(-1920 + 410, 160, 1100, 760));
    // A pointer outside every screen uses the main screen; a window larger than the visible frame shrinks to it.
    input->setMouseLocation({9000, 9000});
    c->window()->setFrame(Rect(0, 0, 3000, 2000), false);
    c->show(false);
    EXPECT_EQ(c->window()->frame(), Rect(0, 0, 1440, 875));
    // Without screens the platform centres the window.
    screens->setScreens({});
    const int centred = win(c)->centerCount();
    c->show(false);
    EXPECT_EQ(win(c)->centerCount(), centred + 1);
}

TEST_F(BaseWindowTest, SavesUserMovesButNotItsOwnPlacement) {
    auto c = make(options("QiroFrame_Test", true));
    EXPECT_FALSE(defaults->object("QiroFrame_Test")) << "construction saves nothing";
    win(c)->simulateUserFrame(Rect(100.5, -20.5, 1100, 760));
    // Halves round away from zero, so 100.5 becomes 101 and -20.5 becomes -21.
    EXPECT_EQ(defaults->string("QiroFrame_Test"), "101 -21 1100 760");
    c->markWebReady();
    c->show(false);  // re-centres: not a user move
    EXPECT_EQ(defaults->string("QiroFrame_Test"), "101 -21 1100 760");
    win(c)->simulateUserFrame(Rect(10, 10, 1, 500));
    EXPECT_EQ(defaults->string("QiroFrame_Test"), "101 -21 1100 760") << "a 1-point frame is never saved";
    win(c)->simulateUserFrame(Rect(10, 20, 900, 700), true);
    EXPECT_EQ(defaults->string("QiroFrame_Test"), "10 20 900 700") << "saved at the end of the live resize";
    win(c)->close();
    EXPECT_EQ(defaults->string("QiroFrame_Test"), "10 20 900 700");
}

TEST_F(BaseWindowTest, TrafficLightsCentredInTheTopStrip) {
    auto c = make(options());
    // Still the platform's own position; the controller moves the buttons on a later turn of the
    // loop, so this must be read before the loop runs.
    ASSERT_EQ(win(c)->buttonFrame(WindowButton::close)->y(), 6) << "the first layout is deferred";
    loop.runUntilIdle();
    for (auto b : {WindowButton::close, WindowButton::miniaturize, WindowButton::zoom}) {
        EXPECT_EQ(win(c)->buttonFrame(b)->y(), 0);  // 28 - 40/2 - 16/2
    }
    EXPECT_EQ(win(c)->buttonFrame(WindowButton::miniaturize)->x(), 27);
    // A drift of half a point or less is left alone.
    win(c)->setButtonFrame(WindowButton::close, Rect(7, 0.5, 14, 16));
    // A window update makes the controller look at the buttons again. Half a point off the target
    // is tolerated, while the 0.6 set below is corrected to 0.
    win(c)->simulateUpdate();
    EXPECT_EQ(win(c)->buttonFrame(WindowButton::close)->y(), 0.5);
    win(c)->setButtonFrame(WindowButton::close, Rect(7, 0.6, 14, 16));
    win(c)->simulateUpdate();
    EXPECT_EQ(win(c)->buttonFrame(WindowButton::close)->y(), 0);
}

TEST_F(BaseWindowTest, KeyChangesBecomeFocusEvents) {
    auto c = make(options());
    win(c)->simulateBecomeKey();
    win(c)->simulateResignKey();
    const auto e = events->events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].event, "win_focus");
    EXPECT_EQ(e[0].args, Json::array({true}));
    // The event carries the window's id in its configs, while its target stays unset.
    EXPECT_EQ(e[0].configs, (Json{{"win_id", c->winId()}}));
    EXPECT_FALSE(e[0].targetWinId);
    EXPECT_EQ(e[1].args, Json::array({false}));
}

TEST_F(BaseWindowTest, ClosingTellsTheOwner) {
    auto c = make(options());
    int closed = 0;
    c->onClosed = [&] { ++closed; };
    c->window()->performClose();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(win(c)->isClosed());
}

TEST_F(BaseWindowTest, PageBridgeFollowsTheWindowAndIsDetachedLater) {
    auto c = make(options());
    // The test keeps its own references to the bridge, and below to the content controller, so
    // both can still be inspected after the controller is gone.
    auto bridge = c->webViewController()->bridge();
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->window(), c->window());
    EXPECT_EQ(bridge->webView(), c->webViewController()->webView());
    EXPECT_EQ(bridge->winId(), c->winId());
    EXPECT_EQ(hub->subscriberCount(), 1u);
    auto content = std::dynamic_pointer_cast<HeadlessUserContentController>(
        c->webViewController()->webView()->contentController());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->scriptMessageHandlerNames().size(), 8u);
    // The page's zoom message reaches the controller through the window.
    EXPECT_EQ(c->window()->controller(), c);
    // Destroys the controller. The bridge stays subscribed until the loop runs again, and then its
    // message handlers and its window reference go as well.
    c.reset();
    EXPECT_EQ(hub->subscriberCount(), 1u) << "detached on a later turn";
    loop.runUntilIdle();
    EXPECT_EQ(hub->subscriberCount(), 0u);
    EXPECT_TRUE(content->scriptMessageHandlerNames().empty());
    EXPECT_FALSE(bridge->window());
}

TEST_F(BaseWindowTest, ZoomWithoutAnimationOnlyForOpaqueTitledResizableWindows) {
    auto opaque = make(options());
    opaque->toggleZoom();
    EXPECT_EQ(win(opaque)->lastZoomAnimation(), WindowAnimation::none);
    // The animation is off just for the zoom itself; the window's behaviour is back at automatic
    // once toggleZoom returns.
    EXPECT_EQ(opaque->window()->animationBehavior(), WindowAnimation::automatic);
    auto o = options();
    o.transparentBackground = true;
    auto transparent = make(o);
    transparent->toggleZoom();
    EXPECT_EQ(win(transparent)->lastZoomAnimation(), WindowAnimation::automatic);
    auto plain = options();
    // Resizable but not titled, so the zoom takes place and keeps the platform's animation.
    plain.chrome.style = WindowStyle::resizable;
    auto borderless = make(plain);
    borderless->toggleZoom();
    EXPECT_EQ(win(borderless)->zoomCount(), 1);
    EXPECT_EQ(win(borderless)->lastZoomAnimation(), WindowAnimation::automatic);
}

TEST(SavedFrameTest, TheScaleKeySitsBesideTheFrameKey) {
    // The prefix "QiroFrame_" is swapped for "QiroFrameScale_" and the rest of the key is kept,
    // underscores included. A key without that prefix, such as "Other", gets the new one put in
    // front.
    EXPECT_EQ(savedFrameScaleKey("QiroFrame_QiroToolbar"), "QiroFrameScale_QiroToolbar");
    EXPECT_EQ(savedFrameScaleKey("QiroFrame_QiroEditor"), "QiroFrameScale_QiroEditor");
    EXPECT_EQ(savedFrameScaleKey("QiroFrame_QiroPin_1700000000000_ab"), "QiroFrameScale_QiroPin_1700000000000_ab");
    EXPECT_EQ(savedFrameScaleKey("Other"), "QiroFrameScale_Other");
}

TEST(SavedFrameTest, FormatRoundsHalvesAwayFromZero) {
    EXPECT_EQ(formatSavedFrame(Rect(100.5, -20.5, 800.4, 599.5)), "101 -21 800 600");
    // -0.4 rounds to zero and must be written as 0, not as -0.
    EXPECT_EQ(formatSavedFrame(Rect(-0.4, 0, 2, 2)), "0 0 2 2");
    // Corrupted defaults can hold huge finite numbers; writing them back saturates instead of overflowing.
    EXPECT_EQ(formatSavedFrame(Rect(1e300, -1e300, 800, 600)), "1000000000000000 -1000000000000000 800 600");
    // Centring rounds as well: (875 - 760) / 2 is 57.5, which becomes 58.
    EXPECT_EQ(centeredFrame(Rect(0, 0, 1100, 760), Rect(0, 0, 1440, 875)), Rect(170, 58, 1100, 760));
}

}  // namespace
}  // namespace qiro
