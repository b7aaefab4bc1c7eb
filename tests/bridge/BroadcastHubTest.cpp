/*
 * Pins down which pages an event reaches and what observers inside the process hear of it. Events
 * enter the hub in two ways: a page posts qiro_broadcast and its bridge adds the window id, or
 * native code calls emit(), with or without a target window. Notices are posted during the call,
 * while pages get their scripts when the loop runs, so the tests send, call env.run() and then
 * take the events. Taking empties a page's list, so each check sees only what arrived since the
 * one before.
 */
#include "support/LogCapture.h"
#include "support/PageHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qiro {
namespace {

using test::Page;
using test::PageEnvironment;

// The event as a page reads it. args is a list and configs an object even if the sender left them
// out or sent something else.
Json envelope(const std::string& event, const Json& args, const Json& configs) {
    return Json{{"event", event}, {"args", args}, {"configs", configs}};
}

// Two pages share window id A and one has B, which tells the possible targets apart: "A A2" is one
// window, "A A2 B" is everyone.
struct Pages {
    explicit Pages(PageEnvironment& env) : a(env, "A"), a2(env, "A"), b(env, "B") {}
    Page a, a2, b;
    // Which pages received `event` since the last look, as a string like "A A2 B".
    std::string receivers(const std::string& event) {
        std::string out;
        auto seen = [&](Page& p, const std::string& label) {
            // Events with other names are taken and dropped as well, so only one name can be asked
            // for after each run. A page that got the event twice is listed twice.
            for (auto& e : p.takeEvents()) {
                if (e["event"] == event) out += (out.empty() ? "" : " ") + label;
            }
        };
        seen(a, "A");
        seen(a2, "A2");
        seen(b, "B");
        return out;
    }
};

// Besides the exact names, anything starting with popup_menu_close: or popup_menu_item_ counts.
// Capitals matter, so "Undo" is not "undo".
TEST(BroadcastHub, AllWindowEventsAreTheFixedList) {
    const std::vector<std::string> expected = {
        "settings_updated",      "new_task_added",       "history_refresh",
        "pin_to_top",            "open_from_clipboard",  "open_from_file",
        "reopen_closed_capture", "show_about",           "show_toolbar",
        "open_history",          "undo",                 "new_version",
        "skip_version",          "update_downloaded",    "checking_for_updates_error",
        "hotkey",                "win_focus",            "to_capture_screen",
        "to_capture_window",     "to_capture_area",      "to_capture_ocr",
        "do_capture",            "redo",                 "zoom_in",
        "zoom_out",              "zoom_to_one_to_one",   "zoom_to_fit",
        "presets_updated",       "data_dir_migration",   "overlay_active_display",
        "overlay_close",         "all_in_one_to_area",   "overlay_display_image_ready",
    };
    EXPECT_EQ(BroadcastHub::allWindowEvents(), expected);
    for (const auto& event : expected) EXPECT_TRUE(BroadcastHub::isAllWindowEvent(event)) << event;
    EXPECT_TRUE(BroadcastHub::isAllWindowEvent("popup_menu_close:m1"));
    EXPECT_TRUE(BroadcastHub::isAllWindowEvent("popup_menu_item_copy"));
    EXPECT_FALSE(BroadcastHub::isAllWindowEvent("popup_menu_open"));
    EXPECT_FALSE(BroadcastHub::isAllWindowEvent("Undo"));
}

// An event for all windows reaches every page and is mirrored as a notice. Any other event stays
// with the pages that share the sender's window id, and observers hear nothing.
TEST(BroadcastHub, RoutesPageBroadcastsAndMirrorsAllPageEventsInProcess) {
    PageEnvironment env;
    NotificationRecorder notices(*env.notifications, BroadcastHub::nativeNotificationName);
    Pages pages(env);
    struct Case {
        std::string event;
        Json configs;  // as the page sent them; the bridge stamps its own window id
        std::string receivers;
        bool notice;
    };
    const std::vector<Case> cases = {
        {"editor_local_thing", Json{{"win_id", "A"}}, "A A2", false},
        {"undo", Json::object(), "A A2 B", true},
        {"popup_menu_item_copy", Json::object(), "A A2 B", true},
        {"popup_menu_close:menu-1", Json::object(), "A A2 B", true},
        // Whatever the page claims as its window id, the event goes back to its own window only.
        {"editor_local_thing", Json{{"win_id", "B"}}, "A A2", false},
        {"editor_local_thing", Json{{"win_id", 5}, {"extra", "kept"}}, "A A2", false},
    };
    for (const auto& c : cases) {
        pages.a.post("qiro_broadcast", Json{{"event", c.event}, {"args", {1, "x"}}, {"configs", c.configs}});
        env.run();
        EXPECT_EQ(pages.receivers(c.event), c.receivers) << c.event;
    }
    const auto received = notices.received();
    // Three of the six rows name an event for all windows: undo and the two popup ones.
    ASSERT_EQ(received.size(), 3u);
    // A notice names the sender as originWinId and leaves the configs out.
    EXPECT_EQ(received[0], (Json{{"event", "undo"}, {"args", {1, "x"}}, {"originWinId", "A"}}));

    // The configs the pages read carry the sender's id, other keys unchanged.
    pages.a.post("qiro_broadcast", Json{{"event", "undo"}, {"configs", {{"win_id", 5}, {"extra", "kept"}}}});
    env.run();
    // The checks in the loop emptied this page's list, so only the last broadcast is in it. Its
    // missing args arrive as an empty list.
    EXPECT_EQ(pages.b.takeEvents(),
              std::vector<Json>{envelope("undo", Json::array(), Json{{"win_id", "A"}, {"extra", "kept"}})});
}

// Only a missing or non-string event name sinks a broadcast. Unusable args and configs are
// replaced by empty ones, and the sender's id is added to the latter.
TEST(BroadcastHub, IgnoresBroadcastBodiesWithoutAnEventName) {
    PageEnvironment env;
    Pages pages(env);
    for (const Json& body : {Json("undo"), Json::object(), Json{{"event", 3}}, Json{{"event", nullptr}}}) {
        pages.a.post("qiro_broadcast", body);
    }
    pages.a.post("qiro_broadcast", Json{{"event", "undo"}, {"args", "not a list"}, {"configs", "nor an object"}});
    env.run();
    // Five bodies were posted and one event arrives.
    EXPECT_EQ(pages.b.takeEvents(), std::vector<Json>{envelope("undo", Json::array(), Json{{"win_id", "A"}})});
}

// Without a target, a native event reaches every page whatever its name: overlay_on_key_s is not
// on the all-window list. A page sending the same name would reach only its own window.
TEST(BroadcastHub, NativeEmitsReachEveryPageOrOneWindow) {
    PageEnvironment env;
    NotificationRecorder notices(*env.notifications, BroadcastHub::nativeNotificationName);
    Pages pages(env);
    env.hub->emit("overlay_on_key_s", Json::array(), Json{{"win_id", "__native__"}});
    // The fourth argument names the target window. A targeted event posts no notice, which is why
    // three emits make two.
    env.hub->emit("win_focus", Json::array({true}), Json{{"win_id", "B"}}, std::string("B"));
    env.hub->emit("no_origin", Json::array(), Json::object());
    EXPECT_EQ(notices.received().size(), 2u) << "the notice is posted synchronously, before delivery";
    env.run();
    EXPECT_EQ(pages.receivers("overlay_on_key_s"), "A A2 B");
    // receivers() consumed everything; send the targeted one again and look at it alone.
    env.hub->emit("win_focus", Json::array({true}), Json{{"win_id", "B"}}, std::string("B"));
    env.run();
    EXPECT_EQ(pages.receivers("win_focus"), "B");
    const auto received = notices.received();
    EXPECT_EQ(received[0], (Json{{"event", "overlay_on_key_s"}, {"args", Json::array()}, {"originWinId", "__native__"}}));
    // The second notice belongs to no_origin, whose empty configs leave nothing to name as the
    // origin.
    EXPECT_EQ(received[1]["originWinId"], "");
}

// The keys travel as one argument that is itself a list: args is [["theme", "locale"]], not
// ["theme", "locale"].
TEST(BroadcastHub, SettingsUpdatedCarriesOneListOfKeys) {
    PageEnvironment env;
    Page page(env, "A");
    // Called through the base class, so the hub's own implementation is reached the way a holder
    // of an EventSink would reach it.
    EventSink& sink = *env.hub;
    sink.broadcastSettingsUpdated({"theme", "locale"});
    env.run();
    EXPECT_EQ(page.takeEvents(), std::vector<Json>{envelope("settings_updated", Json::array({Json::array({"theme", "locale"})}),
                                                             Json{{"win_id", "__native__"}})});
}

// The event fails as a whole, so no page gets a partial script. The notice carries the values
// themselves and needs no text, so it still arrives.
TEST(BroadcastHub, AnUnsendableEventIsLoggedReachesNoPageButObserversHearIt) {
    test::LogCapture log;
    PageEnvironment env;
    NotificationRecorder notices(*env.notifications, BroadcastHub::nativeNotificationName);
    Page page(env, "A");
    env.hub->emit("bad", Json::array({std::nan("")}), Json{{"win_id", "__native__"}});
    // 0xc3 opens a two-byte UTF-8 character that the string never completes.
    env.hub->emit("bad_text", Json::array({std::string("\xc3")}), Json{{"win_id", "__native__"}});
    // A page names its events: the name is written as a JSON string, so it can neither forge a line nor break one.
    env.hub->handlePageBroadcast("undo\n[ERROR][App] forged line", Json::array({std::nan("")}), Json{{"win_id", "A"}});
    env.hub->handlePageBroadcast("x\xff\r\"", Json::array({std::nan("")}), Json{{"win_id", "A"}});
    env.run();
    EXPECT_TRUE(page.webView->evaluatedScripts().empty());
    // These are the two native events. The names sent by the page are not on the all-window list,
    // since "undo" followed by more text is not "undo".
    EXPECT_EQ(notices.received().size(), 2u);
    // In the names a newline, a carriage return and a quote appear escaped, and the invalid 0xff
    // becomes U+FFFD, the bytes ef bf bd.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[WARN][BroadcastHub] failed to serialize event=\"bad\"",
                               "[WARN][BroadcastHub] failed to serialize event=\"bad_text\"",
                               "[WARN][BroadcastHub] failed to serialize event=\"undo\\n[ERROR][App] forged line\"",
                               "[WARN][BroadcastHub] failed to serialize event=\"x\xef\xbf\xbd\\r\\\"\"",
                           }));
}

