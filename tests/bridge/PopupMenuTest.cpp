/*
 * Checks how JSON menu descriptions become menus, how those menus open and close, and which events
 * the pages then receive. Some tests call buildMenu directly and inspect the items, while others
 * post a request from a page, let the environment run its queued work, and then choose an item or
 * dismiss the menu on the recorded pop-up. Opening and event delivery are both deferred, so
 * env.run() has to follow each step before its outcome is read.
 */
#include "support/PageHarness.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using test::Page;
using test::PageEnvironment;

// Reduces events to their names in order of arrival, for tests where the arguments and window id
// do not matter.
std::vector<std::string> eventNames(std::vector<Json> events) {
    std::vector<std::string> names;
    for (auto& e : events) names.push_back(e["event"]);
    return names;
}

TEST(PopupMenu, BuildsItemsByTheSpecRules) {
    PageEnvironment env;
    // Only a real false hides an item, so the text "false" leaves it visible. The checked flag
    // counts for radio and checkbox items but not for a plain one, an unknown type still gives an
    // item, and a label that is not a string becomes an empty title.
    const Json items = Json::parse(R"([
        {"label": "Hidden", "visible": false},
        {"label": "Shown", "visible": "false"},
        {"type": "separator", "label": "ignored", "enabled": false},
        {"label": "Off", "enabled": false},
        {"label": "Normal checked", "checked": true},
        {"label": "Radio", "type": "radio", "checked": true},
        {"label": "Box", "type": "checkbox", "checked": false},
        {"label": "Weird type", "type": "fancy"},
        {"label": "Sub", "submenu": [{"label": "Inner"}], "_click_evt": "popup_menu_item_sub"},
        {"label": "Empty sub", "submenu": [], "_click_evt": "popup_menu_item_x"},
        {"label": "Bad sub", "submenu": [{"label": "a"}, "b"], "role": "quit"},
        {"label": 42}
    ])");
    auto menu = env.menus->buildMenu(items);
    EXPECT_FALSE(menu->autoenablesItems());
    std::vector<std::string> titles;
    for (const auto& item : menu->items()) titles.push_back(item->isSeparator() ? "---" : item->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Shown", "---", "Off", "Normal checked", "Radio", "Box",
                                                "Weird type", "Sub", "Empty sub", "Bad sub", ""}));
    // Positions here are one less than in the JSON above, because the hidden first entry produces
    // no item: "Sub" is the ninth entry but m[7].
    const auto& m = menu->items();
    EXPECT_FALSE(m[2]->isEnabled());
    EXPECT_TRUE(m[3]->isEnabled());
    EXPECT_EQ(m[3]->state(), MenuItemState::off);
    EXPECT_EQ(m[4]->state(), MenuItemState::on);
    EXPECT_EQ(m[5]->state(), MenuItemState::off);
    ASSERT_TRUE(m[7]->submenu());
    EXPECT_EQ(m[7]->submenu()->items()[0]->title(), "Inner");
    EXPECT_FALSE(m[8]->submenu());
    EXPECT_FALSE(m[9]->submenu());

    // The item with a submenu ignores its click event; an empty submenu is none, so the click applies; a broken
    // submenu is none, so the quit role applies.
    Page page(env, "P");
    m[7]->invoke();
    m[8]->invoke();
    m[9]->invoke();
    env.run();
    EXPECT_EQ(eventNames(page.takeEvents()), std::vector<std::string>{"popup_menu_item_x"});
    EXPECT_EQ(env.terminateRequests.load(), 1);

    // A bad entry at the top level empties the whole menu, whereas in "Bad sub" above it costs the
    // item only its submenu.
    for (const Json& notAList : {Json("x"), Json::object(), Json::array({Json::object(), "s"})}) {
        EXPECT_EQ(env.menus->buildMenu(notAList)->size(), 0u);
    }
}

