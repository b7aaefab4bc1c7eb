/*
 * Posts messages to a bridge the way its web page would and checks what comes back: reply scripts,
 * log lines, and calls on the window, the URL opener and the capture session. A PageEnvironment
 * holds the services that pages share, and each Page adds a web view, its bridge and, unless
 * switched off, a window. Replies are produced off to the side and delivered by the main loop, so
 * a test posts, calls env.run() and then takes the replies. Other messages, such as opening an
 * address or dragging the window, act while they are handled and are checked without running the
 * loop. Tests that capture the log create the LogCapture before the environment, so it outlives
 * everything that might write to it.
 */
#include "bridge/BootstrapScript.h"
#include "support/LogCapture.h"
#include "support/PageHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace qiro {
namespace {

using test::Page;
using test::PageEnvironment;

// Whole replies are compared against this shape, so a stray or missing key fails as well.
// okReply("cb", "pong") gives {"cb": "cb", "payload": {"err": null, "data": "pong"}}.
Json okReply(const std::string& cb, const Json& data) {
    return Json{{"cb", cb}, {"payload", {{"err", nullptr}, {"data", data}}}};
}
// On failure data is an explicit null, not a missing key, so a partial result sent along with an
// error would fail the comparison.
Json errReply(const std::string& cb, const std::string& err) {
    return Json{{"cb", cb}, {"payload", {{"err", err}, {"data", nullptr}}}};
}

// The test registers nothing for ping, so the answer comes from what the environment sets up by
// itself.
TEST(AgentBridge, PingRoundTrip) {
    PageEnvironment env;
    Page page(env, "1702617600123_4821377");
    const std::string cb = page.call("ping");
    EXPECT_TRUE(page.takeReplies().empty()) << "the reply goes out on a later turn of the main loop";
    env.run();
    EXPECT_EQ(page.takeReplies(), std::vector<Json>{okReply(cb, "pong")});
}

// The calls start slow first, and the replies must come back fast first. If handlers ran one after
// another, slow would wait for a reply that could not come, give up at its deadline and answer
// first.
TEST(AgentBridge, ASlowCallDoesNotHoldUpAFastOne) {
    PageEnvironment env;
    Page page(env, "w");
    // The slow call finishes only once the fast call's reply has reached the page.
    std::weak_ptr<HeadlessWebView> weakView = page.webView;  // the router must not keep the page alive
    env.router->registerHandler("slow", [weakView](const ActionContext&, const Json&) -> std::optional<Json> {
        const auto view = weakView.lock();
        // The deadline turns a hang into a failed comparison, because a router that ran calls in
        // turn would otherwise leave this loop spinning forever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The script list stays empty until a first reply is delivered. If the page is already
        // gone, view is null and the loop ends at once.
        while (view && view->evaluatedScripts().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Json("slow");
    });
    env.router->registerHandler("fast", [](const ActionContext&, const Json&) -> std::optional<Json> {
        return Json("fast");
    });
    // Slow has to be posted first, or the order of the replies would prove nothing.
    const std::string slow = page.call("slow");
    const std::string fast = page.call("fast");
    env.run();
    EXPECT_EQ(page.takeReplies(), (std::vector<Json>{okReply(fast, "fast"), okReply(slow, "slow")}));
}

// An invalid-arguments error gains a prefix on its way to the page, a runtime error passes its
// text unchanged, and an action without a handler gets a text built from its name.
TEST(AgentBridge, FailuresReachThePageAsTheirExactTexts) {
    test::LogCapture log;
    PageEnvironment env;
    env.router->registerHandler("settingsSet", [](const ActionContext&, const Json&) -> std::optional<Json> {
        throw ActionError::invalidArguments("settingsSet requires (key, value)");
    });
    env.router->registerHandler("boom", [](const ActionContext&, const Json&) -> std::optional<Json> {
        throw ActionError::runtime("boom");
    });
    env.router->registerHandler("silent", [](const ActionContext&, const Json&) -> std::optional<Json> {
        throw ActionError::runtime("");
    });
    Page page(env, "w");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nosuchAction", "action 'unimplemented action: nosuchAction' is not implemented"},
        {"settingsSet", "invalid arguments: settingsSet requires (key, value)"},
        {"boom", "boom"},
        // An empty description would read as success in the page: the page gets a text that names the action.
        {"silent", "action 'silent' failed"},
    };
    for (const auto& [action, text] : cases) {
        auto reply = page.callAndWait(action);
        ASSERT_TRUE(reply) << action;
        // The callback id is made up by the harness for each call, so it is taken from the reply
        // itself and the comparison is really about the payload.
        EXPECT_EQ(*reply, errReply(reply->value("cb", ""), text)) << action;
    }
}

// A handler can count on args being a list: params that are missing, or are a plain string such as
// "x", arrive as [], and a list arrives with its nulls and nested objects unchanged.
TEST(AgentBridge, ArgumentsArriveAsTheListOrEmpty) {
    PageEnvironment env;
    env.router->registerHandler("echo", [](const ActionContext& context, const Json& args) -> std::optional<Json> {
        // Sends back what the handler was given, so the context is checked through the same reply
        // as the arguments, including that the web view is still alive while the handler runs.
        return Json{{"args", args}, {"winId", context.winId.value_or("")}, {"hasView", !context.webView.expired()}};
    });
    Page page(env, "w1");
    const std::vector<std::pair<Json, Json>> cases = {
        {Json{{"action", "echo"}, {"callback", "a"}}, Json::array()},
        {Json{{"action", "echo"}, {"callback", "b"}, {"params", "x"}}, Json::array()},
        {Json{{"action", "echo"}, {"callback", "c"}, {"params", {1, "two", nullptr, {{"k", true}}}}},
         Json::array({1, "two", nullptr, {{"k", true}}})},
    };
    for (const auto& [body, expected] : cases) page.post("qiro_call", body);
    env.run();
    auto replies = page.takeReplies();
    ASSERT_EQ(replies.size(), cases.size());
    for (const auto& reply : replies) {
        const auto& data = reply["payload"]["data"];
        const std::string cb = reply["cb"];
        // The three calls are under way together and may be answered in any order, so the case is
        // found by the callback's letter: 'a' gives 0 and 'c' gives 2.
        const size_t i = static_cast<size_t>(cb[0] - 'a');
        EXPECT_EQ(data["args"], cases[i].second) << cb;
        EXPECT_EQ(data["winId"], "w1");
        EXPECT_EQ(data["hasView"], true);
    }
}

// Without a string callback there is nowhere to send an answer, so the body is only logged. With
// one, a missing or non-string action still gets an error reply, so the page is not left waiting.
TEST(AgentBridge, MalformedCallBodiesAreLoggedAndAnsweredOnlyWhenTheyCarryACallback) {
    test::LogCapture log;
    PageEnvironment env;
    Page page(env, "w");
    // First come bodies that are not objects, then objects whose callback is missing or is a
    // number.
    const std::vector<Json> unanswerable = {
        Json("ping"), Json(5), Json(), Json::array({"ping"}),
        Json{{"action", "ping"}},
        Json{{"action", "ping"}, {"callback", 7}},
    };
    for (const auto& body : unanswerable) page.post("qiro_call", body);
    env.run();
    EXPECT_TRUE(page.takeReplies().empty());
    for (const auto& body : unanswerable) {
        // The line ends with the body as dump() writes it, so each refused body can be recognised
        // in the log.
        EXPECT_TRUE(log.contains("[WARN][AgentBridge] callAction missing fields body=" + body.dump())) << body;
    }

    for (const Json& action : {Json(), Json(3), Json::object()}) {
        Json body{{"callback", "cb_x"}};
        // A null entry stands for leaving the key out, so the three rounds are a missing action, a
        // number and an object.
        if (!action.is_null()) body["action"] = action;
        page.post("qiro_call", body);
        env.run();
        EXPECT_EQ(page.takeReplies(),
                  std::vector<Json>{errReply("cb_x", "invalid arguments: qiro_call requires (action, callback)")});
    }
}

// These results exist in memory but have no JSON text. The call must still be answered, or the
// page's callback would never run.
TEST(AgentBridge, AResultThatCannotBeSentGetsAnErrorReplyAndAWarnLine) {
    test::LogCapture log;
    PageEnvironment env;
    // JSON has no way to write NaN as a number.
    env.router->registerHandler("nan", [](const ActionContext&, const Json&) -> std::optional<Json> {
        return Json{{"x", std::nan("")}};
    });
    env.router->registerHandler("bytes", [](const ActionContext&, const Json&) -> std::optional<Json> {
        // Neither 0xff nor 0xfe can occur in UTF-8, so this string cannot become a JSON string.
        return Json(std::string("\xff\xfe"));
    });
    Page page(env, "w");
    for (const std::string action : {"nan", "bytes"}) {
        auto reply = page.callAndWait(action);
        ASSERT_TRUE(reply) << action;
        EXPECT_EQ(*reply, errReply(reply->value("cb", ""), "result of action '" + action + "' cannot be serialized"));
        EXPECT_TRUE(log.containsSubstring("[WARN][AgentBridge] reply cannot be serialized action=\"" + action + "\""));
    }
    // The page chose this action name: the log line shows it as a JSON string, on one line.
    auto reply = page.callAndWait("\xff\n[ERROR][App] forged line");
    ASSERT_TRUE(reply);
    // No handler has this name, and the usual error text would repeat the raw 0xff, so that reply
    // cannot be serialized either. The fallback text replaces the byte with U+FFFD, the bytes ef
    // bf bd. The newline may stay, since JSON escapes it in transit.
    EXPECT_EQ(reply->at("payload").at("err"), "result of action '\xef\xbf\xbd\n[ERROR][App] forged line' cannot be serialized");
    EXPECT_TRUE(log.containsSubstring(
        "[WARN][AgentBridge] reply cannot be serialized action=\"\xef\xbf\xbd\\n[ERROR][App] forged line\" cb="));
    // Goes through the whole log, because a raw newline in any line would let the page's text pass
    // for an entry of its own.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// `levels` arrays, each holding the next: nested(1) is [], nested(2) is [[]]. Built without recursion.
Json nested(size_t levels) {
    Json value = Json::array();
    // Counting starts at 1 because value is already one level deep; nested(0) therefore also gives
    // [].
    for (size_t i = 1; i < levels; ++i) {
        Json outer = Json::array();
        // Moved, because a copy would clone everything built so far at each step and recurse
        // through all of its levels.
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// The limit applies to the whole message. The two very deep cases also show that finding the depth
// copes with nesting that could exhaust the stack of a recursive walk.
TEST(AgentBridge, DocumentsOfUpTo512LevelsTravelBothWaysAndDeeperMessagesAreRefusedAtTheEntry) {
    test::LogCapture log;
    PageEnvironment env;
    env.router->registerHandler(
        "echo", [](const ActionContext&, const Json& args) -> std::optional<Json> { return args.at(0); });
    Page page(env, "w");
    const std::string refused = "[WARN][AgentBridge] message nested deeper than 514 levels refused name=";
    // The call body is one level and its params list the next, so a document of 512 levels makes a body of 514;
    // the reply wraps it in as many ({"cb", "payload": {"data"}}).
    struct Case {
        size_t documentLevels;
        bool accepted;
    };
    // The first two rows sit on either side of the limit: 512 + 2 = 514 passes, 513 + 2 = 515 is
    // refused.
    for (const Case c : {Case{512, true}, Case{513, false}, Case{5000, false}, Case{100000, false}}) {
        Json body = Json::object();
        body["action"] = "echo";
        body["callback"] = "cb";
        body["params"] = Json::array({nested(c.documentLevels)});
        page.post("qiro_call", std::move(body));
        env.run();
        // A refused call can still be answered, because its callback sits at the top level and is
        // readable without descending into params.
        EXPECT_EQ(page.takeReplies(), std::vector<Json>{c.accepted ? okReply("cb", nested(c.documentLevels))
                                                                   : errReply("cb",
                                                                              "invalid arguments: message nested "
                                                                              "deeper than 514 levels")})
            << c.documentLevels;
        EXPECT_EQ(log.contains(refused + "\"qiro_call\""), !c.accepted) << c.documentLevels;
        // Cleared after each case, or the refusal logged for 513 would also satisfy the check for
        // 5000.
        log.sink().clear();
    }

    // Every other message is refused the same way, before its handler reads it; only a call is answered.
    const std::vector<std::pair<std::string, std::string>> others = {
        {"qiro_call", "params"},  // no callback: no reply
        {"qiro_broadcast", "args"},
        {"qiro_popup", "items"},
        {"qiro_overlay_done", "rect"},
        {"qiro_openurl", "url"},
    };
    for (const auto& [name, key] : others) {
        Json body = Json::object();
        // With this event name a shallow broadcast would reach every page, this one included, so
        // the empty script list below shows that the refusal came before the handler.
        body["event"] = "undo";
        body["action"] = "ping";
        body[key] = nested(100000);
        page.post(name, std::move(body));
        env.run();
        // Looks at all scripts and not only at replies, so a delivered event would show up too.
        EXPECT_TRUE(page.takeScripts().empty()) << name;
        EXPECT_TRUE(log.contains(refused + "\"" + name + "\"")) << name;
    }
    // A popup and an overlay result would leave no script in the page, so they are checked where
    // they would arrive.
    EXPECT_EQ(env.popUp->shownCount(), 0);
    EXPECT_TRUE(env.overlayResults.empty());
}

// Here the depth is in what the handler returns, so the router finds it and the warning carries
// its name instead of the bridge's. 512 levels is the deepest result that passes.
TEST(AgentBridge, AResultNestedDeeperThan512LevelsFailsBeforeItIsCopied) {
    test::LogCapture log;
    PageEnvironment env;
    for (const size_t levels : {size_t{512}, size_t{513}, size_t{100000}}) {
        env.router->registerHandler(
            "deep" + std::to_string(levels),
            [levels](const ActionContext&, const Json&) -> std::optional<Json> { return nested(levels); });
    }
    Page page(env, "w");
    for (const size_t levels : {size_t{512}, size_t{513}, size_t{100000}}) {
        const std::string action = "deep" + std::to_string(levels);
        auto reply = page.callAndWait(action);
        ASSERT_TRUE(reply) << levels;
        const std::string cb = reply->value("cb", "");
        if (levels == 512) {
            EXPECT_EQ(*reply, okReply(cb, nested(512)));
        } else {
            EXPECT_EQ(*reply, errReply(cb, "result nested deeper than 512 levels")) << levels;
            EXPECT_TRUE(
                log.contains("[WARN][ActionRouter] action=" + action + " error=result nested deeper than 512 levels"));
        }
    }
}

// The script runs at document start so that the configuration is in place before the page's own
// scripts, and only in the main frame. The window id holds a quote and a backslash to show that it
// is embedded as JSON and cannot end the string early.
TEST(AgentBridge, InjectsTheBootstrapAndRegistersTheEightHandlersInOrder) {
    PageEnvironment env;
    // Set before the page is created, so that the script made for it carries the dark theme.
    env.appearance->setSystemScheme(ColorScheme::dark);
    Page page(env, "id\"with\\quote");
    const auto scripts = page.controller->userScripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].injectionTime, UserScriptInjectionTime::atDocumentStart);
    EXPECT_TRUE(scripts[0].mainFrameOnly);
    BootstrapConfig expected;
    expected.theme = "dark";
    expected.winId = "id\"with\\quote";
    // Both sides come from the same builder, so this line compares only the configuration. The two
    // checks after it look at the text itself: the id must be escaped and the placeholder must be
    // gone.
    EXPECT_EQ(scripts[0].source, buildBootstrapScript(expected));
    EXPECT_NE(scripts[0].source.find(R"("win_id":"id\"with\\quote")"), std::string::npos);
    EXPECT_EQ(scripts[0].source.find("__QIRO_BOOTSTRAP_CONFIG__"), std::string::npos);

    // The names are pinned as literals first and the controller is then compared with them, so the
    // published list and the registration order cannot drift apart.
    const std::vector<std::string> names(AgentBridge::messageNames().begin(), AgentBridge::messageNames().end());
    EXPECT_EQ(names, (std::vector<std::string>{"qiro_call", "qiro_broadcast", "qiro_popup", "qiro_openurl",
                                               "qiro_overlay_done", "qiro_log", "qiro_drag", "qiro_zoom"}));
    EXPECT_EQ(page.controller->scriptMessageHandlerNames(), names);
}

// Acceptance depends on the page's current URL, on the message coming from the main frame and,
// where it is known, on the frame's own URL. One that does not fit is enough to have the message
// ignored.
TEST(AgentBridge, AcceptsMessagesOnlyFromTheFrontEndPage) {
    test::LogCapture log;
    PageEnvironment env;
    Page page(env, "w");
    struct Case {
        std::optional<std::string> pageUrl;
        bool mainFrame;
        // Empty when no frame URL is reported; the page URL and mainFrame then decide alone.
        std::optional<std::string> frameUrl;
        bool accepted;
    };
    const std::string index = test::frontEndUrl("win_id=w&task_id=t", "#/editor");
    // The accepted rows show that the spelling of the URL does not matter: capitals in the scheme,
    // a "./" segment and %2E for a dot still name the same page. A host part, a dangling percent
    // sign or another path does not.
    const std::vector<Case> cases = {
        {index, true, std::nullopt, true},
        {"QIRO-FILE:///opt/qiro/resources/web/./index.html#/", true, index, true},
        {"qiro-file:///opt/qiro/resources/web/index%2Ehtml", true, std::nullopt, true},
        {"https://example.com/", true, std::nullopt, false},
        {"qiro-file:///tmp/evil.html", true, std::nullopt, false},
        {"qiro-file://host/opt/qiro/resources/web/index.html", true, std::nullopt, false},
        {"qiro-file:///opt/qiro/resources/web/index.html%", true, std::nullopt, false},
        {index, false, std::nullopt, false},
        {index, true, "https://ads.example/frame.html", false},
        {std::nullopt, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The same live page changes its URL between messages, so a check made once at creation
        // would not pass.
        page.webView->setCurrentUrl(c.pageUrl);
        // Posted on the web view directly, so that the frame details can be chosen for each case.
        page.webView->postMessage("qiro_call", Json{{"action", "ping"}, {"callback", "cb"}}, c.mainFrame, c.frameUrl);
        env.run();
        EXPECT_EQ(page.takeReplies().size(), c.accepted ? 1u : 0u) << c.pageUrl.value_or("<none>");
    }
    EXPECT_TRUE(log.contains("[WARN][AgentBridge] message from outside the front-end ignored name=qiro_call"));
}

// The scheme decides, whatever its capitals: http, https and mailto pass. An accepted scheme is
// not enough by itself, as "http:/relative", which names no host, is refused.
TEST(AgentBridge, OpensOnlyWebAndMailAddresses) {
    test::LogCapture log;
    PageEnvironment env;
    Page page(env, "w");
    const std::vector<std::pair<Json, bool>> cases = {
        {Json{{"url", "https://example.com/a?b#c"}}, true},
        {Json{{"url", "HTTP://example.com"}}, true},
        {Json{{"url", "mailto:someone@example.com"}}, true},
        {Json{{"url", "file:///etc/passwd"}}, false},
        {Json{{"url", "javascript:alert(1)"}}, false},
        {Json{{"url", "x-apple.systempreferences:com.apple.preference"}}, false},
        {Json{{"url", "http:/relative"}}, false},
        {Json{{"url", ""}}, false},
        {Json{{"url", "not a url"}}, false},
        {Json{{"url", 5}}, false},
        {Json::object(), false},
        {Json("https://example.com"), false},
    };
    for (const auto& [body, _] : cases) page.post("qiro_openurl", body);
    std::vector<std::string> expected;
    for (const auto& [body, opened] : cases) {
        if (opened) expected.push_back(body["url"]);
    }
    EXPECT_EQ(env.urls->opened(), expected);
    EXPECT_TRUE(log.contains("[WARN][AgentBridge] openUrl refused url=file:///etc/passwd"));
    EXPECT_TRUE(log.contains("[WARN][AgentBridge] openUrl refused url=javascript:alert(1)"));
    // Text that is no address at all is dropped without this line, unlike an address with a
    // refused scheme.
    EXPECT_FALSE(log.containsSubstring("refused url=not a url"));
}

// The whole log is compared, which also proves that a qiro_log body that is not a string leaves no
// trace.
TEST(AgentBridge, LogsRendererLinesAndUnknownMessageNames) {
    test::LogCapture log;
    PageEnvironment env;
    Page page(env, "w");
    page.post("qiro_log", Json("page says hi"));
    page.post("qiro_log", Json{{"not", "a string"}});
    // Handed straight to the bridge, because the controller has no handler under this name.
    page.bridge->handleMessage("qiro_nope", Json());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[DEBUG][Renderer] page says hi",
                                                     "[WARN][AgentBridge] unknown message name=qiro_nope"}));
}

// The message alone moves nothing: the bridge looks at the input event in progress, and having
// none counts as a refusal.
TEST(AgentBridge, DragsTheWindowOnlyForALeftPressOrDrag) {
    PageEnvironment env;
    Page page(env, "w");
    const std::vector<std::pair<std::optional<InputEventType>, bool>> cases = {
        {InputEventType::leftMouseDown, true}, {InputEventType::leftMouseDragged, true},
        {InputEventType::rightMouseDown, false}, {InputEventType::leftMouseUp, false}, {std::nullopt, false}};
    // A running total, because the window keeps earlier drags; it ends at 2 after the five cases.
    size_t drags = 0;
    for (const auto& [type, drags_] : cases) {
        env.input->setCurrentEvent(type ? std::optional<InputEvent>(InputEvent{*type, {3, 4}, 1}) : std::nullopt);
        page.post("qiro_drag", Json::object());
        if (drags_) ++drags;
        EXPECT_EQ(page.window->drags().size(), drags);
    }
    Page windowless(env, "v", Page::Options{.withWindow = false});
    env.input->setCurrentEvent(InputEvent{InputEventType::leftMouseDown, {}, 1});
    windowless.post("qiro_drag", Json::object());  // nothing to drag, nothing happens
}

// Stands in for a window's controller and counts how often a zoom is handed to it. The other
// overrides are there only because the interface requires them.
struct ZoomRecorder : WindowController {
    int toggles = 0;
    void toggleZoom() override { ++toggles; }
    void markWebReady() override {}
    bool hasSavedFrame() const override { return false; }
};

// The action text decides when it is set, then the miniaturize flag, and with neither the window
// zooms. {"Fill", true} therefore zooms although the flag asks for miniaturizing. A window with a
// controller leaves the zoom to toggleZoom(), and a window that is merely titled does nothing.
TEST(AgentBridge, ZoomFollowsTheDoubleClickPreference) {
    struct Case {
        std::optional<std::string> action;
        std::optional<bool> miniaturize;
        WindowStyleMask style;
        bool withController;
        // At most one of these is true in a row, since a double click has a single effect.
        bool miniaturized, zoomed, toggled;
    };
    const WindowStyleMask all = WindowStyle::titled | WindowStyle::miniaturizable | WindowStyle::resizable;
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, all, false, false, true, false},
        {std::nullopt, std::nullopt, all, true, false, false, true},
        {"Maximize", std::nullopt, all, false, false, true, false},
        {"Fill", true, all, false, false, true, false},
        {"None", std::nullopt, all, false, false, false, false},
        {"Minimize", std::nullopt, all, false, true, false, false},
        {"Minimize", std::nullopt, WindowStyle::titled, false, false, false, false},
        {std::nullopt, true, all, false, true, false, false},
        {std::nullopt, false, all, false, false, true, false},
        {std::nullopt, std::nullopt, WindowStyle::titled, false, false, false, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Built anew for each row, so that the window's state and counters start from nothing.
        PageEnvironment env;
        env.preferences->set(c.action, c.miniaturize);
        Page page(env, "w", Page::Options{.style = c.style});
        // Created even for rows that do not attach it, so that the toggles check can run for them
        // too.
        auto controller = std::make_shared<ZoomRecorder>();
        if (c.withController) page.window->setController(controller);
        page.post("qiro_zoom", Json::object());
        EXPECT_EQ(page.window->isMiniaturized(), c.miniaturized) << i;
        EXPECT_EQ(page.window->zoomCount() == 1, c.zoomed) << i;
        EXPECT_EQ(controller->toggles == 1, c.toggled) << i;
    }
}