// A page can leave by being unregistered or by its web view being destroyed, and neither may
// disturb delivery to the pages that remain.
TEST(BroadcastHub, SkipsDeadAndUnregisteredPages) {
    PageEnvironment env;
    auto kept = std::make_unique<Page>(env, "A");
    auto dropped = std::make_unique<Page>(env, "B");
    auto gone = std::make_unique<Page>(env, "C");
    // The page object stays alive, so its script list can still be checked to be empty.
    env.hub->unregister(dropped->webView);
    env.hub->emit("history_refresh", Json::array(), Json{{"win_id", "__native__"}});
    gone.reset();  // its web view vanishes between the emit and the delivery
    env.run();
    EXPECT_EQ(kept->takeEvents().size(), 1u);
    EXPECT_TRUE(dropped->webView->evaluatedScripts().empty());
    EXPECT_EQ(env.hub->subscriberCount(), 1u);

    // The same web view registered twice receives each event twice.
    env.hub->registerWebView(kept->webView, "A");
    env.hub->emit("history_refresh", Json::array(), Json{{"win_id", "__native__"}});
    env.run();
    // The earlier check took the first event, so both of these come from the second emit.
    EXPECT_EQ(kept->takeEvents().size(), 2u);
}

}  // namespace
}  // namespace qiro