TEST(PopupMenu, ChoosingAnItemEmitsItsEventThenTheCloseEvent) {
    PageEnvironment env;
    NotificationRecorder notices(*env.notifications, BroadcastHub::nativeNotificationName);
    Page requester(env, "A");
    Page other(env, "B");
    // Set before the request, since the menu is expected to open where the mouse is.
    env.popUp->setMouseLocation({120, 340});
    requester.post("qiro_popup", Json::parse(R"({"menu_id": "m1", "items": [
        {"label": "Copy", "_click_evt": "popup_menu_item_copy"},
        {"label": "Both", "_click_evt": "popup_menu_item_both", "role": "quit"}]})"));
    EXPECT_EQ(env.popUp->openCount(), 0u) << "the menu pops up on a later loop turn";
    env.run();
    ASSERT_EQ(env.popUp->openCount(), 1u);
    EXPECT_EQ(env.popUp->openMenu()->location, (Point{120, 340}));

    // The list is a path of positions, so {1} picks the second top-level item, "Both", which
    // carries a click event as well as a role.
    ASSERT_TRUE(env.popUp->choose({1}));
    env.run();
    // Read from the page that did not ask for the menu, which shows that events go to every page.
    // The two differ in win_id: the item event carries "__native__", the close event the id of the
    // requester, "A".
    const auto events = other.takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (Json{{"event", "popup_menu_item_both"}, {"args", Json::array()},
                               {"configs", {{"win_id", "__native__"}}}}));
    EXPECT_EQ(events[1], (Json{{"event", "popup_menu_close:m1"}, {"args", Json::array()},
                               {"configs", {{"win_id", "A"}}}}));
    EXPECT_EQ(eventNames(requester.takeEvents()), (std::vector<std::string>{"popup_menu_item_both", "popup_menu_close:m1"}));
    EXPECT_EQ(env.terminateRequests.load(), 0) << "a click event wins over the quit role";
    EXPECT_EQ(notices.received().size(), 2u);
}

TEST(PopupMenu, ClosingWithoutAChoiceEmitsOnlyTheCloseEvent) {
    PageEnvironment env;
    Page page(env, "A");
    page.post("qiro_popup", Json::parse(R"({"items": [{"label": "Copy", "_click_evt": "popup_menu_item_copy"}, "junk"]})"));
    // A request that is not an object opens nothing, which is why the open count below stays at
    // one after two posts.
    page.post("qiro_popup", Json("not a spec"));
    env.run();
    ASSERT_EQ(env.popUp->openCount(), 1u);
    EXPECT_EQ(env.popUp->openMenu()->menu->size(), 0u) << "one string among the items empties the menu";
    ASSERT_TRUE(env.popUp->dismiss());
    env.run();
    const auto events = page.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    const std::string name = events[0]["event"];
    ASSERT_EQ(name.rfind("popup_menu_close:", 0), 0u);
    // The first request gave no menu_id, so one is made up; the textual form of a UUID is 36
    // characters long.
    EXPECT_EQ(name.size(), std::string("popup_menu_close:").size() + 36) << "a random UUID names the menu";
    EXPECT_EQ(events[0]["configs"], (Json{{"win_id", "A"}}));

    // With no requesting window, the close event falls back to "__native__". A description without
    // items still opens a menu and reports its closing.
    env.menus->show(Json{{"menu_id", "native"}}, std::nullopt);
    env.run();
    env.popUp->dismiss();
    env.run();
    EXPECT_EQ(page.takeEvents()[0]["configs"], (Json{{"win_id", "__native__"}}));
}

TEST(PopupMenu, SubmenusDeeperThanSixteenLevelsAreCutOff) {
    PageEnvironment env;
    Json items = Json::array({Json{{"label", "leaf"}, {"_click_evt", "popup_menu_item_deep"}}});
    // Wraps the leaf from the inside out, giving 40 nested submenus, well past the cut.
    for (int level = 0; level < 40; ++level) items = Json::array({Json{{"label", "level"}, {"submenu", items}}});
    auto menu = env.menus->buildMenu(items);
    int depth = 0;
    std::shared_ptr<MenuItem> item = menu->items()[0];
    while (item->submenu()) {
        ++depth;
        item = item->submenu()->items()[0];
    }
    EXPECT_EQ(depth, PopupMenuPresenter::maxSubmenuDepth);
    // The title shows that the walk ended at a cut entry and not at the leaf, so the depth above
    // is the limit and not the end of the data.
    EXPECT_EQ(item->title(), "level");
    item->invoke();  // the cut-off entry does nothing
    env.run();

    // A menu description far past the cut is read in place, never copied whole (a copy recurses once per level).
    Json deep = Json::array({Json{{"label", "leaf"}}});
    // Each round moves the structure built so far into a new entry. Assigning it without the move
    // would copy every level again, recursing deeper each time, and could exhaust the stack before
    // the presenter is even reached.
    for (int level = 0; level < 100000; ++level) {
        Json entry = Json::object();
        entry["label"] = "level";
        entry["submenu"] = std::move(deep);
        deep = Json::array();
        deep.push_back(std::move(entry));
    }
    Json spec = Json::object();
    spec["items"] = std::move(deep);
    env.menus->show(spec, "w");
    env.run();
    auto shown = env.popUp->openMenu();
    ASSERT_TRUE(shown);
    depth = 0;
    for (item = shown->menu->items()[0]; item->submenu(); item = item->submenu()->items()[0]) ++depth;
    EXPECT_EQ(depth, PopupMenuPresenter::maxSubmenuDepth);
}

}  // namespace
}  // namespace qiro
