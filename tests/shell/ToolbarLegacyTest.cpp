#include "foundation/SettingsService.h"
#include "shell/ToolbarWindowControllerLegacy.h"
#include "web/WebFixture.h"

namespace qiro::test {
namespace {

class ToolbarLegacyTest : public WebFixture {
protected:
    std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(tmp.path(), events);
};

TEST_F(ToolbarLegacyTest, PlacementSizeAndFrames) {
    struct Case {
        std::optional<std::string> stored;
        bool small;
        Rect frame;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, Rect(495, 60, 450, 64)},  // centred, 60 above the visible bottom
        {std::nullopt, true, Rect(540, 60, 360, 32)},
        {"100 200 500 64", false, Rect(100, 200, 450, 64)},  // only the position is kept
        {"100 nan 500 64", false, Rect(495, 60, 450, 64)},
        {"1200 200 500 64", false, Rect(495, 60, 450, 64)},  // sticks out of every screen: as on a first run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("none"));
        defaults->remove("QiroFrame_QiroToolbar");
        if (c.stored) defaults->set("QiroFrame_QiroToolbar", *c.stored);
        settings->set("use_small_toolbar", c.small);
        auto toolbar = BaseWindowController::make<ToolbarWindowControllerLegacy>(settings, platform);
        EXPECT_EQ(toolbar->window()->frame(), c.frame);
        EXPECT_EQ(toolbar->webViewController()->route().hash, "#/");
        EXPECT_EQ(toolbar->window()->chrome().contentCornerStyle->cornerRadius, 10);
        EXPECT_EQ(toolbar->window()->chrome().level, WindowLevel::floating);
        EXPECT_TRUE(toolbar->window()->chrome().stationary);
        EXPECT_TRUE(toolbar->window()->chrome().keyOnlyOnClick);
    }
}

// A frame saved at another display scale (the main screen is at 2 here) gets the first run's place; one of this
// scale, or of an older build that recorded none, keeps its position.
TEST_F(ToolbarLegacyTest, AFrameSavedAtAnotherDisplayScaleGetsTheFirstRunsPlace) {
    for (const auto& [scale, frame] : std::vector<std::pair<std::optional<double>, Rect>>{
             {std::nullopt, Rect(100, 200, 450, 64)}, {2, Rect(100, 200, 450, 64)}, {1, Rect(495, 60, 450, 64)}}) {
        SCOPED_TRACE(scale ? std::to_string(*scale) : "no scale");
        defaults->set("QiroFrame_QiroToolbar", "100 200 500 64");
        defaults->remove("QiroFrameScale_QiroToolbar");
        if (scale) defaults->set("QiroFrameScale_QiroToolbar", *scale);
        auto toolbar = BaseWindowController::make<ToolbarWindowControllerLegacy>(settings, platform);
        EXPECT_EQ(toolbar->window()->frame(), frame);
    }
}

TEST_F(ToolbarLegacyTest, ShowsWhenThePageIsReadyAndCloseHides) {
    auto toolbar = BaseWindowController::make<ToolbarWindowControllerLegacy>(settings, platform);
    ToolbarWindowHosting& hosting = *toolbar;
    hosting.show(true);
    EXPECT_FALSE(toolbar->window()->isVisible());
    toolbar->markWebReady();
    EXPECT_TRUE(toolbar->window()->isVisible());
    EXPECT_FALSE(toolbar->window()->isKeyWindow());  // shown without the focus
    EXPECT_EQ(application->activations, 1);
    auto focusEvents = [&] {
        std::vector<Json> out;
        for (const auto& e : events->events()) {
            if (e.event == "win_focus" && e.configs == Json{{"win_id", toolbar->winId()}}) out.push_back(e.args);
        }
        return out;
    };
    EXPECT_TRUE(focusEvents().empty());
    // A click makes it key: the page window's own focus events.
    std::dynamic_pointer_cast<HeadlessWindow>(toolbar->window())->simulateBecomeKey();
    EXPECT_TRUE(toolbar->window()->isKeyWindow());
    toolbar->window()->performClose();
    EXPECT_FALSE(toolbar->window()->isVisible());
    EXPECT_EQ(focusEvents(), (std::vector<Json>{Json::array({true}), Json::array({false})}));
    settings->set("use_small_toolbar", true);
    hosting.applySize();
    EXPECT_EQ(toolbar->window()->frame().size, (Size{360, 32}));
}

}  // namespace
}  // namespace qiro::test