// The payload is passed on unchanged along with the window it came from, and not from inside the
// message handler: the list is still empty until the loop runs.
TEST(AgentBridge, OverlayResultGoesToTheCaptureSessionOneTurnLaterWithItsWindow) {
    PageEnvironment env;
    Page page(env, "w");
    const Json payload{{"base64", "iVBORw0KGgo="}, {"just_copy", false}};
    page.post("qiro_overlay_done", payload);
    EXPECT_TRUE(env.overlayResults.empty());
    env.run();
    ASSERT_EQ(env.overlayResults.size(), 1u);
    EXPECT_EQ(env.overlayResults[0].payload, payload);
    EXPECT_EQ(env.overlayResults[0].sender, page.window);

    Page windowless(env, "v", Page::Options{.withWindow = false});
    windowless.post("qiro_overlay_done", payload);
    env.run();
    // Still one, because a page without a window has no sender to name and its result is dropped.
    EXPECT_EQ(env.overlayResults.size(), 1u);
}

// detach() works in two steps. It leaves the hub and lets go of the web view and window at once,
// while the message handlers stay until the next loop turn. A call still running in between must
// not reach the page.
TEST(AgentBridge, DetachLeavesTheHubAtOnceAndRemovesHandlersInOrderOneTurnLater) {
    PageEnvironment env;
    std::promise<void> release;
    // Shared, because the handler's lambda needs a copy of its own and a plain future cannot be
    // copied.
    auto released = release.get_future().share();
    env.router->registerHandler("held", [released](const ActionContext&, const Json&) -> std::optional<Json> {
        // The time limit keeps the run from blocking forever should the release never come.
        released.wait_for(std::chrono::seconds(20));
        return Json(1);
    });
    Page page(env, "w");
    Page other(env, "o");
    page.call("held");
    EXPECT_EQ(env.hub->subscriberCount(), 2u);

    page.bridge->detach();
    EXPECT_EQ(env.hub->subscriberCount(), 1u);
    EXPECT_EQ(page.bridge->webView(), nullptr);
    EXPECT_EQ(page.bridge->window(), nullptr);
    EXPECT_EQ(page.controller->scriptMessageHandlerNames().size(), 8u) << "removal waits for the next loop turn";

    // Sent while the call is still held, so that both an event and a late reply are tried on the
    // detached page. The other page shows that the event did go out.
    env.hub->emit("history_refresh", Json::array(), Json{{"win_id", "__native__"}});
    release.set_value();
    env.run();

    // Eight adds followed by eight removes, both in the order of messageNames().
    std::vector<std::string> expected;
    for (const auto& name : AgentBridge::messageNames()) expected.push_back("add:" + name);
    for (const auto& name : AgentBridge::messageNames()) expected.push_back("remove:" + name);
    EXPECT_EQ(page.controller->handlerLog(), expected);
    EXPECT_TRUE(page.webView->evaluatedScripts().empty()) << "no event and no late reply after detach";
    EXPECT_EQ(other.takeEvents().size(), 1u);

    page.bridge->detach();  // again: only the window would be cleared
    env.run();
    EXPECT_EQ(page.controller->handlerLog().size(), 16u);
}

// A missing service is reported as soon as the content controller is built, not replaced by a
// default. That goes for each of these four pointers and for the services object itself.
TEST(AgentBridge, RequiredServicesAreNeverMadeUp) {
    PageEnvironment env;
    using Clear = void (*)(BridgeServices&);
    const std::vector<std::pair<const char*, Clear>> cases{
        {"router", [](BridgeServices& s) { s.router = nullptr; }},
        {"hub", [](BridgeServices& s) { s.hub = nullptr; }},
        {"menus", [](BridgeServices& s) { s.menus = nullptr; }},
        {"webViews", [](BridgeServices& s) { s.webViews = nullptr; }},
    };
    for (const auto& [name, clear] : cases) {
        auto services = env.services();
        clear(*services);
        EXPECT_THROW(AgentBridge::makeContentController("w", false, services), std::invalid_argument) << name;
    }
    EXPECT_THROW(AgentBridge::makeContentController("w", false, nullptr), std::invalid_argument);
    // Passes only because services() hands out a new object each time; the rows above blanked
    // fields in theirs.
    EXPECT_NO_THROW(AgentBridge::makeContentController("w", false, env.services()));
}

}  // namespace
}  // namespace qiro
